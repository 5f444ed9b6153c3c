#pragma once

#include "core/util/AppError.h"
#include "core/util/Cancellation.h"
#include "engine/ChunkQueue.h"

#include <QCoroTask>

#include <chrono>
#include <functional>

// The applier fell silent: no chunk for longer than the timeout while the reader ran.
class ChunkQueueError final : public AppError {
public:
    enum class Code { timeout };

    explicit ChunkQueueError(Code code);
    Code code() const { return m_code; }
    bool operator==(const ChunkQueueError &other) const { return m_code == other.m_code; }

private:
    Code m_code;
};

// The merged chunks drawn from one queue: each look takes what has accumulated and merges it
// into one chunk; an empty queue is looked at again every 100 ms. Ends when the queue is
// finished and empty; throws ChunkQueueError on silence longer than the timeout, and
// CancelledError when cancelled while it sleeps.
class ChunkQueueSequence final {
public:
    using Chunk = AIService::NewChatResponseChunk;

    // The wall clock (seconds) and the sleep, replaceable so tests of the silence rule run in
    // milliseconds.
    struct Clock {
        std::function<double()> now;
        std::function<QCoro::Task<void>(std::chrono::milliseconds, Cancellation)> sleep;

        static Clock system();
    };

    static constexpr std::chrono::milliseconds kPollInterval{100};

    ChunkQueueSequence(ChunkQueue &queue, double timeout, Cancellation cancellation,
                       Clock clock = Clock::system());

    // The next merged chunk, or absent at the end. Calling it again means the previous chunk
    // has been applied: the silence is counted from there.
    QCoro::Task<std::optional<Chunk>> next();

    // Never given an empty list by the sequence; an empty list gives an empty text and nothing
    // else. Text joins, counts and tool-call fields take the last present value, argument
    // pieces join, and the first error wins.
    static Chunk mergeChunks(const QList<Chunk> &chunks);

private:
    ChunkQueue &m_queue;
    const double m_timeout;
    const Cancellation m_cancellation;
    const Clock m_clock;
    std::optional<double> m_lastChunkTime;
};
