#include "app/WindowRegistry.h"

#include "ui/kit/SecondaryWindow.h"

#include <QApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <iterator>

WindowRegistry::WindowRegistry() {
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    m_keyboardFollower =
        QObject::connect(app, &QGuiApplication::focusWindowChanged, [this](QWindow *focus) {
            const QWidgetList windows = QApplication::topLevelWidgets();
            const auto found = std::find_if(windows.cbegin(), windows.cend(), [focus](QWidget *w) {
                return focus && w->windowHandle() == focus;
            });
            if (found == windows.cend())
                return;
            m_used.removeIf([](const QPointer<QWidget> &w) { return !w; });
            m_used.removeAll(*found);
            m_used.prepend(*found);
        });
}

WindowRegistry::~WindowRegistry() {
    QObject::disconnect(m_keyboardFollower);
}

void WindowRegistry::registerScene(const QString &identifier, Kind kind, Factory factory) {
    m_scenes.insert(identifier, Scene{kind, std::move(factory), {}});
}

QWidget *WindowRegistry::open(const QString &identifier, const QWidget *owner) {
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
    QList<QWidget *> siblings;
    for (const QPointer<QWidget> &sibling : std::as_const(scene.windows))
        if (sibling->isVisible())
            siblings.append(sibling);
    QWidget *window = scene.factory();
    window->setAttribute(Qt::WA_DeleteOnClose);
    scene.windows.append(window);
    SecondaryWindow::belongTo(window, owner);
    // A window that has no place of its own (a restored one has) opens over the window in front.
    if (!window->testAttribute(Qt::WA_Moved))
        place(window, siblings);
    window->show();
    return window;
}

QRect WindowRegistry::cascaded(const QRect &anchor, const QSize &size, const QRect &available,
                               const QMargins &frame) {
    // A title bar's height, so the other's title stays in sight; at least the fixed step, where
    // the desktop's frame is only a border.
    const int step = std::max(frame.top(), cascadeStep);
    const QRect room = available.marginsRemoved(frame);
    const QSize fitted = size.boundedTo(room.size().expandedTo(QSize(0, 0)));
    const QPoint anchorCorner = anchor.marginsRemoved(frame).topLeft();
    QRect rect(anchorCorner + QPoint(step, step), fitted);
    if (room.contains(rect))
        return rect;
    rect.moveTopLeft(room.topLeft());
    if (rect.topLeft() != anchorCorner)
        return rect;
    // The anchor fills the corner: the new window a step inside it, smaller by that step.
    return {room.topLeft() + QPoint(step, step),
            fitted.boundedTo(room.size() - QSize(step, step)).expandedTo(QSize(0, 0))};
}

