#include "engine/ChatServiceCoordinator.h"

#include "core/tokens/TokenCounter.h"
#include "core/util/AppError.h"
#include "core/util/BackgroundPool.h"
#include "core/util/UnsupportedFunctionError.h"
#include "engine/AttachmentImage.h"
#include "engine/ChatContextRequest.h"
#include "engine/ChatContextStreamRequest.h"
#include "engine/ExchangeUnderWay.h"
#include "engine/PromptBeingRead.h"
#include "knowledge/FileParser.h"
#include "knowledge/FileType.h"
#include "tools/ToolCallsHandler.h"

#include <QCoroFuture>
#include <QLocale>
#include <QScopeGuard>
#include <QThread>
#include <QtConcurrentRun>

#include <algorithm>
#include <cstdio>

const QString ChatServiceCoordinator::contextLimitError =
    QStringLiteral("Context limit is too small for the current message. Increase context limit.");

const QString ChatServiceCoordinator::toolRoundsLimitError =
    QStringLiteral("Stopped after %1 tool rounds.").arg(maxToolRounds);

const QString ChatServiceCoordinator::emptyReplyError =
    QStringLiteral("The model sent an empty reply.");

namespace {

// GUI thread only, as every exchange.
bool exchangesStart = true;

void throwUnlessExchangesStart() {
    if (!exchangesStart)
        throw CancelledError();
}

bool holds(const QList<AIService::Message> &context, const QString &messageID) {
    return std::any_of(context.cbegin(), context.cend(),
                       [&](const AIService::Message &m) { return m.id == messageID; });
}

// Whether the context holds the message a request continues from: the newest of `messages` that
// goes out at all (a file or a picture a tool round made does not), those in `leftOut` aside.
// Without it the model would answer what it was never asked: the system text alone, or the chat
// before the tool results it asked for. True when no message goes out.
bool holdsNewest(const QList<AIService::Message> &context, const Chat::MessageList &messages,
                 const QSet<QString> &leftOut) {
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (leftOut.contains((*it)->id()) || (*it)->serviceMessage().isEmpty())
            continue;
        return holds(context, (*it)->id());
    }
    return true;
}

// Removes the message `messageID` from the chat in one change, if it is still there.
void takeOut(const std::shared_ptr<Chat> &chat, const QString &messageID) {
    auto kept = chat->messages();
    if (kept.removeIf([&](const auto &m) { return m->id() == messageID; }) > 0)
        chat->setMessages(kept);
}

} // namespace

ChatServiceCoordinator::ChatServiceCoordinator(std::shared_ptr<Chat> chat, bool stream,
                                               ChatServiceLookup lookup,
                                               std::shared_ptr<const ToolEnvironment> tools)
    : m_chat(std::move(chat))
    , m_stream(stream)
    , m_lookup(std::move(lookup))
    , m_tools(std::move(tools)) {}

ChatServiceCoordinator::~ChatServiceCoordinator() = default;

bool ChatServiceCoordinator::operator==(const ChatServiceCoordinator &other) const {
    return m_chat->id() == other.m_chat->id();
}

