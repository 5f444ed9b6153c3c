#pragma once

#include <QRect>

class QWidget;

// What the app's secondary windows (settings, about, fragments, knowledge) share with every
// desktop window: keys that close them, and where they open.
namespace SecondaryWindow {

// Escape and the desktop's Close key (Ctrl+W) close the window, unless a control inside it uses
// the key itself (an open popup, a field recording a shortcut).
void closeOnEscape(QWidget *window);

// Where a window of `size` opens: no larger than `available`, centred on `anchor` and moved to
// lie wholly inside `available`.
QRect placed(const QRect &anchor, const QSize &size, const QRect &available);

} // namespace SecondaryWindow
