#include "app/XcbGlobalHotKey.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTimer>

#include <xcb/xcb.h>
// The extension's header names two fields `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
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
constexpr uint16_t groupParts = XCB_XKB_STATE_PART_GROUP_STATE | XCB_XKB_STATE_PART_GROUP_BASE |
                                XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;

// The keyboard extension's events all share its first event code; the kind is in the second
// byte.
uint8_t xkbKind(const xcb_generic_event_t *event, uint8_t xkbEventBase) {
    return (event->response_type & ~0x80) == xkbEventBase ? event->pad0 : 0xff;
}

// Whether `event` tells of changed keys: a new layout, or a key given another symbol.
bool isKeymapChange(const xcb_generic_event_t *event, uint8_t xkbEventBase) {
    if ((event->response_type & ~0x80) == XCB_MAPPING_NOTIFY)
        return reinterpret_cast<const xcb_mapping_notify_event_t *>(event)->request ==
               XCB_MAPPING_KEYBOARD;
    const uint8_t kind = xkbKind(event, xkbEventBase);
    return kind == XCB_XKB_NEW_KEYBOARD_NOTIFY || kind == XCB_XKB_MAP_NOTIFY;
}

// The keyboard's state event, which tells among others which layout of the setup is typed with
// (its group); none for any other event.
const xcb_xkb_state_notify_event_t *stateEvent(const xcb_generic_event_t *event,
                                               uint8_t xkbEventBase, int32_t keyboard) {
    if (xkbKind(event, xkbEventBase) != XCB_XKB_STATE_NOTIFY)
        return nullptr;
    const auto *state = reinterpret_cast<const xcb_xkb_state_notify_event_t *>(event);
    return state->deviceID == keyboard ? state : nullptr;
}

// What `from` grabs that `held` does not: a grab is a key code with modifiers, and one taken
// again would go with the release of the one held.
QList<uint8_t> notHeld(const QList<uint8_t> &from, uint16_t modifiers, const QList<uint8_t> &held,
                       uint16_t heldModifiers) {
    if (modifiers != heldModifiers)
        return from;
    QList<uint8_t> rest;
    for (uint8_t code : from)
        if (!held.contains(code))
            rest.append(code);
    return rest;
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
    // Qt uses the extension on this connection already; set up again, it tells its event code.
    uint8_t xkbEventBase = 0;
    if (!xkb_x11_setup_xkb_extension(
            connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkbEventBase, nullptr))
        return nullptr;
    const int32_t keyboard = xkb_x11_get_core_keyboard_device_id(connection);
    if (keyboard < 0)
        return nullptr;
    return std::unique_ptr<XcbGlobalHotKey>(
        new XcbGlobalHotKey(connection, screen->root, keyboard, xkbEventBase));
}

