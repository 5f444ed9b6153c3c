/*
 * Decodes a whole OpenAI chat-completions reply and turns it into the neutral response. Every
 * object's keys are converted to camelCase before reading, so the lookups below use camelCase
 * names. decode parses the bytes, and fromJson reads the choices, each with its message, and the
 * optional usage.
 */
#include "providers/openai/OpenAIChatResponse.h"

#include "core/service/HttpExchangeJson.h"
#include "core/util/JsonFields.h"

#include <QJsonArray>

using namespace Qt::Literals::StringLiterals;
using namespace JsonFields;
using HttpExchangeJson::camelCaseKeys;

namespace OpenAI {

namespace {

ChatResponse::Message messageFromJson(const QJsonObject &wire) {
    const QJsonObject json = camelCaseKeys(wire);
    ChatResponse::Message message;
    // A role that is absent or JSON null stays unset instead of failing the reply.
    if (const QJsonValue role = json.value("role"_L1); !role.isUndefined() && !role.isNull())
        message.role = AIService::roleFromJson(role);
    message.content = optionalString(json, "content"_L1);
    if (const auto calls = optionalArray(json, "toolCalls"_L1)) {
        // Each tool call must be an object, or the whole reply fails.
        message.toolCalls = toList<AIService::ToolCall>(*calls, [](const QJsonValue &call) {
            return AIService::ToolCall::fromJson(toObject(call, u"a tool call"_s));
        });
    }
    message.toolCallID = optionalString(json, "toolCallID"_L1);
    return message;
}

} // namespace

Usage Usage::fromJson(const QJsonObject &wire) {
    const QJsonObject json = camelCaseKeys(wire);
    return {optionalInt64(json, "totalTokens"_L1), optionalInt64(json, "completionTokens"_L1),
            optionalInt64(json, "promptTokens"_L1)};
}

ChatResponse ChatResponse::fromJson(const QJsonObject &wire) {
    const QJsonObject json = camelCaseKeys(wire);
    ChatResponse response;
    response.id = optionalString(json, "id"_L1);
    // The choices array is required, and each choice needs an integer index and a message object.
    response.choices = toList<Choice>(requiredArray(json, "choices"_L1), [](const QJsonValue &v) {
        const QJsonObject choice = camelCaseKeys(toObject(v, u"a choice"_s));
        return Choice{requiredInt64(choice, "index"_L1),
                      messageFromJson(requiredObject(choice, "message"_L1))};
    });
    if (const auto usage = optionalObject(json, "usage"_L1))
        response.usage = Usage::fromJson(*usage);
    return response;
}

ChatResponse ChatResponse::decode(const QByteArray &data) {
    return fromJson(parseObject(data));
}

// Prompt tokens become input and completion tokens become output; the total is not carried over.
AIService::ChatResponse makeResponseChunk(const ChatResponse &response) {
    AIService::ChatResponse result;
    if (response.usage) {
        result.inputTokens = response.usage->promptTokens;
        result.outputTokens = response.usage->completionTokens;
    }
    // Only the first choice is used; later choices are dropped.
    if (!response.choices.isEmpty()) {
        const ChatResponse::Message &message = response.choices.first().message;
        // Without a role there is no neutral message, so a roleless first choice yields a response
        // that holds only the token counts.
        if (message.role) {
            AIService::Message neutral;
            neutral.role = *message.role;
            neutral.content = message.content;
            neutral.toolCalls = message.toolCalls;
            neutral.toolCallID = message.toolCallID;
            result.message = neutral;
        }
    }
    return result;
}

} // namespace OpenAI
