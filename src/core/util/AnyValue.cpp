/*
 * Turns an AnyValue into text or JSON, and decodes a JSON scalar by its JSON type.
 */
#include "core/util/AnyValue.h"

#include "core/util/DecodingError.h"

#include <cmath>

QString AnyValue::description() const {
    switch (kind()) {
    case Kind::String:
        return stringValue();
    case Kind::Int:
        return QString::number(intValue());
    case Kind::Bool:
        return boolValue() ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Double:
        break;
    }
    // This is the shortest form that reads back as the same double, so 0.1 gives "0.1" and not a
    // longer expansion.
    return QString::number(doubleValue(), 'g', QLocale::FloatingPointShortest);
}

QJsonValue AnyValue::toJson() const {
    switch (kind()) {
    case Kind::String:
        return stringValue();
    case Kind::Int:
        return intValue();
    case Kind::Bool:
        return boolValue();
    case Kind::Double:
        break;
    }
    return doubleValue();
}

AnyValue AnyValue::fromJson(const QJsonValue &json) {
    if (json.isString())
        return json.toString();
    if (json.isBool())
        return json.toBool();
    if (json.isDouble()) {
        // JSON does not tell 3 from 3.0; a whole number that fits a 64-bit integer is an integer.
        const double number = json.toDouble();
        // The bounds admit -2^63 and stop short of 2^63, which a qint64 cannot hold: 3.0 becomes
        // Int 3, while 1e19 and the infinities stay Double.
        if (std::trunc(number) == number && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0)
            return json.toInteger();
        return number;
    }
    throw DecodingError(DecodingError::Kind::DataCorrupted,
                        QStringLiteral("Expected String, Int, Bool, or Double"));
}
