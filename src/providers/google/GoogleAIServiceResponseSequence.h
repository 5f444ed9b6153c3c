#pragma once

#include "core/service/AIServiceChunk.h"
#include "core/service/AIServiceResponeSequence.h"
#include "providers/google/GeminiTypes.h"

#include <QCoroAsyncGenerator>
#include <QList>

namespace Google {

// Turns the partial replies of a Gemini stream into reply chunks, one per partial reply, and one
// more for each further function call of a partial reply. Tool-call indexes run on across the
// whole stream, so calls of different partial replies never share one.
class AIServiceResponseSequence final {
public:
    explicit AIServiceResponseSequence(QCoro::AsyncGenerator<Gemini::Response> contentStream)
        : m_contentStream(std::move(contentStream)) {}

    // The chunks; consumes this sequence (one sequence serves one iteration).
    AIServiceResponeSequence chunks() &&;

    // The chunks of one partial reply; `nextToolCallIndex` is the index of the stream's next call.
    static QList<AIService::NewChatResponseChunk> makeChunks(const Gemini::Response &response,
                                                             qint64 &nextToolCallIndex);

private:
    QCoro::AsyncGenerator<Gemini::Response> m_contentStream;
};

} // namespace Google
