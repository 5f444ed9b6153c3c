#pragma once

#include "core/service/ServiceLookup.h"
#include "core/util/Cancellation.h"
#include "knowledge/NormalizedVectors.h"

#include <QCoroTask>
#include <QList>
#include <QStringList>

#include <optional>
#include <vector>

// The steps both similarity searches share: the question's vector, the ranking of stored chunks
// against it, and the cut at the token budget.
class SimilarityRanking final {
public:
    struct Hit {
        qsizetype source = 0; // which set of vectors
        qsizetype row = 0;    // which row in it
        double similarity = 0;
    };

    // The unit vector of the question (all vectors of the reply joined), from one request without
    // retry; none without a service, when the request fails or the vector has no direction.
    static QCoro::Task<std::optional<std::vector<float>>>
    questionVector(QString query, EmbeddingsServiceLookup embeddings, Cancellation cancellation);

    // Every row of every source compared with the question, sources and rows in order; the rows
    // whose cosine similarity is strictly above the threshold, best first, equal ones in visiting
    // order. A row of another length than the question is no hit.
    static std::vector<Hit> rank(const std::vector<float> &question,
                                 const std::vector<const NormalizedVectors *> &sources,
                                 double threshold);

    // How many of the texts, from the front, fit the budget: each taken while the running sum of
    // knowledge tokens stays below it; the first that does not fit ends the count.
    static QCoro::Task<qsizetype> countWithinBudget(QStringList texts, qint64 budget);

    // The front of the ranked matches that fits the budget, counted by their texts.
    template<typename Match>
    static QCoro::Task<QList<Match>> withinBudget(QList<Match> matches, qint64 budget) {
        QStringList texts;
        for (const Match &match : matches)
            texts.append(match.text);
        const qsizetype taken = co_await countWithinBudget(texts, budget);
        matches.resize(taken);
        co_return matches;
    }
};
