#include "app/SystemTrayWatcher.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

xcb_atom_t internAtom(xcb_connection_t *connection, const QByteArray &name) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, name.size(), name.constData()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace

SystemTrayWatcher::SystemTrayWatcher(QObject *parent)
    : QObject(parent)
    , m_available(QSystemTrayIcon::isSystemTrayAvailable()) {
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    auto *x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    m_connection = x11 ? x11->connection() : nullptr;
    if (!m_connection)
        return;
    // The screen the app's windows open on, as DISPLAY names it.
    char *host = nullptr;
    int display = 0;
    int screen = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screen))
        screen = 0;
    std::free(host);
    m_selection = internAtom(m_connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen));
    m_managerAtom = internAtom(m_connection, "MANAGER");
    if (m_selection == XCB_ATOM_NONE || m_managerAtom == XCB_ATOM_NONE)
        return;
    xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr);
    watchHost(owner ? owner->owner : XCB_NONE);
    std::free(owner);
    // The root window's MANAGER messages reach the app's connection already: Qt selects
    // structure events on the root.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

SystemTrayWatcher::~SystemTrayWatcher() {
    if (m_connection && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void SystemTrayWatcher::watchHost(uint32_t window) {
    m_host = window;
    if (window == XCB_NONE)
        return;
    const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    const xcb_void_cookie_t selected =
        xcb_change_window_attributes_checked(m_connection, window, XCB_CW_EVENT_MASK, &events);
    // A host gone again before this arrives makes an error nobody needs to hear of.
    xcb_discard_reply(m_connection, selected.sequence);
    xcb_flush(m_connection);
}

bool SystemTrayWatcher::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    switch (event->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
        const auto *announce = static_cast<const xcb_client_message_event_t *>(message);
        if (announce->type == m_managerAtom && announce->format == 32 &&
            announce->data.data32[1] == m_selection) {
            watchHost(announce->data.data32[2]);
            askAgainLater();
        }
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto *destroyed = static_cast<const xcb_destroy_notify_event_t *>(message);
        if (m_host != XCB_NONE && destroyed->window == m_host) {
            m_host = XCB_NONE;
            askAgainLater();
        }
        break;
    }
    default:
        break;
    }
    return false;
}

void SystemTrayWatcher::askAgainLater() {
    // Qt's tray icon reads the same event right after this filter; the answer is asked of Qt
    // once it has, so the item is shown exactly when Qt can show it (a tray of another kind that
    // Qt uses instead stays available throughout).
    QTimer::singleShot(0, this, [this] {
        const bool available = QSystemTrayIcon::isSystemTrayAvailable();
        if (available == m_available)
            return;
        m_available = available;
        emit availableChanged(available);
    });
}
