#include "engine/ChatContextStreamRequest.h"

#include "core/util/AppError.h"
#include "core/util/Utf16.h"

#include <QCoroAsyncGenerator>

#include <set>

namespace {

// The requests streaming now; all on the GUI thread.
std::set<ChatServiceCoordinator::ChatContextStreamRequest *> &inFlight() {
    static std::set<ChatServiceCoordinator::ChatContextStreamRequest *> requests;
    return requests;
}

} // namespace

ChatServiceCoordinator::ChatContextStreamRequest::ChatContextStreamRequest(
    std::shared_ptr<Chat::Message> responseMessage, QString model,
    QList<AIService::Message> chatContext, std::optional<qint64> maxTokens, Chat::Config config,
    bool isToolAssistant, AIService::Config serviceConfig, ChatServiceLookup lookup,
    ChunkQueueSequence::Clock clock)
    : ChatContextRequest(std::move(responseMessage), std::move(model), std::move(chatContext),
                         maxTokens, std::move(config), isToolAssistant, std::move(serviceConfig),
                         std::move(lookup))
    , m_clock(std::move(clock))
    , m_saveTimer(std::make_unique<QTimer>()) {
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(saveIntervalMs);
    QObject::connect(m_saveTimer.get(), &QTimer::timeout, [this] { save(); });
}

ChatServiceCoordinator::ChatContextStreamRequest::~ChatContextStreamRequest() {
    inFlight().erase(this);
}

void ChatServiceCoordinator::ChatContextStreamRequest::saveRepliesInFlight() {
    const std::set<ChatContextStreamRequest *> requests = inFlight();
    for (ChatContextStreamRequest *request : requests)
        request->save();
}

void ChatServiceCoordinator::ChatContextStreamRequest::scheduleSave() {
    if (!m_saveTimer->isActive())
        m_saveTimer->start();
}

void ChatServiceCoordinator::ChatContextStreamRequest::save() {
    m_saveTimer->stop();
    tellChat();
}

QCoro::Task<> ChatServiceCoordinator::ChatContextStreamRequest::run(Tools tools,
                                                                    Cancellation cancellation) {
    const std::unique_ptr<AIChatService> service = lookUpService();
    if (!service)
        throw AppError(unsupportedModelError(model()));

    // A stop of the exchange stops the reader; so does a failure of the applier.
    const Cancellation::Registration stopReader =
        cancellation.onCancel([reader = m_producerCancellation] { reader.cancel(); });

    inFlight().insert(this);
    // Both start at once; the reader never waits for the applier.
    QCoro::Task<> producer = produce(*service, std::move(tools), m_producerCancellation);
    QCoro::Task<> consumer = consume(cancellation);
    co_await std::move(producer);
    // The reader has finished the queue: the applier drains what is left and ends, so the
    // message holds every chunk that arrived before the chat is told.
    co_await std::move(consumer);
    inFlight().erase(this);
    save();
    if (m_failure)
        std::rethrow_exception(m_failure);
}

void ChatServiceCoordinator::ChatContextStreamRequest::fail(std::exception_ptr error) {
    if (!m_failure)
        m_failure = std::move(error);
    m_producerCancellation.cancel();
}

QCoro::Task<> ChatServiceCoordinator::ChatContextStreamRequest::produce(AIChatService &service,
                                                                        Tools tools,
                                                                        Cancellation cancellation) {
    try {
        AIServiceResponeSequence stream =
            service.sendMessageStream(chatContext(), std::move(tools), maxTokens(), cancellation);
        // Built and not refused: the first advance sends it.
        markGoingOut();
        QCORO_FOREACH(const AIService::NewChatResponseChunk &chunk, stream) {
            m_queue.add(chunk);
        }
        // A reader that ignored the stop must not pass for a complete reply.
        cancellation.throwIfCancelled();
    } catch (...) {
        m_queue.finish();
        fail(std::current_exception());
        co_return;
    }
    m_queue.finish();
}

QCoro::Task<> ChatServiceCoordinator::ChatContextStreamRequest::consume(Cancellation cancellation) {
    try {
        ChunkQueueSequence sequence(m_queue, silenceTimeout, std::move(cancellation), m_clock);
        while (const std::optional<AIService::NewChatResponseChunk> chunk =
                   co_await sequence.next()) {
            if (chunk->error)
                throw AppError(chunk->error->message.value_or(QStringLiteral("Unknown Error")));
            if (chunk->role)
                responseMessage()->setRole(chatRole(*chunk->role));
            // A call piece without an id writes no call (applyChunkToolCall), so it is no
            // arrival either.
            if ((chunk->messageContent && !chunk->messageContent->isEmpty()) ||
                (chunk->toolCall && chunk->toolCall->index && chunk->toolCall->id))
                markArrived();
            applyChunkInfo(*chunk);
            appendChunkText(*chunk);
            applyChunkToolCall(*chunk);
            scheduleSave();
        }
    } catch (...) {
        fail(std::current_exception());
    }
}

void ChatServiceCoordinator::ChatContextStreamRequest::applyChunkInfo(
    const AIService::NewChatResponseChunk &chunk) {
    Chat::Message &message = *responseMessage();
    // Counts replace earlier ones: the stream reports running totals.
    Chat::Usage usage = message.usage().value_or(Chat::Usage{0, 0});
    if (chunk.inputTokens)
        usage.inputTokens = *chunk.inputTokens;
    if (chunk.outputTokens)
        usage.outputTokens = *chunk.outputTokens;
    message.setUsage(usage);
}

void ChatServiceCoordinator::ChatContextStreamRequest::appendChunkText(
    const AIService::NewChatResponseChunk &chunk) {
    if (!chunk.messageContent)
        return;
    Chat::Message &message = *responseMessage();
    // Each piece is whole characters from a decoded JSON string; a lone surrogate in it is
    // no character and is shown as U+FFFD.
    message.setContent(message.content().value_or(QString()) +
                       Utf16::withoutLoneSurrogates(*chunk.messageContent));
}

void ChatServiceCoordinator::ChatContextStreamRequest::applyChunkToolCall(
    const AIService::NewChatResponseChunk &chunk) {
    if (!chunk.toolCall || !chunk.toolCall->index)
        return;
    const AIService::NewChatResponseChunk::ToolCall &piece = *chunk.toolCall;
    const QString key = QString::number(*piece.index);
    Chat::Message &message = *responseMessage();
    if (piece.id) {
        ChatToolCallMap toolCalls = message.toolCalls();
        const bool known =
            std::any_of(toolCalls.cbegin(), toolCalls.cend(),
                        [&piece](const auto &entry) { return entry.second->id() == *piece.id; });
        if (!known) {
            auto call = std::make_shared<ChatToolCall>(*piece.id);
            call->setIsLoading(true);
            toolCalls.insert_or_assign(key, std::move(call));
            message.setToolCalls(toolCalls);
        }
    }
    const auto stored = message.toolCalls().find(key);
    if (stored == message.toolCalls().cend())
        return;
    const std::shared_ptr<ChatToolCall> call = stored->second;
    if (piece.name)
        call->setFunctionName(*piece.name);
    if (piece.partialArguments)
        call->appendArguments(*piece.partialArguments);
}
