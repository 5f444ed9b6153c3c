#include "ui/kit/WindowNotification.h"

#include <QWidget>

namespace {

const QString windowKey = QStringLiteral("window");

} // namespace

namespace WindowNotification {

QVariantMap fromWindowOf(QWidget *sender, QVariantMap object) {
    object.insert(windowKey, QVariant::fromValue<QObject *>(sender ? sender->window() : nullptr));
    return object;
}

bool isFor(const QVariant &object, const QWidget *receiver) {
    if (object.typeId() != QMetaType::QVariantMap)
        return true;
    const QVariantMap map = object.toMap();
    const auto named = map.constFind(windowKey);
    return named == map.cend() || named->value<QObject *>() == receiver->window();
}

} // namespace WindowNotification
