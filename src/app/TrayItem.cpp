#include "app/TrayItem.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

TrayItem::TrayItem(std::unique_ptr<QMenu> menu, QObject *parent)
    : QObject(parent)
    , m_menu(std::move(menu)) {
    follow(QSystemTrayIcon::isSystemTrayAvailable());
}

TrayItem::~TrayItem() {
    // The icon goes before the menu it shows.
    delete m_icon;
}

void TrayItem::follow(bool trayAvailable) {
    m_trayAvailable = trayAvailable;
    QApplication::setQuitOnLastWindowClosed(!trayAvailable);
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
