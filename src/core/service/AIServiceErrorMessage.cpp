/*
 * Converts an ErrorMessage to and from a JSON object with the keys message, type and param.
 */
#include "core/service/AIServiceErrorMessage.h"

#include "core/util/JsonFields.h"

namespace AIService {

QJsonObject ErrorMessage::toJson() const {
    QJsonObject json;
    JsonFields::insertIfPresent(json, QLatin1String("message"), message);
    JsonFields::insertIfPresent(json, QLatin1String("type"), type);
    JsonFields::insertIfPresent(json, QLatin1String("param"), param);
    return json;
}

ErrorMessage ErrorMessage::fromJson(const QJsonObject &json) {
    // The fields are given positionally in declaration order (message, type, param), so reordering
    // the struct's members would silently swap them.
    return ErrorMessage{JsonFields::optionalString(json, QLatin1String("message")),
                        JsonFields::optionalString(json, QLatin1String("type")),
                        JsonFields::optionalString(json, QLatin1String("param"))};
}

} // namespace AIService
