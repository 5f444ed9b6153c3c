/*
 * Writes a Groq chat message as JSON. Only the fields that are set appear, the content goes as
 * plain text rather than parts, tool calls go as an array, and the keys are converted to
 * snake_case at the end.
 */
#include "providers/groq/GroqChatRequest.h"

#include "core/service/HttpExchangeJson.h"

#include <QJsonArray>

using namespace Qt::Literals::StringLiterals;
using HttpExchangeJson::snakeCaseKeys;
using HttpExchangeJson::toJsonArray;

namespace Groq {

QJsonObject Message::toJson() const {
    QJsonObject json;
    if (role)
        json.insert(u"role"_s, AIService::rawValue(*role));
    if (content)
        json.insert(u"content"_s, *content);
    if (toolCalls)
        json.insert(u"toolCalls"_s, toJsonArray(*toolCalls));
    if (toolCallID)
        json.insert(u"toolCallID"_s, *toolCallID);
    return snakeCaseKeys(json);
}

} // namespace Groq
