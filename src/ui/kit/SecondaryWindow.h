#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

// What the app's secondary windows (settings, about, fragments, knowledge) share with every
// desktop window: keys that close them, and where they open.
namespace SecondaryWindow {

// Escape and the desktop's Close key (Ctrl+W) close the window, unless a control inside it uses
// the key itself (an open popup, a field recording a shortcut).
void closeOnEscape(QWidget *window);

// Where a window of `size` opens, as the rectangle of the window without its frame: with the
// `frame` the desktop puts around it (title bar and borders), no larger than `available`,
// centred on `anchor` (a frame's rectangle) and moved to lie wholly inside `available`.
QRect placed(const QRect &anchor, const QSize &size, const QRect &available,
             const QMargins &frame = {});

// The frame the desktop has put around a shown window; none before it is shown.
QMargins frameMargins(const QWidget *window);

} // namespace SecondaryWindow
