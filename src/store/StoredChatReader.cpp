/*
 * Rebuilds stored chats, list rows and counts from the store's tables. loadChat reads the chat
 * row, then its messages in number order, noting each message's row id against its index in byRow.
 * It then reads the tool calls, fragments and attachments with one query each for the whole chat
 * and places each row on its message through that map. Documents come back with their chunk
 * vectors only; documentText and chunkTexts fetch the texts later by row and id. Each query is
 * finished once read, before the next runs.
 */
#include "store/StoredChatReader.h"

#include "store/StoreCoding.h"
#include "store/StoreConnection.h"

#include <QHash>

using namespace StoreCoding;

StoredChatReader::StoredChatReader(StoreConnection &connection)
    : m_connection(connection) {}

std::optional<PersistantChat> StoredChatReader::loadChat(qint64 chatId) {
    QSqlQuery &row = m_connection.run(
        "SELECT uid, config_data, internal_system_message, user_system_message, memory_messages, "
        "message_counter, last_edit, title, is_favourite, last_user_message FROM chats "
        "WHERE id = ?",
        {chatId});
    // No row means no chat with that id, and nothing more is read.
    if (!row.next())
        return std::nullopt;
    PersistantChat chat;
    chat.storeID = chatId;
    chat.uid = optionalText(row.value(0));
    chat.configData = optionalBytes(row.value(1));
    chat.internalSystemMessage = optionalText(row.value(2));
    chat.userSystemMessage = optionalText(row.value(3));
    chat.memoryMessages = stringList(row.value(4));
    chat.messageCounter = optionalInteger(row.value(5));
    chat.lastEdit = optionalDate(row.value(6));
    chat.title = optionalText(row.value(7));
    // A null column leaves isFavourite as a default PersistantChat has it, rather than setting
    // false.
    if (!row.value(8).isNull())
        chat.isFavourite = row.value(8).toBool();
    chat.lastUserMessage = optionalText(row.value(9));
    row.finish();

    QSqlQuery &messages = m_connection.run(
        "SELECT row_id, id, role, content, timestamp, number_in_chat, hidden, token_cost, usage, "
        "generated_by_model, related_message_ids, has_attachments FROM messages "
        "WHERE chat_id = ? ORDER BY number_in_chat",
        {chatId});
    QHash<qint64, qsizetype> byRow;
    // messageCounter is only a size hint: a chat without one reserves nothing, and the loop takes
    // every row found whatever the count says.
    byRow.reserve(chat.messageCounter.value_or(0));
    chat.sortedMessages.reserve(chat.messageCounter.value_or(0));
    while (messages.next()) {
        PersistantChat::Message message;
        message.id = messages.value(1).toString();
        message.role = optionalText(messages.value(2));
        message.content = optionalText(messages.value(3));
        message.timestamp = dateValue(messages.value(4));
        message.numberInChat = messages.value(5).toLongLong();
        message.hidden = messages.value(6).toBool();
        message.tokenCost = optionalInteger(messages.value(7));
        message.usage = optionalUsage(messages.value(8));
        message.generatedByModel = optionalText(messages.value(9));
        message.relatedMessageID = stringList(messages.value(10));
        // An empty list marks a message flagged as having attachments, even if none are found
        // below; loadAttachments also makes the list for an unflagged message that has rows.
        if (messages.value(11).toBool())
            message.attachments.emplace();
        // Maps the message's row id to its index, e.g. rows 41, 45 and 47 map to 0, 1 and 2; the
        // child loaders find their message through it.
        byRow.insert(messages.value(0).toLongLong(), chat.sortedMessages.size());
        chat.sortedMessages.append(std::move(message));
    }
    messages.finish();

    loadToolCalls(chatId, chat.sortedMessages, byRow);
    loadFragments(chatId, chat.sortedMessages, byRow);
    loadAttachments(chatId, chat.sortedMessages, byRow);
    chat.documents = loadDocuments(chatId);
    return chat;
}

void StoredChatReader::loadToolCalls(qint64 chatId, QList<PersistantChat::Message> &messages,
                                     const QHash<qint64, qsizetype> &byRow) {
    // The join keeps only calls on this chat's messages, all of whose rows are in byRow; ordering
    // by position keeps each message's calls in stored order.
    QSqlQuery &calls = m_connection.run(
        "SELECT t.message_row, t.id, t.function_name, t.function_arguments, t.result, t.usage, "
        "t.verbose_output FROM tool_calls t JOIN messages m ON m.row_id = t.message_row "
        "WHERE m.chat_id = ? ORDER BY t.message_row, t.position",
        {chatId});
    while (calls.next()) {
        PersistantChat::ToolCall call;
        call.id = calls.value(1).toString();
        call.functionName = optionalText(calls.value(2));
        call.functionArguments = optionalText(calls.value(3));
        call.result = optionalText(calls.value(4));
        call.usage = optionalUsage(calls.value(5));
        call.verboseOutput = calls.value(6).toString();
        messages[byRow.value(calls.value(0).toLongLong())].toolCalls.append(std::move(call));
    }
    calls.finish();
}

