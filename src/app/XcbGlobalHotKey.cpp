#include "app/XcbGlobalHotKey.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

namespace {

constexpr uint16_t lockVariants[] = {
    0,
    XCB_MOD_MASK_LOCK, // CapsLock
    XCB_MOD_MASK_2,    // NumLock
    XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2,
};
// XK_F1; F2 to F35 follow it in order.
constexpr uint32_t keysymF1 = 0xffbe;
// The modifiers a combination is made of; the lock modifiers above are ignored when matching.
constexpr uint16_t comboModifiers =
    XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
// Kinds of the keyboard extension's events (its second byte): a new keyboard description, or a
// changed key map. The event numbers are those of the protocol; xcb-xkb is not linked for two.
constexpr uint8_t xkbNewKeyboardNotify = 0;
constexpr uint8_t xkbMapNotify = 1;

// Whether `event` tells of changed keys: a new layout, or a key given another symbol.
bool isKeyboardChange(const xcb_generic_event_t *event, uint8_t xkbEventBase) {
    const uint8_t type = event->response_type & ~0x80;
    if (type == XCB_MAPPING_NOTIFY)
        return reinterpret_cast<const xcb_mapping_notify_event_t *>(event)->request ==
               XCB_MAPPING_KEYBOARD;
    // The extension's events all share its first code; the kind is in the second byte.
    return xkbEventBase != 0 && type == xkbEventBase &&
           (event->pad0 == xkbNewKeyboardNotify || event->pad0 == xkbMapNotify);
}

} // namespace

std::unique_ptr<XcbGlobalHotKey> XcbGlobalHotKey::create() {
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    auto *x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return nullptr;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return nullptr;
    return std::unique_ptr<XcbGlobalHotKey>(new XcbGlobalHotKey(connection, screen->root));
}

