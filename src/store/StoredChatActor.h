#pragma once

#include "core/chat/PersistantChatActor.h"

#include <QPointer>

class ChatStore;

// The store actor of one loaded chat: a light handle that queues each change, with the values
// the chat copied at the moment of the change, on the store thread. Every change of every
// chat goes through the one queue, so the changes land in the order they were made.
class StoredChatActor final : public PersistantChatActor {
public:
    explicit StoredChatActor(ChatStore *store);

    void loadChat(const PersistentIdentifier &identifier) override;
    void syncMessages(const QList<PersistantChat::Message> &added,
                      const QStringList &removedIDs) override;
    void syncDocuments(const QList<PersistantChat::Document> &added,
                       const QStringList &removedIDs) override;
    void updateMessage(const PersistantChat::Message &message) override;
    void saveConfig(const ChatConfig &config) override;
    void saveTitle(const std::optional<QString> &title) override;
    void saveUserSystemMessage(const std::optional<QString> &userSystemMessage) override;
    void saveMemoryMessages(const QStringList &memoryMessages) override;
    void saveFavourite(bool isFavourite) override;

private:
    // The store while the actor is bound to a chat; nothing before loadChat or after the
    // store closed, and a change made then is dropped.
    ChatStore *boundStore() const;

    QPointer<ChatStore> m_store;
    std::optional<qint64> m_chatId;
};
