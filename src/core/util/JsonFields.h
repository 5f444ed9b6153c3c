#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Reading and writing the fields of JSON records by exact key. Readers throw DecodingError: a
// required key that is missing or null, or any value of the wrong JSON type, fails the whole
// record; an optional key that is missing or null reads as absent; unknown keys are ignored.
namespace JsonFields {

// The top level of bytes that must hold one JSON object.
QJsonObject parseObject(const QByteArray &bytes);

QString requiredString(const QJsonObject &object, QLatin1StringView key);
std::optional<QString> optionalString(const QJsonObject &object, QLatin1StringView key);
qint64 requiredInt64(const QJsonObject &object, QLatin1StringView key);
std::optional<qint64> optionalInt64(const QJsonObject &object, QLatin1StringView key);
bool requiredBool(const QJsonObject &object, QLatin1StringView key);
std::optional<bool> optionalBool(const QJsonObject &object, QLatin1StringView key);
double requiredDouble(const QJsonObject &object, QLatin1StringView key);
std::optional<double> optionalDouble(const QJsonObject &object, QLatin1StringView key);
QJsonObject requiredObject(const QJsonObject &object, QLatin1StringView key);
std::optional<QJsonObject> optionalObject(const QJsonObject &object, QLatin1StringView key);
QJsonArray requiredArray(const QJsonObject &object, QLatin1StringView key);
std::optional<QJsonArray> optionalArray(const QJsonObject &object, QLatin1StringView key);
// Bytes travel as standard, padded base64 text; anything else fails.
std::optional<QByteArray> optionalBytes(const QJsonObject &object, QLatin1StringView key);

// Single values, for the elements of arrays and maps; `what` names the value in the error.
QString toString(const QJsonValue &value, const QString &what);
qint64 toInt64(const QJsonValue &value, const QString &what);
QJsonObject toObject(const QJsonValue &value, const QString &what);
QList<QString> toStringList(const QJsonValue &value, const QString &what);

template<typename T>
QList<T> toList(const QJsonArray &array, const std::function<T(const QJsonValue &)> &decode) {
    QList<T> result;
    result.reserve(array.size());
    for (const QJsonValue &element : array)
        result.append(decode(element));
    return result;
}

template<typename T>
void insertIfPresent(QJsonObject &object, QLatin1StringView key, const std::optional<T> &value) {
    if (value)
        object.insert(key, QJsonValue(*value));
}

QJsonArray fromStringList(const QList<QString> &strings);

} // namespace JsonFields
