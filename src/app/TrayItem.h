#pragma once

#include <QObject>

#include <memory>

class QMenu;
class QSystemTrayIcon;
class SystemTrayWatcher;

// The app's item in the desktop's tray, and the quitting rule that goes with it: while a tray
// shows the item, closing the last window leaves Tavrin running, reachable from the item's menu;
// without a tray it would run on unreachable, so closing the last window quits. Both follow the
// tray as it comes and goes: a panel started after the app gets the item then.
class TrayItem final : public QObject {
    Q_OBJECT
public:
    // `menu` becomes the item's menu; the tray item owns it.
    explicit TrayItem(std::unique_ptr<QMenu> menu, QObject *parent = nullptr);
    ~TrayItem() override;

    bool trayAvailable() const { return m_trayAvailable; }
    // None until a tray was there to show it.
    QSystemTrayIcon *icon() const { return m_icon; }

signals:
    // The item was clicked (not the menu's button).
    void triggered();

private:
    void follow(bool trayAvailable);

    std::unique_ptr<QMenu> m_menu;
    SystemTrayWatcher *m_watcher;
    QSystemTrayIcon *m_icon = nullptr;
    bool m_trayAvailable = false;
};