void StoredChatReader::loadFragments(qint64 chatId, QList<PersistantChat::Message> &messages,
                                     const QHash<qint64, qsizetype> &byRow) {
    // The IS NOT NULL columns tell whether an image or embeddings row exists at all, apart from
    // whether its data is null.
    QSqlQuery &fragments = m_connection.run(
        "SELECT f.message_row, f.uid, f.last_date, f.fragment_type, f.name, f.content, "
        "i.fragment_row IS NOT NULL, i.data, e.fragment_row IS NOT NULL, e.vector "
        "FROM fragments f JOIN messages m ON m.row_id = f.message_row "
        "LEFT JOIN fragment_images i ON i.fragment_row = f.row_id "
        "LEFT JOIN fragment_embeddings e ON e.fragment_row = f.row_id WHERE m.chat_id = ?",
        {chatId});
    while (fragments.next()) {
        PersistantChat::Fragment fragment;
        fragment.uid = optionalText(fragments.value(1));
        fragment.lastDate = optionalDate(fragments.value(2));
        fragment.fragmentType = optionalText(fragments.value(3));
        fragment.name = optionalText(fragments.value(4));
        fragment.content = optionalText(fragments.value(5));
        // An image row with null data gives an empty byte array; no image row leaves imageData
        // unset.
        if (fragments.value(6).toBool())
            fragment.imageData = optionalBytes(fragments.value(7)).value_or(QByteArray(""));
        if (fragments.value(8).toBool())
            fragment.embeddings = doubles(fragments.value(9));
        // A message holds a single fragment: the row found is assigned to it.
        messages[byRow.value(fragments.value(0).toLongLong())].fragment = std::move(fragment);
    }
    fragments.finish();
}

void StoredChatReader::loadAttachments(qint64 chatId, QList<PersistantChat::Message> &messages,
                                       const QHash<qint64, qsizetype> &byRow) {
    QSqlQuery &attachments = m_connection.run(
        "SELECT a.message_row, a.uid, a.type, a.filename, d.attachment_row IS NOT NULL, d.data "
        "FROM attachments a JOIN messages m ON m.row_id = a.message_row "
        "LEFT JOIN attachment_data d ON d.attachment_row = a.row_id "
        "WHERE m.chat_id = ? ORDER BY a.message_row, a.position",
        {chatId});
    while (attachments.next()) {
        PersistantChat::Attachment attachment;
        attachment.uid = optionalText(attachments.value(1));
        attachment.type = optionalText(attachments.value(2));
        attachment.filename = optionalText(attachments.value(3));
        if (attachments.value(4).toBool())
            attachment.data = optionalBytes(attachments.value(5)).value_or(QByteArray(""));
        // The list is made at the first attachment found, or kept where loadChat already made it
        // for the flag.
        auto &list = messages[byRow.value(attachments.value(0).toLongLong())].attachments;
        if (!list)
            list.emplace();
        list->append(std::move(attachment));
    }
    attachments.finish();
}

QList<PersistantChat::Document> StoredChatReader::loadDocuments(qint64 chatId) {
    QList<PersistantChat::Document> documents;
    QHash<qint64, qsizetype> byRow;
    QSqlQuery &rows = m_connection.run(
        "SELECT row_id, id, path FROM documents WHERE chat_id = ? ORDER BY row_id", {chatId});
    while (rows.next()) {
        PersistantChat::Document document;
        document.id = optionalText(rows.value(1));
        document.path = optionalText(rows.value(2));
        // Every document starts with an empty embeddings list, so one without chunks still has a
        // list, and the chunk loop below can append to it directly.
        document.embeddings.emplace();
        document.storeRow = rows.value(0).toLongLong();
        byRow.insert(*document.storeRow, documents.size());
        documents.append(std::move(document));
    }
    rows.finish();
    // The vectors alone: the texts stay here until something asks for them.
    QSqlQuery &chunks =
        m_connection.run("SELECT c.document_row, c.vector FROM document_chunks c "
                         "JOIN documents d ON d.row_id = c.document_row WHERE d.chat_id = ? "
                         "ORDER BY c.document_row, c.position",
                         {chatId});
    // Chunks arrive grouped by document and in position order; their texts go in empty, for
    // chunkTexts to fetch on demand.
    while (chunks.next())
        documents[byRow.value(chunks.value(0).toLongLong())].embeddings->append(
            {QString(), doubles(chunks.value(1))});
    chunks.finish();
    return documents;
}

