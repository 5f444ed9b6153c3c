/*
 * Scripted chat services sharing one Script with the test: sendMessage returns its reply after an
 * optional delay, and sendMessageStream hands out a generator that walks the steps in order. Each
 * call is recorded before any failure is raised, and the failures are raised in a fixed order.
 */
#include "support/FakeChatServices.h"

#include "engine/Sleep.h"

#include <QScopeGuard>

namespace {

AIServiceResponeSequence::Generator stream(std::shared_ptr<FakeChatService::Script> script,
                                           Cancellation cancellation) {
    ++script->runningStreams;
    // The guard runs when the coroutine frame goes, so the count drops whether the stream ends,
    // throws or is dropped early.
    const auto ended = qScopeGuard([script] { --script->runningStreams; });
    try {
        for (const FakeChatService::Step &step : script->steps) {
            if (step.delay.count() > 0)
                co_await sleepFor(step.delay, cancellation);
            // Checked here so a cancellation already set stops the step even when no delay was
            // waited.
            cancellation.throwIfCancelled();
            if (step.hang)
                co_await sleepFor(std::chrono::hours(1), cancellation);
            while (step.held && !script->released)
                co_await sleepFor(std::chrono::milliseconds(5), cancellation);
            // A step with both an error and a chunk throws and never yields the chunk.
            if (step.error)
                throw AppError(*step.error);
            if (step.chunk) {
                AIService::NewChatResponseChunk chunk = *step.chunk;
                co_yield chunk;
            }
        }
    } catch (const CancelledError &) {
        // Counted, then thrown on, so the consumer still sees the cancellation.
        ++script->cancelledStreams;
        throw;
    }
}

} // namespace

FakeChatService::Chunk FakeChatService::text(const QString &content) {
    Chunk chunk;
    chunk.messageContent = content;
    return chunk;
}

FakeChatService::Step FakeChatService::step(Chunk chunk, std::chrono::milliseconds delay) {
    Step s;
    s.chunk = std::move(chunk);
    s.delay = delay;
    return s;
}

QCoro::Task<AIService::ChatResponse>
FakeChatService::sendMessage(QList<AIService::Message> messages,
                             std::optional<QList<AIService::Tool>> tools,
                             std::optional<qint64> maxTokens, Cancellation cancellation) {
    const auto script = m_script;
    script->calls.append({messages, tools, maxTokens, false});
    // The call is already appended, so the first call sees a size of 1 and follows the script.
    if (script->calls.size() > 1 && !script->everyCall) {
        AIService::Message empty;
        empty.role = AIService::Role::assistant;
        empty.content = QString();
        co_return AIService::ChatResponse{empty, std::nullopt, std::nullopt, std::nullopt};
    }
    if (script->sendException)
        std::rethrow_exception(script->sendException);
    if (script->replyDelay.count() > 0)
        co_await sleepFor(script->replyDelay, cancellation);
    cancellation.throwIfCancelled();
    if (script->sendError)
        throw AppError(*script->sendError);
    if (script->replyException)
        std::rethrow_exception(script->replyException);
    // A copy: g++ 12 moves out of the member named in a co_return, and the script is read again
    // when every call follows it.
    AIService::ChatResponse reply = script->reply;
    co_return reply;
}

// Not a coroutine, so sendException and startError are thrown at the call itself, before any
// stream exists.
AIServiceResponeSequence
FakeChatService::sendMessageStream(QList<AIService::Message> messages,
                                   std::optional<QList<AIService::Tool>> tools,
                                   std::optional<qint64> maxTokens, Cancellation cancellation) {
    m_script->calls.append({messages, tools, maxTokens, true});
    // A fresh empty script has no steps, so this stream ends at once, and its counters never reach
    // the test's script.
    if (m_script->calls.size() > 1 && !m_script->everyCall)
        return stream(std::make_shared<Script>(), std::move(cancellation));
    if (m_script->sendException)
        std::rethrow_exception(m_script->sendException);
    if (m_script->startError)
        throw AppError(*m_script->startError);
    return stream(m_script, std::move(cancellation));
}
