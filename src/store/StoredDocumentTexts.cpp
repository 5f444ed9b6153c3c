/*
 * Gives a stored knowledge document's full text, and the texts of chosen chunks, as futures. Each
 * call hands ChatStore::readAside a lambda that reads through StoredChatReader, using the row and
 * id captured by value.
 */
#include "store/StoredDocumentTexts.h"

#include "store/ChatStore.h"
#include "store/StoredChatReader.h"

namespace {

// Passed to readAside with every read in this file.
const QString unreadable = QStringLiteral("A knowledge file could not be read");

} // namespace

StoredDocumentTexts::StoredDocumentTexts(ChatStore *store, qint64 documentRow, QString documentId)
    : m_store(store)
    , m_row(documentRow)
    , m_id(std::move(documentId)) {}

QFuture<std::optional<QString>> StoredDocumentTexts::text() const {
    // The QPointer is null once the ChatStore is destroyed, so an empty result is returned at
    // once.
    if (!m_store)
        return QtFuture::makeReadyFuture(std::optional<QString>());
    return m_store->readAside(
        [row = m_row, id = m_id](StoreConnection &connection) {
            return StoredChatReader(connection).documentText(row, id);
        },
        unreadable);
}

QFuture<QStringList> StoredDocumentTexts::chunkTexts(const QList<qsizetype> &positions) const {
    if (!m_store)
        return QtFuture::makeReadyFuture(QStringList());
    return m_store->readAside(
        [row = m_row, id = m_id, positions](StoreConnection &connection) {
            return StoredChatReader(connection).chunkTexts(row, id, positions);
        },
        unreadable);
}
