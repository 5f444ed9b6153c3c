/*
 * Each field reader looks its key up through one of two gates and then checks the JSON type with a
 * converter. present() makes a missing key throw KeyNotFound and a null throw ValueNotFound, while
 * maybe() turns both into an absent optional. The converters throw TypeMismatch, naming the
 * expected type and the value. Key readers pass keyName(key) as that name, and the public
 * single-value converters take the caller's name, for array and map elements. parseObject() is the
 * entry for raw bytes, and integers and base64 bytes add range and format checks that throw
 * DataCorrupted.
 */
#include "core/util/JsonFields.h"

#include "core/util/Base64.h"
#include "core/util/DecodingError.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace JsonFields {

namespace {

// The [[noreturn]] attribute lets each converter carry on to its return after calling this on the
// wrong type. With what = key "id" and expected "String", the message reads: Expected to decode
// String for key "id".
[[noreturn]] void typeMismatch(const QString &what, const char *expected) {
    throw DecodingError(
        DecodingError::Kind::TypeMismatch,
        QStringLiteral("Expected to decode %1 for %2.").arg(QLatin1String(expected), what));
}

QJsonValue present(const QJsonObject &object, QLatin1StringView key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        throw DecodingError(DecodingError::Kind::KeyNotFound,
                            QStringLiteral("No value associated with key \"%1\".").arg(key));
    // A key written as null is told apart from a missing one, so required readers reject both,
    // each with its own kind.
    if (value.isNull())
        throw DecodingError(
            DecodingError::Kind::ValueNotFound,
            QStringLiteral("Expected a value for key \"%1\" but found null.").arg(key));
    return value;
}

std::optional<QJsonValue> maybe(const QJsonObject &object, QLatin1StringView key) {
    const QJsonValue value = object.value(key);
    // An optional field may be missing or null; a present value of the wrong type still throws in
    // the converter that follows.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

QString keyName(QLatin1StringView key) {
    return QStringLiteral("key \"%1\"").arg(key);
}

bool toBool(const QJsonValue &value, const QString &what) {
    if (!value.isBool())
        typeMismatch(what, "Bool");
    return value.toBool();
}

// Any JSON number passes here, integers included, since QJsonValue has a single number type.
double toDouble(const QJsonValue &value, const QString &what) {
    if (!value.isDouble())
        typeMismatch(what, "Double");
    return value.toDouble();
}

} // namespace

QJsonObject parseObject(const QByteArray &bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Text that isn't JSON throws DataCorrupted with Qt's parse message; valid JSON whose top
    // level is an array throws TypeMismatch below.
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(
            DecodingError::Kind::DataCorrupted,
            QStringLiteral("The given data was not valid JSON: %1").arg(error.errorString()));
    if (!document.isObject())
        typeMismatch(QStringLiteral("the top level"), "Dictionary");
    return document.object();
}

QString toString(const QJsonValue &value, const QString &what) {
    if (!value.isString())
        typeMismatch(what, "String");
    return value.toString();
}

qint64 toInt64(const QJsonValue &value, const QString &what) {
    if (!value.isDouble())
        typeMismatch(what, "Int");
    const double number = value.toDouble();
    // 2^63 itself is out of range; every double below it converts exactly.
    if (std::trunc(number) != number || number < -9223372036854775808.0 ||
        number >= 9223372036854775808.0)
        throw DecodingError(
            DecodingError::Kind::DataCorrupted,
            QStringLiteral("Parsed JSON number does not fit in Int for %1.").arg(what));
    return value.toInteger();
}

QJsonObject toObject(const QJsonValue &value, const QString &what) {
    if (!value.isObject())
        typeMismatch(what, "Dictionary");
    return value.toObject();
}

QList<QString> toStringList(const QJsonValue &value, const QString &what) {
    if (!value.isArray())
        typeMismatch(what, "Array");
    QList<QString> result;
    // Every element is checked under the array's own name, so one non-string element fails the
    // whole list; an empty array gives an empty list.
    for (const QJsonValue &element : value.toArray())
        result.append(toString(element, what));
    return result;
}

QString requiredString(const QJsonObject &object, QLatin1StringView key) {
    return toString(present(object, key), keyName(key));
}

std::optional<QString> optionalString(const QJsonObject &object, QLatin1StringView key) {
    if (const auto value = maybe(object, key))
        return toString(*value, keyName(key));
    return std::nullopt;
}

qint64 requiredInt64(const QJsonObject &object, QLatin1StringView key) {
    return toInt64(present(object, key), keyName(key));
}

std::optional<qint64> optionalInt64(const QJsonObject &object, QLatin1StringView key) {
    if (const auto value = maybe(object, key))
        return toInt64(*value, keyName(key));
    return std::nullopt;
}

bool requiredBool(const QJsonObject &object, QLatin1StringView key) {
    return toBool(present(object, key), keyName(key));
}

std::optional<bool> optionalBool(const QJsonObject &object, QLatin1StringView key) {
    if (const auto value = maybe(object, key))
        return toBool(*value, keyName(key));
    return std::nullopt;
}

double requiredDouble(const QJsonObject &object, QLatin1StringView key) {
    return toDouble(present(object, key), keyName(key));
}

std::optional<double> optionalDouble(const QJsonObject &object, QLatin1StringView key) {
    if (const auto value = maybe(object, key))
        return toDouble(*value, keyName(key));
    return std::nullopt;
}

QJsonObject requiredObject(const QJsonObject &object, QLatin1StringView key) {
    return toObject(present(object, key), keyName(key));
}

std::optional<QJsonObject> optionalObject(const QJsonObject &object, QLatin1StringView key) {
    if (const auto value = maybe(object, key))
        return toObject(*value, keyName(key));
    return std::nullopt;
}

// The array's elements are not checked here; each caller decodes them itself, for example through
// toList.
QJsonArray requiredArray(const QJsonObject &object, QLatin1StringView key) {
    const QJsonValue value = present(object, key);
    if (!value.isArray())
        typeMismatch(keyName(key), "Array");
    return value.toArray();
}

std::optional<QJsonArray> optionalArray(const QJsonObject &object, QLatin1StringView key) {
    const auto value = maybe(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isArray())
        typeMismatch(keyName(key), "Array");
    return value->toArray();
}

std::optional<QByteArray> optionalBytes(const QJsonObject &object, QLatin1StringView key) {
    const std::optional<QString> text = optionalString(object, key);
    if (!text)
        return std::nullopt;
    // There are three outcomes: a missing or null key gives none, a non-string value throws
    // TypeMismatch from optionalString, and text that Base64::decodeStrict refuses throws
    // DataCorrupted.
    std::optional<QByteArray> bytes = Base64::decodeStrict(text->toLatin1());
    if (!bytes) // toLatin1() turns other characters into '?', which fails too
        throw DecodingError(
            DecodingError::Kind::DataCorrupted,
            QStringLiteral("Encountered Data is not valid Base64 for %1.").arg(keyName(key)));
    return bytes;
}

// The list's order is kept, and an empty list gives an empty array.
QJsonArray fromStringList(const QList<QString> &strings) {
    QJsonArray array;
    for (const QString &string : strings)
        array.append(string);
    return array;
}

} // namespace JsonFields
