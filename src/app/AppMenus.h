#pragma once

#include "core/settings/Shortcut.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QKeySequence;
class QMenu;
class QMenuBar;
class QObject;
class Updater;

// The app's menu commands. Command-key shortcuts of the desktop original use Ctrl here and its
// Control key uses Meta (Qt's own mapping), so "New Chat Window" is Ctrl+Shift+Meta+N, shown as
// Ctrl+Shift+Super+N.
namespace AppMenus {

struct Actions {
    std::function<void()> newChatWindow;
    std::function<void()> about;
    std::function<void()> settings;
    std::function<void()> showChatWindow;
    std::function<void()> quickPrompt;
    std::function<void()> quit;
    Updater *updater = nullptr;
    // The documentation "Help" opens, through `openURL` (the desktop's URL handler, false when
    // the desktop could not open it); without one the item is disabled.
    QUrl help;
    std::function<bool(const QUrl &)> openURL;
};

// A menu item's shortcut as the menu shows it, written as the settings write the quick prompt's
// combination: the modifiers by their names (Ctrl, Shift, Super, Alt, in that order), then the
// key, joined by " + ". Qt's own text would call Super "Meta" and join with "+".
QString shortcutText(const QKeySequence &shortcut);

// "Tavrin" (About, Check for Updates…, Settings…, Chat Window, Quick Prompt, Quit), "File" (New
// Temp Chat, New Chat, New Chat Window) and "Help" (Help) on a main window's menu bar, each with a
// mnemonic.
void populate(QMenuBar &bar, const Actions &actions);
// The tray item's menu: "Settings", "Chat Window", "Quick Prompt", a divider, "Quit" (named
// with its shortcut as the main menu names them).
void populateTray(QMenu &menu, const Actions &actions);
// Names the combination that opens the quick prompt beside the tray menu's "Quick Prompt": the
// one the hot key holds, none when it holds none.
void showQuickPromptShortcut(QMenu &menu, const std::optional<Shortcut> &shortcut);

} // namespace AppMenus
