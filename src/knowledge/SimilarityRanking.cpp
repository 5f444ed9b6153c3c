/*
 * Asks the embeddings service for the query's vector, then compares it with every stored row:
 * first by a single-precision dot product of unit vectors, then, for rows near or above the
 * threshold, by the exact cosine in double precision from the stored vector. select() then keeps
 * rank()'s best hits while their token count fits the budget.
 */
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
    // The reply may hold several vectors; joined end to end, they must still match a stored row's
    // length for rank() to compare them.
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
    // A zero or non-finite length leaves the unit vector empty, and such a question could match
    // nothing.
    if (question.unit.empty())
        co_return std::nullopt;
    co_return question;
}

std::vector<SimilarityRanking::Hit> SimilarityRanking::select(const Question &question,
                                                              const std::vector<Source> &sources,
                                                              double threshold, qint64 budget) {
    std::vector<Hit> hits = rank(question, sources, threshold);
    qint64 total = 0;
    qsizetype taken = 0;
    for (const Hit &hit : hits) {
        const qint64 tokens =
            TokenCounter::countKnowledgeTokens(sources[size_t(hit.source)].text(hit.row));
        // The total must stay strictly below the budget: with budget 100 and 60 taken, a hit of 40
        // tokens ends the selection, even if a later hit is smaller.
        if (total + tokens >= budget)
            break;
        total += tokens;
        ++taken;
    }
    hits.resize(size_t(taken));
    return hits;
}

std::vector<SimilarityRanking::Hit> SimilarityRanking::rank(const Question &question,
                                                            const std::vector<Source> &sources,
                                                            double threshold) {
    std::vector<Hit> hits;
    const qsizetype dimensions = qsizetype(question.unit.size());
    // The size check matters because the exact dot product below reads `dimensions` values from
    // question.vector.
    if (dimensions == 0 || question.vector.size() != dimensions)
        return hits;
    // Both sides are unit vectors rounded to single precision, and the dot product adds the
    // products in eight running sums: its distance from the exact cosine stays far below this.
    const double margin = double(dimensions + 64) / double(1 << 23);

    for (size_t index = 0; index < sources.size(); ++index) {
        const Source &source = sources[index];
        const NormalizedVectors &rows = *source.rows;
        for (qsizetype row = 0; row < rows.size(); ++row) {
            if (rows.length(row) != dimensions ||
                NormalizedVectors::dot(question.unit.data(), rows.row(row), dimensions) <=
                    threshold - margin)
                continue;
            const QList<double> &stored = source.vector(row);
            if (stored.size() != dimensions)
                continue;
            // The raw dot product divided by both original lengths; rows.norm(row) is nonzero
            // here, since a row without direction has length 0 and was skipped.
            const double similarity = NormalizedVectors::dot(question.vector.constData(),
                                                             stored.constData(), dimensions) /
                                      (question.norm * rows.norm(row));
            if (similarity > threshold)
                hits.push_back(Hit{qsizetype(index), row, similarity});
        }
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit &a, const Hit &b) { return a.similarity > b.similarity; });
    return hits;
}
