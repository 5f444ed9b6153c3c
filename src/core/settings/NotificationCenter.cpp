/*
 * Lets senders and observers meet through one process-wide object: post() emits the posted signal
 * at once, while postLater() queues the same emit for the event loop.
 */
#include "core/settings/NotificationCenter.h"

NotificationCenter &NotificationCenter::defaultCenter() {
    // A function-local static, built on first use and shared by every caller.
    static NotificationCenter center;
    return center;
}

void NotificationCenter::post(const QString &name, const QVariant &object) {
    emit posted(name, object);
}

void NotificationCenter::postLater(const QString &name, const QVariant &object) {
    // The queued lambda captures the name and object by value, so they outlive the caller's
    // arguments.
    QMetaObject::invokeMethod(
        this, [this, name, object] { post(name, object); }, Qt::QueuedConnection);
}
