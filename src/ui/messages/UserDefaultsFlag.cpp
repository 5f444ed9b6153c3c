#include "ui/messages/UserDefaultsFlag.h"

#include <QHash>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

namespace {

// The same settings store as the application settings, also under test mode.
std::unique_ptr<QSettings> openDefaults() {
    if (QStandardPaths::isTestModeEnabled()) {
        const QString folder =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        return std::make_unique<QSettings>(folder + QStringLiteral("/Tavrin/settings.conf"),
                                           QSettings::IniFormat);
    }
    return std::make_unique<QSettings>(QStringLiteral("Tavrin"), QStringLiteral("Tavrin"));
}

} // namespace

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
    return openDefaults()->value(m_key, false).toBool();
}

void UserDefaultsFlag::setValue(bool value) {
    auto defaults = openDefaults();
    defaults->setValue(m_key, value);
    defaults->sync();
    emit changed(value);
}