std::optional<QString> StoredChatReader::documentText(qint64 documentRow,
                                                      const QString &documentId) {
    // Matching both row and id gives nothing once the row number belongs to another document.
    QSqlQuery text = m_connection.runOnce(
        "SELECT t.text FROM document_texts t JOIN documents d ON d.row_id = t.document_row "
        "WHERE d.row_id = ? AND d.id = ?",
        {documentRow, documentId});
    return text.next() ? std::optional<QString>(text.value(0).toString()) : std::nullopt;
}

QStringList StoredChatReader::chunkTexts(qint64 documentRow, const QString &documentId,
                                         const QList<qsizetype> &positions) {
    // The row number alone could be another document's by now: a deleted document's number is
    // given to the next one.
    QSqlQuery &document = m_connection.run("SELECT 1 FROM documents WHERE row_id = ? AND id = ?",
                                           {documentRow, documentId});
    const bool found = document.next();
    document.finish();
    QStringList texts;
    if (!found)
        return texts;
    texts.reserve(positions.size());
    // One query per position keeps the caller's order; e.g. positions {2, 9} on a document of five
    // chunks give chunk 2's text and then an empty text.
    for (const qsizetype position : positions) {
        QSqlQuery &chunk = m_connection.run(
            "SELECT text FROM document_chunks WHERE document_row = ? AND position = ?",
            {documentRow, qint64(position)});
        texts.append(chunk.next() ? chunk.value(0).toString() : QString());
        chunk.finish();
    }
    return texts;
}

namespace {

ChatListEntry listEntry(const QSqlQuery &rows) {
    ChatListEntry entry;
    entry.storeID = rows.value(0).toLongLong();
    entry.uid = rows.value(1).toString();
    entry.title = optionalText(rows.value(2));
    entry.lastUserMessage = optionalText(rows.value(3));
    // A chat without last_edit gets an invalid QDateTime, as ChatListEntry documents.
    entry.lastEdit = optionalDate(rows.value(4)).value_or(QDateTime());
    entry.isFavourite = rows.value(5).toBool();
    return entry;
}

} // namespace

QList<ChatListEntry> StoredChatReader::chatList(Filter filter) {
    // The bound value is 1 for Favourites: 0 = 0 passes every row, while 1 = 0 fails and leaves
    // only favourites. Chats with the same last_edit come newest id first.
    QSqlQuery &rows = m_connection.run(
        "SELECT id, uid, title, last_user_message, last_edit, is_favourite FROM chats "
        "WHERE ? = 0 OR is_favourite = 1 ORDER BY last_edit DESC, id DESC",
        {filter == Filter::Favourites});
    QList<ChatListEntry> entries;
    while (rows.next())
        entries.append(listEntry(rows));
    rows.finish();
    return entries;
}

std::optional<ChatListEntry> StoredChatReader::chatListEntry(qint64 chatId) {
    QSqlQuery &rows = m_connection.run(
        "SELECT id, uid, title, last_user_message, last_edit, is_favourite FROM chats "
        "WHERE id = ?",
        {chatId});
    std::optional<ChatListEntry> entry;
    if (rows.next())
        entry = listEntry(rows);
    rows.finish();
    return entry;
}

std::optional<qint64> StoredChatReader::messageCount(qint64 chatId) {
    // The outer select yields a row only when the chat exists, so an absent chat gives nothing
    // while a chat without messages gives 0.
    QSqlQuery &count = m_connection.run(
        "SELECT (SELECT count(*) FROM messages WHERE chat_id = chats.id) FROM chats WHERE id = ?",
        {chatId});
    std::optional<qint64> result;
    if (count.next())
        result = count.value(0).toLongLong();
    count.finish();
    return result;
}

qint64 StoredChatReader::chatCount(Filter filter) {
    // Same filter as chatList: the bound 0 counts every chat, 1 only favourites.
    QSqlQuery &count =
        m_connection.run("SELECT count(*) FROM chats WHERE ? = 0 OR is_favourite = 1",
                         {filter == Filter::Favourites});
    // count(*) returns a row even when nothing matches; the 0 only covers a query that yields
    // none.
    const qint64 result = count.next() ? count.value(0).toLongLong() : 0;
    count.finish();
    return result;
}
