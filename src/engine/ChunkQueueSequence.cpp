/*
 * Draws merged chunks from a ChunkQueue for the task that applies a streamed reply, and watches
 * for silence. next() alternates between taking from the queue and sleeping for kPollInterval
 * through the replaceable clock. mergeChunks folds each batch into one chunk.
 */
#include "engine/ChunkQueueSequence.h"

#include "engine/Sleep.h"

#include <QDateTime>

ChunkQueueError::ChunkQueueError(Code code)
    : AppError(QStringLiteral("No reply data for 60 seconds; the request was stopped."))
    , m_code(code) {}

ChunkQueueSequence::Clock ChunkQueueSequence::Clock::system() {
    // Milliseconds become seconds to match the timeout: 1500 ms since the epoch gives 1.5.
    return {[] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }, &sleepFor};
}

ChunkQueueSequence::ChunkQueueSequence(ChunkQueue &queue, double timeout, Cancellation cancellation,
                                       Clock clock)
    : m_queue(queue)
    , m_timeout(timeout)
    , m_cancellation(std::move(cancellation))
    , m_clock(std::move(clock)) {}

QCoro::Task<std::optional<ChunkQueueSequence::Chunk>> ChunkQueueSequence::next() {
    // Set when iteration starts and after every applied chunk.
    m_lastChunkTime = m_clock.now();
    for (;;) {
        // A finished queue ends the sequence only once it is drained, so chunks added before
        // finish() are still handed out.
        if (m_queue.finished() && m_queue.count() == 0)
            co_return std::nullopt;
        if (auto chunks = m_queue.takeChunks())
            co_return mergeChunks(*chunks);
        // Strictly more than the timeout: exactly the timeout still waits.
        if (m_clock.now() - *m_lastChunkTime > m_timeout)
            throw ChunkQueueError(ChunkQueueError::Code::timeout);
        co_await m_clock.sleep(kPollInterval, m_cancellation);
    }
}

ChunkQueueSequence::Chunk ChunkQueueSequence::mergeChunks(const QList<Chunk> &chunks) {
    Chunk merged;
    QString text;
    std::optional<Chunk::ToolCall> toolCall;
    for (const Chunk &chunk : chunks) {
        if (chunk.role)
            merged.role = chunk.role;
        text += chunk.messageContent.value_or(QString());
        if (chunk.inputTokens)
            merged.inputTokens = chunk.inputTokens;
        if (chunk.outputTokens)
            merged.outputTokens = chunk.outputTokens;
        // Later errors in the same batch are dropped.
        if (chunk.error && !merged.error)
            merged.error = chunk.error;
        if (const auto &piece = chunk.toolCall) {
            if (!toolCall)
                toolCall.emplace();
            if (piece->id)
                toolCall->id = piece->id;
            if (piece->index)
                toolCall->index = piece->index;
            if (piece->name)
                toolCall->name = piece->name;
            // The pieces are concatenated in queue order, so the arguments of one call arrive as
            // one growing string.
            if (piece->partialArguments)
                toolCall->partialArguments =
                    toolCall->partialArguments.value_or(QString()) + *piece->partialArguments;
        }
    }
    // The content is always set, to an empty string when no chunk carried text.
    merged.messageContent = text;
    merged.toolCall = toolCall;
    return merged;
}