QCoro::Task<> ChatServiceCoordinator::send(std::optional<QString> text, Tools tools,
                                           FileAttachmentList attachments,
                                           Cancellation cancellation) {
    // A send of its own starts counting rounds afresh; a round's follow-up counts on. (The body
    // runs at once up to its first await, so the follow-up flag is read before anything else.)
    if (!std::exchange(m_followUpSend, false))
        m_toolRounds = 0;
    m_unsentPrompt.reset();
    // Held from the start: a quit that begins while the context is built or the attachments are
    // read stops it there, before anything goes out.
    const ExchangeUnderWay underWay(cancellation);
    // A stopped exchange sends nothing more, not even a follow-up round.
    cancellation.throwIfCancelled();
    throwUnlessExchangesStart();
    const std::shared_ptr<Chat> chat = m_chat;
    chat->removeOrphanToolMessages();
    const QString model = chat->modelConfig().model;
    std::fputs(qPrintable(QStringLiteral("Model: %1\n").arg(model)), stdout);
    std::fflush(stdout);

    QList<AIService::Message> context;
    std::shared_ptr<ChatMessage> prompt; // the user message this send added
    if (text && !text->isEmpty()) {
        ChatMessage::AttachmentList converted;
        {
            QStringList files;
            for (const std::shared_ptr<FileAttachment> &attachment : attachments)
                files.append(attachment->url().fileName());
            PromptBeingRead reading(chat, *text, files);
            converted = co_await makeAttachments(std::move(attachments), reading.read());
            // Stopped by the quit as its files were read: the prompt stays in its chat, unsent,
            // as one whose context was being counted does; the field it would go back to goes
            // with the app. The quit may have put it there already, with the files read by then.
            if (reading.isKept() || !exchangesStart) {
                reading.keep(converted);
                throw CancelledError();
            }
        }
        auto userMessage = std::make_shared<ChatMessage>(std::nullopt, Chat::Role::user, *text);
        userMessage->setAttachments(converted);
        if (cancellation.isCancelled()) {
            m_unsentPrompt = userMessage;
            throw CancelledError();
        }
        const QString userMessageID = userMessage->id();
        chat->appendMessage(userMessage);

        context = co_await buildChatContext(chat, std::nullopt, false);
        if (!holds(context, userMessageID)) {
            takeOut(chat, userMessageID);
            m_unsentPrompt = userMessage;
            throw AppError(contextLimitError);
        }
        prompt = userMessage;
    } else {
        // A tool round's follow-up: the results it hands back must go, or nothing does. What the
        // chat holds stays, as after any failed round.
        const Chat::MessageList messages = chat->messages();
        {
            // The round's reply and its tools' messages go out in this context: deleting one
            // of them while it is built stops the exchange.
            m_buildingFollowUp = true;
            const auto built = qScopeGuard([this] { m_buildingFollowUp = false; });
            context = co_await buildChatContext(chat, std::nullopt, false);
        }
        cancellation.throwIfCancelled(); // a stop is never reported as a full window
        if (!holdsNewest(context, messages, {}))
            throw AppError(contextLimitError);
    }

    // Stopped while the context was built: no empty reply is added and nothing is sent.
    cancellation.throwIfCancelled();
    co_await requestAndRunTools(std::move(tools), std::move(context), std::move(cancellation),
                                std::move(prompt));
}

QCoro::Task<> ChatServiceCoordinator::regenerate(QString messageID, Tools tools,
                                                 Cancellation cancellation) {
    m_followUpSend = false;
    m_toolRounds = 0;
    const ExchangeUnderWay underWay(cancellation);
    cancellation.throwIfCancelled();
    throwUnlessExchangesStart();
    const std::shared_ptr<Chat> chat = m_chat;
    const auto position = [&]() -> std::optional<qsizetype> {
        const auto messages = chat->messages();
        const auto found = std::find_if(messages.cbegin(), messages.cend(),
                                        [&](const auto &m) { return m->id() == messageID; });
        if (found == messages.cend())
            return std::nullopt;
        return found - messages.cbegin();
    };
    const std::optional<qsizetype> index = position();
    if (!index)
        co_return;
    // A tool message left without its call would have the provider refuse the request, as a
    // send knows. It stays out of the request, and leaves the chat only with the old reply when
    // the new one takes its place: a regenerate that fails changes nothing.
    QSet<QString> orphans;
    for (const auto &orphan : chat->orphanToolMessages())
        orphans.insert(orphan->id());
    if (orphans.contains(messageID))
        co_return;
    const QString model = chat->modelConfig().model;
    std::fputs(qPrintable(QStringLiteral("Model: %1\n").arg(model)), stdout);
    std::fflush(stdout);
    const Chat::MessageList before = chat->messages().mid(0, *index);
    QList<AIService::Message> context;
    {
        // From its start the exchange writes into the reply it replaces: deleting that reply
        // while the context is built stops it, or the new reply would land at the chat's end.
        m_buildingReplacement = messageID;
        const auto built = qScopeGuard([this] { m_buildingReplacement.reset(); });
        context = co_await buildChatContext(chat, std::nullopt, false, *index);
    }
    context.removeIf(
        [&orphans](const AIService::Message &m) { return m.id && orphans.contains(*m.id); });
    cancellation.throwIfCancelled();
    // The message answered again must go; the old reply stays.
    if (!holdsNewest(context, before, orphans))
        throw AppError(contextLimitError);
    m_replacedMessageID = messageID;
    m_replacedOrphans = orphans;
    co_await requestAndRunTools(std::move(tools), std::move(context), std::move(cancellation));
}

