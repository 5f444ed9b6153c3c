#pragma once

#include <QVariant>
#include <QVariantMap>

class QWidget;

// A notification every window hears but one window's control means for its own window alone:
// its object names the window it was posted from. The window may have closed by the time the
// notification arrives, and another may have opened at its address: it is held by a guarded
// pointer, so a closed window's notification is for no window.
namespace WindowNotification {

// `object` with the window of `sender` added to it.
QVariantMap fromWindowOf(QWidget *sender, QVariantMap object);

// Whether `receiver`'s window is the one `object` names. An object that names no window (not a
// map, or a map without one) is for every window.
bool isFor(const QVariant &object, const QWidget *receiver);

} // namespace WindowNotification
