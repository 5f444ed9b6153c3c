#include "knowledge/SimilarityRanking.h"

#include "core/tokens/TokenCounter.h"

#include <algorithm>

QCoro::Task<std::optional<std::vector<float>>>
SimilarityRanking::questionVector(QString query, EmbeddingsServiceLookup embeddings,
                                  Cancellation cancellation) {
    const std::unique_ptr<AIEmbeddingsServiceProtocol> service =
        embeddings ? embeddings() : nullptr;
    if (!service)
        co_return std::nullopt;
    QList<double> joined;
    try {
        const QList<QList<double>> vectors = co_await service->embeddings(query, cancellation);
        for (const QList<double> &vector : vectors)
            joined.append(vector);
    } catch (...) {
        // A search never fails toward its caller: no question vector, no hits.
        co_return std::nullopt;
    }
    std::vector<float> unit = NormalizedVectors::unit(joined);
    if (unit.empty())
        co_return std::nullopt;
    co_return unit;
}

std::vector<SimilarityRanking::Hit>
SimilarityRanking::rank(const std::vector<float> &question,
                        const std::vector<const NormalizedVectors *> &sources, double threshold) {
    std::vector<Hit> hits;
    const qsizetype dimensions = qsizetype(question.size());
    for (size_t source = 0; source < sources.size(); ++source) {
        const NormalizedVectors &rows = *sources[source];
        for (qsizetype row = 0; row < rows.size(); ++row) {
            if (rows.length(row) != dimensions || dimensions == 0)
                continue;
            const double similarity =
                NormalizedVectors::dot(question.data(), rows.row(row), dimensions);
            if (similarity > threshold)
                hits.push_back(Hit{qsizetype(source), row, similarity});
        }
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit &a, const Hit &b) { return a.similarity > b.similarity; });
    return hits;
}

QCoro::Task<qsizetype> SimilarityRanking::countWithinBudget(QStringList texts, qint64 budget) {
    qint64 total = 0;
    qsizetype taken = 0;
    for (const QString &text : texts) {
        const qint64 tokens = co_await countKnowledgeTokens(text);
        if (total + tokens >= budget)
            break;
        total += tokens;
        ++taken;
    }
    co_return taken;
}
