/*
 * Writes chats and everything under them into the SQLite store through StoreConnection, and tells
 * the connection which chat each write inserted, deleted or updated through noteChange. The public
 * methods create, fill, sync, update or set one chat. The private helpers each insert one family
 * of rows and use lastInsertId to link child rows to their parent: a message row to its tool
 * calls, fragment and attachments, a fragment row to its image and embedding, and a document row
 * to its chunks and text. Message numbers come only from takeMessageNumbers, which reads the
 * chat's counter and advances it. Every SELECT is finished as soon as its values have been read.
 */
#include "store/StoredChatWriter.h"

#include "store/StoreCoding.h"
#include "store/StoreConnection.h"

#include "core/util/Uuid.h"

#include <algorithm>
#include <cstdio>

using namespace StoreCoding;

namespace {

// Writes the text as UTF-8 with a newline and flushes, so the line appears at once even when
// standard output is a pipe.
void printLine(const QString &text) {
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// Milliseconds since the epoch; insertChat and touch store it as last_edit.
qint64 now() {
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

StoredChatWriter::StoredChatWriter(StoreConnection &connection)
    : m_connection(connection) {}

// Stored as the internal system message of every chat that insertChat creates.
QString StoredChatWriter::defaultInternalSystemMessage() {
    return QStringLiteral(
        "You have access to different tools to extend your capabilities beyond just chat. Your "
        "response is markdown formatted. Ask for clarification if a user request is ambiguous. "
        "Don't always try to use functions if you can answer the conversation. When showing "
        "contents of csv or other tables data use table formatting. When the user asks you to do "
        "something and it involved multiple steps execute all the needed steps to get the job "
        "done.");
}

// The new row starts with an empty JSON list of memory messages, a message counter of 0, a last
// edit of now and is not a favourite. It is reported as Inserted.
qint64 StoredChatWriter::insertChat(const std::optional<QByteArray> &configData) {
    QSqlQuery &insert = m_connection.run(
        "INSERT INTO chats (uid, config_data, internal_system_message, memory_messages, "
        "message_counter, last_edit, is_favourite) VALUES (?, ?, ?, '[]', 0, ?, 0)",
        {Uuid::newText(), bytes(configData), defaultInternalSystemMessage(), now()});
    const qint64 chatId = m_connection.lastInsertId(insert);
    m_connection.noteChange(chatId, StoreChange::Kind::Inserted);
    return chatId;
}

qint64 StoredChatWriter::keep(const PersistantChat &values) {
    // Made without a configuration, then filled by the UPDATE below, so the chat's only notices
    // are Inserted and, from touch, Updated.
    const qint64 chatId = insertChat();
    printLine(QStringLiteral("Create persistent chat!"));
    m_connection.run("UPDATE chats SET config_data = ?, user_system_message = ?, "
                     "memory_messages = ?, title = ? WHERE id = ?",
                     {bytes(values.configData), text(values.userSystemMessage),
                      list(values.memoryMessages), text(values.title), chatId});
    // In a fresh chat the counter is 0, so three messages receive 1, 2 and 3 in list order and the
    // counter ends at 3.
    qint64 number = takeMessageNumbers(chatId, values.sortedMessages.size());
    for (const PersistantChat::Message &message : values.sortedMessages)
        insertMessage(chatId, message, number++);
    for (const PersistantChat::Document &document : values.documents)
        insertDocument(chatId, document);
    touch(chatId);
    return chatId;
}

// A Deleted notice is sent only when a row actually went, so an unknown id returns false and
// nothing is reported.
bool StoredChatWriter::deleteChat(qint64 chatId) {
    const bool deleted =
        m_connection.run("DELETE FROM chats WHERE id = ?", {chatId}).numRowsAffected() > 0;
    if (deleted)
        m_connection.noteChange(chatId, StoreChange::Kind::Deleted);
    return deleted;
}

// `added` is taken by value so that it can be sorted in place.
void StoredChatWriter::syncMessages(qint64 chatId, QList<PersistantChat::Message> added,
                                    const QStringList &removedIds) {
    // For an unknown chat, nothing is written and nothing is reported.
    if (!chatExists(chatId))
        return;
    // Stable, so messages with equal timestamps keep their given order. For example, A(10), B(5),
    // C(5) become B, C, A and are numbered n, n+1, n+2.
    std::stable_sort(added.begin(), added.end(),
                     [](const auto &a, const auto &b) { return a.timestamp < b.timestamp; });
    qint64 number = takeMessageNumbers(chatId, added.size());
    QStringList ids;
    for (const PersistantChat::Message &message : added) {
        insertMessage(chatId, message, number++);
        ids.append(message.id);
    }
    // With nothing added, only the label is printed.
    printLine(QStringLiteral("new messages: ") + ids.join(QLatin1Char('\n')));

    // Counts the rows that were actually deleted; an id that is not stored adds 0.
    int removed = 0;
    for (const QString &id : removedIds)
        removed += m_connection
                       .run("DELETE FROM messages WHERE chat_id = ? AND id = ?", {chatId, text(id)})
                       .numRowsAffected();
    // Runs even when nothing was added or removed, so every sync moves last_edit.
    touch(chatId);

    if (removed > 0) {
        // The newest user message may be gone; the list must not show text that no longer exists.
        refreshLastUserMessage(chatId);
        return;
    }
    // Only the added messages are looked at here. Because of `>=`, the later of two user messages
    // with equal timestamps in sorted order wins.
    const PersistantChat::Message *newestUser = nullptr;
    for (const PersistantChat::Message &message : added)
        if (message.role == QStringLiteral("user") &&
            (!newestUser || message.timestamp >= newestUser->timestamp))
            newestUser = &message;
    // If no user message was added, or the newest one has no content, last_user_message keeps its
    // stored value.
    if (newestUser && newestUser->content)
        m_connection.run("UPDATE chats SET last_user_message = ? WHERE id = ?",
                         {text(newestUser->content), chatId});
}

void StoredChatWriter::syncDocuments(qint64 chatId, const QList<PersistantChat::Document> &added,
                                     const QStringList &removedIds) {
    // For an unknown chat, nothing is written and nothing is reported.
    if (!chatExists(chatId))
        return;
    for (const PersistantChat::Document &document : added)
        insertDocument(chatId, document);
    // A document stored with a null id is matched as 'unknown id', so passing that text removes
    // such documents.
    for (const QString &id : removedIds)
        m_connection.run(
            "DELETE FROM documents WHERE chat_id = ? AND coalesce(id, 'unknown id') = ?",
            {chatId, text(id)});
    // Runs even when the lists are empty, so last_edit always moves.
    touch(chatId);
}

void StoredChatWriter::updateMessage(qint64 chatId, const PersistantChat::Message &message) {
    QSqlQuery &find = m_connection.run(
        // The first row of that id by number, found through the id index: with an ORDER BY (or a
        // min() of the bare column) SQLite walks the chat's number index instead, which costs
        // milliseconds in a long chat. With one min(), the other columns come from its row.
        "SELECT row_id, has_attachments, min(+number_in_chat) FROM messages "
        "WHERE chat_id = ? AND id = ?",
        {chatId, text(message.id)});
    // Let go before anything returns: a statement left open holds a read of the file, and the
    // connection's next write would then be refused at once under another program's lock
    // instead of waiting for it.
    const bool found = find.next() && !find.value(0).isNull();
    // The 0 is never used, because a missing row returns before `row` is read.
    const qint64 row = found ? find.value(0).toLongLong() : 0;
    const bool hasAttachments = found && find.value(1).toBool();
    find.finish();
    // If the message is not stored, nothing is written and nothing is reported.
    if (!found)
        return;

    // A token cost worked out while a chat is read is no edit: only a change the user could see
    // moves the chat's last-edit date (and its place in the list).
    bool edited = messageEdited(row, message);
    // messageEdited had to run before this UPDATE; afterwards the row would equal `message` and no
    // edit could be found. The token cost is written here even when nothing else changed.
    m_connection.run("UPDATE messages SET content = ?, role = ?, token_cost = ?, hidden = ?, "
                     "usage = ?, generated_by_model = ?, related_message_ids = ? WHERE row_id = ?",
                     {text(message.content), text(message.role), integer(message.tokenCost),
                      message.hidden, usage(message.usage), text(message.generatedByModel),
                      list(message.relatedMessageID), row});
    // The fragment is always replaced: it is deleted, then written again if the message has one.
    m_connection.run("DELETE FROM fragments WHERE message_row = ?", {row});
    if (message.fragment)
        insertFragment(row, *message.fragment);
    // updateToolCall comes first in the `||` so that it runs for every call even once `edited` is
    // true. Stored calls that the message no longer lists are left in place.
    for (const PersistantChat::ToolCall &call : message.toolCalls)
        edited = updateToolCall(row, call) || edited;

    const qsizetype liveCount = message.attachments ? message.attachments->size() : 0;
    qsizetype storedCount = 0;
    // The count is queried only when the row says it has attachments; otherwise the stored count
    // is 0.
    if (hasAttachments) {
        QSqlQuery &count =
            m_connection.run("SELECT count(*) FROM attachments WHERE message_row = ?", {row});
        storedCount = count.next() ? count.value(0).toLongLong() : 0;
        count.finish();
    }
    // Attachments are rewritten only when the message now has more than are stored. For example, 2
    // stored and 3 live gives a delete and then positions 0 to 2. Having 2 or fewer live leaves
    // the stored ones untouched.
    if (liveCount > storedCount) {
        m_connection.run("DELETE FROM attachments WHERE message_row = ?", {row});
        // Set so that the next update counts the stored attachments instead of assuming none.
        m_connection.run("UPDATE messages SET has_attachments = 1 WHERE row_id = ?", {row});
        insertAttachments(row, *message.attachments);
        edited = true;
    }
    // Only a visible change moves last_edit; a bare token cost update sends no notice.
    if (edited)
        touch(chatId);
}

bool StoredChatWriter::messageEdited(qint64 row, const PersistantChat::Message &message) {
    // Compared by SQLite with the values bound as the update binds them, so an unchanged field
    // compares equal whatever its type.
    QSqlQuery &differs = m_connection.run(
        "SELECT 1 FROM messages WHERE row_id = ? AND (content IS NOT ? OR role IS NOT ? OR "
        "hidden IS NOT ? OR usage IS NOT ? OR generated_by_model IS NOT ? OR "
        "related_message_ids IS NOT ?)",
        {row, text(message.content), text(message.role), message.hidden, usage(message.usage),
         text(message.generatedByModel), list(message.relatedMessageID)});
    // A returned row means at least one compared field differs. Token cost is not compared.
    bool edited = differs.next();
    differs.finish();
    if (edited)
        return true;
    // The fragment's own fields against the stored row (none given: any stored row differs).
    const std::optional<PersistantChat::Fragment> &given = message.fragment;
    // Yields one row per stored fragment of the message, holding 1 only when all five fields match
    // the given ones.
    QSqlQuery &fragment = m_connection.run(
        "SELECT uid IS ? AND last_date IS ? AND fragment_type IS ? AND name IS ? AND content IS ? "
        "FROM fragments WHERE message_row = ?",
        {given ? text(given->uid) : QVariant(), given ? date(given->lastDate) : QVariant(),
         given ? text(given->fragmentType) : QVariant(), given ? text(given->name) : QVariant(),
         given ? text(given->content) : QVariant(), row});
    const bool storedFragment = fragment.next();
    // Neither stored nor given counts as unchanged, and exactly one of them counts as edited. When
    // both exist, any mismatched field counts as edited. Image data and embeddings are not
    // compared.
    edited = storedFragment != message.fragment.has_value() ||
             (storedFragment && !fragment.value(0).toBool());
    fragment.finish();
    return edited;
}

// These setters report Updated only if the UPDATE changed a row, and they leave last_edit as it
// is, unlike touch.
void StoredChatWriter::saveConfig(qint64 chatId, const std::optional<QByteArray> &configData) {
    updatedIfFound(chatId, m_connection.run("UPDATE chats SET config_data = ? WHERE id = ?",
                                            {bytes(configData), chatId}));
}

void StoredChatWriter::saveTitle(qint64 chatId, const std::optional<QString> &title) {
    updatedIfFound(
        chatId, m_connection.run("UPDATE chats SET title = ? WHERE id = ?", {text(title), chatId}));
}

void StoredChatWriter::saveUserSystemMessage(qint64 chatId, const std::optional<QString> &value) {
    updatedIfFound(chatId, m_connection.run("UPDATE chats SET user_system_message = ? WHERE id = ?",
                                            {text(value), chatId}));
}

void StoredChatWriter::saveMemoryMessages(qint64 chatId, const QStringList &lines) {
    updatedIfFound(chatId, m_connection.run("UPDATE chats SET memory_messages = ? WHERE id = ?",
                                            {list(lines), chatId}));
}

// `favourite` is bound as a bool into is_favourite, which insertChat starts at 0.
void StoredChatWriter::saveFavourite(qint64 chatId, bool favourite) {
    updatedIfFound(chatId, m_connection.run("UPDATE chats SET is_favourite = ? WHERE id = ?",
                                            {favourite, chatId}));
}

bool StoredChatWriter::chatExists(qint64 chatId) {
    // Used by the sync methods so that an unknown chat gets no rows and no notice.
    QSqlQuery &query = m_connection.run("SELECT 1 FROM chats WHERE id = ?", {chatId});
    const bool exists = query.next();
    query.finish();
    return exists;
}

// Returns the first of `count` consecutive numbers and moves the counter past them.
qint64 StoredChatWriter::takeMessageNumbers(qint64 chatId, qint64 count) {
    // A null counter reads as 0, and so does a chat that is not found.
    QSqlQuery &read =
        m_connection.run("SELECT coalesce(message_counter, 0) FROM chats WHERE id = ?", {chatId});
    const qint64 last = read.next() ? read.value(0).toLongLong() : 0;
    read.finish();
    // With a count of 0, the counter stays as it is, though last + 1 is still returned. For
    // example, a counter of 7 and a count of 3 sets the counter to 10 and returns 8, which gives
    // numbers 8, 9 and 10.
    if (count > 0)
        m_connection.run("UPDATE chats SET message_counter = ? WHERE id = ?",
                         {last + count, chatId});
    return last + 1;
}

void StoredChatWriter::insertMessage(qint64 chatId, const PersistantChat::Message &message,
                                     qint64 number) {
    // An invalid timestamp is stored as the current time. has_attachments is true whenever an
    // attachment list is present, even an empty one.
    QSqlQuery &insert = m_connection.run(
        "INSERT INTO messages (chat_id, id, role, content, timestamp, number_in_chat, hidden, "
        "token_cost, usage, generated_by_model, related_message_ids, has_attachments) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {chatId, text(message.id), text(message.role), text(message.content),
         date(message.timestamp.isValid() ? message.timestamp : QDateTime::currentDateTime()),
         number, message.hidden, integer(message.tokenCost), usage(message.usage),
         text(message.generatedByModel), list(message.relatedMessageID),
         message.attachments.has_value()});
    // The new message row is the parent key for the tool calls, fragment and attachments written
    // below.
    const qint64 row = m_connection.lastInsertId(insert);
    qint64 position = 0;
    // Tool call positions run from 0 in list order.
    for (const PersistantChat::ToolCall &call : message.toolCalls)
        insertToolCall(row, position++, call);
    if (message.fragment)
        insertFragment(row, *message.fragment);
    if (message.attachments)
        insertAttachments(row, *message.attachments);
}

void StoredChatWriter::insertToolCall(qint64 messageRow, qint64 position,
                                      const PersistantChat::ToolCall &call) {
    m_connection.run("INSERT INTO tool_calls (message_row, position, id, function_name, "
                     "function_arguments, result, usage, verbose_output) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                     {messageRow, position, text(call.id), text(call.functionName),
                      text(call.functionArguments), text(call.result), usage(call.usage),
                      text(call.verboseOutput)});
}

void StoredChatWriter::insertFragment(qint64 messageRow, const PersistantChat::Fragment &fragment) {
    QSqlQuery &insert = m_connection.run(
        "INSERT INTO fragments (message_row, uid, last_date, fragment_type, name, content) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {messageRow, text(fragment.uid), date(fragment.lastDate), text(fragment.fragmentType),
         text(fragment.name), text(fragment.content)});
    const qint64 row = m_connection.lastInsertId(insert);
    // The image and the embedding each go into their own table, keyed by the new fragment row.
    if (fragment.imageData)
        m_connection.run("INSERT INTO fragment_images (fragment_row, data) VALUES (?, ?)",
                         {row, bytes(fragment.imageData)});
    if (fragment.embeddings)
        m_connection.run("INSERT INTO fragment_embeddings (fragment_row, vector) VALUES (?, ?)",
                         {row, vector(*fragment.embeddings)});
}

