#pragma once

#include "core/chat/ChatDocumentEmbedding.h"
#include "core/chat/PersistantChat.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// A file of the chat's knowledge: its path, its chunks with their vectors and the text they were
// cut from. Identity is the id alone.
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
    // A large document gives its memory back to the system once it is gone (see FreeMemory).
    ~ChatDocument() override;

    // Only a stored document with an id, a path and embeddings comes back.
    static std::shared_ptr<ChatDocument> fromStored(const PersistantChat::Document &stored);
    PersistantChat::Document stored() const;

    QString id() const { return m_id; }
    QString path() const { return m_path; }
    QList<Embedding> embeddings() const { return m_embeddings; }
    std::optional<QString> text() const { return m_text; }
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
};

inline size_t qHash(const ChatDocument &document, size_t seed = 0) {
    return qHash(document.id(), seed);
}
