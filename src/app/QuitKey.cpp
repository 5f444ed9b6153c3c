/*
 * Gives each shown top-level window of the listed types its own Ctrl+Q action that quits the
 * application, found through an application-wide event filter. The filter only adds actions and
 * lets every Show event pass on. giveTo skips a window whose own actions, or the menus of its menu
 * bars, already carry the key, so later shows of the same window add nothing more.
 */
#include "app/QuitKey.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace {

const QKeySequence quitKey(Qt::CTRL | Qt::Key_Q);

bool quitsOn(const QList<QAction *> &actions) {
    for (const QAction *action : actions)
        if (action->shortcuts().contains(quitKey))
            return true;
    return false;
}

// A second shortcut on the key in one window would make it ambiguous there: neither would run.
bool hasTheKey(const QWidget *window) {
    if (quitsOn(window->actions()))
        return true;
    // Only direct child menu bars and the menus on them are searched; submenus are not.
    for (const QMenuBar *bar :
         window->findChildren<QMenuBar *>(QString(), Qt::FindDirectChildrenOnly))
        for (const QAction *item : bar->actions())
            if (item->menu() && quitsOn(item->menu()->actions()))
                return true;
    return false;
}

} // namespace

QuitKey::QuitKey(QObject *parent)
    : QObject(parent) {
    QCoreApplication::instance()->installEventFilter(this);
}

QuitKey::~QuitKey() {
    // The application may already be gone when this object is destroyed, and then there is no
    // filter left to remove.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void QuitKey::giveTo(QWidget *window) {
    if (hasTheKey(window))
        return;
    auto *quit = new QAction(window);
    quit->setShortcut(quitKey);
    // Every quit reaches the application as its Quit event, which runs the one quit sequence.
    connect(quit, &QAction::triggered, window, [] { QCoreApplication::quit(); });
    window->addAction(quit);
}

bool QuitKey::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (!widget->isWindow())
        return false;
    switch (widget->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Tool:
        giveTo(widget);
        break;
    // Popups, tooltips and other window types are given no action.
    default:
        break;
    }
    return false;
}
