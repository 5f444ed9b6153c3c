#pragma once

#include "app/GlobalHotKey.h"

#include <QAbstractNativeEventFilter>
#include <QList>

#include <cstdint>
#include <optional>

struct xcb_connection_t;
struct _XCBKeySymbols; // xcb_key_symbols_t

// The hot key as a passive key grab on the root window of an X11 display, over the app's own
// connection. Each combination is grabbed four times, with and without NumLock and CapsLock, so
// those locks do not swallow it. A grab holds key codes, and which key a code is depends on the
// keyboard layout: when the layout changes, the combination is grabbed again on the keys that now
// carry it.
class XcbGlobalHotKey final : public GlobalHotKey, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Fails (nullptr) when the app does not run on X11.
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
        bool operator==(const Grab &) const = default;
    };

    XcbGlobalHotKey(xcb_connection_t *connection, uint32_t root);
    bool grab(const Grab &grab);
    void ungrab(const Grab &grab);
    void followKeyboard();

    xcb_connection_t *m_connection;
    uint32_t m_root;
    _XCBKeySymbols *m_symbols;
    std::optional<Grab> m_grab;
    // The combination asked for, grabbed or not: what a new layout is grabbed for.
    std::optional<Shortcut> m_wanted;
    // The first event code of the X keyboard extension, whose events tell of a new layout to a
    // client using the extension (as Qt does on this connection); 0 without the extension.
    uint8_t m_xkbEventBase = 0;
    bool m_followPending = false;
};
