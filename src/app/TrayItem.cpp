#include "app/TrayItem.h"

#include "app/SystemTrayWatcher.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

TrayItem::TrayItem(std::unique_ptr<QMenu> menu, QObject *parent)
    : QObject(parent)
    , m_menu(std::move(menu))
    , m_watcher(new SystemTrayWatcher(this)) {
    follow(m_watcher->available());
    connect(m_watcher, &SystemTrayWatcher::availableChanged, this, &TrayItem::follow);
}

TrayItem::~TrayItem() {
    // The icon goes before the menu it shows.
    delete m_icon;
}

void TrayItem::follow(bool trayAvailable) {
    m_trayAvailable = trayAvailable;
    QApplication::setQuitOnLastWindowClosed(!trayAvailable);
    // Once made, Qt's icon docks by itself into each tray that starts; a tray that went away
    // leaves it nothing to do meanwhile.
    if (!trayAvailable || m_icon)
        return;
    m_icon = new QSystemTrayIcon(QApplication::windowIcon(), this);
    m_icon->setToolTip(QStringLiteral("Tavrin"));
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger)
            emit triggered();
    });
    m_icon->show();
}
