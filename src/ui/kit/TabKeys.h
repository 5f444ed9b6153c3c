#pragma once

class QWidget;

// The keys that move the keyboard through a window's controls.
namespace TabKeys {

// Ctrl+Tab and Ctrl+Shift+Tab move the keyboard on and back through `window`'s controls, as Tab
// and Shift+Tab do, from whichever control has it. In a dialog whose multi-line fields leave on
// Tab (QPlainTextEdit::setTabChangesFocus), the four keys then all move the keyboard and none
// types a tab; the controls themselves would take Ctrl+Tab and do nothing. A control with a use of
// its own for the keys keeps it.
void ctrlTabMovesFocus(QWidget *window);

} // namespace TabKeys
