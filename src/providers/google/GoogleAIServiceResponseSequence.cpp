/*
 * Turns a stream of Gemini partial replies into service reply chunks. produce drives the stream,
 * logs each reply's summary, and yields the chunks that makeChunks builds for it. The tool-call
 * counter stays in the coroutine across replies, so indexes keep rising over the whole stream.
 * chunks() moves the stream out, which is why it is called once, on an rvalue.
 */
#include "providers/google/GoogleAIServiceResponseSequence.h"

#include "core/service/HttpExchange.h"
#include "core/util/Uuid.h"

#include <QJsonDocument>

namespace Google {

namespace {

QCoro::AsyncGenerator<AIService::NewChatResponseChunk>
produce(QCoro::AsyncGenerator<Gemini::Response> contentStream) {
    // This counter lives in the coroutine frame, so it carries over from one partial reply to the
    // next.
    qint64 nextToolCallIndex = 0;
    QCORO_FOREACH(const Gemini::Response &response, contentStream) {
        HttpExchange::printLine(response.description());
        HttpExchange::printLine(QStringLiteral("-------"));
        // Each chunk is yielded as a copy of the element in the temporary list.
        for (const AIService::NewChatResponseChunk &chunk :
             AIServiceResponseSequence::makeChunks(response, nextToolCallIndex))
            co_yield AIService::NewChatResponseChunk(chunk);
    }
}

} // namespace

AIServiceResponeSequence AIServiceResponseSequence::chunks() && {
    return produce(std::move(m_contentStream));
}

QList<AIService::NewChatResponseChunk>
AIServiceResponseSequence::makeChunks(const Gemini::Response &response, qint64 &nextToolCallIndex) {
    // A first chunk is always made, even when the reply has no text and no calls; it carries the
    // role, the text and the token counts.
    AIService::NewChatResponseChunk first;
    // The role is set only when the first candidate's role is "model"; otherwise the chunk keeps
    // its default role.
    if (response.firstCandidateRole() == QLatin1String("model"))
        first.role = AIService::Role::assistant;
    first.messageContent = response.text();
    if (response.usageMetadata) {
        first.inputTokens = response.usageMetadata->promptTokenCount;
        first.outputTokens = response.usageMetadata->candidatesTokenCount;
    }
    QList<AIService::NewChatResponseChunk> chunks{first};
    // A partial reply may carry several whole calls: each gets its own chunk and index, the
    // first riding on the chunk of the text.
    const QList<Gemini::FunctionCall> calls = response.functionCalls();
    // With nextToolCallIndex at 3 and two calls, the first call gets index 3 on chunk 0 and the
    // second gets index 4 in a new chunk, which leaves the counter at 5.
    for (qsizetype i = 0; i < calls.size(); ++i) {
        AIService::NewChatResponseChunk::ToolCall toolCall;
        // Each call gets a freshly generated id.
        toolCall.id = Uuid::newText();
        toolCall.index = nextToolCallIndex++;
        toolCall.name = calls[i].name;
        // Each call arrives whole, so its complete args are sent at once as indented JSON text.
        toolCall.partialArguments =
            QString::fromUtf8(QJsonDocument(calls[i].args).toJson(QJsonDocument::Indented));
        if (i == 0) {
            chunks.first().toolCall = toolCall;
        } else {
            AIService::NewChatResponseChunk chunk;
            chunk.toolCall = toolCall;
            chunks.append(chunk);
        }
    }
    return chunks;
}

} // namespace Google
