#pragma once

#include "core/chat/ChatDocumentEmbedding.h"
#include "core/chat/ChatDocumentTexts.h"
#include "core/chat/PersistantChat.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// A file of the chat's knowledge: its path, its chunks with their vectors and the text they were
// cut from. A document made in this run holds its texts; one opened from the store holds its
// vectors alone and reads the texts from there when they are asked for (see ChatDocumentTexts):
// a chat shown costs what its search compares, and leaves nothing behind once it is let go.
// Identity is the id alone.
class ChatDocument final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QList<ChatDocumentEmbedding> embeddings READ embeddings WRITE setEmbeddings NOTIFY
                   embeddingsChanged)

public:
    using Embedding = ChatDocumentEmbedding;

    // A new document gets a new id; a reloaded one passes its stored id. The text is the one the
    // chunks were cut from: chunks leave out what separated them, so only the text reads back
    // as the file. None for a document kept before the text was.
    ChatDocument(const QString &path, const QList<Embedding> &embeddings,
                 const std::optional<QString> &text = std::nullopt);
    ChatDocument(const QString &id, const QString &path, const QList<Embedding> &embeddings,
                 const std::optional<QString> &text = std::nullopt);
    // A document whose texts stay in the store: the chunks carry their vectors, not their texts.
    ChatDocument(const QString &id, const QString &path, const QList<Embedding> &embeddings,
                 std::shared_ptr<const ChatDocumentTexts> storedTexts);
    // A large document gives its memory back to the system once it is gone (see FreeMemory).
    ~ChatDocument() override;

    // Only a stored document with an id, a path and embeddings comes back. One read from the
    // store without its texts (PersistantChat::Document::storeRow) reads them from
    // `storedTexts`.
    static std::shared_ptr<ChatDocument>
    fromStored(const PersistantChat::Document &stored,
               std::shared_ptr<const ChatDocumentTexts> storedTexts = nullptr);
    // What the store writes of a document made in this run. One whose texts stay in the store is
    // stored already, and is never written again: it has no texts to give.
    PersistantChat::Document stored() const;

    QString id() const { return m_id; }
    QString path() const { return m_path; }
    // The chunks in order; their texts are empty while the texts stay in the store.
    QList<Embedding> embeddings() const { return m_embeddings; }
    // The text the chunks were cut from, as held here: none while the texts stay in the store,
    // and none for a document kept before the text was (DocumentText reads either back).
    std::optional<QString> text() const { return m_text; }
    // Where the texts are read from while they stay in the store; none when they are held here.
    std::shared_ptr<const ChatDocumentTexts> storedTexts() const { return m_storedTexts; }
    void setPath(const QString &path);
    void setEmbeddings(const QList<Embedding> &embeddings);

    bool operator==(const ChatDocument &other) const { return m_id == other.m_id; }

signals:
    void pathChanged();
    void embeddingsChanged();

private:
    const QString m_id;
    QString m_path;
    QList<Embedding> m_embeddings;
    std::optional<QString> m_text;
    std::shared_ptr<const ChatDocumentTexts> m_storedTexts;
};

inline size_t qHash(const ChatDocument &document, size_t seed = 0) {
    return qHash(document.id(), seed);
}
