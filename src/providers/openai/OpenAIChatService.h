#pragma once

#include "providers/common/ProviderChatService.h"
#include "providers/openai/OpenAIBaseUrl.h"
#include "providers/openai/OpenAIChatRequest.h"
#include "providers/openai/OpenAIChatResponse.h"
#include "providers/openai/OpenAIChatResponseStreamSequence.h"
#include "providers/openai/OpenAIErrorMessage.h"

#include <QUrl>

namespace OpenAI {

// The chat service for OpenAI models: chat completions, whole or streamed.
class ChatService final : public ProviderChatService<ChatService, ChatRequest, ChatResponse,
                                                     ErrorMessage, ChatResponseStreamSequence> {
public:
    // The API host every OpenAI service shares.
    static QUrl defaultBaseUrl() { return OpenAI::defaultBaseUrl(); }
    using ProviderChatService::ProviderChatService;

    // Every message becomes a list of parts; tools are left out when there are none; the usage
    // report is asked for when streaming; temperature and presence penalty come from the config.
    ChatRequest makeChatRequest(const QString &model, const QList<AIService::Message> &messages,
                                const std::optional<QList<AIService::Tool>> &tools, bool stream,
                                std::optional<qint64> maxTokens) const override;
    // POST /v1/chat/completions with the key as bearer token.
    HttpExchange::Request makeRequest(const QByteArray &body) const override;
    // The first choice's message (none when it has no role) and the usage counts.
    AIService::ChatResponse makeResponseChunk(const ChatResponse &response) const override;
};

} // namespace OpenAI
