/*
 * Builds Groq's chat-completions requests and adapts its replies inside the generic provider
 * service that sends them. makeChatRequest turns the neutral messages into plain-text wire
 * messages, makeRequest wraps the encoded body in an authorized POST, and makeResponseChunk reuses
 * OpenAI's conversion of a whole reply.
 */
#include "providers/groq/GroqChatService.h"

#include "core/service/ProviderModelLists.h"
#include "core/util/UnsupportedFunctionError.h"

using namespace Qt::Literals::StringLiterals;

namespace Groq {

QUrl ChatService::defaultBaseUrl() {
    return QUrl(u"https://api.groq.com"_s);
}

ChatRequest ChatService::makeChatRequest(const QString &model,
                                         const QList<AIService::Message> &messages,
                                         const std::optional<QList<AIService::Tool>> &tools,
                                         bool stream, std::optional<qint64> maxTokens) const {
    // Only the last message is checked. Attachments on earlier messages are dropped without error,
    // and a model name that chatModelFromRawValue does not recognise passes even with attachments.
    if (!messages.isEmpty() && !messages.last().attachments.isEmpty() &&
        chatModelFromRawValue(model)) {
        const QString text = u"Files are not supported"_s;
        throw UnsupportedFunctionError(text, true);
    }
    ChatRequest request;
    request.model = model;
    for (const AIService::Message &message : messages) {
        // The attachments never reach the wire message. Tool calls are copied only onto assistant
        // messages, so every other role goes without them.
        Message wire{message.role, message.content, std::nullopt, message.toolCallID};
        if (message.role == AIService::Role::assistant)
            wire.toolCalls = message.toolCalls;
        request.messages.append(wire);
    }
    request.tools = tools;
    request.stream = stream;
    request.maxTokens = maxTokens;
    request.temperature = serviceConfig().temperature;
    return request;
}

HttpExchange::Request ChatService::makeRequest(const QByteArray &body) const {
    return HttpExchange::jsonPost(
        HttpExchange::endpoint(baseUrl(), u"/openai/v1/chat/completions"_s), apiKey(), body);
}

AIService::ChatResponse ChatService::makeResponseChunk(const OpenAI::ChatResponse &response) const {
    AIService::ChatResponse result = OpenAI::makeResponseChunk(response);
    // The counts are cleared even when the reply carried usage, so callers always see them unset
    // for Groq.
    result.inputTokens.reset();
    result.outputTokens.reset();
    return result;
}

} // namespace Groq
