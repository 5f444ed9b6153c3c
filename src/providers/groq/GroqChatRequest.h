#pragma once

#include "core/service/AIServiceRole.h"
#include "core/service/AIServiceTool.h"
#include "providers/openai/OpenAIChatRequest.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The body of a Groq chat-completions request: the OpenAI form with plain-text message content,
// without "stream_options" and "presence_penalty".
namespace Groq {

struct Message {
    std::optional<AIService::Role> role;
    std::optional<QString> content;
    std::optional<QList<AIService::ToolCall>> toolCalls;
    std::optional<QString> toolCallID;

    QJsonObject toJson() const;
};

// The chat-completions fields every body has, and nothing more.
using ChatRequest = OpenAI::ChatCompletionsRequest<Message>;

} // namespace Groq
