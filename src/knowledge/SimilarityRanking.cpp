#include "knowledge/SimilarityRanking.h"

#include "core/tokens/TokenCounter.h"

#include <algorithm>
#include <queue>
#include <tuple>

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

std::vector<SimilarityRanking::Hit> SimilarityRanking::select(const Question &question,
                                                              const std::vector<Source> &sources,
                                                              double threshold, qint64 budget) {
    std::vector<Hit> taken;
    const qsizetype dimensions = qsizetype(question.unit.size());
    if (dimensions == 0 || question.vector.size() != dimensions)
        return taken;
    // Both sides are unit vectors rounded to single precision, and the dot product adds the
    // products in eight running sums: its distance from the exact cosine stays far below this.
    const double margin = double(dimensions + 64) / double(1 << 23);

    struct Candidate {
        qsizetype source = 0;
        qsizetype row = 0;
        double quick = 0;
    };
    std::vector<Candidate> candidates;
    for (size_t source = 0; source < sources.size(); ++source) {
        const NormalizedVectors &rows = *sources[source].rows;
        for (qsizetype row = 0; row < rows.size(); ++row) {
            if (rows.length(row) != dimensions)
                continue;
            const double quick =
                NormalizedVectors::dot(question.unit.data(), rows.row(row), dimensions);
            if (quick > threshold - margin)
                candidates.push_back(Candidate{qsizetype(source), row, quick});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.quick > b.quick; });

    // The exact hits computed so far, the best (then the first visited) on top.
    const auto after = [](const Hit &a, const Hit &b) {
        if (a.similarity != b.similarity)
            return a.similarity < b.similarity;
        return std::tie(a.source, a.row) > std::tie(b.source, b.row);
    };
    std::priority_queue<Hit, std::vector<Hit>, decltype(after)> known(after);
    size_t next = 0;
    qint64 total = 0;
    while (true) {
        // The best known hit comes next once no candidate still to compute can reach it: their
        // exact similarity is at most their quick one plus the margin.
        while (next < candidates.size() &&
               (known.empty() || !(known.top().similarity > candidates[next].quick + margin))) {
            const Candidate &candidate = candidates[next++];
            const Source &source = sources[size_t(candidate.source)];
            const QList<double> &stored = source.vector(candidate.row);
            if (stored.size() != dimensions)
                continue;
            const double similarity = NormalizedVectors::dot(question.vector.constData(),
                                                             stored.constData(), dimensions) /
                                      (question.norm * source.rows->norm(candidate.row));
            if (similarity > threshold)
                known.push(Hit{candidate.source, candidate.row, similarity});
        }
        if (known.empty())
            break;
        const Hit hit = known.top();
        known.pop();
        const qint64 tokens =
            TokenCounter::countKnowledgeTokens(sources[size_t(hit.source)].text(hit.row));
        if (total + tokens >= budget)
            break;
        total += tokens;
        taken.push_back(hit);
    }
    return taken;
}
