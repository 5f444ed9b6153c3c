#include "core/chat/Chat.h"

#include "core/chat/PersistantChat.h"
#include "core/service/AIServiceCatalogue.h"
#include "core/settings/AppSettings.h"
#include "core/util/FreeMemory.h"
#include "core/util/Uuid.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <utility>

const QString Chat::defaultInternalSystemMessage = QStringLiteral(
    "You have access to different tools to extend your capabilities beyond just chat. Your "
    "response is markdown formatted. Ask for clarification if a user request is ambiguous. Don't "
    "always try to use functions if you can answer the conversation. When showing contents of csv "
    "or other tables data use table formatting. When the user asks you to do something and it "
    "involved multiple steps execute all the needed steps to get the job done.");

namespace {
constexpr qsizetype kOrphanWindow = 6;

// The members gained and lost between two lists, compared by id as sets: a member that keeps
// its id is in neither, even when it is another object now or moved.
template<class T> struct ListDiff {
    QList<std::shared_ptr<T>> added;
    QStringList removedIDs;
};

template<class T>
ListDiff<T> diffByID(const QList<std::shared_ptr<T>> &before,
                     const QList<std::shared_ptr<T>> &after) {
    QSet<QString> beforeIDs;
    for (const auto &item : before)
        beforeIDs.insert(item->id());
    QSet<QString> afterIDs;
    ListDiff<T> diff;
    for (const auto &item : after) {
        if (!afterIDs.contains(item->id()) && !beforeIDs.contains(item->id()))
            diff.added.append(item);
        afterIDs.insert(item->id());
    }
    QSet<QString> removed;
    for (const auto &item : before) {
        if (!afterIDs.contains(item->id()) && !removed.contains(item->id())) {
            diff.removedIDs.append(item->id());
            removed.insert(item->id());
        }
    }
    return diff;
}

// A stored position from 0 to 1 within the model's range of the option; nothing when the
// model has no such option.
std::optional<float> realValue(const std::optional<float> &position,
                               const AIService::ChatModel &model,
                               AIService::ChatModel::Option option) {
    if (!position || !model.floatOptions)
        return std::nullopt;
    const auto range = model.floatOptions->find(option);
    if (range == model.floatOptions->end())
        return std::nullopt;
    return range->min + *position * (range->max - range->min);
}
} // namespace

Chat::Chat(const std::optional<QString> &id, const std::optional<ChatConfig> &config,
           bool toolAssistant, const std::optional<QString> &internalSystemMessage)
    : m_id(id.value_or(Uuid::newText()))
    , m_config(config ? *config : ChatConfig::fromSettings(AppSettings::shared()))
    , m_toolAssistant(toolAssistant)
    , m_internalSystemMessage(internalSystemMessage.value_or(defaultInternalSystemMessage)) {}

Chat::~Chat() {
    // A chat is loaded whole: a long one leaves hundreds of megabytes the heap would keep for
    // later use. Messages held elsewhere a while longer (rows deleted later) are freed before the
    // heap is walked, which waits for the event loop.
    qint64 bytes = 0;
    for (const auto &message : std::as_const(m_messages)) {
        bytes += message->content().value_or(QString()).size() * qint64(sizeof(QChar));
        if (bytes >= FreeMemory::largeBytes) {
            FreeMemory::giveBackSoon();
            break;
        }
    }
}

std::shared_ptr<Chat> Chat::initFromPersistant(const PersistantChat &stored,
                                               PersistantChatContainer &container) {
    // Empty data holds no configuration, just as no data does: either way the chat takes the
    // current settings and keeps the configuration of its next request.
    const bool hasConfig = stored.configData && !stored.configData->isEmpty();
    const ChatConfig config = hasConfig ? ChatConfig::fromJsonData(stored.configData)
                                        : ChatConfig::fromSettings(AppSettings::shared());
    auto chat = std::make_shared<Chat>(stored.uid, config, false);
    chat->m_configFromSettings = !hasConfig;

    MessageList messages;
    for (const PersistantChat::Message &storedMessage : stored.sortedMessages)
        messages.append(ChatMessage::initFromPersistant(storedMessage));
    chat->setMessages(messages);

    DocumentList documents;
    for (const PersistantChat::Document &storedDocument : stored.documents) {
        std::shared_ptr<const ChatDocumentTexts> texts;
        if (storedDocument.storeRow && storedDocument.id)
            texts = container.documentTexts(*storedDocument.storeRow, *storedDocument.id);
        if (auto document = ChatDocument::fromStored(storedDocument, std::move(texts)))
            documents.append(document);
    }
    chat->setDocuments(documents);
    chat->setTitle(stored.title);
    chat->setUserSystemMessage(stored.userSystemMessage);
    chat->setInternalSystemMessage(stored.internalSystemMessage.value_or(QString()));
    chat->setMemoryMessages(stored.memoryMessages);
    chat->setIsFavourite(stored.isFavourite.value_or(false));
    chat->removeOrphanToolMessages();

    // Only now does the chat get its actor: everything above stays out of the store, and
    // every change from here on reaches it.
    std::shared_ptr<PersistantChatActor> actor = container.makeChatActor();
    chat->setPersistantBacking(actor);
    if (actor)
        actor->loadChat(PersistentIdentifier{stored.storeID});
    return chat;
}

