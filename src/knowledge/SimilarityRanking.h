#pragma once

#include "core/service/ServiceLookup.h"
#include "core/util/Cancellation.h"
#include "knowledge/NormalizedVectors.h"

#include <QCoroTask>
#include <QList>
#include <QStringList>

#include <functional>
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

    // A question's vector as the service gave it, with its length and its unit vector in single
    // precision (empty when it has no direction).
    struct Question {
        QList<double> vector;
        double norm = 0;
        std::vector<float> unit;

        static Question of(QList<double> vector);
    };

    // Stored chunks: their unit vectors for the quick comparison, and the vector of a row as it
    // was stored, for the exact one.
    struct Source {
        const NormalizedVectors *rows = nullptr;
        std::function<const QList<double> &(qsizetype row)> vector;
    };

    // The question (all vectors of the reply joined), from one request without retry; none
    // without a service, when the request fails or the vector has no direction.
    static QCoro::Task<std::optional<Question>>
    questionVector(QString query, EmbeddingsServiceLookup embeddings, Cancellation cancellation);

    // Every row of every source compared with the question, sources and rows in order; the rows
    // whose cosine similarity is strictly above the threshold, best first, equal ones in visiting
    // order. A row of another length than the question is no hit. The single-precision dot
    // product of the unit vectors only picks the rows near enough to the threshold to matter;
    // their similarity is then computed in double precision from the stored vectors, so the hits,
    // their order and their similarities are those of the exact cosine.
    static std::vector<Hit> rank(const Question &question, const std::vector<Source> &sources,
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
