#include "ui/messages/UserDefaultsFlag.h"

#include "core/settings/UserDefaultsStore.h"

#include <QHash>

UserDefaultsFlag &UserDefaultsFlag::named(const QString &key) {
    static QHash<QString, UserDefaultsFlag *> flags;
    auto it = flags.find(key);
    if (it == flags.end())
        it = flags.insert(key, new UserDefaultsFlag(key));
    return **it;
}

UserDefaultsFlag::UserDefaultsFlag(const QString &key)
    : m_key(key) {}

bool UserDefaultsFlag::value() const {
    return UserDefaultsStore::open()->value(m_key, false).toBool();
}

void UserDefaultsFlag::setValue(bool value) {
    auto defaults = UserDefaultsStore::open();
    defaults->setValue(m_key, value);
    defaults->sync();
    emit changed(value);
}