void WindowRegistry::place(QWidget *window, const QList<QWidget *> &siblings) {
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
    if (anchor && siblings.contains(anchor)) {
        // Centred on a window of its own kind and size it would hide that one exactly. Each
        // step goes on from a window already there, so the next window never lands on it.
        QRect rect = cascaded(anchor->frameGeometry(), size.expandedTo(window->minimumSize()),
                              available, frame);
        for (qsizetype tries = 0; tries < siblings.size(); ++tries) {
            const auto taken =
                std::find_if(siblings.cbegin(), siblings.cend(), [&rect](QWidget *w) {
                    return w->geometry().topLeft() == rect.topLeft();
                });
            if (taken == siblings.cend())
                break;
            rect = cascaded((*taken)->frameGeometry(), rect.size(), available, frame);
        }
        window->setGeometry(rect);
        return;
    }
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

QWidget *WindowRegistry::front(const QString &title) {
    const QList<QWidget *> windows = find(title);
    // The keyboard may be in a dialog over the window, or a dialog over that.
    for (QWidget *active = QApplication::activeWindow(); active;
         active = SecondaryWindow::owner(active))
        if (windows.contains(active))
            return active;
    return windows.value(0);
}

namespace {

// Back from the taskbar as it went there: maximised or full screen stays so. Qt's showNormal()
// would drop both.
void bringBack(QWidget *window) {
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
}

} // namespace

void WindowRegistry::showWindow(const QString &title, const QString &identifier) {
    if (find(title).isEmpty())
        open(identifier);
    QList<QWidget *> windows = find(title);
    // The window the keyboard goes to is raised last, so nothing covers it: a sheet that blocks
    // its window, where the user must type before anything else, or else where the user was.
    const auto hasSheet = [](QWidget *window) {
        const QList<QWidget *> sheets = carried(window);
        return std::any_of(sheets.cbegin(), sheets.cend(),
                           [](QWidget *sheet) { return sheet->isModal(); });
    };
    QList<QWidget *> withSheet;
    std::copy_if(windows.cbegin(), windows.cend(), std::back_inserter(withSheet), hasSheet);
    QWidget *front = lastUsed(withSheet.isEmpty() ? windows : withSheet);
    if (!front && !withSheet.isEmpty())
        front = withSheet.last();
    if (front) {
        windows.removeAll(front);
        windows.append(front);
    }
    QWidget *keyboard = nullptr;
    for (QWidget *window : std::as_const(windows)) {
        bringBack(window);
        QWidget *modal = nullptr;
        QWidget *dialog = nullptr;
        // A window raised alone would cover what it carries: a sheet that still blocks it (the
        // window then takes no key at all, and the sheet none until it is clicked), a dialog the
        // user was typing into.
        for (QWidget *sheet : carried(window)) {
            bringBack(sheet);
            if (sheet->isModal())
                modal = sheet;
            // Tool windows (a floating pane) are not where the user types.
            else if (sheet->windowType() != Qt::Tool)
                dialog = sheet;
        }
        keyboard = modal ? modal : dialog ? dialog : window;
    }
    if (keyboard)
        keyboard->activateWindow();
}

QWidget *WindowRegistry::lastUsed(const QList<QWidget *> &windows) const {
    for (const QPointer<QWidget> &used : m_used) {
        // The keyboard may have been in a dialog over the window, or a dialog over that.
        for (QWidget *window = used; window; window = SecondaryWindow::owner(window))
            if (windows.contains(window))
                return window;
    }
    return nullptr;
}

QList<QWidget *> WindowRegistry::carried(QWidget *window) {
    QList<QWidget *> found;
    QList<QWidget *> level{window};
    while (!level.isEmpty()) {
        QList<QWidget *> next;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            // Menus and tool tips close on their own when the keyboard moves; they are no sheet.
            const Qt::WindowType type = top->windowType();
            if (type == Qt::Popup || type == Qt::ToolTip || !top->isVisible())
                continue;
            QWidget *owner = SecondaryWindow::owner(top);
            if (owner && level.contains(owner))
                next.append(top);
        }
        found += next;
        level = next;
    }
    return found;
}

QRect WindowRegistry::restored(const QRect &saved, const QList<QRect> &screens,
                               const QMargins &frame) {
    // A screen with no area (one being set up or switched off) holds no window.
    QList<QRect> usable;
    std::copy_if(screens.cbegin(), screens.cend(), std::back_inserter(usable),
                 [](const QRect &screen) { return !screen.isEmpty(); });
    if (usable.isEmpty())
        return saved;
    const QRect outer = saved.marginsAdded(frame);
    const auto overlap = [&outer](const QRect &screen) {
        const QRect common = screen.intersected(outer);
        return qint64(common.width()) * common.height();
    };
    const auto most = std::max_element(
        usable.cbegin(), usable.cend(),
        [&overlap](const QRect &a, const QRect &b) { return overlap(a) < overlap(b); });
    const QRect screen = overlap(*most) > 0 ? *most : usable.first();
    // Centred where it was, then moved in: a window that fits keeps its place where it can.
    return SecondaryWindow::placed(outer, saved.size(), screen, frame);
}

QList<QWidget *> WindowRegistry::windows(const QString &identifier) const {
    QList<QWidget *> open;
    for (const QPointer<QWidget> &window : m_scenes.value(identifier).windows)
        if (window)
            open.append(window);
    return open;
}
