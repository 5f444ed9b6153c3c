/*
 * Hands out one flag object per key. Each read goes to the user defaults store, and each write is
 * stored, synced at once and then announced.
 */
#include "ui/messages/UserDefaultsFlag.h"

#include "core/settings/UserDefaultsStore.h"

#include <map>
#include <memory>

UserDefaultsFlag &UserDefaultsFlag::named(const QString &key) {
    // Owned here, so the flags end with the program instead of being left behind.
    static std::map<QString, std::unique_ptr<UserDefaultsFlag>> flags;
    // operator[] gives a new key an empty pointer, so the first request for that key makes its
    // flag.
    std::unique_ptr<UserDefaultsFlag> &flag = flags[key];
    if (!flag)
        flag.reset(new UserDefaultsFlag(key));
    return *flag;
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