void StoredChatWriter::insertAttachments(qint64 messageRow,
                                         const QList<PersistantChat::Attachment> &list) {
    // Positions run from 0 in list order; an attachment_data row is written only when the
    // attachment has data.
    qint64 position = 0;
    for (const PersistantChat::Attachment &attachment : list) {
        QSqlQuery &insert =
            m_connection.run("INSERT INTO attachments (message_row, position, uid, type, filename) "
                             "VALUES (?, ?, ?, ?, ?)",
                             {messageRow, position++, text(attachment.uid), text(attachment.type),
                              text(attachment.filename)});
        const qint64 row = m_connection.lastInsertId(insert);
        if (attachment.data)
            m_connection.run("INSERT INTO attachment_data (attachment_row, data) VALUES (?, ?)",
                             {row, bytes(attachment.data)});
    }
}

void StoredChatWriter::insertDocument(qint64 chatId, const PersistantChat::Document &document) {
    QSqlQuery &insert =
        m_connection.run("INSERT INTO documents (chat_id, id, path) VALUES (?, ?, ?)",
                         {chatId, text(document.id), text(document.path)});
    const qint64 row = m_connection.lastInsertId(insert);
    // Chunk positions run from 0. A document without embeddings gets no chunk rows.
    qint64 position = 0;
    for (const PersistantChat::Embedding &chunk :
         document.embeddings.value_or(QList<PersistantChat::Embedding>{}))
        m_connection.run("INSERT INTO document_chunks (document_row, position, text, vector) "
                         "VALUES (?, ?, ?, ?)",
                         {row, position++, text(chunk.text), vector(chunk.vector)});
    if (document.text)
        m_connection.runOnce("INSERT INTO document_texts (document_row, text) VALUES (?, ?)",
                             {row, text(document.text)});
}

