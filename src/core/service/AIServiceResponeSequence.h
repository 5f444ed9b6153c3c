#pragma once

#include "core/service/AIServiceChunk.h"

#include <QCoroAsyncGenerator>

// The type-erased stream of a streamed reply. It is lazy: nothing of the producing coroutine runs
// (so nothing is sent) before the consumer first awaits begin(). An error inside the stream is
// rethrown to the consumer from the begin() or ++ it is awaiting; the stream then ends.
//
//     auto stream = service->sendMessageStream(messages, tools, maxTokens, cancellation);
//     QCORO_FOREACH (const AIService::NewChatResponseChunk &chunk, stream) { ... }
//
// A producer is any coroutine returning QCoro::AsyncGenerator<AIService::NewChatResponseChunk>;
// its result converts to this type. QCoro 0.8 yields by non-const reference: yield a copy (or a
// temporary) of a const chunk.
class AIServiceResponeSequence final {
public:
    using Element = AIService::NewChatResponseChunk;
    using Generator = QCoro::AsyncGenerator<Element>;
    using Iteraror = QCoro::AsyncGeneratorIterator<Element>;

    AIServiceResponeSequence() = default; // an empty stream
    AIServiceResponeSequence(Generator generator)
        : m_generator(std::move(generator)) {}

    auto begin() { return m_generator.begin(); }
    Iteraror end() { return m_generator.end(); }

private:
    Generator m_generator;
};
