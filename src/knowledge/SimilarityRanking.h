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

    // Stored chunks: their unit vectors for the quick comparison, and the vector and text of a
    // row as stored, for the exact comparison and the token count (select() alone reads texts).
    struct Source {
        const NormalizedVectors *rows = nullptr;
        std::function<const QList<double> &(qsizetype row)> vector;
        std::function<const QString &(qsizetype row)> text;
    };

    // The question (all vectors of the reply joined), from one request without retry; none
    // without a service, when the request fails or the vector has no direction.
    static QCoro::Task<std::optional<Question>>
    questionVector(QString query, EmbeddingsServiceLookup embeddings, Cancellation cancellation);

    // The hits that a search returns: those of rank(), taken in that order while the sum of the
    // knowledge tokens of their texts stays below the budget; the first that does not fit ends
    // the selection. Runs on the calling thread, counting tokens there too.
    static std::vector<Hit> select(const Question &question, const std::vector<Source> &sources,
                                   double threshold, qint64 budget);

    // Every row of every source compared with the question: the rows whose cosine similarity is
    // strictly above the threshold, best first (equal ones in visiting order: sources, then
    // rows, in order). A row of another length than the question is no hit. Reads no text; runs
    // on the calling thread.
    //
    // The single-precision dot product of the unit vectors passes over the rows far from the
    // threshold; the similarity of the others is computed in double precision from the stored
    // vectors, so the hits, their order and their similarities are those of the exact cosine.
    static std::vector<Hit> rank(const Question &question, const std::vector<Source> &sources,
                                 double threshold);
};