void Chat::setConfig(const ChatConfig &config) {
    m_config = config;
    emit configChanged();
    if (m_persistantBacking) {
        m_persistantBacking->saveConfig(m_config);
        m_configFromSettings = false;
    }
}

void Chat::markDeleted() {
    if (std::exchange(m_isDeleted, true))
        return;
    emit deleted();
}

void Chat::keepConfigInUse() {
    if (!m_configFromSettings || !m_persistantBacking)
        return;
    m_persistantBacking->saveConfig(m_config);
    m_configFromSettings = false;
}

void Chat::setUserSystemMessage(const std::optional<QString> &userSystemMessage) {
    m_userSystemMessage = userSystemMessage;
    emit userSystemMessageChanged();
    if (m_persistantBacking)
        m_persistantBacking->saveUserSystemMessage(m_userSystemMessage);
}

void Chat::setMemoryMessages(const QStringList &memoryMessages) {
    m_memoryMessages = memoryMessages;
    emit memoryMessagesChanged();
    if (m_persistantBacking)
        m_persistantBacking->saveMemoryMessages(m_memoryMessages);
}

void Chat::setMessages(const MessageList &messages) {
    // Lists mostly change at their end (a message appended, the last ones dropped): the head
    // both share object for object is skipped, and the id index answers for it, so the cost
    // follows the changed tail rather than the length of the chat.
    const qsizetype common = qMin(m_messages.size(), messages.size());
    qsizetype head = 0;
    while (head < common && m_messages.at(head) == messages.at(head))
        ++head;

    QHash<QString, qsizetype> lostCounts;
    for (qsizetype i = head; i < m_messages.size(); ++i)
        ++lostCounts[m_messages.at(i)->id()];
    // The same set comparison as over the whole lists: a head member's id is in both lists.
    ListDiff<ChatMessage> diff;
    QSet<QString> gainedIDs;
    for (qsizetype i = head; i < messages.size(); ++i) {
        const QString id = messages.at(i)->id();
        if (!m_messageIDCounts.contains(id) && !gainedIDs.contains(id))
            diff.added.append(messages.at(i));
        gainedIDs.insert(id);
    }
    QSet<QString> removed;
    for (qsizetype i = head; i < m_messages.size(); ++i) {
        const QString id = m_messages.at(i)->id();
        const bool inHead = m_messageIDCounts.value(id) > lostCounts.value(id);
        if (!inHead && !gainedIDs.contains(id) && !removed.contains(id)) {
            diff.removedIDs.append(id);
            removed.insert(id);
        }
    }
    for (auto lost = lostCounts.cbegin(); lost != lostCounts.cend(); ++lost) {
        qsizetype &count = m_messageIDCounts[lost.key()];
        count -= lost.value();
        if (count <= 0)
            m_messageIDCounts.remove(lost.key());
    }
    for (qsizetype i = head; i < messages.size(); ++i)
        ++m_messageIDCounts[messages.at(i)->id()];

    m_messages = messages;
    for (const auto &message : diff.added)
        message->setDelegate(this);
    // A message replaced by another object with the same id is no addition, but the new object
    // must still report its changes here, or they would never reach the store. The head's
    // members got theirs when they joined.
    for (qsizetype i = head; i < m_messages.size(); ++i) {
        if (!m_messages.at(i)->delegate())
            m_messages.at(i)->setDelegate(this);
    }
    // The store takes the change before anything that shows it: showing a message may take
    // its time, and the message must not wait for it.
    if (m_persistantBacking) {
        QList<PersistantChat::Message> added;
        for (const auto &message : diff.added)
            added.append(message->stored());
        m_persistantBacking->syncMessages(added, diff.removedIDs);
    }
    emit messagesChanged();
}

void Chat::setDocuments(const DocumentList &documents) {
    const DocumentList before = m_documents;
    m_documents = documents;
    emit documentsChanged();
    if (!m_persistantBacking)
        return;
    const ListDiff<ChatDocument> diff = diffByID(before, m_documents);
    QList<PersistantChat::Document> added;
    for (const auto &document : diff.added)
        added.append(document->stored());
    m_persistantBacking->syncDocuments(added, diff.removedIDs);
}

void Chat::setTitle(const std::optional<QString> &title) {
    m_title = title;
    emit titleChanged();
    if (m_persistantBacking)
        m_persistantBacking->saveTitle(m_title);
}

void Chat::setTitleByUser(const QString &title) {
    ++m_userTitles;
    // The mark goes to an attempt that never runs: one cancelled now cannot give it back.
    m_automaticTitleAttempt = ++m_automaticTitleAttempts;
    setTitle(title);
}

void Chat::setToolAssistant(bool toolAssistant) {
    m_toolAssistant = toolAssistant;
    emit toolAssistantChanged();
}

