/*
 * Names a chat and finds the oldest message its next request would carry. titleModel takes the
 * first preferred model that the current keys reach; generateTitle looks up its service, builds a
 * context of at most titleTokenBudget tokens without the system message, and turns that context
 * into one user message with titlePrompt before a single one-shot request. lastContextMessageID
 * walks the same window that buildChatContext would use, but builds no context.
 */
#include "engine/ChatServiceCoordinator.h"

#include "core/service/AIServiceCatalogue.h"
#include "engine/ExchangeUnderWay.h"

const QString ChatServiceCoordinator::titleInstruction = QStringLiteral(
    "Generate only 1 chat title based on this chat. Give only the title without things like "
    "\"Here's your title:\" or quotes!\n\n");

// The preference list drives the outer loop, so its order wins over the order of the available
// models: with preferences A then B and only B then A available, A is returned.
std::optional<QString> ChatServiceCoordinator::titleModel(const AIService::ProviderKeys &keys) {
    const QList<AIService::ChatModel> available = AIService::availableChatModels(keys);
    for (const QString &preferred : AIService::titlePrefferedService()) {
        for (const AIService::ChatModel &model : available) {
            if (model.model == preferred)
                return preferred;
        }
    }
    return std::nullopt;
}

QList<AIService::Message>
ChatServiceCoordinator::titlePrompt(const QList<AIService::Message> &context) {
    QStringList lines;
    // A message without content still gives a line, such as "user:" with nothing after the colon.
    for (const AIService::Message &message : context)
        lines.append(AIService::rawValue(message.role) + QLatin1Char(':') +
                     message.content.value_or(QString()));
    AIService::Message prompt;
    prompt.role = AIService::Role::user;
    prompt.content = titleInstruction + lines.join(QLatin1Char('\n'));
    return {prompt};
}

QCoro::Task<std::optional<QString>> ChatServiceCoordinator::lastContextMessageID() {
    // The walk alone: the messages of the window need not be made into a context for this.
    const Chat::MessageList messages = m_chat->messages();
    const BaseChatConfig config = m_chat->modelConfig();
    const qsizetype start =
        co_await windowStart(messages, config.model, config.effectiveContextWindow());
    // One chat message may give several service messages; system and tool messages are passed
    // over, so the first user or assistant message at or after the window start is the answer.
    for (qsizetype i = start; i < messages.size(); ++i) {
        for (const AIService::Message &message : messages[i]->serviceMessage()) {
            if (message.role == AIService::Role::user || message.role == AIService::Role::assistant)
                co_return message.id;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>>
ChatServiceCoordinator::generateTitle(Cancellation cancellation) {
    // Registers the request so the quit can stop it, and may swap in a cancellation that can be
    // cancelled before anything below uses it.
    const ExchangeUnderWay underWay(cancellation);
    if (!startsExchanges())
        throw CancelledError();
    const std::optional<QString> model = titleModel(AIService::ProviderKeys::current());
    if (!model)
        co_return std::nullopt;
    // Vision preservation off, no sampling settings.
    const std::unique_ptr<AIChatService> service =
        m_lookup ? m_lookup(*model, AIService::Config()) : nullptr;
    // No lookup, or no service for the chosen model, gives no title rather than an error.
    if (!service)
        co_return std::nullopt;

    const QList<AIService::Message> context =
        co_await buildChatContext(m_chat, titleTokenBudget, true);
    // The context build can take time, so a stop during it ends the request before anything goes
    // out.
    cancellation.throwIfCancelled();

    const QList<AIService::Message> prompt = titlePrompt(context);
    const AIService::ChatResponse reply =
        co_await service->sendMessage(prompt, std::nullopt, std::nullopt, cancellation);
    cancellation.throwIfCancelled();
    // Returned as the model wrote it: quotes and line feeds included.
    if (!reply.message)
        co_return std::nullopt;
    co_return reply.message->content;
}