QCoro::Task<> ChatServiceCoordinator::requestAndRunTools(Tools tools,
                                                         QList<AIService::Message> context,
                                                         Cancellation cancellation,
                                                         std::shared_ptr<ChatMessage> prompt) {
    // Only this request's own failure may count as one that never went out.
    m_chatRequest.reset();
    try {
        co_await performRequest(tools, std::move(context), cancellation);
    } catch (const std::exception &error) {
        handleRequestError(error);
        // Refused before anything was sent (no service for the model, files it does not take, a
        // key that cannot be sent): the prompt leaves the chat again, as one too long for the
        // window does, and goes back to its field. The chat is as it was before the send.
        // The refusal may have taken it out already, as one that asks for the exchange to go.
        if (prompt && m_chatRequest && !m_chatRequest->hasGoneOut()) {
            takeOut(m_chat, prompt->id());
            m_unsentPrompt = prompt;
        }
        throw;
    }
    co_await handleToolCalls(std::move(tools), std::move(cancellation));
}

QCoro::Task<> ChatServiceCoordinator::performRequest(Tools tools, QList<AIService::Message> context,
                                                     Cancellation cancellation) {
    // The model that answers now answers this chat from now on, whatever the settings become.
    m_chat->keepConfigInUse();
    const BaseChatConfig config = m_chat->modelConfig();
    // The reply is stored from the start with its role: a process ended mid-reply leaves an
    // assistant message with what had arrived, never a message without role.
    auto response = std::make_shared<ChatMessage>(std::nullopt, Chat::Role::assistant);
    response->setGeneratedByModel(config.model);
    const qint64 maxTokens = config.effectiveMaxOutput();
    std::shared_ptr<ChatContextRequest> request;
    if (m_stream)
        request = std::make_shared<ChatContextStreamRequest>(
            response, config.model, std::move(context), maxTokens, m_chat->config(),
            m_chat->toolAssistant(), m_chat->serviceConfig(), m_lookup, m_streamClock);
    else
        request = std::make_shared<ChatContextRequest>(
            response, config.model, std::move(context), maxTokens, m_chat->config(),
            m_chat->toolAssistant(), m_chat->serviceConfig(), m_lookup);
    m_chatRequest = request;
    const std::optional<QString> replaced = std::exchange(m_replacedMessageID, std::nullopt);
    const QSet<QString> orphans = std::exchange(m_replacedOrphans, {});
    if (replaced) {
        // The old reply goes only when the new one has something to show; until then the chat
        // (and its store) keeps it, so a request that fails loses nothing. The tool messages
        // the request left out go with it.
        request->setOnFirstArrival([chat = m_chat, response, id = *replaced, orphans] {
            auto messages = chat->messages();
            const auto at = std::find_if(messages.cbegin(), messages.cend(),
                                         [&](const auto &m) { return m->id() == id; });
            if (at != messages.cend())
                messages.resize(at - messages.cbegin());
            messages.removeIf([&orphans](const auto &m) { return orphans.contains(m->id()); });
            messages.append(response);
            chat->setMessages(messages);
        });
    } else {
        // The reply joins the chat as its request goes out. One the service refused before
        // sending never shows, so the chat never holds a reply to a prompt that was not sent
        // (nor reaches, with it, the two messages that ask for a title).
        request->setOnGoingOut([chat = m_chat, response] { chat->appendMessage(response); });
    }
    m_writing = request;
    m_writingReplaced = replaced;
    const auto written = qScopeGuard([this] {
        m_writing.reset();
        m_writingReplaced.reset();
    });
    try {
        co_await request->run(std::move(tools), cancellation);
    } catch (...) {
        // A streamed call is loading from its first piece until its round; a reply cut short by
        // an error or a stop gets no round, so nothing of it may go on looking busy.
        for (const auto &[key, call] : response->toolCalls())
            call->setIsLoading(false);
        // Stopped while its calls streamed in: none of them runs, and the model learns so
        // rather than reading an empty answer. The store keeps the results with the reply.
        if (cancellation.isCancelled() && !response->toolCalls().empty()) {
            ToolCallsHandler::markNotRun(response->toolCalls(), ChatToolCall::NotRun::stopped);
            if (m_chat->messages().contains(response))
                m_chat->messageDidChange(response.get());
        }
        // A reply that ended before anything arrived holds nothing: it leaves the chat (and the
        // store) again rather than staying as an empty row.
        if (response->content().value_or(QString()).isEmpty() && response->toolCalls().empty()) {
            auto messages = m_chat->messages();
            if (messages.removeIf([&](const auto &m) { return m.get() == response.get(); }))
                m_chat->setMessages(messages);
        }
        throw;
    }
    // A regenerated reply with neither text nor a tool call never took the old one's place: the
    // old reply stays, and the user learns why nothing changed. Nor do the tool rounds start,
    // which would take the chat's last message, answered already, for the new reply.
    if (replaced && !request->hasArrived())
        throw AppError(emptyReplyError);
    if (m_chatRequest == request)
        m_chatRequest.reset();
}

