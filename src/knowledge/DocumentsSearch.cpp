#include "knowledge/DocumentsSearch.h"

#include "core/tokens/TokenCounter.h"
#include "core/util/BackgroundPool.h"
#include "knowledge/SimilarityRanking.h"

#include <QCoroFuture>
#include <QMutex>
#include <QSet>
#include <QtConcurrentRun>

#include <algorithm>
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

// What the comparison on the thread pool reads of a document, and where its chunks' texts are
// read from after. It holds no strong reference: the last one must not go away on a pool thread,
// since the document is a QObject of the GUI thread.
struct Snapshot {
    std::weak_ptr<const ChatDocument> document;
    QString path;
    QList<ChatDocument::Embedding> embeddings;
    // Set while the texts stay in the store; the embeddings carry them otherwise.
    std::shared_ptr<const ChatDocumentTexts> storedTexts;
};

// The hits' texts are read this many at first, then twice as many each time: a search usually
// takes a few chunks, and one that takes thousands reads them in a few steps.
constexpr qsizetype firstTexts = 8;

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

namespace {

// The texts of `hits`, in order: none for a chunk that can no longer be read (its document gone
// from the store, a failed read). Awaited futures are held in named variables: g++ 12 can end an
// awaited temporary's life before the coroutine resumes.
QCoro::Task<QList<std::optional<QString>>> textsOf(std::vector<Snapshot> snapshots,
                                                   std::vector<SimilarityRanking::Hit> hits) {
    QList<std::optional<QString>> texts(qsizetype(hits.size()));
    for (size_t source = 0; source < snapshots.size(); ++source) {
        const Snapshot &snapshot = snapshots[source];
        QList<qsizetype> positions;
        QList<qsizetype> places;
        for (size_t i = 0; i < hits.size(); ++i)
            if (size_t(hits[i].source) == source) {
                positions.append(hits[i].row);
                places.append(qsizetype(i));
            }
        if (positions.isEmpty())
            continue;
        if (!snapshot.storedTexts) {
            for (qsizetype i = 0; i < positions.size(); ++i)
                texts[places[i]] = snapshot.embeddings.at(positions[i]).text;
            continue;
        }
        QStringList read;
        try {
            QFuture<QStringList> reading = snapshot.storedTexts->chunkTexts(positions);
            read = co_await reading;
        } catch (...) {
            // The store has told the user; the search goes on without these chunks.
        }
        if (read.size() == positions.size())
            for (qsizetype i = 0; i < positions.size(); ++i)
                texts[places[i]] = read[i];
    }
    co_return texts;
}

} // namespace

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
            snapshots.push_back(Snapshot{document, document->path(), document->embeddings(),
                                         document->storedTexts()});
            dropWithDocument(*document);
        }

    QFuture<std::vector<SimilarityRanking::Hit>> ranking =
        QtConcurrent::run(BackgroundPool::instance(), [question, snapshots, threshold] {
            std::vector<std::shared_ptr<const NormalizedVectors>> held;
            std::vector<SimilarityRanking::Source> sources;
            const qsizetype dimensions = question->vector.size();
            for (const Snapshot &snapshot : snapshots) {
                // A document embedded with another model than the question (vectors of another
                // length) can match nothing: its unit vectors are not made, nor kept for later
                // searches while its chat is shown.
                const bool comparable = std::any_of(
                    snapshot.embeddings.cbegin(), snapshot.embeddings.cend(),
                    [dimensions](const auto &chunk) { return chunk.vector.size() == dimensions; });
                held.push_back(comparable ? normalized(snapshot.document, snapshot.embeddings)
                                          : std::make_shared<const NormalizedVectors>());
                const QList<ChatDocument::Embedding> *chunks = &snapshot.embeddings;
                sources.push_back(
                    SimilarityRanking::Source{held.back().get(),
                                              [chunks](qsizetype row) -> const QList<double> & {
                                                  return chunks->at(row).vector;
                                              },
                                              {}});
            }
            return SimilarityRanking::rank(*question, sources, threshold);
        });
    const std::vector<SimilarityRanking::Hit> ranked = co_await ranking;

    // The hits are taken best first while the knowledge tokens of their texts stay below the
    // budget; the first that does not fit ends the selection. Only the texts looked at are read.
    QList<EmbeddingMatch> matches;
    qint64 total = 0;
    for (size_t start = 0, count = firstTexts; start < ranked.size(); start += count, count *= 2) {
        const std::vector<SimilarityRanking::Hit> slice(
            ranked.begin() + qsizetype(start),
            ranked.begin() + qsizetype(std::min(ranked.size(), start + count)));
        QCoro::Task<QList<std::optional<QString>>> reading = textsOf(snapshots, slice);
        const QList<std::optional<QString>> texts = co_await reading;
        if (cancellation.isCancelled())
            co_return QList<EmbeddingMatch>();
        QFuture<QList<qint64>> counting = QtConcurrent::run(BackgroundPool::instance(), [texts] {
            QList<qint64> tokens;
            for (const std::optional<QString> &text : texts)
                tokens.append(text ? TokenCounter::countKnowledgeTokens(*text) : 0);
            return tokens;
        });
        const QList<qint64> tokens = co_await counting;
        for (size_t i = 0; i < slice.size(); ++i) {
            if (!texts[qsizetype(i)])
                continue;
            if (total + tokens[qsizetype(i)] >= budget)
                co_return matches;
            total += tokens[qsizetype(i)];
            matches.append(EmbeddingMatch{*texts[qsizetype(i)], slice[i].similarity,
                                          snapshots[size_t(slice[i].source)].path});
        }
    }
    co_return matches;
}
