#pragma once

#include "core/chat/PersistantChat.h"

#include <optional>

class StoreConnection;

// One row of the chat list: what the list shows, without messages or large bytes.
struct ChatListEntry {
    qint64 storeID = 0;
    QString uid;
    std::optional<QString> title;
    std::optional<QString> lastUserMessage;
    QDateTime lastEdit; // invalid when the chat has none
    bool isFavourite = false;
};

// The reads of the store. They run on the store thread, so they see every write made before.
class StoredChatReader final {
public:
    enum class Filter { All, Favourites };

    explicit StoredChatReader(StoreConnection &connection);

    // The whole chat with its messages in number order; nothing when there is no such chat. Its
    // documents come with their vectors alone (PersistantChat::Document::storeRow).
    std::optional<PersistantChat> loadChat(qint64 chatId);
    // Newest change first.
    QList<ChatListEntry> chatList(Filter filter);
    // One chat's row of the list; nothing when there is no such chat.
    std::optional<ChatListEntry> chatListEntry(qint64 chatId);
    qint64 chatCount(Filter filter);
    // The number of stored messages of a chat; nothing when there is no such chat.
    std::optional<qint64> messageCount(qint64 chatId);
    // The text a stored document's chunks were cut from; none when it has none (kept before
    // texts were) or the document `documentId` is no longer at `documentRow`.
    std::optional<QString> documentText(qint64 documentRow, const QString &documentId);
    // The texts of the document's chunks at `positions`, in that order (an empty text where
    // there is no such chunk); empty when the document is no longer there.
    QStringList chunkTexts(qint64 documentRow, const QString &documentId,
                           const QList<qsizetype> &positions);

private:
    void loadToolCalls(qint64 chatId, QList<PersistantChat::Message> &messages,
                       const QHash<qint64, qsizetype> &byRow);
    void loadFragments(qint64 chatId, QList<PersistantChat::Message> &messages,
                       const QHash<qint64, qsizetype> &byRow);
    void loadAttachments(qint64 chatId, QList<PersistantChat::Message> &messages,
                         const QHash<qint64, qsizetype> &byRow);
    QList<PersistantChat::Document> loadDocuments(qint64 chatId);

    StoreConnection &m_connection;
};
