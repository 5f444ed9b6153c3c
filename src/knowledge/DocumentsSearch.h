#pragma once

#include "core/chat/ChatDocument.h"
#include "core/service/ServiceLookup.h"
#include "core/util/Cancellation.h"
#include "knowledge/NormalizedVectors.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>

// Searches the embedded chunks of a chat's knowledge documents by meaning.
class DocumentsSearch final {
public:
    struct EmbeddingMatch {
        QString text;
        double similarity = 0;
        QString file; // the path of the document that holds the chunk

        bool operator==(const EmbeddingMatch &) const = default;
    };

    // The chunks most similar to the query, best first, strictly above the threshold, as many as
    // fit the token budget. The documents are read on the calling thread; the comparison runs on
    // the thread pool, while the search holds the documents; the texts of the chunks looked at for
    // the budget are read after, from the store for a document whose texts stay there. Never fails:
    // no service, a failed request or nothing found give the empty list, and a chunk whose text can
    // no longer be read is left out.
    static QCoro::Task<QList<EmbeddingMatch>>
    search(QString query, QList<std::shared_ptr<ChatDocument>> documents, qint64 budget,
           double threshold, EmbeddingsServiceLookup embeddings,
           Cancellation cancellation = Cancellation::none());

    // The unit vectors of a document's chunks, made once for each version of its chunk list and
    // kept while the document lives. Thread-safe.
    static std::shared_ptr<const NormalizedVectors>
    normalized(const std::weak_ptr<const ChatDocument> &document,
               const QList<ChatDocument::Embedding> &embeddings);
};
