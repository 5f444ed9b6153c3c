#pragma once

#include <QJsonValue>
#include <QString>

#include <memory>
#include <optional>

class QSettings;

// The application's window-state values, kept in the same settings file as the app settings.
// A value is stored as its JSON text; one that does not parse reads as absent.
class UserDefaults final {
public:
    static std::unique_ptr<QSettings> standard();

    static std::optional<QJsonValue> jsonValue(const QString &key);
    // An absent value removes the key.
    static void setJSONValue(const std::optional<QJsonValue> &value, const QString &key);

    static bool boolValue(const QString &key, bool defaultValue);
    static void setBoolValue(const QString &key, bool value);
};
