/*
 * Builds the HTTP side of the Claude messages service: the request record from the model,
 * messages, tools and the configured temperature, the POST to /v1/messages with its headers, and
 * each reply's neutral chunk.
 */
#include "providers/anthropic/AnthropicChatService.h"

namespace Anthropic {

QUrl ChatService::defaultBaseUrl() {
    return QUrl(QStringLiteral("https://api.anthropic.com"));
}

ChatRequest ChatService::makeChatRequest(const QString &model,
                                         const QList<AIService::Message> &messages,
                                         const std::optional<QList<AIService::Tool>> &tools,
                                         bool stream, std::optional<qint64> maxTokens) const {
    // The temperature comes from the service's config, not from the caller.
    return ChatRequest::make(model, messages, tools, stream, maxTokens,
                             serviceConfig().temperature);
}

HttpExchange::Request ChatService::makeRequest(const QByteArray &body) const {
    QNetworkRequest request(HttpExchange::endpoint(baseUrl(), QStringLiteral("/v1/messages")));
    // The shared transfer timeout applies to every request of this service.
    request.setTransferTimeout(HttpExchange::kTransferTimeoutMs);
    // Redirects stay on the same origin so that the key header never reaches another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    HttpExchange::setKeyHeader(request, QByteArrayLiteral("x-api-key"), apiKey());
    // The API version and beta headers are fixed values sent with every request.
    request.setRawHeader(QByteArrayLiteral("anthropic-version"), QByteArrayLiteral("2023-06-01"));
    request.setRawHeader(QByteArrayLiteral("anthropic-beta"),
                         QByteArrayLiteral("tools-2024-05-16"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return {request, body};
}

AIService::ChatResponse ChatService::makeResponseChunk(const ChatResponse &response) const {
    // The reply record does its own reduction to the neutral chunk.
    return response.makeResponseChunk();
}

} // namespace Anthropic
