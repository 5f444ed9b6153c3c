#pragma once

#include "core/service/AIChatService.h"

#include <QList>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

// Chat services for engine tests: a whole reply, a scripted stream with delays, or failures at
// each stage. Every call is recorded; every wait honours the cancellation it is given. Only the
// first call follows the script (unless `everyCall`): later ones (the follow-ups of tool rounds)
// get an empty assistant reply, so a scripted tool call leads to one round and no more.
class FakeChatService final : public AIChatService {
public:
    using Chunk = AIService::NewChatResponseChunk;

    // One step of a scripted stream: wait `delay`, then yield `chunk`, throw `error` (as an
    // AppError), or, with `hang`, wait until cancelled; with `held`, wait for the script's
    // `released` (or a cancellation) first.
    struct Step {
        std::chrono::milliseconds delay{0};
        std::optional<Chunk> chunk;
        std::optional<QString> error;
        bool hang = false;
        bool held = false;
    };

    struct Call {
        QList<AIService::Message> messages;
        std::optional<QList<AIService::Tool>> tools;
        std::optional<qint64> maxTokens;
        bool streamed = false;
    };

    // The script, shared with the test so it can look after the service was handed over.
    struct Script {
        AIService::ChatResponse reply;
        std::chrono::milliseconds replyDelay{0};
        std::optional<QString> sendError;  // thrown by sendMessage after the delay
        std::exception_ptr replyException; // the same, any error
        std::exception_ptr sendException;  // thrown by either operation before any traffic
        std::optional<QString> startError; // thrown by sendMessageStream before any traffic
        QList<Step> steps;
        QList<Call> calls;
        bool everyCall = false; // every call follows the script, not only the first
        bool released = false;  // lets the held steps go on
        int runningStreams = 0; // streams started and not yet ended
        int cancelledStreams = 0;
    };

    explicit FakeChatService(std::shared_ptr<Script> script)
        : m_script(std::move(script)) {}

    static Chunk text(const QString &content);
    static Step step(Chunk chunk, std::chrono::milliseconds delay = std::chrono::milliseconds(0));

    QCoro::Task<AIService::ChatResponse> sendMessage(QList<AIService::Message> messages,
                                                     std::optional<QList<AIService::Tool>> tools,
                                                     std::optional<qint64> maxTokens,
                                                     Cancellation cancellation) override;
    AIServiceResponeSequence sendMessageStream(QList<AIService::Message> messages,
                                               std::optional<QList<AIService::Tool>> tools,
                                               std::optional<qint64> maxTokens,
                                               Cancellation cancellation) override;

private:
    std::shared_ptr<Script> m_script;
};
