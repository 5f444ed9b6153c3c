#include "knowledge/EmbeddingsSearch.h"

#include "knowledge/SimilarityRanking.h"

#include <QCoroFuture>
#include <QtConcurrent>

QCoro::Task<QList<EmbeddingsSearch::EmbeddingMatch>>
EmbeddingsSearch::search(QString query, EmbeddingsTable table, qint64 budget, double threshold,
                         EmbeddingsServiceLookup embeddings, Cancellation cancellation) {
    const std::optional<SimilarityRanking::Question> question =
        co_await SimilarityRanking::questionVector(query, std::move(embeddings), cancellation);
    if (!question)
        co_return QList<EmbeddingMatch>();

    QFuture<QList<EmbeddingMatch>> ranked = QtConcurrent::run([question, table, threshold] {
        NormalizedVectors vectors;
        for (const EmbeddingsTable::Entry &entry : table.entries())
            vectors.append(entry.vector);
        const QList<EmbeddingsTable::Entry> &entries = table.entries();
        const SimilarityRanking::Source source{
            &vectors,
            [&entries](qsizetype row) -> const QList<double> & { return entries.at(row).vector; }};
        QList<EmbeddingMatch> hits;
        for (const SimilarityRanking::Hit &hit :
             SimilarityRanking::rank(*question, {source}, threshold))
            hits.append(EmbeddingMatch{table.entries().at(hit.row).text, hit.similarity});
        return hits;
    });
    QList<EmbeddingMatch> hits = co_await ranked;

    QList<EmbeddingMatch> taken = co_await SimilarityRanking::withinBudget(std::move(hits), budget);
    co_return taken;
}
