#pragma once

#include "providers/common/ProviderChatService.h"
#include "providers/groq/GroqChatRequest.h"
#include "providers/openai/OpenAIChatResponse.h"
#include "providers/openai/OpenAIChatResponseStreamSequence.h"
#include "providers/openai/OpenAIErrorMessage.h"

#include <QUrl>

namespace Groq {

// The chat service for Groq's models. Groq speaks the OpenAI form, so replies, error bodies and
// streams are read exactly as OpenAI's.
class ChatService final
    : public ProviderChatService<ChatService, ChatRequest, OpenAI::ChatResponse,
                                 OpenAI::ErrorMessage, OpenAI::ChatResponseStreamSequence> {
public:
    // Groq's API host; services take another base address only for tests.
    static QUrl defaultBaseUrl();
    using ProviderChatService::ProviderChatService;

    // Throws UnsupportedFunctionError "Files are not supported" (asking for the failed exchange to
    // be removed) when the last message has an attachment and the model is one of Groq's: nothing
    // is sent. Attachments are never sent; tools go as given, an empty list included; only the
    // temperature of the config is used.
    ChatRequest makeChatRequest(const QString &model, const QList<AIService::Message> &messages,
                                const std::optional<QList<AIService::Tool>> &tools, bool stream,
                                std::optional<qint64> maxTokens) const override;
    // POST /openai/v1/chat/completions with the key as bearer token.
    HttpExchange::Request makeRequest(const QByteArray &body) const override;
    // As OpenAI's, but Groq's whole replies carry no token counts.
    AIService::ChatResponse makeResponseChunk(const OpenAI::ChatResponse &response) const override;
};

} // namespace Groq
