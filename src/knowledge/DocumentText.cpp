#include "knowledge/DocumentText.h"

#include "core/chat/ChatDocument.h"

#include <QCoroFuture>
#include <QLatin1Char>

#include <numeric>

QString DocumentText::separatorFor(const QString &path) {
    const QString extension = path.split(QLatin1Char('.')).constLast().toLower();
    return extension == u"pdf" || extension == u"csv" ? QStringLiteral("\n") : QStringLiteral(" ");
}

QString DocumentText::join(const QString &path, const QStringList &chunks) {
    const QString separator = separatorFor(path);
    QString joined;
    for (const QString &chunk : chunks) {
        // Chunks of the earliest versions begin with their line feed; nothing is missing there.
        if (!joined.isEmpty() && !chunk.isEmpty() && !joined.back().isSpace() &&
            !chunk.front().isSpace())
            joined += separator;
        joined += chunk;
    }
    return joined;
}

// Awaited futures are held in named variables: g++ 12 can end an awaited temporary's life before
// the coroutine resumes.
QCoro::Task<std::optional<QString>>
DocumentText::readBack(std::shared_ptr<const ChatDocument> document) {
    if (!document)
        co_return std::nullopt;
    const std::shared_ptr<const ChatDocumentTexts> stored = document->storedTexts();
    if (!stored) {
        if (std::optional<QString> text = document->text())
            co_return text;
        QStringList chunks;
        for (const ChatDocument::Embedding &chunk : document->embeddings())
            chunks.append(chunk.text);
        co_return join(document->path(), chunks);
    }
    // The read does not keep the document (and with it its vectors) alive.
    const QString path = document->path();
    const qsizetype count = document->embeddings().size();
    document.reset();
    try {
        QFuture<std::optional<QString>> reading = stored->text();
        std::optional<QString> text = co_await reading;
        if (text)
            co_return text;
        QList<qsizetype> positions(count);
        std::iota(positions.begin(), positions.end(), qsizetype(0));
        QFuture<QStringList> chunkReading = stored->chunkTexts(positions);
        const QStringList chunks = co_await chunkReading;
        if (chunks.size() != count)
            co_return std::nullopt;
        co_return join(path, chunks);
    } catch (...) {
        // The store has told the user; the caller says the file could not be read.
        co_return std::nullopt;
    }
}
