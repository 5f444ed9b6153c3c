#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Where the texts of a knowledge document kept in the store are read from. A chat opened from
// the store holds only the vectors of its documents, which is all a search compares; their texts
// (tens of megabytes for a large file, twice over with the chunks) are read when something asks
// for them: the file read back, the chunks a search found. Reads are queued behind the store's
// other work; a failed one fails its future.
class ChatDocumentTexts {
public:
    virtual ~ChatDocumentTexts() = default;

    // The text the chunks were cut from; none where the store keeps none for the document (one
    // kept before texts were, or a document no longer there).
    virtual QFuture<std::optional<QString>> text() const = 0;
    // The texts of the chunks at `positions` (their places in the document's chunk list), in
    // that order; empty when the document is no longer there.
    virtual QFuture<QStringList> chunkTexts(const QList<qsizetype> &positions) const = 0;
};
