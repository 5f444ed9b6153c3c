#include "ui/knowledge/ChatKnowledgeViewModel.h"

#include "core/chat/Chat.h"
#include "core/service/AIServiceError.h"
#include "core/util/BackgroundPool.h"
#include "core/util/FreeMemory.h"
#include "knowledge/DocumentText.h"
#include "knowledge/FileParser.h"
#include "ui/knowledge/KnowledgeBeingAdded.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QtConcurrentRun>

#include <algorithm>

namespace {

struct ReadFile {
    QString text;
    QStringList chunks;
    std::optional<QString> error; // why the file gives no chunks
};

// Why a file that was read gave no text, in words for the user.
QString noTextReason(const QString &path, bool isPdf) {
    if (QFileInfo(path).size() == 0)
        return QStringLiteral("the file is empty.");
    // A PDF that does not open, is locked or has no text layer (a scan) looks the same here.
    return isPdf ? QStringLiteral("no text could be read from it.")
                 : QStringLiteral("it holds no text.");
}

// Reads and cuts a file; runs on the thread pool.
ReadFile readAndSplit(const QString &path) {
    const bool isPdf = path.split(QLatin1Char('.')).constLast().toLower() == u"pdf";
    try {
        const std::optional<QString> text = FileParser::parse(path);
        // A chunk of nothing would be embedded and searched for nothing.
        if (!text || text->trimmed().isEmpty())
            return ReadFile{{}, {}, noTextReason(path, isPdf)};
        return ReadFile{
            *text,
            EmbeddingsGenerator::StringSplitter::split(*text, DocumentText::separatorFor(path),
                                                       ChatKnowledgeViewModel::chunkSymbolsLimit),
            std::nullopt};
    } catch (const std::exception &error) {
        return ReadFile{{}, {}, AIServiceError::displayText(error)};
    }
}

// One line of the alert for a file that was not added: its name and why.
QString notAddedLine(const QString &path, const QString &reason) {
    return QStringLiteral("\"%1\" was not added: %2").arg(QFileInfo(path).fileName(), reason);
}

} // namespace

ChatKnowledgeViewModel::ChatKnowledgeViewModel(std::shared_ptr<Chat> chat,
                                               EmbeddingsServiceLookup embeddings,
                                               EmbeddingsGenerator::Sleeper sleeper,
                                               QObject *parent)
    : QObject(parent)
    , m_chat(chat)
    , m_embeddings(std::move(embeddings))
    , m_sleeper(std::move(sleeper)) {
    if (chat) {
        connect(chat.get(), &Chat::documentsChanged, this,
                &ChatKnowledgeViewModel::documentsChanged);
        // A deleted chat's files stop as if each row's stop was pressed.
        connect(chat.get(), &Chat::deleted, this, [this] {
            for (const QString &path : QStringList(m_loadingFiles))
                stopLoading(path);
        });
    }
}

QList<std::shared_ptr<ChatDocument>> ChatKnowledgeViewModel::documentRows() const {
    QList<std::shared_ptr<ChatDocument>> rows;
    const std::shared_ptr<Chat> chat = m_chat.lock();
    if (!chat)
        return rows;
    const Chat::DocumentList documents = chat->documents();
    for (auto it = documents.crbegin(); it != documents.crend(); ++it)
        rows.append(*it);
    return rows;
}

void ChatKnowledgeViewModel::clearErrorMessage() {
    if (!m_errorMessage)
        return;
    m_errorMessage.reset();
    emit errorMessageChanged();
}

void ChatKnowledgeViewModel::setErrorMessage(const QString &message) {
    // While an alert is up, a later failure joins it: each file that was not added stays named.
    if (m_errorMessage && !m_errorMessage->split(QLatin1Char('\n')).contains(message))
        m_errorMessage = *m_errorMessage + QLatin1Char('\n') + message;
    else if (!m_errorMessage)
        m_errorMessage = message;
    else
        return;
    emit errorMessageChanged();
}

void ChatKnowledgeViewModel::ingestAttachments(const FileAttachmentList &attachments) {
    QStringList paths;
    for (const auto &attachment : attachments)
        if (attachment && attachment->url().isLocalFile())
            paths.append(attachment->url().toLocalFile());
    ingestPaths(paths);
}

void ChatKnowledgeViewModel::ingestPaths(const QStringList &paths) {
    const std::shared_ptr<Chat> chat = m_chat.lock();
    if (!chat || chat->isDeleted())
        return;
    QStringList known = m_loadingFiles;
    for (const auto &document : chat->documents())
        known.append(document->path());
    QStringList fresh;
    for (const QString &path : paths)
        if (!path.isEmpty() && !known.contains(path) && !fresh.contains(path))
            fresh.append(path);
    if (fresh.isEmpty())
        return;
    if (!m_embeddings || !m_embeddings()) {
        setErrorMessage(QString::fromLatin1(requiresOpenAIKey));
        return;
    }
    const Cancellation batch;
    for (const QString &path : fresh)
        m_batchOf.insert(path, batch);
    m_loadingFiles.append(fresh);
    emit loadingFilesChanged();
    runBatch(QPointer(this), chat, fresh, m_embeddings, m_sleeper, batch);
}

void ChatKnowledgeViewModel::stopLoading(const QString &path) {
    if (const auto batch = m_batchOf.constFind(path); batch != m_batchOf.constEnd())
        batch->cancel();
    finishLoading(path, std::nullopt);
}

void ChatKnowledgeViewModel::deleteDocument(const QString &id) {
    const std::shared_ptr<Chat> chat = m_chat.lock();
    if (!chat)
        return;
    Chat::DocumentList kept;
    for (const auto &document : chat->documents())
        if (document->id() != id)
            kept.append(document);
    if (kept.size() != chat->documents().size())
        chat->setDocuments(kept);
}

