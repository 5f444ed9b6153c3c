#include "core/settings/NotificationCenter.h"

NotificationCenter &NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

void NotificationCenter::post(const QString &name, const QVariant &object) {
    emit posted(name, object);
}
