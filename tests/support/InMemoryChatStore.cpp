/*
 * Stands in for the chat store in memory. insert gives each chat the next row id; makeChatActor
 * hands out actors that log each call as an Operation tagged with the chat they loaded last, then
 * apply it to that stored chat. Tests read the full log through operationNames, or only the
 * changes through writes. Actors keep a reference to the store, which must outlive them.
 */
#include "support/InMemoryChatStore.h"

class InMemoryChatStore::Actor final : public PersistantChatActor {
public:
    explicit Actor(InMemoryChatStore &store)
        : m_store(store) {}

    void loadChat(const PersistentIdentifier &identifier) override {
        // Later calls of this actor are tagged with this identifier until the next loadChat.
        m_chat = identifier;
        record({.name = QStringLiteral("loadChat")});
    }
    void syncMessages(const QList<PersistantChat::Message> &added,
                      const QStringList &removedIDs) override {
        Operation operation{.name = QStringLiteral("syncMessages"),
                            .removedIDs = removedIDs,
                            .addedMessages = added};
        // The ids are taken from the added messages, in their order.
        for (const PersistantChat::Message &message : added)
            operation.addedIDs.append(message.id);
        record(operation);
    }
    void syncDocuments(const QList<PersistantChat::Document> &added,
                       const QStringList &removedIDs) override {
        Operation operation{.name = QStringLiteral("syncDocuments"),
                            .removedIDs = removedIDs,
                            .addedDocuments = added};
        // A document without an id is logged with an empty id.
        for (const PersistantChat::Document &document : added)
            operation.addedIDs.append(document.id.value_or(QString()));
        record(operation);
    }
    void updateMessage(const PersistantChat::Message &message) override {
        record({.name = QStringLiteral("updateMessage"), .message = message});
    }
    void saveConfig(const ChatConfig &config) override {
        record({.name = QStringLiteral("saveConfig"), .config = config});
    }
    void saveTitle(const std::optional<QString> &title) override {
        record({.name = QStringLiteral("saveTitle"), .text = title});
    }
    void saveUserSystemMessage(const std::optional<QString> &userSystemMessage) override {
        record({.name = QStringLiteral("saveUserSystemMessage"), .text = userSystemMessage});
    }
    void saveMemoryMessages(const QStringList &memoryMessages) override {
        record({.name = QStringLiteral("saveMemoryMessages"), .lines = memoryMessages});
    }
    void saveFavourite(bool isFavourite) override {
        record({.name = QStringLiteral("saveFavourite"), .flag = isFavourite});
    }

private:
    // Logged even when apply finds no chat, so the log shows calls that changed nothing.
    void record(Operation operation) {
        operation.chat = m_chat;
        m_store.m_operations.append(operation);
        m_store.apply(operation);
    }

    InMemoryChatStore &m_store;
    PersistentIdentifier m_chat;
};

PersistantChat InMemoryChatStore::insert(PersistantChat chat) {
    // Any storeID the chat arrived with is replaced; ids count up from the store's counter, one
    // per insert.
    chat.storeID = m_nextRowID++;
    m_chats.insert(chat.storeID, chat);
    return chat;
}

std::optional<PersistantChat>
InMemoryChatStore::chat(const PersistentIdentifier &identifier) const {
    // Found by row id alone; other parts of the identifier are not compared.
    const auto it = m_chats.constFind(identifier.rowID);
    if (it == m_chats.cend())
        return std::nullopt;
    return *it;
}

QList<InMemoryChatStore::Operation> InMemoryChatStore::writes() const {
    QList<Operation> result;
    for (const Operation &operation : m_operations) {
        // Loading reads and changes nothing, so it is left out of the writes.
        if (operation.name != QLatin1String("loadChat"))
            result.append(operation);
    }
    return result;
}

QStringList InMemoryChatStore::operationNames() const {
    QStringList names;
    for (const Operation &operation : m_operations)
        names.append(operation.name);
    return names;
}

std::shared_ptr<PersistantChatActor> InMemoryChatStore::makeChatActor() {
    // Each actor keeps its own loaded chat while sharing this store.
    return std::make_shared<Actor>(*this);
}

void InMemoryChatStore::apply(const Operation &operation) {
    // Like the real store, an actor whose chat is not found changes nothing.
    const auto it = m_chats.find(operation.chat.rowID);
    if (it == m_chats.end())
        return;
    PersistantChat &chat = *it;
    const QString &name = operation.name;
    if (name == QLatin1String("syncMessages")) {
        QList<PersistantChat::Message> kept;
        for (const PersistantChat::Message &message : chat.sortedMessages) {
            if (!operation.removedIDs.contains(message.id))
                kept.append(message);
        }
        // Removals first, then the added messages at the end: [a, b, c] with b removed and d added
        // gives [a, c, d]. Added messages are not checked against kept ones.
        chat.sortedMessages = kept + operation.addedMessages;
    } else if (name == QLatin1String("syncDocuments")) {
        QList<PersistantChat::Document> kept;
        for (const PersistantChat::Document &document : chat.documents) {
            // A document without an id counts as the empty id, so removing "" drops every such
            // document.
            if (!operation.removedIDs.contains(document.id.value_or(QString())))
                kept.append(document);
        }
        chat.documents = kept + operation.addedDocuments;
    } else if (name == QLatin1String("updateMessage")) {
        for (PersistantChat::Message &message : chat.sortedMessages) {
            // Every message with the id is replaced; when none matches, nothing changes.
            if (message.id == operation.message->id)
                message = *operation.message;
        }
    } else if (name == QLatin1String("saveConfig")) {
        // The config is stored as its JSON data, as the chat record keeps it.
        chat.configData = operation.config->toJsonData();
    } else if (name == QLatin1String("saveTitle")) {
        chat.title = operation.text;
    } else if (name == QLatin1String("saveUserSystemMessage")) {
        chat.userSystemMessage = operation.text;
    } else if (name == QLatin1String("saveMemoryMessages")) {
        chat.memoryMessages = operation.lines;
    } else if (name == QLatin1String("saveFavourite")) {
        chat.isFavourite = operation.flag;
    }
}
