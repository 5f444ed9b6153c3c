/*
 * Decodes the API's error body into an ErrorMessage and renders it as text, with a form that gives
 * none instead of throwing for bytes that are no error body.
 */
#include "providers/anthropic/AnthropicErrorMessage.h"

#include "core/util/DecodingError.h"
#include "core/util/JsonFields.h"

namespace Anthropic {

QString ErrorMessage::errorText() const {
    // A missing error object and missing fields fall back alike; {"error":{"message":"x"}} gives
    // "type: Uknown", two line feeds, then "x".
    const std::optional<QString> errorType = error ? error->type : std::nullopt;
    const std::optional<QString> errorMessage = error ? error->message : std::nullopt;
    return QStringLiteral("type: ") + errorType.value_or(QStringLiteral("Uknown")) +
           QStringLiteral("\n\n") + errorMessage.value_or(QStringLiteral("Uknown Error :/"));
}

ErrorMessage ErrorMessage::fromJson(const QJsonObject &json) {
    ErrorMessage result;
    result.type = JsonFields::optionalString(json, QLatin1String("type"));
    // Without an "error" object only the outer type is kept and error stays none.
    if (const auto error = JsonFields::optionalObject(json, QLatin1String("error"))) {
        result.error = Error{JsonFields::optionalString(*error, QLatin1String("type")),
                             JsonFields::optionalString(*error, QLatin1String("message"))};
    }
    return result;
}

ErrorMessage ErrorMessage::decode(const QByteArray &bytes) {
    return fromJson(JsonFields::parseObject(bytes));
}

std::optional<ErrorMessage> ErrorMessage::tryDecode(const QByteArray &bytes) {
    try {
        return decode(bytes);
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

} // namespace Anthropic