void ChatKnowledgeViewModel::finishLoading(const QString &path,
                                           const std::optional<QString> &error) {
    m_batchOf.remove(path);
    if (m_loadingFiles.removeAll(path) > 0)
        emit loadingFilesChanged();
    if (error)
        setErrorMessage(*error);
}

QCoro::Task<std::optional<ChatKnowledgeViewModel::EmbeddedFile>>
ChatKnowledgeViewModel::generateEmbeddings(QString path, EmbeddingsServiceLookup embeddings,
                                           EmbeddingsGenerator::Sleeper sleeper,
                                           Cancellation cancellation) {
    QFuture<ReadFile> reading =
        QtConcurrent::run(BackgroundPool::instance(), [path] { return readAndSplit(path); });
    const ReadFile read = co_await reading;
    if (read.error)
        throw Unreadable(*read.error);
    if (cancellation.isCancelled())
        co_return std::nullopt;
    EmbeddingsGenerator generator(std::move(embeddings), std::move(sleeper));
    EmbeddingsTable table = co_await generator.generate(read.chunks, cancellation);
    co_return EmbeddedFile{read.text, std::move(table)};
}

QCoro::Task<void> ChatKnowledgeViewModel::runBatch(QPointer<ChatKnowledgeViewModel> self,
                                                   std::shared_ptr<Chat> start, QStringList paths,
                                                   EmbeddingsServiceLookup embeddings,
                                                   EmbeddingsGenerator::Sleeper sleeper,
                                                   Cancellation cancellation) {
    // A stored chat's files are the user's: the chat is held until they are in, shown or not. A
    // temporary chat that every window let go of could never be shown again. One kept while its
    // files come in is stored from then on, and held as one: its file lands in the kept chat
    // whatever the user shows next. A keep the store refuses makes it temporary again.
    const std::weak_ptr<Chat> target = start;
    const auto kept =
        std::make_shared<std::shared_ptr<Chat>>(start->persistantBacking() ? start : nullptr);
    const QMetaObject::Connection keeping =
        QObject::connect(start.get(), &Chat::persistantBackingChanged, start.get(),
                         [target, held = std::weak_ptr(kept)] {
                             const std::shared_ptr<std::shared_ptr<Chat>> holder = held.lock();
                             const std::shared_ptr<Chat> chat = target.lock();
                             if (holder && chat)
                                 *holder = chat->persistantBacking() ? chat : nullptr;
                         });
    // The chat deleted or gone stops the batch at once, also when no pane holds it any more:
    // the file's text would otherwise go on to the embeddings service for nothing.
    const QMetaObject::Connection deletion = QObject::connect(
        start.get(), &Chat::deleted, start.get(), [cancellation] { cancellation.cancel(); });
    const QMetaObject::Connection release = QObject::connect(
        start.get(), &QObject::destroyed, start.get(), [cancellation] { cancellation.cancel(); });
    const auto unwatch = qScopeGuard([deletion, release, keeping] {
        QObject::disconnect(deletion);
        QObject::disconnect(release);
        QObject::disconnect(keeping);
    });
    if (start->isDeleted())
        cancellation.cancel();
    start.reset();
    // The quit stops the batch there and names the files it never added.
    KnowledgeBeingAdded adding(target, paths, cancellation);
    for (const QString &path : paths) {
        const auto handled = qScopeGuard([&adding, &path] { adding.done(path); });
        // A stopped batch reads none of its remaining files.
        if (cancellation.isCancelled()) {
            if (self)
                self->finishLoading(path, std::nullopt);
            continue;
        }
        std::optional<EmbeddedFile> embedded;
        std::optional<QString> error;
        try {
            embedded = co_await generateEmbeddings(path, embeddings, sleeper, cancellation);
        } catch (const Unreadable &failure) {
            error = notAddedLine(path, failure.localizedDescription());
        } catch (const std::exception &failure) {
            // The file itself is fine: adding it again may well work.
            QString reason = AIServiceError::displayText(failure);
            if (!reason.endsWith(QLatin1Char('.')))
                reason += QLatin1Char('.');
            error = notAddedLine(path, reason + QStringLiteral(" Add it again to retry."));
        }
        const std::shared_ptr<Chat> chat = cancellation.isCancelled() ? nullptr : target.lock();
        if (!chat) {
            // Stopped (by the user, or the chat deleted or gone): whatever came of the file,
            // nothing is stored and nothing is shown.
            if (self)
                self->finishLoading(path, std::nullopt);
            FreeMemory::giveBackSoon();
            continue;
        }
        if (!error && embedded) {
            // Chunks embedded while no key was set have no vector and could never be found.
            for (const EmbeddingsTable::Entry &entry : embedded->table.entries())
                if (entry.vector.isEmpty()) {
                    error = QString::fromLatin1(requiresOpenAIKey);
                    break;
                }
        }
        if (!error && embedded) {
            QList<ChatDocument::Embedding> chunks;
            chunks.reserve(embedded->table.size());
            for (const EmbeddingsTable::Entry &entry : embedded->table.entries())
                chunks.append(ChatDocument::Embedding{entry.text, entry.vector});
            Chat::DocumentList documents = chat->documents();
            // Another window showing the chat may have added the same file meanwhile.
            const bool known = std::any_of(documents.cbegin(), documents.cend(),
                                           [&path](const auto &d) { return d->path() == path; });
            if (!known) {
                documents.append(std::make_shared<ChatDocument>(path, chunks, embedded->text));
                chat->setDocuments(documents);
            }
        }
        if (self)
            self->finishLoading(path, error);
        // What reading, cutting and embedding the file took and no longer needs (its bytes,
        // the work copies, every vector when it was stopped) goes back to the system.
        FreeMemory::giveBackSoon();
    }
}
