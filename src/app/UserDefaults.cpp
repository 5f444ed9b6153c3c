#include "app/UserDefaults.h"

#include "core/settings/AppSettings.h"
#include "core/settings/UserDefaultsStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

namespace {

// The window state shares the settings file with the app settings, so a write of it that fails
// is reported the same way, once with theirs. `settings` writes as it closes; the app settings
// then check the file.
void writeOut(std::unique_ptr<QSettings> settings) {
    settings.reset();
    AppSettings::shared().writeOut();
}

} // namespace

std::unique_ptr<QSettings> UserDefaults::standard() {
    return UserDefaultsStore::open();
}

std::optional<QJsonValue> UserDefaults::jsonValue(const QString &key) {
    const QVariant stored = standard()->value(key);
    if (!stored.isValid())
        return std::nullopt;
    // Wrapped in an array so that bare values (a number, a string) parse too.
    const QByteArray text = "[" + stored.toString().toUtf8() + "]";
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() ||
        document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

void UserDefaults::setJSONValue(const std::optional<QJsonValue> &value, const QString &key) {
    auto settings = standard();
    if (!value) {
        settings->remove(key);
        AppSettings::shared().noteRemoved(key);
    } else {
        const QByteArray text = QJsonDocument(QJsonArray{*value}).toJson(QJsonDocument::Compact);
        settings->setValue(key, QString::fromUtf8(text.mid(1, text.size() - 2)));
    }
    writeOut(std::move(settings));
}

bool UserDefaults::boolValue(const QString &key, bool defaultValue) {
    return standard()->value(key, defaultValue).toBool();
}

void UserDefaults::setBoolValue(const QString &key, bool value) {
    auto settings = standard();
    settings->setValue(key, value);
    writeOut(std::move(settings));
}
