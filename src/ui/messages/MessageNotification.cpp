/*
 * Packs a message id together with the window of the pressed button into a notification object. It
 * also reads the id back, either from such an object or from a bare id.
 */
#include "ui/messages/MessageNotification.h"

#include "ui/kit/WindowNotification.h"

namespace {

const QString idKey = QStringLiteral("messageId");

} // namespace

namespace MessageNotification {

QVariant object(const QString &messageId, QWidget *sender) {
    return WindowNotification::fromWindowOf(sender, {{idKey, messageId}});
}

std::optional<QString> messageId(const QVariant &object) {
    const QVariant id =
        object.typeId() == QMetaType::QVariantMap ? object.toMap().value(idKey) : object;
    if (id.typeId() != QMetaType::QString)
        return std::nullopt;
    return id.toString();
}

} // namespace MessageNotification
