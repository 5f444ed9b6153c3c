#pragma once

#include "core/chat/PersistantChatActor.h"
#include "store/ChatStore.h"

#include <QPointer>

#include <atomic>
#include <memory>

// The store actor of one loaded chat: a light handle that queues each change, with the values
// the chat copied at the moment of the change, on the store thread. Every change of every
// chat goes through the one queue, so the changes land in the order they were made.
class StoredChatActor final : public PersistantChatActor {
public:
    // The stored chat's id as the store thread learns it: none (0) until the work that makes
    // the chat has run there.
    using PendingId = std::shared_ptr<const std::atomic<qint64>>;

    explicit StoredChatActor(ChatStore *store);
    // Bound at once to a chat the store is still making: each change is queued now and finds
    // the chat's id on the store thread, after the work that makes the chat, queued before it.
    StoredChatActor(ChatStore *store, PendingId pendingId);

    void loadChat(const PersistentIdentifier &identifier) override;
    void syncMessages(const QList<PersistantChat::Message> &added,
                      const QStringList &removedIDs) override;
    void syncDocuments(const QList<PersistantChat::Document> &added,
                       const QStringList &removedIDs) override;
    void updateMessage(const PersistantChat::Message &message) override;
    // Housekeeping: never waits for another program's lock, and is left undone when the file
    // does not take it at once.
    void storeTokenCost(const PersistantChat::Message &message) override;
    void saveConfig(const ChatConfig &config) override;
    void saveTitle(const std::optional<QString> &title) override;
    void saveUserSystemMessage(const std::optional<QString> &userSystemMessage) override;
    void saveMemoryMessages(const QStringList &memoryMessages) override;
    void saveFavourite(bool isFavourite) override;

private:
    // The store while the actor is bound to a chat (a pending one counts); nothing before
    // loadChat or after the store closed, and a change made then is dropped.
    ChatStore *boundStore() const;
    // Queues `write(writer, chatId)` on the store thread for the bound chat, as a change that
    // stays to be made while the file cannot take it; `record` and `of` as
    // ChatStore::enqueueChange has them.
    template<typename Write>
    void write(Write write, QString record = {},
               ChatStore::ChangeOf of = ChatStore::ChangeOf::user);

    QPointer<ChatStore> m_store;
    // Set by loadChat, or given at once for a chat still being made.
    PendingId m_chatId;
};
