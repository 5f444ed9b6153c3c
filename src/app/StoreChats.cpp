#include "app/StoreChats.h"

#include "core/chat/Chat.h"
#include "core/chat/ChatDocument.h"
#include "core/chat/ChatMessage.h"
#include "store/ChatStore.h"

#include <QCoroFuture>

namespace {

// Queues each change of one loaded chat, with the values copied at the moment of the change,
// on the store's single queue, so a chat's changes land in the order they were made.
class QueuedChatActor final : public PersistantChatActor {
public:
    explicit QueuedChatActor(ChatStore *store)
        : m_store(store) {}

    void loadChat(const PersistentIdentifier &identifier) override { m_chatId = identifier.rowID; }
    void syncMessages(const QList<PersistantChat::Message> &added,
                      const QStringList &removedIDs) override {
        if (ChatStore *store = bound())
            store->syncMessages(*m_chatId, added, removedIDs);
    }
    void syncDocuments(const QList<PersistantChat::Document> &added,
                       const QStringList &removedIDs) override {
        if (ChatStore *store = bound())
            store->syncDocuments(*m_chatId, added, removedIDs);
    }
    void updateMessage(const PersistantChat::Message &message) override {
        if (ChatStore *store = bound())
            store->updateMessage(*m_chatId, message);
    }
    void saveConfig(const ChatConfig &config) override {
        if (ChatStore *store = bound())
            store->saveConfig(*m_chatId, config.toJsonData());
    }
    void saveTitle(const std::optional<QString> &title) override {
        if (ChatStore *store = bound())
            store->saveTitle(*m_chatId, title);
    }
    void saveUserSystemMessage(const std::optional<QString> &text) override {
        if (ChatStore *store = bound())
            store->saveUserSystemMessage(*m_chatId, text);
    }
    void saveMemoryMessages(const QStringList &lines) override {
        if (ChatStore *store = bound())
            store->saveMemoryMessages(*m_chatId, lines);
    }
    void saveFavourite(bool isFavourite) override {
        if (ChatStore *store = bound())
            store->saveFavourite(*m_chatId, isFavourite);
    }

private:
    ChatStore *bound() const { return m_chatId ? m_store.data() : nullptr; }

    QPointer<ChatStore> m_store;
    std::optional<qint64> m_chatId;
};

class QueuedChatContainer final : public PersistantChatContainer {
public:
    explicit QueuedChatContainer(ChatStore *store)
        : m_store(store) {}
    std::shared_ptr<PersistantChatActor> makeChatActor() override {
        return std::make_shared<QueuedChatActor>(m_store);
    }

private:
    ChatStore *m_store;
};

} // namespace

StoreChats::StoreChats(ChatStore *store)
    : m_store(store) {}

// Awaited futures are held in named variables: g++ 12 can end an awaited temporary's life
// before the coroutine resumes. The coroutines use a copy of the store pointer only: the
// StoreChats object may be gone when they resume.
QCoro::Task<std::optional<PersistentIdentifier>> StoreChats::createChat() {
    const QPointer<ChatStore> store = m_store;
    if (!store)
        co_return std::nullopt;
    QFuture<qint64> creating = store->createChat();
    try {
        const qint64 chatId = co_await creating;
        co_return PersistentIdentifier{chatId};
    } catch (const StoreError &) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<PersistentIdentifier>> StoreChats::keep(const Chat &chat) {
    const QPointer<ChatStore> store = m_store;
    if (!store)
        co_return std::nullopt;
    // Copied before the first suspension: the live chat may change or go away meanwhile.
    PersistantChat values;
    values.configData = chat.config().toJsonData();
    values.userSystemMessage = chat.userSystemMessage();
    values.memoryMessages = chat.memoryMessages();
    values.title = chat.title();
    for (const auto &message : chat.messages())
        values.sortedMessages.append(message->stored());
    for (const auto &document : chat.documents())
        values.documents.append(document->stored());
    QFuture<qint64> keeping = store->keep(values);
    try {
        const qint64 chatId = co_await keeping;
        co_return PersistentIdentifier{chatId};
    } catch (const StoreError &) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::shared_ptr<Chat>> StoreChats::openChat(PersistentIdentifier identifier) {
    const QPointer<ChatStore> store = m_store;
    if (!store)
        co_return std::shared_ptr<Chat>();
    QFuture<std::optional<PersistantChat>> loading = store->loadChat(identifier.rowID);
    std::optional<PersistantChat> stored;
    try {
        stored = co_await loading;
    } catch (const StoreError &) {
        co_return std::shared_ptr<Chat>();
    }
    if (!stored || !store)
        co_return std::shared_ptr<Chat>();
    QueuedChatContainer container(store.data());
    co_return Chat::initFromPersistant(*stored, container);
}

QCoro::Task<std::optional<qint64>> StoreChats::messageCount(PersistentIdentifier identifier) {
    const QPointer<ChatStore> store = m_store;
    if (!store)
        co_return std::nullopt;
    QFuture<std::optional<PersistantChat>> loading = store->loadChat(identifier.rowID);
    try {
        const std::optional<PersistantChat> stored = co_await loading;
        if (!stored)
            co_return std::nullopt;
        co_return qint64(stored->sortedMessages.size());
    } catch (const StoreError &) {
        co_return std::nullopt;
    }
}

void StoreChats::deleteChat(PersistentIdentifier identifier) {
    if (m_store)
        m_store->deleteChat(identifier.rowID);
}
