#include "store/StoredChatActor.h"

#include "store/ChatStore.h"

StoredChatActor::StoredChatActor(ChatStore *store)
    : m_store(store) {}

void StoredChatActor::loadChat(const PersistentIdentifier &identifier) {
    m_chatId = identifier.rowID;
}

void StoredChatActor::syncMessages(const QList<PersistantChat::Message> &added,
                                   const QStringList &removedIDs) {
    if (ChatStore *store = boundStore())
        store->syncMessages(*m_chatId, added, removedIDs);
}

void StoredChatActor::syncDocuments(const QList<PersistantChat::Document> &added,
                                    const QStringList &removedIDs) {
    if (ChatStore *store = boundStore())
        store->syncDocuments(*m_chatId, added, removedIDs);
}

void StoredChatActor::updateMessage(const PersistantChat::Message &message) {
    if (ChatStore *store = boundStore())
        store->updateMessage(*m_chatId, message);
}

void StoredChatActor::saveConfig(const ChatConfig &config) {
    if (ChatStore *store = boundStore())
        store->saveConfig(*m_chatId, config.toJsonData());
}

void StoredChatActor::saveTitle(const std::optional<QString> &title) {
    if (ChatStore *store = boundStore())
        store->saveTitle(*m_chatId, title);
}

void StoredChatActor::saveUserSystemMessage(const std::optional<QString> &userSystemMessage) {
    if (ChatStore *store = boundStore())
        store->saveUserSystemMessage(*m_chatId, userSystemMessage);
}

void StoredChatActor::saveMemoryMessages(const QStringList &memoryMessages) {
    if (ChatStore *store = boundStore())
        store->saveMemoryMessages(*m_chatId, memoryMessages);
}

void StoredChatActor::saveFavourite(bool isFavourite) {
    if (ChatStore *store = boundStore())
        store->saveFavourite(*m_chatId, isFavourite);
}

ChatStore *StoredChatActor::boundStore() const {
    return m_chatId ? m_store.data() : nullptr;
}
