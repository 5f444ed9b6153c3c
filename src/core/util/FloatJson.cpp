#include "core/util/FloatJson.h"

#include <QString>

#include <charconv>
#include <cmath>

namespace FloatJson {

QString shortestText(float value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QJsonValue toJson(float value) {
    if (!std::isfinite(value))
        return QJsonValue(double(value)); // Qt writes these as null, JSON has no other form
    // The shortest float text read as a double is the double nearest that decimal, and Qt writes
    // doubles shortest-round-trip, so the same digits come out.
    return QJsonValue(shortestText(value).toDouble());
}

} // namespace FloatJson
