#pragma once

#include "core/service/ServiceLookup.h"
#include "core/util/Cancellation.h"
#include "knowledge/EmbeddingsTable.h"

#include <QCoroTask>
#include <QList>
#include <QString>

// Searches a table made by EmbeddingsGenerator (the chunks of one text, such as a web page) by
// meaning.
class EmbeddingsSearch final {
public:
    struct EmbeddingMatch {
        QString text;
        double similarity = 0;

        bool operator==(const EmbeddingMatch &) const = default;
    };

    // The entries most similar to the query, best first (equal ones in table order), strictly
    // above the threshold, as many as fit the token budget. The comparison runs on the thread
    // pool. Never fails: no service, a failed request or nothing found give the empty list.
    static QCoro::Task<QList<EmbeddingMatch>>
    search(QString query, EmbeddingsTable table, qint64 budget, double threshold,
           EmbeddingsServiceLookup embeddings, Cancellation cancellation = Cancellation::none());
};
