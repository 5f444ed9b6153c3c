#pragma once

#include "providers/anthropic/AnthropicChatRequest.h"
#include "providers/anthropic/AnthropicChatResponse.h"
#include "providers/anthropic/AnthropicChatResponseStreamSequence.h"
#include "providers/anthropic/AnthropicErrorMessage.h"
#include "providers/common/ProviderChatService.h"

#include <QUrl>

namespace Anthropic {

// The chat service of the Claude models: the messages API, whole or streamed.
class ChatService final : public ProviderChatService<ChatService, ChatRequest, ChatResponse,
                                                     ErrorMessage, ChatResponseStreamSequence> {
public:
    // The API's host. Other base URLs serve tests: https anywhere, http only on this machine.
    static QUrl defaultBaseUrl();
    using ProviderChatService::ProviderChatService;

    // Only the temperature of the options is sent.
    ChatRequest makeChatRequest(const QString &model, const QList<AIService::Message> &messages,
                                const std::optional<QList<AIService::Tool>> &tools, bool stream,
                                std::optional<qint64> maxTokens) const override;
    // POST /v1/messages with the key, the API version and the tools beta in their headers.
    HttpExchange::Request makeRequest(const QByteArray &body) const override;
    AIService::ChatResponse makeResponseChunk(const ChatResponse &response) const override;
};

} // namespace Anthropic