QCoro::Task<> ChatServiceCoordinator::handleToolCalls(Tools tools, Cancellation cancellation) {
    const Chat::MessageList messages = m_chat->messages();
    if (!messages.isEmpty() && !messages.last()->toolCalls().empty()) {
        if (m_toolRounds >= maxToolRounds) {
            // The calls of this reply never run: none may look busy, and each says why to the
            // model and on its row.
            const std::shared_ptr<ChatMessage> &reply = messages.last();
            for (const auto &[key, call] : reply->toolCalls())
                call->setIsLoading(false);
            ToolCallsHandler::markNotRun(reply->toolCalls(), ChatToolCall::NotRun::roundLimit);
            m_chat->messageDidChange(reply.get());
            throw AppError(toolRoundsLimitError);
        }
        ++m_toolRounds;
    }
    // The next round is a send without text, with the same tools and no attachments.
    auto handler = std::make_shared<ToolCallsHandler>(
        m_chat, m_tools, [this](Tools nextTools, Cancellation nextCancellation) {
            m_followUpSend = true;
            return send(std::nullopt, std::move(nextTools), {}, std::move(nextCancellation));
        });
    m_toolCallsHandler = handler;
    co_await handler->handleToolCalls(std::move(tools), std::move(cancellation));
    // A nested round has cleared its own handler already.
    if (m_toolCallsHandler == handler)
        m_toolCallsHandler.reset();
}

bool ChatServiceCoordinator::writesInto(const QString &messageID) const {
    if (m_writing) {
        if (m_writing->responseMessage()->id() == messageID)
            return true;
        if (m_writingReplaced == messageID && !m_writing->hasArrived())
            return true;
    }
    if (m_buildingReplacement == messageID)
        return true;
    if (!m_toolCallsHandler)
        return false;
    if (m_buildingFollowUp && m_toolCallsHandler->ranFor(messageID))
        return true;
    return m_toolCallsHandler->writesInto(messageID);
}

void ChatServiceCoordinator::saveRepliesInFlight() {
    ChatContextStreamRequest::saveRepliesInFlight();
    if (!exchangesStart)
        PromptBeingRead::keepAll();
}

void ChatServiceCoordinator::setStartsExchanges(bool starts) {
    exchangesStart = starts;
    if (!starts)
        ExchangeUnderWay::stopAll();
}

bool ChatServiceCoordinator::startsExchanges() {
    return exchangesStart;
}

void ChatServiceCoordinator::handleRequestError(const std::exception &error) {
    const auto *unsupported = dynamic_cast<const UnsupportedFunctionError *>(&error);
    if (!unsupported || !unsupported->removeMessage())
        return;
    const auto messages = m_chat->messages();
    std::optional<QString> userMessageID;
    for (qsizetype i = messages.size() - 1; i >= 0 && i >= messages.size() - 5; --i) {
        if (messages[i]->role() == Chat::Role::user) {
            userMessageID = messages[i]->id();
            break;
        }
    }
    if (!userMessageID)
        return;
    // One change per removed message, newest first, down to the user message.
    for (;;) {
        auto current = m_chat->messages();
        if (current.isEmpty())
            return;
        const QString removedID = current.takeLast()->id();
        m_chat->setMessages(current);
        if (removedID == *userMessageID)
            return;
    }
}

void ChatServiceCoordinator::removeMessages(qsizetype index) {
    auto messages = m_chat->messages();
    if (index < 0 || index >= messages.size())
        return;
    messages.resize(index);
    m_chat->setMessages(messages);
}

QString ChatServiceCoordinator::systemText(const QStringList &systemMessages,
                                           const QStringList &memoryLines, const QDateTime &now) {
    const QLocale locale;
    // The long date and the time with seconds, without the zone the long time format adds.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QLatin1String(" t")).remove(QLatin1Char('t'));
    const QString date = locale.toString(now.date(), QLocale::LongFormat) + QLatin1Char(' ') +
                         locale.toString(now.time(), timeFormat.trimmed());
    return (systemMessages + memoryLines).join(QLatin1Char('\n')) +
           QStringLiteral("\nCurrent Date/Time: ") + date;
}

