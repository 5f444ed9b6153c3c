#pragma once

#include "core/service/AIChatServiceExtended.h"
#include "providers/anthropic/AnthropicChatRequest.h"
#include "providers/anthropic/AnthropicChatResponse.h"
#include "providers/anthropic/AnthropicErrorMessage.h"

#include <QUrl>

namespace Anthropic {

// The chat service of the Claude models: the messages API, whole or streamed.
class ChatService final : public AIChatServiceExtended<ChatRequest, ChatResponse, ErrorMessage> {
public:
    // The API's host. Other base URLs serve tests: https anywhere, http only on this machine.
    static QUrl defaultBaseUrl();

    ChatService(QString apiKey, QString model, AIService::Config serviceConfig,
                QUrl baseUrl = defaultBaseUrl());

    // Only the temperature of the options is sent.
    ChatRequest makeChatRequest(const QString &model, const QList<AIService::Message> &messages,
                                const std::optional<QList<AIService::Tool>> &tools, bool stream,
                                std::optional<qint64> maxTokens) const override;
    // POST /v1/messages with the key, the API version and the tools beta in their headers.
    HttpExchange::Request makeRequest(const QByteArray &body) const override;
    ChatResponse decodeResponse(const QByteArray &data) const override;
    AIService::ChatResponse makeResponseChunk(const ChatResponse &response) const override;
    ::AIServiceResponeSequence makeResponseSequence(HttpExchange::Request request,
                                                    Cancellation cancellation) const override;
};

} // namespace Anthropic
