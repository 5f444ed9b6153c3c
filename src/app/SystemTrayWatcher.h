#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>

struct xcb_connection_t;

// Whether the desktop has a tray to show the app's item in, followed while the app runs. On X11
// a tray host owns the _NET_SYSTEM_TRAY_S<screen> selection: it announces itself to every client
// with a MANAGER message on the root window, and its window is destroyed when it ends, so a panel
// that starts after the app (as at login), restarts or quits is seen as it happens, without
// asking the server again and again. Elsewhere the first answer holds.
class SystemTrayWatcher final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit SystemTrayWatcher(QObject *parent = nullptr);
    ~SystemTrayWatcher() override;

    bool available() const { return m_available; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    void availableChanged(bool available);

private:
    void watchHost(uint32_t window);
    void askAgainLater();

    xcb_connection_t *m_connection = nullptr;
    uint32_t m_selection = 0;
    uint32_t m_managerAtom = 0;
    // The tray host's window, whose end ends the tray; none while no host runs.
    uint32_t m_host = 0;
    bool m_available = false;
};
