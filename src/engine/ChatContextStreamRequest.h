#pragma once

#include "engine/ChatContextRequest.h"
#include "engine/ChunkQueue.h"

#include <QTimer>

#include <exception>
#include <memory>

// The streaming form of the request: a producer reads the service's chunks into the queue while
// a consumer applies what has accumulated to the response message, so the text grows as it
// arrives. The first failure of either ends both: the reply is aborted, the consumer applies
// what it already has, then the chat is told and the failure thrown.
class ChatServiceCoordinator::ChatContextStreamRequest final : public ChatContextRequest {
public:
    static constexpr double silenceTimeout = 60.0;
    // The reply reaches the store as it grows, at most once in this time, so an end of the
    // process by force loses no more than that.
    static constexpr int saveIntervalMs = 1000;

    ChatContextStreamRequest(std::shared_ptr<Chat::Message> responseMessage, QString model,
                             QList<AIService::Message> chatContext, std::optional<qint64> maxTokens,
                             Chat::Config config, bool isToolAssistant,
                             AIService::Config serviceConfig, ChatServiceLookup lookup,
                             ChunkQueueSequence::Clock clock = ChunkQueueSequence::Clock::system());
    ~ChatContextStreamRequest() override;

    // Tells the chats of every reply streaming now that their replies changed, so that what has
    // arrived is stored; the application calls it before it closes the store on quitting.
    static void saveRepliesInFlight();

    ChunkQueue &queue() { return m_queue; }

    // Throws unsupportedModelError (nothing sent, the chat not told), the service's error, the
    // text of a chunk's error or "Unknown Error", ChunkQueueError on silence, or CancelledError.
    QCoro::Task<> run(Tools tools, Cancellation cancellation) override;

    void applyChunkInfo(const AIService::NewChatResponseChunk &chunk);
    void appendChunkText(const AIService::NewChatResponseChunk &chunk);
    void applyChunkToolCall(const AIService::NewChatResponseChunk &chunk);

private:
    QCoro::Task<> produce(AIChatService &service, Tools tools, Cancellation cancellation);
    QCoro::Task<> consume(Cancellation cancellation);
    // Keeps the first failure only, and stops the reader whatever failed.
    void fail(std::exception_ptr error);
    // A grown reply is told to its chat within saveIntervalMs.
    void scheduleSave();
    void save();

    ChunkQueue m_queue;
    const ChunkQueueSequence::Clock m_clock;
    Cancellation m_producerCancellation;
    std::exception_ptr m_failure;
    std::unique_ptr<QTimer> m_saveTimer;
};
