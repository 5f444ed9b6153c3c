/*
 * Picks the hot-key backend and turns each registration outcome into the text shown to the user.
 * The X11 grab is tried first; where it cannot be made, a fallback that reports every registration
 * as unavailable takes its place.
 */
#include "app/GlobalHotKey.h"

#include "app/XcbGlobalHotKey.h"

namespace {

// Where no key grab exists: every registration reports that, and nothing is ever pressed.
class UnavailableGlobalHotKey final : public GlobalHotKey {
public:
    Status registerShortcut(const Shortcut &) override { return Status::unavailable; }
    void unregister() override {}
};

} // namespace

std::unique_ptr<GlobalHotKey> GlobalHotKey::create() {
    // A null result means no X11 grab can be made here, so the fallback is returned instead.
    if (std::unique_ptr<XcbGlobalHotKey> x11 = XcbGlobalHotKey::create())
        return x11;
    return std::make_unique<UnavailableGlobalHotKey>();
}

QString GlobalHotKey::statusMessage(Status status, const Shortcut &shortcut) {
    const QString combination = shortcut.description();
    switch (status) {
    case Status::registered:
        // Empty means the shortcut works and there is nothing to tell the user.
        return {};
    case Status::unavailable:
        return QStringLiteral("This desktop session does not let Tavrin listen for the quick "
                              "prompt shortcut %1. Open the quick prompt from the tray menu.")
            .arg(combination);
    case Status::taken:
        return QStringLiteral("The quick prompt shortcut %1 is already used by another program. "
                              "Choose another shortcut in Settings.")
            .arg(combination);
    case Status::unknownKey:
        return QStringLiteral("The quick prompt shortcut %1 names no key of this keyboard. "
                              "Choose another shortcut in Settings.")
            .arg(combination);
    }
    // Reached only for a value outside the enum, such as one cast from an integer; it gets no
    // message either.
    return {};
}
