#pragma once

#include "core/chat/PersistantChat.h"

#include <optional>

class QSqlQuery;
class StoreConnection;

// The writes of the store, each run inside the caller's transaction on the store thread.
// Message numbers are taken from the chat's counter here and nowhere else, so they never
// repeat. Records that a chat no longer reaches are deleted, never left behind.
class StoredChatWriter final {
public:
    explicit StoredChatWriter(StoreConnection &connection);

    // A new stored chat: a new upper-case UUID, the default internal prompt, counter 0, and the
    // given configuration.
    qint64 insertChat(const std::optional<QByteArray> &configData = std::nullopt);
    // Makes a temporary chat persistent: a new stored chat filled from the given values
    // (their numbers are ignored; messages are numbered 1, 2, … in list order).
    qint64 keep(const PersistantChat &values);
    bool deleteChat(qint64 chatId);

    void syncMessages(qint64 chatId, QList<PersistantChat::Message> added,
                      const QStringList &removedIds);
    void syncDocuments(qint64 chatId, const QList<PersistantChat::Document> &added,
                       const QStringList &removedIds);
    void updateMessage(qint64 chatId, const PersistantChat::Message &message);

    void saveConfig(qint64 chatId, const std::optional<QByteArray> &configData);
    void saveTitle(qint64 chatId, const std::optional<QString> &title);
    void saveUserSystemMessage(qint64 chatId, const std::optional<QString> &text);
    void saveMemoryMessages(qint64 chatId, const QStringList &lines);
    void saveFavourite(qint64 chatId, bool favourite);

    static QString defaultInternalSystemMessage();

private:
    bool chatExists(qint64 chatId);
    qint64 takeMessageNumbers(qint64 chatId, qint64 count);
    void insertMessage(qint64 chatId, const PersistantChat::Message &message, qint64 number);
    void insertToolCall(qint64 messageRow, qint64 position, const PersistantChat::ToolCall &call);
    void insertFragment(qint64 messageRow, const PersistantChat::Fragment &fragment);
    void insertAttachments(qint64 messageRow, const QList<PersistantChat::Attachment> &list);
    void insertDocument(qint64 chatId, const PersistantChat::Document &document);
    // Whether the call was new or differed from its stored copy.
    bool updateToolCall(qint64 messageRow, const PersistantChat::ToolCall &call);
    // Whether the stored message differs from `message` in anything but its token cost.
    bool messageEdited(qint64 row, const PersistantChat::Message &message);
    void refreshLastUserMessage(qint64 chatId);
    void touch(qint64 chatId);
    void updated(qint64 chatId);
    void updatedIfFound(qint64 chatId, const QSqlQuery &update);

    StoreConnection &m_connection;
};