// Updates the first stored call with the live call's id, or appends the call at the end.
bool StoredChatWriter::updateToolCall(qint64 messageRow, const PersistantChat::ToolCall &call) {
    // If the id occurs more than once, the call with the lowest position is the one updated.
    QSqlQuery &find = m_connection.run("SELECT row_id FROM tool_calls WHERE message_row = ? AND "
                                       "id = ? ORDER BY position LIMIT 1",
                                       {messageRow, text(call.id)});
    const std::optional<qint64> row =
        find.next() ? std::optional<qint64>(find.value(0).toLongLong()) : std::nullopt;
    find.finish();
    if (row) {
        // The WHERE clause skips an identical call, so a nonzero row count is exactly "this call
        // changed".
        QSqlQuery &update = m_connection.run(
            "UPDATE tool_calls SET function_name = ?, function_arguments = ?, result = ?, "
            "usage = ?, verbose_output = ? WHERE row_id = ? AND (function_name IS NOT ? OR "
            "function_arguments IS NOT ? OR result IS NOT ? OR usage IS NOT ? OR "
            "verbose_output IS NOT ?)",
            {text(call.functionName), text(call.functionArguments), text(call.result),
             usage(call.usage), text(call.verboseOutput), *row, text(call.functionName),
             text(call.functionArguments), text(call.result), usage(call.usage),
             text(call.verboseOutput)});
        return update.numRowsAffected() > 0;
    }
    // The call is appended after the highest stored position. With no stored calls, -1 + 1 gives
    // 0; with a maximum of 2 it goes at 3.
    QSqlQuery &last = m_connection.run(
        "SELECT coalesce(max(position), -1) FROM tool_calls WHERE message_row = ?", {messageRow});
    const qint64 position = last.next() ? last.value(0).toLongLong() + 1 : 0;
    last.finish();
    insertToolCall(messageRow, position, call);
    return true;
}

void StoredChatWriter::refreshLastUserMessage(qint64 chatId) {
    // Takes the user message with the highest number_in_chat. With no user messages left, the
    // subquery yields NULL and that is stored.
    m_connection.run("UPDATE chats SET last_user_message = (SELECT content FROM messages "
                     "WHERE chat_id = ? AND role = 'user' ORDER BY number_in_chat DESC LIMIT 1) "
                     "WHERE id = ?",
                     {chatId, chatId});
}

// Stamps last_edit with now and reports the chat as Updated.
void StoredChatWriter::touch(qint64 chatId) {
    m_connection.run("UPDATE chats SET last_edit = ? WHERE id = ?", {now(), chatId});
    updated(chatId);
}

void StoredChatWriter::updated(qint64 chatId) {
    m_connection.noteChange(chatId, StoreChange::Kind::Updated);
}

// A zero row count, from an unknown chat id, sends no notice.
void StoredChatWriter::updatedIfFound(qint64 chatId, const QSqlQuery &update) {
    if (update.numRowsAffected() > 0)
        updated(chatId);
}
