#include "knowledge/SimilarityRanking.h"

#include "core/tokens/TokenCounter.h"

#include <algorithm>

SimilarityRanking::Question SimilarityRanking::Question::of(QList<double> vector) {
    Question question;
    question.norm = NormalizedVectors::norm(vector);
    question.unit = NormalizedVectors::unit(vector);
    question.vector = std::move(vector);
    return question;
}

QCoro::Task<std::optional<SimilarityRanking::Question>>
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
    Question question = Question::of(std::move(joined));
    if (question.unit.empty())
        co_return std::nullopt;
    co_return question;
}

std::vector<SimilarityRanking::Hit> SimilarityRanking::rank(const Question &question,
                                                            const std::vector<Source> &sources,
                                                            double threshold) {
    std::vector<Hit> hits;
    const qsizetype dimensions = qsizetype(question.unit.size());
    if (dimensions == 0 || question.vector.size() != dimensions)
        return hits;
    // Both sides are unit vectors rounded to single precision, and the dot product adds the
    // products in eight running sums: its error stays far below this.
    const double margin = double(dimensions + 64) / double(1 << 23);
    for (size_t source = 0; source < sources.size(); ++source) {
        const NormalizedVectors &rows = *sources[source].rows;
        for (qsizetype row = 0; row < rows.size(); ++row) {
            if (rows.length(row) != dimensions)
                continue;
            const double quick =
                NormalizedVectors::dot(question.unit.data(), rows.row(row), dimensions);
            if (!(quick > threshold - margin))
                continue;
            const QList<double> &stored = sources[source].vector(row);
            if (stored.size() != dimensions)
                continue;
            const double similarity = NormalizedVectors::dot(question.vector.constData(),
                                                             stored.constData(), dimensions) /
                                      (question.norm * rows.norm(row));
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
