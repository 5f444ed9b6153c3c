/*
 * Fills the three hooks the shared provider chat base declares for OpenAI: makeChatRequest builds
 * the request value, makeRequest wraps the encoded body in the POST to the chat completions
 * endpoint, and makeResponseChunk maps each decoded reply to the app's chunk.
 */
#include "providers/openai/OpenAIChatService.h"

using namespace Qt::Literals::StringLiterals;

namespace OpenAI {

ChatRequest ChatService::makeChatRequest(const QString &model,
                                         const QList<AIService::Message> &messages,
                                         const std::optional<QList<AIService::Tool>> &tools,
                                         bool stream, std::optional<qint64> maxTokens) const {
    ChatRequest request;
    request.model = model;
    // Messages are appended in the order given, so the conversation's sequence survives the
    // conversion.
    for (const AIService::Message &message : messages)
        request.messages.append(Message::makeMessages(message));
    // An empty tool list is dropped just like a missing one, so the request carries tools only
    // when there is at least one.
    if (tools && !tools->isEmpty())
        request.tools = tools;
    request.stream = stream;
    request.maxTokens = maxTokens;
    if (stream)
        request.streamOptions = StreamOptions{true};
    request.temperature = serviceConfig().temperature;
    request.presencePenalty = serviceConfig().presencePenalty;
    return request;
}

HttpExchange::Request ChatService::makeRequest(const QByteArray &body) const {
    return HttpExchange::jsonPost(HttpExchange::endpoint(baseUrl(), u"/v1/chat/completions"_s),
                                  apiKey(), body);
}

AIService::ChatResponse ChatService::makeResponseChunk(const ChatResponse &response) const {
    return OpenAI::makeResponseChunk(response);
}

} // namespace OpenAI