QCoro::Task<QList<AIService::Message>>
ChatServiceCoordinator::buildChatContext(std::shared_ptr<Chat> chat, std::optional<qint64> limit,
                                         bool omitSystemMessage,
                                         std::optional<qsizetype> messageCount) {
    const auto config = chat->modelConfig();
    const qint64 window = limit.value_or(config.effectiveContextWindow());

    QList<AIService::Message> head;
    if (!omitSystemMessage) {
        AIService::Message system;
        system.role = AIService::Role::system;
        system.content = systemText(chat->systemMessages(), chat->memoryMessages(),
                                    QDateTime::currentDateTime());
        head.append(system);
    }

    const Chat::MessageList messages =
        messageCount ? chat->messages().mid(0, *messageCount) : chat->messages();
    const qsizetype start = co_await windowStart(messages, config.model, window);
    for (qsizetype i = start; i < messages.size(); ++i)
        head.append(messages[i]->serviceMessage());
    co_return head;
}

QCoro::Task<qsizetype> ChatServiceCoordinator::windowStart(Chat::MessageList messages,
                                                           QString model, qint64 window) {
    // Newest first; the walk stops at the first message that does not fit, so a long chat is
    // counted only as far back as its window reaches. A message whose cost is known is not made
    // into service messages on the way: a wide window covers thousands of them, walked on every
    // send and again for the marker.
    qsizetype start = messages.size();
    qint64 total = 0;
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const std::shared_ptr<ChatMessage> message = messages.at(i);
        std::optional<qint64> cost = message->tokenCost();
        if (!cost) {
            QList<std::optional<QString>> contents;
            for (const AIService::Message &m : message->serviceMessage())
                contents.append(m.content);
            cost = co_await countContextTokens(contents);
            // The count is of the message as it was: a piece of a reply or a tool result that
            // came meanwhile makes it stale, and a stale count is never stored.
            QList<std::optional<QString>> now;
            for (const AIService::Message &m : message->serviceMessage())
                now.append(m.content);
            if (now == contents) {
                message->setTokenCost(cost);
                if (ChatMessageDelegate *owner = message->delegate())
                    owner->tokenCostDidChange(message.get());
            }
        }
        qint64 extra = 0;
        if (const std::optional<ChatMessage::AttachmentList> attachments = message->attachments()) {
            for (const auto &attachment : *attachments)
                extra += co_await attachment->imageTokenEstimate(model);
        }
        if (total + *cost + extra > window)
            break;
        total += *cost + extra;
        start = i;
    }
    co_return start;
}

namespace {

// What an attached file becomes, worked out on the thread pool: a scaled picture, a file's text,
// or nothing.
struct AttachmentSource {
    QImage image;
    QUrl url;
};

std::shared_ptr<ChatAttachment> convertAttachment(const AttachmentSource &source) {
    if (!source.image.isNull())
        return std::make_shared<ChatAttachment>(AttachmentImage::scaled(source.image));
    // A picture file whose picture was never loaded is not sent as text either.
    if (source.url.isEmpty() || FileTypes::isImage(source.url))
        return nullptr;
    try {
        if (const std::optional<QString> text = FileParser::parse(source.url.toLocalFile()))
            return std::make_shared<ChatAttachment>(source.url.fileName(), *text);
    } catch (const std::exception &) {
        // An unreadable file is left out without a report.
    }
    return nullptr;
}

} // namespace

QCoro::Task<ChatMessage::AttachmentList>
ChatServiceCoordinator::makeAttachments(FileAttachmentList attachments,
                                        std::shared_ptr<AttachmentsRead> read) {
    // Nothing to convert: no detour through the thread pool, so the user's message joins the
    // chat (and shows) within the same turn of the event loop as the send.
    if (attachments.isEmpty())
        co_return ChatMessage::AttachmentList();
    QList<AttachmentSource> sources;
    for (const std::shared_ptr<FileAttachment> &attachment : attachments)
        sources.append({attachment->image(), attachment->url()});
    QThread *const owner = QThread::currentThread();
    QThreadPool *const pool = BackgroundPool::instance();
    QFuture<ChatMessage::AttachmentList> converted =
        QtConcurrent::run(pool, [sources, owner, read = std::move(read)] {
            ChatMessage::AttachmentList result;
            for (const AttachmentSource &source : sources) {
                if (auto attachment = convertAttachment(source)) {
                    // Made on the pool, used on the caller's thread from now on.
                    attachment->moveToThread(owner);
                    if (read)
                        read->add(attachment);
                    result.append(std::move(attachment));
                } else if (read) {
                    read->skip();
                }
            }
            return result;
        });
    co_return co_await converted;
}
