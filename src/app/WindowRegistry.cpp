#include "app/WindowRegistry.h"

#include "ui/kit/SecondaryWindow.h"

#include <QApplication>
#include <QScreen>

void WindowRegistry::registerScene(const QString &identifier, Kind kind, Factory factory) {
    m_scenes.insert(identifier, Scene{kind, std::move(factory), {}});
}

QWidget *WindowRegistry::open(const QString &identifier) {
    auto it = m_scenes.find(identifier);
    if (it == m_scenes.end())
        return nullptr;
    Scene &scene = *it;
    scene.windows.removeAll(nullptr);
    if (scene.kind == Kind::single && !scene.windows.isEmpty()) {
        QWidget *window = scene.windows.first();
        window->show();
        window->raise();
        window->activateWindow();
        return window;
    }
    QWidget *window = scene.factory();
    window->setAttribute(Qt::WA_DeleteOnClose);
    scene.windows.append(window);
    // A window that has no place of its own (a restored one has) opens over the window in front.
    if (!window->testAttribute(Qt::WA_Moved))
        place(window);
    window->show();
    return window;
}

void WindowRegistry::place(QWidget *window) {
    QWidget *anchor = QApplication::activeWindow();
    if (!anchor || anchor == window || !anchor->isVisible()) {
        const QList<QWidget *> chats = find(QStringLiteral("Chat"));
        anchor = chats.isEmpty() ? nullptr : chats.first();
    }
    QScreen *screen = anchor ? anchor->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QSize size = window->testAttribute(Qt::WA_Resized) ? window->size() : window->sizeHint();
    if (!size.isValid())
        size = window->size();
    // The new window is not shown yet, so its frame is not known: it gets the one the window in
    // front has, from the same desktop.
    const QMargins frame = anchor ? SecondaryWindow::frameMargins(anchor) : QMargins();
    const QRect rect =
        SecondaryWindow::placed(anchor ? anchor->frameGeometry() : available,
                                size.expandedTo(window->minimumSize()), available, frame);
    // The window's own rectangle, frame outside it: move() would put the frame's corner there.
    window->setGeometry(rect);
}

QList<QWidget *> WindowRegistry::find(const QString &title) {
    QList<QWidget *> found;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowTitle() == title)
            found.append(widget);
    return found;
}

void WindowRegistry::showWindow(const QString &title, const QString &identifier) {
    if (find(title).isEmpty())
        open(identifier);
    for (QWidget *window : find(title)) {
        window->showNormal();
        window->raise();
        window->activateWindow();
    }
}

QList<QWidget *> WindowRegistry::windows(const QString &identifier) const {
    QList<QWidget *> open;
    for (const QPointer<QWidget> &window : m_scenes.value(identifier).windows)
        if (window)
            open.append(window);
    return open;
}
