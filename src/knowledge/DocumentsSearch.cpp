#include "knowledge/DocumentsSearch.h"

#include "core/util/BackgroundPool.h"
#include "knowledge/SimilarityRanking.h"

#include <QCoroFuture>
#include <QMutex>
#include <QSet>
#include <QtConcurrentRun>

#include <vector>

namespace {

// One document's unit vectors. The copy of its chunk list shares the document's storage, so the
// storage cannot be freed and reused while the entry exists: the same address means the same
// chunks.
struct CacheEntry {
    std::weak_ptr<const ChatDocument> document;
    QList<ChatDocument::Embedding> embeddings;
    std::shared_ptr<const NormalizedVectors> vectors;
};

QMutex cacheMutex;
std::vector<CacheEntry> cache;

// What the comparison on the thread pool reads of a document. It holds no strong reference: the
// last one must not go away on a pool thread, since the document is a QObject of the GUI thread.
struct Snapshot {
    std::weak_ptr<const ChatDocument> document;
    QString path;
    QList<ChatDocument::Embedding> embeddings;
};

bool sameOwner(const std::weak_ptr<const ChatDocument> &a,
               const std::weak_ptr<const ChatDocument> &b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

// The entries of documents that are gone. An entry holds its document's chunks: left until the
// next search, a large document's text and vectors would stay in memory after its chat was left.
void dropExpired() {
    const QMutexLocker lock(&cacheMutex);
    std::erase_if(cache, [](const CacheEntry &entry) { return entry.document.expired(); });
}

// Drops the cache entries of a searched document the moment it goes. Documents are objects of
// the GUI thread, where searches start: the set of watched ones is only touched there.
void dropWithDocument(const ChatDocument &document) {
    static QSet<const QObject *> watched;
    if (watched.contains(&document))
        return;
    watched.insert(&document);
    QObject::connect(&document, &QObject::destroyed, [](QObject *gone) {
        watched.remove(gone);
        dropExpired();
    });
}

} // namespace

std::shared_ptr<const NormalizedVectors>
DocumentsSearch::normalized(const std::weak_ptr<const ChatDocument> &document,
                            const QList<ChatDocument::Embedding> &embeddings) {
    {
        const QMutexLocker lock(&cacheMutex);
        std::erase_if(cache, [](const CacheEntry &entry) { return entry.document.expired(); });
        for (const CacheEntry &entry : cache)
            if (sameOwner(entry.document, document) &&
                entry.embeddings.constData() == embeddings.constData() &&
                entry.embeddings.size() == embeddings.size())
                return entry.vectors;
    }
    auto vectors = std::make_shared<NormalizedVectors>();
    vectors->reserve(embeddings.size(),
                     embeddings.isEmpty() ? 0 : embeddings.constFirst().vector.size());
    for (const ChatDocument::Embedding &embedding : embeddings)
        vectors->append(embedding.vector);
    const QMutexLocker lock(&cacheMutex);
    std::erase_if(cache, [&](const CacheEntry &entry) {
        return entry.document.expired() || sameOwner(entry.document, document);
    });
    // A document gone meanwhile is not kept: nothing would drop its entry.
    if (!document.expired())
        cache.push_back(CacheEntry{document, embeddings, vectors});
    return vectors;
}

QCoro::Task<QList<DocumentsSearch::EmbeddingMatch>>
DocumentsSearch::search(QString query, QList<std::shared_ptr<ChatDocument>> documents,
                        qint64 budget, double threshold, EmbeddingsServiceLookup embeddings,
                        Cancellation cancellation) {
    const std::optional<SimilarityRanking::Question> question =
        co_await SimilarityRanking::questionVector(query, std::move(embeddings), cancellation);
    if (!question)
        co_return QList<EmbeddingMatch>();

    std::vector<Snapshot> snapshots;
    for (const std::shared_ptr<ChatDocument> &document : documents)
        if (document) {
            snapshots.push_back(Snapshot{document, document->path(), document->embeddings()});
            dropWithDocument(*document);
        }

    QFuture<QList<EmbeddingMatch>> selected =
        QtConcurrent::run(BackgroundPool::instance(), [question, snapshots, threshold, budget] {
            std::vector<std::shared_ptr<const NormalizedVectors>> held;
            std::vector<SimilarityRanking::Source> sources;
            for (const Snapshot &snapshot : snapshots) {
                held.push_back(normalized(snapshot.document, snapshot.embeddings));
                const QList<ChatDocument::Embedding> *chunks = &snapshot.embeddings;
                sources.push_back(SimilarityRanking::Source{
                    held.back().get(),
                    [chunks](qsizetype row) -> const QList<double> & {
                        return chunks->at(row).vector;
                    },
                    [chunks](qsizetype row) -> const QString & { return chunks->at(row).text; }});
            }
            QList<EmbeddingMatch> matches;
            for (const SimilarityRanking::Hit &hit :
                 SimilarityRanking::select(*question, sources, threshold, budget)) {
                const Snapshot &snapshot = snapshots[size_t(hit.source)];
                matches.append(EmbeddingMatch{snapshot.embeddings.at(hit.row).text, hit.similarity,
                                              snapshot.path});
            }
            return matches;
        });
    QList<EmbeddingMatch> taken = co_await selected;
    co_return taken;
}
