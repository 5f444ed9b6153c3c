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

// Makes `window`, a window without a parent widget, belong to `owner`'s window as a dialog
// belongs to the window it was opened from: bringing that window back brings it along, and the
// desktop keeps a dialog above that window. Its look and life stay its own. Before it is first
// shown: the desktop learns whose it is when it is mapped. A null owner leaves it on its own.
void belongTo(QWidget *window, const QWidget *owner);
// The window `window` sits on: its parent's window, or the one it was made to belong to; none
// for a window on its own.
QWidget *owner(const QWidget *window);

} // namespace SecondaryWindow
