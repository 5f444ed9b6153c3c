#pragma once

#include "core/settings/Shortcut.h"

#include <QObject>
#include <QString>

#include <memory>

// A key combination that reaches the app from whatever window has the keyboard. Registering a
// new combination releases the previous one; registering the one held already keeps it.
class GlobalHotKey : public QObject {
    Q_OBJECT
public:
    enum class Status {
        registered,
        // The desktop offers no global key grab to this app (a Wayland session, no display).
        unavailable,
        // Another program holds the combination.
        taken,
        // The key text names no key of the keyboard.
        unknownKey,
    };
    Q_ENUM(Status)

    // An X11 key grab when the app runs on X11; otherwise one that reports itself unavailable.
    static std::unique_ptr<GlobalHotKey> create();

    virtual Status registerShortcut(const Shortcut &shortcut) = 0;
    virtual void unregister() = 0;

    // A text for the user on why `shortcut` does not open the quick prompt; empty when it does.
    static QString statusMessage(Status status, const Shortcut &shortcut);

signals:
    // Key down of the registered combination.
    void pressed();
    // The keyboard changed (another layout, or a switch to another layout of the setup) and the
    // combination asked for was registered again for it, with this outcome.
    void registeredAgain(GlobalHotKey::Status status);
};