XcbGlobalHotKey::XcbGlobalHotKey(xcb_connection_t *connection, uint32_t root, int32_t keyboard,
                                 uint8_t xkbEventBase)
    : m_connection(connection)
    , m_root(root)
    , m_keyboard(keyboard)
    , m_xkbEventBase(xkbEventBase)
    , m_context(xkb_context_new(
          xkb_context_flags(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES))) {
    // A switch between the layouts of a setup comes only as a state event. Qt asks for the same
    // events on this connection; asked again here, the grab does not depend on it.
    xcb_xkb_select_events(connection, uint16_t(keyboard), XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0,
                          XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, 0, nullptr);
    readKeymap();
    readGroup();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

XcbGlobalHotKey::~XcbGlobalHotKey() {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    unregister();
    xkb_state_unref(m_lookup);
    xkb_keymap_unref(m_keymap);
    xkb_context_unref(m_context);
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
    return grabWanted();
}

GlobalHotKey::Status XcbGlobalHotKey::grabWanted() {
    Grab wanted;
    wanted.modifiers = modifierMask(m_wanted->keyModifiers());
    if (const std::optional<uint32_t> sym = keysym(m_wanted->key())) {
        wanted.keysym = *sym;
        wanted.keycodes = keycodes(*sym, m_group);
    }
    const Grab held = m_grab.value_or(Grab{});
    m_grab.reset();
    if (wanted.keycodes.isEmpty()) {
        ungrab(held);
        return Status::unknownKey;
    }
    // The new combination is grabbed before the old one goes; what both hold stays as it is.
    Grab added = wanted;
    added.keycodes = notHeld(wanted.keycodes, wanted.modifiers, held.keycodes, held.modifiers);
    if (!grab(added)) {
        ungrab(held);
        return Status::taken;
    }
    Grab released = held;
    released.keycodes = notHeld(held.keycodes, held.modifiers, wanted.keycodes, wanted.modifiers);
    ungrab(released);
    m_grab = wanted;
    return Status::registered;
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

void XcbGlobalHotKey::readKeymap() {
    xkb_state_unref(m_lookup);
    xkb_keymap_unref(m_keymap);
    m_keymap = xkb_x11_keymap_new_from_device(m_context, m_connection, m_keyboard,
                                              XKB_KEYMAP_COMPILE_NO_FLAGS);
    m_lookup = m_keymap ? xkb_state_new(m_keymap) : nullptr;
}

void XcbGlobalHotKey::readGroup() {
    m_group = 0;
    if (!m_keymap)
        return;
    if (xkb_state *state = xkb_x11_state_new_from_device(m_keymap, m_connection, m_keyboard)) {
        m_group = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
        xkb_state_unref(state);
    }
}

QList<uint8_t> XcbGlobalHotKey::keycodes(uint32_t keysym, uint32_t group) const {
    if (!m_keymap)
        return {};
    QList<uint8_t> codes = keycodesInGroup(keysym, group);
    // A layout without the key (Cyrillic letters only): the key keeps what it gives in the first
    // layout that has it, as shortcuts do in such a layout everywhere.
    for (uint32_t other = 0; codes.isEmpty() && other < xkb_keymap_num_layouts(m_keymap); ++other)
        if (other != group)
            codes = keycodesInGroup(keysym, other);
    return codes;
}

QList<uint8_t> XcbGlobalHotKey::keycodesInGroup(uint32_t keysym, uint32_t group) const {
    // The group as the keyboard state takes it (brought into the setup's range); each key then
    // follows it by its own rule (a key with one layout only, Escape, keeps that).
    xkb_state_update_mask(m_lookup, 0, 0, 0, 0, 0, group);
    QList<uint8_t> codes;
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(m_keymap), 255);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(m_keymap); code <= last; ++code) {
        const xkb_layout_index_t layout = xkb_state_key_get_layout(m_lookup, code);
        if (layout == XKB_LAYOUT_INVALID)
            continue;
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(m_keymap, code, layout);
        bool gives = false;
        for (xkb_level_index_t level = 0; level < levels && !gives; ++level) {
            const xkb_keysym_t *syms = nullptr;
            const int count =
                xkb_keymap_key_get_syms_by_level(m_keymap, code, layout, level, &syms);
            for (int i = 0; i < count && !gives; ++i)
                gives = syms[i] == keysym;
        }
        if (gives)
            codes.append(uint8_t(code));
    }
    return codes;
}

void XcbGlobalHotKey::followKeyboard() {
    m_followPending = false;
    if (m_keymapChanged)
        readKeymap();
    m_keymapChanged = false;
    readGroup();
    if (!m_wanted)
        return;
    const Status status = grabWanted();
    emit registeredAgain(status);
}

bool XcbGlobalHotKey::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const bool keymapChange = isKeymapChange(event, m_xkbEventBase);
    bool groupChange = false;
    if (const auto *state = stateEvent(event, m_xkbEventBase, m_keyboard)) {
        // Kept in the order of the events, so a key press is read with the layout it was typed
        // with: a press that activates a grab does not carry the group in its state.
        m_group = state->group;
        groupChange = (state->changed & groupParts) != 0;
    }
    if (keymapChange || groupChange) {
        m_keymapChanged = m_keymapChanged || keymapChange;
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
    // The grab follows a switch of layout a moment later: a press made in between counts only on
    // a key giving the combination's key in the layout it was typed with.
    if (!keycodes(m_grab->keysym, m_group).contains(press->detail))
        return false;
    emit pressed();
    // Qt still sees the press (no window of its own takes it): it keeps the press's time as the
    // user's last action, which the window manager asks for before it lets the panel take the
    // keyboard from another application.
    return false;
}