XcbGlobalHotKey::XcbGlobalHotKey(xcb_connection_t *connection, uint32_t root)
    : m_connection(connection)
    , m_root(root)
    , m_symbols(xcb_key_symbols_alloc(connection)) {
    static constexpr char xkbName[] = "XKEYBOARD";
    if (xcb_query_extension_reply_t *xkb = xcb_query_extension_reply(
            connection, xcb_query_extension(connection, sizeof xkbName - 1, xkbName), nullptr)) {
        if (xkb->present)
            m_xkbEventBase = xkb->first_event;
        std::free(xkb);
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
}

XcbGlobalHotKey::~XcbGlobalHotKey() {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    unregister();
    xcb_key_symbols_free(m_symbols);
}

std::optional<uint32_t> XcbGlobalHotKey::keysym(const QString &key) {
    // A function key records as its name, "f1" to "f35"; X numbers their keysyms in a row.
    static const QRegularExpression functionKey(QStringLiteral("^[fF]([1-9][0-9]?)$"));
    if (const QRegularExpressionMatch match = functionKey.match(key); match.hasMatch()) {
        const int number = match.captured(1).toInt();
        if (number <= 35)
            return keysymF1 + uint32_t(number - 1);
        return std::nullopt;
    }
    const QList<uint> points = key.toLower().toUcs4();
    if (points.size() != 1)
        return std::nullopt;
    const uint point = points.first();
    // Latin-1 keysyms are the characters' own code points; every other character has the
    // Unicode keysym range.
    if ((point >= 0x20 && point <= 0x7e) || (point >= 0xa0 && point <= 0xff))
        return point;
    if (point > 0xff && point <= 0x10ffff)
        return 0x01000000 | point;
    return std::nullopt;
}

uint16_t XcbGlobalHotKey::modifierMask(const QList<Shortcut::KeyModifier> &modifiers) {
    uint16_t mask = 0;
    for (Shortcut::KeyModifier modifier : modifiers) {
        switch (modifier) {
        case Shortcut::KeyModifier::cmd:
            mask |= XCB_MOD_MASK_CONTROL;
            break;
        case Shortcut::KeyModifier::shift:
            mask |= XCB_MOD_MASK_SHIFT;
            break;
        case Shortcut::KeyModifier::ctrl:
            mask |= XCB_MOD_MASK_4;
            break;
        case Shortcut::KeyModifier::option:
            mask |= XCB_MOD_MASK_1;
            break;
        }
    }
    return mask;
}

GlobalHotKey::Status XcbGlobalHotKey::registerShortcut(const Shortcut &shortcut) {
    m_wanted = shortcut;
    Grab wanted;
    wanted.modifiers = modifierMask(shortcut.keyModifiers());
    if (const std::optional<uint32_t> sym = keysym(shortcut.key())) {
        if (xcb_keycode_t *codes = xcb_key_symbols_get_keycode(m_symbols, *sym)) {
            for (xcb_keycode_t *code = codes; *code != XCB_NO_SYMBOL; ++code)
                if (!wanted.keycodes.contains(*code))
                    wanted.keycodes.append(*code);
            std::free(codes);
        }
    }
    // Grabbing what is held already would be undone by the release of the old grab.
    if (m_grab && *m_grab == wanted)
        return Status::registered;
    const std::optional<Grab> previous = m_grab;
    m_grab.reset();
    Status status = Status::unknownKey;
    if (!wanted.keycodes.isEmpty()) {
        // The new combination is grabbed before the old one goes.
        status = grab(wanted) ? Status::registered : Status::taken;
        if (status == Status::registered)
            m_grab = wanted;
    }
    if (previous)
        ungrab(*previous);
    return status;
}

void XcbGlobalHotKey::unregister() {
    m_wanted.reset();
    if (m_grab)
        ungrab(*m_grab);
    m_grab.reset();
}

bool XcbGlobalHotKey::grab(const Grab &grab) {
    QList<xcb_void_cookie_t> cookies;
    for (uint8_t keycode : grab.keycodes)
        for (uint16_t extra : lockVariants)
            cookies.append(xcb_grab_key_checked(m_connection, 1, m_root, grab.modifiers | extra,
                                                keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool all = true;
    for (const xcb_void_cookie_t &cookie : cookies)
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            all = false; // BadAccess: another client holds this combination
            std::free(error);
        }
    // Half a combination would work with some lock states only: all or nothing.
    if (!all)
        ungrab(grab);
    return all;
}

void XcbGlobalHotKey::ungrab(const Grab &grab) {
    // Ungrabbing a combination another client holds does not touch that client's grab.
    for (uint8_t keycode : grab.keycodes)
        for (uint16_t extra : lockVariants)
            xcb_ungrab_key(m_connection, keycode, m_root, grab.modifiers | extra);
    xcb_flush(m_connection);
}

void XcbGlobalHotKey::followKeyboard() {
    m_followPending = false;
    // The key table is read anew on its next use.
    xcb_key_symbols_free(m_symbols);
    m_symbols = xcb_key_symbols_alloc(m_connection);
    if (!m_wanted)
        return;
    const Status status = registerShortcut(*m_wanted);
    emit registeredAgain(status);
}

bool XcbGlobalHotKey::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if (isKeyboardChange(event, m_xkbEventBase)) {
        // A new layout comes as several events; the grab is taken again once, after them all,
        // and outside the event's handling (grabbing waits for the server's answers).
        if (!m_followPending) {
            m_followPending = true;
            QTimer::singleShot(0, this, &XcbGlobalHotKey::followKeyboard);
        }
        return false;
    }
    if (!m_grab || (event->response_type & ~0x80) != XCB_KEY_PRESS)
        return false;
    const auto *press = static_cast<const xcb_key_press_event_t *>(message);
    if (press->event != m_root || !m_grab->keycodes.contains(press->detail) ||
        (press->state & comboModifiers) != m_grab->modifiers)
        return false;
    emit pressed();
    // Qt still sees the press (no window of its own takes it): it keeps the press's time as the
    // user's last action, which the window manager asks for before it lets the panel take the
    // keyboard from another application.
    return false;
}
