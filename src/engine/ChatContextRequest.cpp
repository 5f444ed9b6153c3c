/*
 * Runs one non-streaming exchange. It looks up a service for the model, sends the whole context,
 * awaits the reply and writes it into the shared response message. Two one-shot flags with
 * callbacks mark the request as gone out and the reply as arrived. After the lookup, the chat is
 * told on success and on failure alike.
 */
#include "engine/ChatContextRequest.h"

#include "core/util/AppError.h"
#include "core/util/Utf16.h"

#include <utility>

ChatServiceCoordinator::ChatContextRequest::ChatContextRequest(
    std::shared_ptr<Chat::Message> responseMessage, QString model,
    QList<AIService::Message> chatContext, std::optional<qint64> maxTokens, Chat::Config config,
    bool isToolAssistant, AIService::Config serviceConfig, ChatServiceLookup lookup)
    : m_responseMessage(std::move(responseMessage))
    , m_model(std::move(model))
    , m_chatContext(std::move(chatContext))
    , m_maxTokens(maxTokens)
    , m_config(std::move(config))
    , m_isToolAssistant(isToolAssistant)
    , m_serviceConfig(std::move(serviceConfig))
    , m_lookup(std::move(lookup)) {}

ChatServiceCoordinator::ChatContextRequest::~ChatContextRequest() = default;

std::unique_ptr<AIChatService> ChatServiceCoordinator::ChatContextRequest::lookUpService() const {
    // With no lookup function the result is null, which run reports as an unsupported model.
    return m_lookup ? m_lookup(m_model, serviceConfig()) : nullptr;
}

void ChatServiceCoordinator::ChatContextRequest::tellChat() const {
    // The delegate may be gone; then nobody is told.
    if (ChatMessageDelegate *chat = m_responseMessage->delegate())
        chat->messageDidChange(m_responseMessage.get());
}

void ChatServiceCoordinator::ChatContextRequest::markArrived() {
    // std::exchange sets the flag and returns its old value, so the callback runs only on the
    // first call; markGoingOut works the same way.
    if (std::exchange(m_arrived, true))
        return;
    if (m_onFirstArrival)
        m_onFirstArrival();
}

void ChatServiceCoordinator::ChatContextRequest::markGoingOut() {
    if (std::exchange(m_goneOut, true))
        return;
    if (m_onGoingOut)
        m_onGoingOut();
}

QString ChatServiceCoordinator::ChatContextRequest::unsupportedModelError(const QString &model) {
    return QStringLiteral("Unsupported model ") + model;
}

Chat::Role ChatServiceCoordinator::ChatContextRequest::chatRole(AIService::Role role) {
    // A role the chat does not know becomes assistant.
    return chatRoleFromRawValue(AIService::rawValue(role)).value_or(Chat::Role::assistant);
}

QCoro::Task<> ChatServiceCoordinator::ChatContextRequest::run(Tools tools,
                                                              Cancellation cancellation) {
    const std::unique_ptr<AIChatService> service = lookUpService();
    if (!service)
        throw AppError(unsupportedModelError(m_model));

    AIService::ChatResponse reply;
    try {
        QCoro::Task<AIService::ChatResponse> sending =
            service->sendMessage(m_chatContext, tools, m_maxTokens, cancellation);
        // The service runs at once up to its first wait, and a refusal comes before that: one
        // that has not ended there has taken the request. (One that answered at once did too.)
        if (!sending.isReady())
            markGoingOut();
        reply = co_await std::move(sending);
        // Covers a send that finished at once; a no-op when already marked. A send refused with an
        // exception skips both calls and reaches the catch, so it never counts as gone out.
        markGoingOut();
    } catch (...) {
        tellChat();
        throw;
    }
    if (reply.error) {
        tellChat();
        // Used when the reply's error carries no message text.
        throw AppError(reply.error->message.value_or(QStringLiteral("Unknown Error")));
    }

    std::optional<QString> content = reply.message ? reply.message->content : std::nullopt;
    if (content)
        content = Utf16::withoutLoneSurrogates(std::move(*content));
    const bool calls =
        reply.message && reply.message->toolCalls && !reply.message->toolCalls->isEmpty();
    // An empty string counts as no text, so "" with no tool calls never marks arrival.
    if ((content && !content->isEmpty()) || calls)
        markArrived();
    Chat::Message &message = *m_responseMessage;
    if (reply.message)
        message.setRole(chatRole(reply.message->role));
    message.setContent(content);
    message.setUsage(Chat::Usage{reply.inputTokens.value_or(0), reply.outputTokens.value_or(0)});
    if (reply.message && reply.message->toolCalls) {
        // Starts from the message's existing calls: a reply with two calls replaces keys "0" and
        // "1" and leaves an existing "2" in place.
        ChatToolCallMap toolCalls = message.toolCalls();
        const QList<AIService::ToolCall> &calls = *reply.message->toolCalls;
        for (qsizetype i = 0; i < calls.size(); ++i) {
            toolCalls.insert_or_assign(QString::number(i), std::make_shared<ChatToolCall>(
                                                               calls[i].id, calls[i].function.name,
                                                               calls[i].function.arguments));
        }
        message.setToolCalls(toolCalls);
    }
    tellChat();
}
