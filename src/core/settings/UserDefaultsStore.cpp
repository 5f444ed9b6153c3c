/*
 * Opens the settings store: an INI file under the generic config folder in test mode, otherwise
 * the platform's native store for the Tavrin organization and application.
 */
#include "core/settings/UserDefaultsStore.h"

#include <QStandardPaths>

std::unique_ptr<QSettings> UserDefaultsStore::open() {
    if (QStandardPaths::isTestModeEnabled()) {
        const QString folder =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        return std::make_unique<QSettings>(folder + QStringLiteral("/Tavrin/settings.conf"),
                                           QSettings::IniFormat);
    }
    // Organization and application names pick the native location, such as the platform's usual
    // per-user config file or registry.
    return std::make_unique<QSettings>(QStringLiteral("Tavrin"), QStringLiteral("Tavrin"));
}
