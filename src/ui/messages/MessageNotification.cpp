#include "ui/messages/MessageNotification.h"

#include <QVariantMap>
#include <QWidget>

namespace {

const QString idKey = QStringLiteral("messageId");
const QString windowKey = QStringLiteral("window");

} // namespace

namespace MessageNotification {

QVariant object(const QString &messageId, QWidget *sender) {
    QObject *window = sender ? sender->window() : nullptr;
    return QVariantMap{{idKey, messageId}, {windowKey, QVariant::fromValue(window)}};
}

std::optional<QString> messageId(const QVariant &object) {
    const QVariant id =
        object.typeId() == QMetaType::QVariantMap ? object.toMap().value(idKey) : object;
    if (id.typeId() != QMetaType::QString)
        return std::nullopt;
    return id.toString();
}

bool isFor(const QVariant &object, const QWidget *receiver) {
    if (object.typeId() != QMetaType::QVariantMap)
        return true;
    const QVariantMap map = object.toMap();
    if (!map.contains(windowKey))
        return true;
    const QObject *window = receiver->window();
    return map.value(windowKey).value<QObject *>() == window;
}

} // namespace MessageNotification
