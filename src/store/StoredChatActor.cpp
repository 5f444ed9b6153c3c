#include "store/StoredChatActor.h"

#include "core/util/FreeMemory.h"
#include "store/ChatStore.h"
#include "store/StoredChatWriter.h"

StoredChatActor::StoredChatActor(ChatStore *store)
    : m_store(store) {}

StoredChatActor::StoredChatActor(ChatStore *store, PendingId pendingId)
    : m_store(store)
    , m_chatId(std::move(pendingId)) {}

void StoredChatActor::loadChat(const PersistentIdentifier &identifier) {
    m_chatId = std::make_shared<const std::atomic<qint64>>(identifier.rowID);
}

template<typename Write>
void StoredChatActor::write(Write write, QString record, ChatStore::ChangeOf of) {
    if (ChatStore *store = boundStore())
        store->enqueueChange(
            m_chatId,
            [write](StoreConnection &connection, qint64 chatId) {
                StoredChatWriter writer(connection);
                write(writer, chatId);
            },
            std::move(record), of);
}

void StoredChatActor::syncMessages(const QList<PersistantChat::Message> &added,
                                   const QStringList &removedIDs) {
    write([added, removedIDs](StoredChatWriter &writer, qint64 chatId) {
        writer.syncMessages(chatId, added, removedIDs);
    });
}

namespace {

// The copies of the documents a change writes. Writing a large file's chunks takes the store
// seconds: a chat left meanwhile leaves these the last holders of its texts and vectors, which
// the heap keeps for later use unless they are given back once the change is done with them.
struct WrittenDocuments {
    QList<PersistantChat::Document> documents;

    ~WrittenDocuments() {
        qint64 bytes = 0;
        for (const PersistantChat::Document &document : std::as_const(documents)) {
            bytes += document.text.value_or(QString()).size() * qint64(sizeof(QChar));
            for (const PersistantChat::Embedding &chunk :
                 document.embeddings.value_or(QList<PersistantChat::Embedding>()))
                bytes += chunk.text.size() * qint64(sizeof(QChar)) +
                         chunk.vector.size() * qint64(sizeof(double));
        }
        documents.clear();
        if (bytes >= FreeMemory::largeBytes)
            FreeMemory::giveBackSoon();
    }
};

} // namespace

void StoredChatActor::syncDocuments(const QList<PersistantChat::Document> &added,
                                    const QStringList &removedIDs) {
    auto written = std::make_shared<WrittenDocuments>();
    written->documents = added;
    write([written, removedIDs](StoredChatWriter &writer, qint64 chatId) {
        writer.syncDocuments(chatId, written->documents, removedIDs);
    });
}

void StoredChatActor::updateMessage(const PersistantChat::Message &message) {
    // Each save is the message's whole copy: the last one waiting is all the file needs.
    write([message](StoredChatWriter &writer,
                    qint64 chatId) { writer.updateMessage(chatId, message); },
          QStringLiteral("message:") + message.id);
}

void StoredChatActor::storeTokenCost(const PersistantChat::Message &message) {
    // The same record as the message's copies: a copy the user's change made, still waiting,
    // takes it in, or is taken in by it, and the one left is the user's.
    write([message](StoredChatWriter &writer,
                    qint64 chatId) { writer.updateMessage(chatId, message); },
          QStringLiteral("message:") + message.id, ChatStore::ChangeOf::housekeeping);
}

void StoredChatActor::saveConfig(const ChatConfig &config) {
    write([configData = config.toJsonData()](
              StoredChatWriter &writer, qint64 chatId) { writer.saveConfig(chatId, configData); },
          QStringLiteral("config"));
}

void StoredChatActor::saveTitle(const std::optional<QString> &title) {
    write([title](StoredChatWriter &writer, qint64 chatId) { writer.saveTitle(chatId, title); },
          QStringLiteral("title"));
}

void StoredChatActor::saveUserSystemMessage(const std::optional<QString> &userSystemMessage) {
    write(
        [userSystemMessage](StoredChatWriter &writer, qint64 chatId) {
            writer.saveUserSystemMessage(chatId, userSystemMessage);
        },
        QStringLiteral("userSystemMessage"));
}

void StoredChatActor::saveMemoryMessages(const QStringList &memoryMessages) {
    write([memoryMessages](StoredChatWriter &writer,
                           qint64 chatId) { writer.saveMemoryMessages(chatId, memoryMessages); },
          QStringLiteral("memoryMessages"));
}

void StoredChatActor::saveFavourite(bool isFavourite) {
    write([isFavourite](StoredChatWriter &writer,
                        qint64 chatId) { writer.saveFavourite(chatId, isFavourite); },
          QStringLiteral("favourite"));
}

ChatStore *StoredChatActor::boundStore() const {
    return m_chatId ? m_store.data() : nullptr;
}