void Chat::setIsFavourite(bool isFavourite) {
    m_isFavourite = isFavourite;
    emit isFavouriteChanged();
    if (m_persistantBacking)
        m_persistantBacking->saveFavourite(m_isFavourite);
}

void Chat::setPersistantBacking(const std::shared_ptr<PersistantChatActor> &persistantBacking) {
    m_persistantBacking = persistantBacking;
    emit persistantBackingChanged();
}

void Chat::setInternalSystemMessage(const QString &internalSystemMessage) {
    m_internalSystemMessage = internalSystemMessage;
    emit internalSystemMessageChanged();
}

void Chat::appendMessage(const std::shared_ptr<ChatMessage> &message) {
    // setMessages with one more member, without copying the list: a member whose id the chat
    // already holds is no addition.
    const bool added = !m_messageIDCounts.contains(message->id());
    ++m_messageIDCounts[message->id()];
    m_messages.append(message);
    if (added || !message->delegate())
        message->setDelegate(this);
    // Stored before it is shown, as in setMessages.
    if (m_persistantBacking) {
        QList<PersistantChat::Message> stored;
        if (added)
            stored.append(message->stored());
        m_persistantBacking->syncMessages(stored, {});
    }
    emit messagesChanged();
}

BaseChatConfig Chat::modelConfig() const {
    if (m_toolAssistant)
        return m_config.tools;
    return m_config.chat;
}

AIService::Config Chat::serviceConfig() const {
    const BaseChatConfig model = modelConfig();
    const AIService::ChatModel chatModel = AIService::chatModel(model.model);
    AIService::Config config;
    config.visionPreserveInContext = m_config.vision.preserveInContext;
    config.temperature =
        realValue(model.temperature, chatModel, AIService::ChatModel::Option::temperature);
    config.presencePenalty =
        realValue(model.presencePenalty, chatModel, AIService::ChatModel::Option::presencePenalty);
    return config;
}

QStringList Chat::systemMessages() const {
    return {m_internalSystemMessage, m_userSystemMessage.value_or(QString(""))};
}

bool Chat::isOrphanToolMessage(qsizetype index) const {
    if (m_messages.at(index)->role() != ChatRole::tool)
        return false;
    // A tool message answers the calls of the assistant message it follows (past any other
    // tool messages); without such a call that has a result, a provider refuses the request.
    for (qsizetype i = index - 1; i >= 0; --i) {
        const ChatMessage &previous = *m_messages.at(i);
        if (previous.role() == ChatRole::tool)
            continue;
        if (previous.role() != ChatRole::assistant)
            return true;
        for (const auto &[key, toolCall] : previous.toolCalls()) {
            if (toolCall->result())
                return false;
        }
        return true;
    }
    return true;
}

Chat::MessageList Chat::orphanToolMessages() const {
    const qsizetype first = std::max<qsizetype>(0, m_messages.size() - kOrphanWindow);
    MessageList orphans;
    for (qsizetype i = first; i < m_messages.size(); ++i) {
        if (isOrphanToolMessage(i))
            orphans.append(m_messages.at(i));
    }
    return orphans;
}

void Chat::removeOrphanToolMessages() {
    const MessageList orphans = orphanToolMessages();
    for (const auto &orphan : orphans) {
        std::fputs("REMOVE ORPHAN\n", stdout);
        std::fflush(stdout);
        MessageList remaining;
        for (const auto &message : m_messages) {
            if (message->id() != orphan->id())
                remaining.append(message);
        }
        setMessages(remaining);
    }
}

void Chat::messageDidChange(ChatMessage *message) {
    if (m_persistantBacking && message)
        m_persistantBacking->updateMessage(message->stored());
}

void Chat::tokenCostDidChange(ChatMessage *message) {
    if (m_persistantBacking && message)
        m_persistantBacking->storeTokenCost(message->stored());
}

quint64 Chat::beginResponding(const Cancellation &cancellation, std::function<void()> stopToolRound,
                              std::function<bool(const QString &)> writesInto) {
    m_exchanges.append(
        {++m_lastExchange, cancellation, std::move(stopToolRound), std::move(writesInto)});
    if (m_exchanges.size() == 1)
        emit isRespondingChanged();
    return m_lastExchange;
}

void Chat::endResponding(quint64 exchange) {
    const qsizetype removed =
        m_exchanges.removeIf([exchange](const auto &e) { return e.number == exchange; });
    if (removed > 0 && m_exchanges.isEmpty())
        emit isRespondingChanged();
}

bool Chat::isWrittenByExchange(const QString &messageID) const {
    return std::any_of(m_exchanges.cbegin(), m_exchanges.cend(), [&](const auto &exchange) {
        return exchange.writesInto && exchange.writesInto(messageID);
    });
}

void Chat::stopResponding() {
    // A copy: a cancelled exchange can end at once, inside cancel(), and leave the list.
    const QList<RunningExchange> running = m_exchanges;
    for (const auto &exchange : running) {
        if (exchange.stopToolRound)
            exchange.stopToolRound();
    }
    removeOrphanToolMessages();
    for (const auto &exchange : running)
        exchange.cancellation.cancel();
}
