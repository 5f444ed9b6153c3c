#pragma once

#include "app/GlobalHotKey.h"

#include <QAbstractNativeEventFilter>
#include <QList>

#include <cstdint>
#include <optional>

struct xcb_connection_t;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

// The hot key as a passive key grab on the root window of an X11 display, over the app's own
// connection. Each combination is grabbed four times, with and without NumLock and CapsLock, so
// those locks do not swallow it. A grab holds key codes, and which key a code is depends on the
// keyboard layout and, in a setup of several layouts, on the one typed with now (its group): the
// combination is grabbed on the keys that give its key in that layout, and again whenever the
// layout or the group changes. Where that layout has no such key (a Russian layout beside an
// English one), the key giving it in the first layout of the setup that has one serves.
class XcbGlobalHotKey final : public GlobalHotKey, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Fails (nullptr) when the app does not run on X11 or the display lacks the keyboard
    // extension.
    static std::unique_ptr<XcbGlobalHotKey> create();
    ~XcbGlobalHotKey() override;

    Status registerShortcut(const Shortcut &shortcut) override;
    void unregister() override;

    // The X11 keysym for a key text: one character, matched without case, or a function key's
    // name "f1" to "f35"; none for anything else.
    static std::optional<uint32_t> keysym(const QString &key);
    // The X11 modifier mask for the shortcut's modifiers (cmd = Control, ctrl = Super,
    // option = Alt), the same mapping the app's menu shortcuts use.
    static uint16_t modifierMask(const QList<Shortcut::KeyModifier> &modifiers);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    struct Grab {
        QList<uint8_t> keycodes;
        uint16_t modifiers = 0;
        uint32_t keysym = 0;
    };

    XcbGlobalHotKey(xcb_connection_t *connection, uint32_t root, int32_t keyboard,
                    uint8_t xkbEventBase);
    Status grabWanted();
    bool grab(const Grab &grab);
    void ungrab(const Grab &grab);
    void readKeymap();
    void readGroup();
    // The keys giving `keysym` (at any shift level) while `group` is the layout typed with, or
    // where that layout has none, the keys giving it in the first layout that has some.
    QList<uint8_t> keycodes(uint32_t keysym, uint32_t group) const;
    QList<uint8_t> keycodesInGroup(uint32_t keysym, uint32_t group) const;
    void followKeyboard();

    xcb_connection_t *m_connection;
    uint32_t m_root;
    // The core keyboard as the keyboard extension names it.
    int32_t m_keyboard;
    // The first event code of the keyboard extension, whose events tell of a new layout and of a
    // switch to another layout of the setup.
    uint8_t m_xkbEventBase;
    xkb_context *m_context;
    xkb_keymap *m_keymap = nullptr;
    // Only for reading which layout a key follows in a group; never the keyboard's own state.
    xkb_state *m_lookup = nullptr;
    // The layout of the setup typed with now, counted from 0.
    uint32_t m_group = 0;
    std::optional<Grab> m_grab;
    // The combination asked for, grabbed or not: what a new layout is grabbed for.
    std::optional<Shortcut> m_wanted;
    bool m_followPending = false;
    bool m_keymapChanged = false;
};
