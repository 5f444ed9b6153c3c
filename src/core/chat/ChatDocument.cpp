/*
 * Holds one knowledge document in one of two forms: with its chunk texts and full text in memory,
 * or with only its vectors and a ChatDocumentTexts handle that reads the texts from the store.
 * fromStored picks the form from the stored row, stored() produces the record the store writes,
 * and the destructor estimates the memory the document held and asks FreeMemory to return it when
 * that is large.
 */
#include "core/chat/ChatDocument.h"

#include "core/chat/PersistantChat.h"
#include "core/util/FreeMemory.h"
#include "core/util/Uuid.h"

ChatDocument::ChatDocument(const QString &path, const QList<Embedding> &embeddings,
                           const std::optional<QString> &text)
    : ChatDocument(Uuid::newText(), path, embeddings, text) {}

ChatDocument::ChatDocument(const QString &id, const QString &path,
                           const QList<Embedding> &embeddings, const std::optional<QString> &text)
    : m_id(id)
    , m_path(path)
    , m_embeddings(embeddings)
    , m_text(text) {}

ChatDocument::ChatDocument(const QString &id, const QString &path,
                           const QList<Embedding> &embeddings,
                           std::shared_ptr<const ChatDocumentTexts> storedTexts)
    : m_id(id)
    , m_path(path)
    , m_embeddings(embeddings)
    , m_storedTexts(std::move(storedTexts)) {}

ChatDocument::~ChatDocument() {
    // Only the last holder of the chunks frees them; a copy kept elsewhere (a search under way)
    // is let go later and finds the heap trimmed already, which costs nothing but the walk.
    qint64 bytes = m_text.value_or(QString()).size() * qint64(sizeof(QChar));
    for (const Embedding &chunk : std::as_const(m_embeddings)) {
        bytes += chunk.text.size() * qint64(sizeof(QChar)) +
                 chunk.vector.size() * qint64(sizeof(double));
        // The walk stops as soon as the threshold is reached, so a large document is not fully
        // traversed just to be measured.
        if (bytes >= FreeMemory::largeBytes) {
            FreeMemory::giveBackSoon();
            break;
        }
    }
}

std::shared_ptr<ChatDocument>
ChatDocument::fromStored(const PersistantChat::Document &stored,
                         std::shared_ptr<const ChatDocumentTexts> storedTexts) {
    // If any one of the three required parts is missing, the document is dropped rather than
    // rebuilt partially.
    if (!stored.id || !stored.path || !stored.embeddings)
        return nullptr;
    // Without a way to read them, texts left in the store would be lost to every search.
    if (stored.storeRow && !storedTexts)
        return nullptr;
    QList<Embedding> embeddings;
    embeddings.reserve(stored.embeddings->size());
    for (const PersistantChat::Embedding &chunk : *stored.embeddings)
        embeddings.append({chunk.text, chunk.vector});
    // A document backed by the store ignores stored.text and keeps only the handle, so text()
    // stays empty and the texts are read from the store.
    if (stored.storeRow)
        return std::make_shared<ChatDocument>(*stored.id, *stored.path, embeddings,
                                              std::move(storedTexts));
    return std::make_shared<ChatDocument>(*stored.id, *stored.path, embeddings, stored.text);
}

PersistantChat::Document ChatDocument::stored() const {
    QList<PersistantChat::Embedding> embeddings;
    embeddings.reserve(m_embeddings.size());
    for (const Embedding &chunk : m_embeddings)
        embeddings.append({chunk.text, chunk.vector});
    // m_text is none for a document backed by the store, so such a record would carry neither its
    // full text nor its chunk texts.
    return {m_id, m_path, embeddings, m_text};
}

void ChatDocument::setPath(const QString &path) {
    m_path = path;
    emit pathChanged();
}

void ChatDocument::setEmbeddings(const QList<Embedding> &embeddings) {
    m_embeddings = embeddings;
    emit embeddingsChanged();
}
