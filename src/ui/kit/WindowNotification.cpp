#include "ui/kit/WindowNotification.h"

#include <QPointer>
#include <QWidget>

namespace {

const QString windowKey = QStringLiteral("window");

} // namespace

namespace WindowNotification {

QVariantMap fromWindowOf(QWidget *sender, QVariantMap object) {
    object.insert(windowKey,
                  QVariant::fromValue(QPointer<QObject>(sender ? sender->window() : nullptr)));
    return object;
}

bool isFor(const QVariant &object, const QWidget *receiver) {
    if (object.typeId() != QMetaType::QVariantMap)
        return true;
    const QVariantMap map = object.toMap();
    const auto named = map.constFind(windowKey);
    if (named == map.cend())
        return true;
    // Null once the window is gone: a window opened since is another, whatever its address.
    const QObject *window = named->value<QPointer<QObject>>().data();
    return window && window == receiver->window();
}

} // namespace WindowNotification
