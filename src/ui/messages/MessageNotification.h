#pragma once

#include <QString>
#include <QVariant>

#include <optional>

class QWidget;

// What a message's button posts (regenerate, delete, scroll to top): the message and the window
// the button was pressed in. Two windows can show one stored chat, each with its own copy of
// the messages under the same ids, and every window hears every notification: the window named
// is the one that acts (WindowNotification::isFor). An id alone names no window, and every
// window holding the message acts on it.
namespace MessageNotification {

// The object posted for a press of a button in `sender`.
QVariant object(const QString &messageId, QWidget *sender);

// The message named; none when `object` is neither an id nor an object made above.
std::optional<QString> messageId(const QVariant &object);

} // namespace MessageNotification
