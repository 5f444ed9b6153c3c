#pragma once

class QWidget;

// Keeps the mouse wheel from changing a picker (a combo box, a slider) the user merely scrolls
// past: while the control has no keyboard focus the wheel goes on to the pane around it, which
// scrolls. The wheel no longer gives the control the focus either; a click or Tab does, and the
// keyboard and a focused control's wheel work as before.
namespace WheelGuard {
void install(QWidget *control);
}
