#pragma once

#include "core/service/AIServiceChatResponse.h"
#include "core/service/AIServiceRole.h"
#include "core/service/AIServiceTool.h"
#include "providers/openai/OpenAIErrorMessage.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The records of a whole OpenAI chat-completions reply. Decoding throws DecodingError: a missing
// required key or a value of the wrong type fails the whole reply; unknown keys are ignored.
namespace OpenAI {

// Token counts of one reply, also carried by the last chunk of a stream.
struct Usage {
    std::optional<qint64> totalTokens;
    std::optional<qint64> completionTokens;
    std::optional<qint64> promptTokens;

    static Usage fromJson(const QJsonObject &json);
};

struct ChatResponse {
    struct Message {
        std::optional<AIService::Role> role; // any text but the four roles fails the reply
        std::optional<QString> content;
        std::optional<QList<AIService::ToolCall>> toolCalls;
        // Read from a key spelled exactly "toolCallID": the wire's "tool_call_id" converts to
        // "toolCallId", which is another key, so replies leave it absent.
        std::optional<QString> toolCallID;
    };

    struct Choice {
        qint64 index = 0;
        Message message;
    };

    std::optional<QString> id;
    QList<Choice> choices;
    std::optional<ErrorMessage> error; // never read from a body
    std::optional<Usage> usage;

    static ChatResponse fromJson(const QJsonObject &json);
    static ChatResponse decode(const QByteArray &data);
};

// The neutral whole reply: the first choice's message (none when there is no choice or its
// message has no role) and the usage counts.
AIService::ChatResponse makeResponseChunk(const ChatResponse &response);

} // namespace OpenAI
