#pragma once

#include "core/service/ServiceLookup.h"
#include "core/util/AppError.h"
#include "core/util/Cancellation.h"
#include "knowledge/EmbeddingsGenerator.h"
#include "knowledge/EmbeddingsTable.h"
#include "knowledge/FileAttachment.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

class Chat;
class ChatDocument;

// The knowledge window of one chat without its widgets: the files being read and embedded, the
// chat's documents, the error to show (each file that was not added named on a line of it, with
// the reason). Files added together form a batch, read one after
// another; a document enters the chat only with all its chunks embedded. Batches run on the GUI
// thread (reading and splitting on the thread pool) and go on when the window closes; they
// store into the chat they started with, and stop when that chat is deleted. The view model
// holds its chat weakly, so a pane never keeps a chat alive that no chat window shows. A batch
// holds a stored chat (one kept while the batch runs too) until its files are in, whether or not
// a window shows the chat, but a temporary chat only as long as something else does: once that
// chat is gone nobody could ever see its files, and the batch stops without sending any more of
// them.
class ChatKnowledgeViewModel final : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 chunkSymbolsLimit = 3000;
    static inline const char *const requiresOpenAIKey =
        "Working with knowledge files requires OpenAI API key.";

    ChatKnowledgeViewModel(std::shared_ptr<Chat> chat, EmbeddingsServiceLookup embeddings,
                           EmbeddingsGenerator::Sleeper sleeper = {}, QObject *parent = nullptr);

    // None once the chat is gone.
    std::shared_ptr<Chat> chat() const { return m_chat.lock(); }
    // The paths being ingested, in the order they were added, each once.
    const QStringList &loadingFiles() const { return m_loadingFiles; }
    // The chat's documents, newest first.
    QList<std::shared_ptr<ChatDocument>> documentRows() const;
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    void clearErrorMessage();

    // Starts a batch for the files that are neither documents of the chat nor being ingested.
    // Without an embeddings service (no OpenAI key) nothing starts and the error says why.
    void ingestAttachments(const FileAttachmentList &attachments);
    void ingestPaths(const QStringList &paths);
    // Cancels the batch that the file belongs to and drops its row; a stop is no error.
    void stopLoading(const QString &path);
    void deleteDocument(const QString &id);

    // Thrown for a file that cannot be read or gives no text, with the reason in words.
    class Unreadable final : public AppError {
    public:
        using AppError::AppError;
    };

    // A file's text, and its chunks with their vectors.
    struct EmbeddedFile {
        QString text;
        EmbeddingsTable table;
    };

    // The chunks of a file with their vectors: a PDF's text layer and every CSV cut at line
    // feeds, other text at blanks. None when the cancellation came while the file was read.
    // Throws Unreadable when the file cannot be read as text or holds none (blanks only, an
    // empty file, a PDF that gives no text), the embedder's error when a chunk cannot be
    // embedded.
    static QCoro::Task<std::optional<EmbeddedFile>>
    generateEmbeddings(QString path, EmbeddingsServiceLookup embeddings,
                       EmbeddingsGenerator::Sleeper sleeper, Cancellation cancellation);

signals:
    void loadingFilesChanged();
    void documentsChanged();
    void errorMessageChanged();

private:
    static QCoro::Task<void> runBatch(QPointer<ChatKnowledgeViewModel> self,
                                      std::shared_ptr<Chat> start, QStringList paths,
                                      EmbeddingsServiceLookup embeddings,
                                      EmbeddingsGenerator::Sleeper sleeper,
                                      Cancellation cancellation);
    void finishLoading(const QString &path, const std::optional<QString> &error);
    void setErrorMessage(const QString &message);

    const std::weak_ptr<Chat> m_chat;
    const EmbeddingsServiceLookup m_embeddings;
    const EmbeddingsGenerator::Sleeper m_sleeper;
    QStringList m_loadingFiles;
    QHash<QString, Cancellation> m_batchOf;
    std::optional<QString> m_errorMessage;
};
