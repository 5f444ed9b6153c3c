/*
 * Embeds the query first, then ranks the table's vectors against it on the background pool and
 * turns each hit into a text-and-similarity match. The ranking starts only when the query yields a
 * question vector, and the coroutine awaits the future for its result.
 */
#include "knowledge/EmbeddingsSearch.h"

#include "core/util/BackgroundPool.h"
#include "knowledge/SimilarityRanking.h"

#include <QCoroFuture>
#include <QtConcurrentRun>

QCoro::Task<QList<EmbeddingsSearch::EmbeddingMatch>>
EmbeddingsSearch::search(QString query, EmbeddingsTable table, qint64 budget, double threshold,
                         EmbeddingsServiceLookup embeddings, Cancellation cancellation) {
    const std::optional<SimilarityRanking::Question> question =
        co_await SimilarityRanking::questionVector(query, std::move(embeddings), cancellation);
    // With no question vector the search ends here, before any background work is queued.
    if (!question)
        co_return QList<EmbeddingMatch>();

    // The lambda captures the table by value, so the rows it reads stay valid while the coroutine
    // waits on the future.
    QFuture<QList<EmbeddingMatch>> selected =
        QtConcurrent::run(BackgroundPool::instance(), [question, table, threshold, budget] {
            NormalizedVectors vectors;
            for (const EmbeddingsTable::Entry &entry : table.entries())
                vectors.append(entry.vector);
            const QList<EmbeddingsTable::Entry> &entries = table.entries();
            const SimilarityRanking::Source source{
                &vectors,
                [&entries](qsizetype row) -> const QList<double> & {
                    return entries.at(row).vector;
                },
                [&entries](qsizetype row) -> const QString & { return entries.at(row).text; }};
            QList<EmbeddingMatch> matches;
            for (const SimilarityRanking::Hit &hit :
                 SimilarityRanking::select(*question, {source}, threshold, budget))
                matches.append(EmbeddingMatch{entries.at(hit.row).text, hit.similarity});
            return matches;
        });
    QList<EmbeddingMatch> taken = co_await selected;
    co_return taken;
}
