/*
 * Decodes the provider's error body and formats it for display. decode parses the bytes and hands
 * the object to fromJson, which requires an "error" object and reads its three fields as optional.
 * tryDecode turns only a DecodingError into nothing; any other exception still propagates.
 */
#include "providers/openai/OpenAIErrorMessage.h"

#include "core/service/HttpExchangeJson.h"
#include "core/util/DecodingError.h"
#include "core/util/JsonFields.h"

using namespace Qt::Literals::StringLiterals;

namespace OpenAI {

QString ErrorMessage::errorText() const {
    // Missing fields fall back to placeholders, so the text always has both the type line and the
    // message.
    return QStringLiteral("type: ") + error.type.value_or(QStringLiteral("Unknown")) +
           QStringLiteral("\n\n") + error.message.value_or(QStringLiteral("Unknown API Error :/"));
}

ErrorMessage ErrorMessage::fromJson(const QJsonObject &json) {
    using namespace JsonFields;
    const QJsonObject body = HttpExchangeJson::camelCaseKeys(json);
    const QJsonObject details = HttpExchangeJson::camelCaseKeys(requiredObject(body, "error"_L1));
    ErrorMessage result;
    result.error.param = optionalString(details, "param"_L1);
    result.error.message = optionalString(details, "message"_L1);
    result.error.type = optionalString(details, "type"_L1);
    return result;
}

ErrorMessage ErrorMessage::decode(const QByteArray &data) {
    return fromJson(JsonFields::parseObject(data));
}

std::optional<ErrorMessage> ErrorMessage::tryDecode(const QByteArray &data) {
    try {
        return decode(data);
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

} // namespace OpenAI
