#pragma once

#include "core/util/AnyValue.h"
#include "core/util/AppError.h"
#include "core/util/DecodingError.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <cmath>
#include <concepts>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

// The input record of a tool describes itself once, as a list of fields (name and member). That
// one list yields both the parameter schema offered to the model and the decoder of the model's
// argument text, so the two can never disagree.

// An enumeration offered to the model by its raw values. Specialise with
//   static QList<E> allCases();  static R rawValue(E);
// where R is the raw value's type (text, a number or a flag).
template<typename E> struct ToolEnum;

namespace ToolInput {

template<typename E>
concept Enumerated = requires(E value) {
    { ToolEnum<E>::allCases() } -> std::same_as<QList<E>>;
    ToolEnum<E>::rawValue(value);
};

template<typename T> struct IsOptional : std::false_type {};
template<typename T> struct IsOptional<std::optional<T>> : std::true_type {};
template<typename T> struct IsList : std::false_type {};
template<typename T> struct IsList<QList<T>> : std::true_type {};

// A property is required unless its declared type has an optional anywhere inside it, so a list of
// optional texts is not required either.
template<typename T> struct ContainsOptional : std::false_type {};
template<typename T> struct ContainsOptional<std::optional<T>> : std::true_type {};
template<typename T> struct ContainsOptional<QList<T>> : ContainsOptional<T> {};

// A raw value as a choice. Only text, the 64-bit integer, the flag and the 64-bit real convert;
// every other type fails with "Unsupported type" and is left out of the choices.
template<typename T> AnyValue anyValueFrom(const T &value) {
    if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, qint64> ||
                  std::is_same_v<T, bool> || std::is_same_v<T, double>)
        return AnyValue(value);
    else
        throw AppError(QStringLiteral("Unsupported type"));
}

// The JSON-schema type name of a sample value; empty for an absent optional and for any value that
// is none of text, number, flag, list or enumeration.
template<typename T> QString jsonTypeName(const T &value) {
    if constexpr (std::is_same_v<T, QString>)
        return QStringLiteral("string");
    else if constexpr (std::is_same_v<T, bool>)
        return QStringLiteral("boolean");
    else if constexpr (std::is_arithmetic_v<T>)
        return QStringLiteral("number");
    else if constexpr (IsList<T>::value)
        return QStringLiteral("array");
    else if constexpr (IsOptional<T>::value)
        return value ? jsonTypeName(*value) : QString();
    else if constexpr (Enumerated<T>)
        return jsonTypeName(ToolEnum<T>::rawValue(value));
    else
        return QString();
}

// The type name of a list's first element; none for an empty list or a value that is no list.
template<typename T> std::optional<QString> itemsType(const T &value) {
    if constexpr (IsList<T>::value)
        return value.isEmpty() ? std::nullopt : std::optional(jsonTypeName(value.first()));
    else if constexpr (IsOptional<T>::value)
        return value ? itemsType(*value) : std::nullopt;
    else
        return std::nullopt;
}

// The raw values of every case, in case order; none for a value that is no enumeration.
template<typename T> std::optional<QList<AnyValue>> choices(const T &value) {
    if constexpr (Enumerated<T>) {
        const QList<T> cases = ToolEnum<T>::allCases();
        if (cases.isEmpty())
            return std::nullopt;
        QList<AnyValue> result;
        for (const T &item : cases) {
            try {
                result.append(anyValueFrom(ToolEnum<T>::rawValue(item)));
            } catch (const AppError &) {
            }
        }
        return result;
    } else if constexpr (IsOptional<T>::value) {
        return value ? choices(*value) : std::nullopt;
    } else {
        return std::nullopt;
    }
}

// Decoding follows the strict JSON decoder the argument text was written for: the JSON type must
// match, and an enumeration accepts only one of its raw values.
template<typename T> T decodeValue(const QJsonValue &json, const QString &path);

inline DecodingError typeMismatch(const QString &path, const char *expected) {
    return DecodingError(
        DecodingError::Kind::TypeMismatch,
        QStringLiteral("Expected to decode %1 at \"%2\"").arg(QLatin1String(expected), path));
}

template<typename T> T decodeValue(const QJsonValue &json, const QString &path) {
    if constexpr (std::is_same_v<T, QString>) {
        if (!json.isString())
            throw typeMismatch(path, "String");
        return json.toString();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!json.isBool())
            throw typeMismatch(path, "Bool");
        return json.toBool();
    } else if constexpr (std::is_integral_v<T>) {
        const double number = json.toDouble();
        if (!json.isDouble() || std::trunc(number) != number)
            throw typeMismatch(path, "Int");
        // A whole number the field cannot hold is an error, never a wrapped or zeroed value
        // (4294967297 into 32 bits, 1e19 into 64). The two defaults differ only when the number
        // does not fit 64 bits.
        const qint64 value = json.toInteger(0);
        if (value != json.toInteger(1) || !std::in_range<T>(value))
            throw DecodingError(
                DecodingError::Kind::DataCorrupted,
                QStringLiteral("Number %1 does not fit at \"%2\"").arg(number).arg(path));
        return T(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!json.isDouble())
            throw typeMismatch(path, "Double");
        return T(json.toDouble());
    } else if constexpr (IsList<T>::value) {
        if (!json.isArray())
            throw typeMismatch(path, "Array");
        T list;
        const QJsonArray array = json.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            list.append(decodeValue<typename T::value_type>(
                array.at(i), QStringLiteral("%1[%2]").arg(path).arg(i)));
        return list;
    } else if constexpr (IsOptional<T>::value) {
        if (json.isNull() || json.isUndefined())
            return std::nullopt;
        return decodeValue<typename T::value_type>(json, path);
    } else {
        static_assert(Enumerated<T>, "an input field must be a scalar, a list or an enumeration");
        using Raw = std::decay_t<decltype(ToolEnum<T>::rawValue(std::declval<T>()))>;
        const Raw raw = decodeValue<Raw>(json, path);
        for (const T &item : ToolEnum<T>::allCases())
            if (ToolEnum<T>::rawValue(item) == raw)
                return item;
        throw DecodingError(
            DecodingError::Kind::DataCorrupted,
            QStringLiteral("Cannot initialize from invalid raw value at \"%1\"").arg(path));
    }
}

// One stored property of an input record: its JSON key and its member.
template<typename Record, typename T> struct Field {
    const char *name;
    T Record::*member;
};

template<typename Record, typename T>
constexpr Field<Record, T> field(const char *name, T Record::*member) {
    return {name, member};
}

} // namespace ToolInput
