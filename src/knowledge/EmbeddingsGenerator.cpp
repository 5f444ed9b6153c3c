#include "knowledge/EmbeddingsGenerator.h"

#include "core/util/BackgroundPool.h"
#include "knowledge/Pause.h"
#include "knowledge/Wakeup.h"

#include <QCoroFuture>
#include <QTextBoundaryFinder>
#include <QtConcurrent>

#include <cstdio>
#include <list>
#include <vector>

namespace {

void printLine(const QString &line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// The starts of the grapheme clusters of a text, followed by its length.
std::vector<qsizetype> graphemeStarts(QStringView text) {
    std::vector<qsizetype> starts;
    starts.reserve(size_t(text.size()) + 1);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    for (qsizetype at = 0; at >= 0 && at < text.size(); at = finder.toNextBoundary())
        starts.push_back(at);
    starts.push_back(text.size());
    return starts;
}

// Plain ASCII without a carriage return is one cluster per character, the common case worth
// skipping the boundary finder for.
qsizetype graphemeCount(QStringView text) {
    bool simple = true;
    for (const QChar c : text)
        if (c.unicode() >= 0x80 || c == QLatin1Char('\r')) {
            simple = false;
            break;
        }
    if (simple)
        return text.size();
    return qsizetype(graphemeStarts(text).size()) - 1;
}

bool isBlank(QStringView text) {
    for (const QChar c : text)
        if (!c.isSpace())
            return false;
    return true;
}

// splitLong of a part of a larger text.
QStringList splitLongView(QStringView text, qint64 maximum) {
    QStringList pieces;
    if (maximum < 1 || text.isEmpty())
        return pieces;
    const std::vector<qsizetype> starts = graphemeStarts(text);
    const qsizetype count = qsizetype(starts.size()) - 1;
    const auto isSpace = [&](qsizetype cluster) {
        return starts[size_t(cluster) + 1] - starts[size_t(cluster)] == 1 &&
               text.at(starts[size_t(cluster)]) == QLatin1Char(' ');
    };
    const auto cut = [&](qsizetype from, qsizetype to) {
        pieces.append(text.mid(starts[size_t(from)], starts[size_t(to)] - starts[size_t(from)])
                          .trimmed()
                          .toString());
    };
    qsizetype start = 0;
    while (true) {
        const qsizetype windowEnd = start + qsizetype(qMin<qint64>(maximum, count - start));
        if (windowEnd >= count) {
            cut(start, count);
            return pieces;
        }
        qsizetype space = -1;
        for (qsizetype at = windowEnd - 1; at >= start; --at)
            if (isSpace(at)) {
                space = at;
                break;
            }
        qsizetype next = 0;
        if (space >= 0) {
            cut(start, space);
            next = space + 1;
        } else {
            cut(start, windowEnd);
            next = windowEnd;
        }
        if (next >= count)
            return pieces;
        start = next;
    }
}

struct IndexedChunk {
    qsizetype index = 0;
    QString text;
};

// Finished chunk tasks, in the order they finished, for the collecting loop.
class FinishedChunks final {
public:
    struct Finished {
        qsizetype index = 0;
        std::optional<QList<double>> vector; // none: the task started after a cancellation
        std::exception_ptr error;
    };

    void push(Finished finished) {
        m_items.append(std::move(finished));
        m_arrived.wake();
    }
    bool isEmpty() const { return m_items.isEmpty(); }
    Finished take() { return m_items.takeFirst(); }
    // Awaited while the list is empty.
    Wakeup &arrived() { return m_arrived; }

private:
    QList<Finished> m_items;
    Wakeup m_arrived;
};

} // namespace

QStringList EmbeddingsGenerator::StringSplitter::split(const QString &text,
                                                       const QString &separator, qint64 maximum) {
    // Parts are joined again by the separator they were cut at, so a chunk is a slice of the
    // text as written: its line breaks, indentation and tables reach the model and the vectors.
    // The parts are walked in place: a file of millions of words would otherwise first become
    // millions of small strings, several times the size of the text itself.
    const QStringView whole(text);
    const qsizetype separatorLength = graphemeCount(separator);
    QStringList chunks;
    // The last chunk while parts may still join it: a slice of the text not yet copied out.
    // It is open while it ends where the part before the current one ends in the text; only
    // then may the part join it and the chunk stay a slice.
    bool open = false;
    qsizetype openStart = 0;
    qsizetype openEnd = 0;
    qsizetype lastLength = 0; // in clusters, kept alongside the open chunk
    const auto close = [&] {
        if (open)
            chunks.append(text.mid(openStart, openEnd - openStart));
        open = false;
    };
    qsizetype from = 0;
    while (true) {
        const qsizetype found = separator.isEmpty() ? -1 : text.indexOf(separator, from);
        const qsizetype partEnd = found < 0 ? text.size() : found;
        const QStringView part = whole.mid(from, partEnd - from);
        const qsizetype partLength = graphemeCount(part);
        bool joined = false;
        if (open) {
            // A carriage return and a line feed that follows it make one cluster.
            const qsizetype length =
                lastLength + separatorLength + partLength -
                (openEnd > openStart && whole.at(openEnd - 1) == QLatin1Char('\r') &&
                         separator.startsWith(u'\n')
                     ? 1
                     : 0);
            if (length <= maximum) {
                lastLength = length;
                openEnd = partEnd;
                joined = true;
            }
        }
        if (!joined) {
            close();
            if (partLength >= maximum) {
                QStringList pieces = splitLongView(part, maximum);
                // Pieces are trimmed: a piece that lost blanks at its end, or a blank one (left
                // out below), is no longer followed in the text by the next part.
                if (!pieces.isEmpty() && !isBlank(pieces.last()) && part.endsWith(pieces.last())) {
                    open = true;
                    openEnd = partEnd;
                    openStart = partEnd - pieces.last().size();
                    lastLength = graphemeCount(pieces.last());
                    pieces.removeLast();
                }
                chunks.append(pieces);
            } else {
                open = true;
                openStart = from;
                openEnd = partEnd;
                lastLength = partLength;
            }
        }
        if (found < 0)
            break;
        from = found + separator.size();
    }
    close();
    // Every chunk is embedded by a request of its own, and the embeddings services refuse an
    // empty input: a chunk of blanks alone (blanks between two full chunks, a separator at
    // either end) is left out, as it would find nothing anyway.
    chunks.removeIf([](const QString &chunk) { return isBlank(chunk); });
    if (chunks.isEmpty())
        chunks.append(QString());
    return chunks;
}

QStringList EmbeddingsGenerator::StringSplitter::splitLong(const QString &text, qint64 maximum) {
    return splitLongView(text, maximum);
}

EmbeddingsGenerator::EmbeddingsGenerator(EmbeddingsServiceLookup embeddings, Sleeper sleeper)
    : m_embeddings(std::move(embeddings))
    , m_sleeper(sleeper ? std::move(sleeper) : Sleeper(&pauseFor)) {}

QCoro::Task<QList<double>> EmbeddingsGenerator::embedChunk(QString text,
                                                           Cancellation cancellation) {
    for (int attempt = 0;; ++attempt) {
        const std::unique_ptr<AIEmbeddingsServiceProtocol> service =
            m_embeddings ? m_embeddings() : nullptr;
        if (!service)
            co_return QList<double>();
        std::exception_ptr error;
        try {
            const QList<QList<double>> vectors = co_await service->embeddings(text, cancellation);
            // Exactly as large as the numbers: the vector is kept with the chat for as long as
            // the document, and a list grown by appending holds a third more room than it uses.
            qsizetype size = 0;
            for (const QList<double> &part : vectors)
                size += part.size();
            QList<double> vector;
            vector.reserve(size);
            for (const QList<double> &part : vectors)
                vector.append(part);
            co_return vector;
        } catch (...) {
            error = std::current_exception();
        }
        // A request a stop ended is no failure to try again.
        if (attempt == attemptsPerChunk - 1 || cancellation.isCancelled())
            std::rethrow_exception(error);
        printLine(QStringLiteral("Retry"));
        QCoro::Task<void> pause = m_sleeper(std::chrono::seconds(attempt + 1), cancellation);
        co_await pause;
    }
}

QCoro::Task<EmbeddingsTable> EmbeddingsGenerator::generate(QStringList chunks,
                                                           Cancellation cancellation) {
    if (cancellation.isCancelled())
        co_return EmbeddingsTable();
    printLine(QStringLiteral("Number of chunks:") + QString::number(chunks.size()));
    qsizetype left = chunks.size();

    QList<IndexedChunk> indexed;
    indexed.reserve(chunks.size());
    for (qsizetype i = 0; i < chunks.size(); ++i)
        indexed.append(IndexedChunk{i, chunks.at(i)});
    ChunkActor<IndexedChunk> actor(std::move(indexed));

    // The chunk tasks stop with the generation, and all of them when one has failed for good.
    const Cancellation group;
    const Cancellation::Registration link = cancellation.onCancel([group] { group.cancel(); });
    FinishedChunks finished;
    std::list<QCoro::Task<void>> tasks;
    int running = 0;
    const auto startTask = [&](IndexedChunk chunk, bool additional) {
        ++running;
        tasks.push_back([](EmbeddingsGenerator *self, IndexedChunk chunk, bool additional,
                           Cancellation group, FinishedChunks *finished) -> QCoro::Task<void> {
            if (additional)
                printLine(QStringLiteral("Add aditional"));
            FinishedChunks::Finished result{chunk.index, std::nullopt, nullptr};
            if (!group.isCancelled()) {
                try {
                    QList<double> vector = co_await self->embedChunk(chunk.text, group);
                    result.vector = std::move(vector);
                } catch (...) {
                    result.error = std::current_exception();
                }
            }
            finished->push(std::move(result));
        }(this, std::move(chunk), additional, group, &finished));
    };
    const auto awaitAll = [&]() -> QCoro::Task<void> {
        while (running > 0) {
            while (finished.isEmpty())
                co_await finished.arrived().wait();
            while (!finished.isEmpty()) {
                finished.take();
                --running;
            }
        }
        for (QCoro::Task<void> &task : tasks)
            co_await task;
    };

    for (int i = 0; i < maximumRequestsInFlight; ++i)
        if (std::optional<IndexedChunk> chunk = actor.nextChunk())
            startTask(std::move(*chunk), false);

    QList<std::optional<QList<double>>> vectors(chunks.size());
    while (running > 0) {
        while (finished.isEmpty())
            co_await finished.arrived().wait();
        FinishedChunks::Finished done = finished.take();
        --running;
        if (done.error) {
            group.cancel();
            QCoro::Task<void> ending = awaitAll();
            co_await ending;
            std::rethrow_exception(done.error);
        }
        if (done.vector)
            vectors[done.index] = std::move(done.vector);
        --left;
        printLine(QStringLiteral("Chunks left:") + QString::number(left));
        if (cancellation.isCancelled()) {
            QCoro::Task<void> ending = awaitAll();
            co_await ending;
            co_return EmbeddingsTable();
        }
        QCoro::Task<void> pause = m_sleeper(pauseAfterChunk, group);
        co_await pause;
        if (std::optional<IndexedChunk> chunk = actor.nextChunk())
            startTask(std::move(*chunk), true);
    }
    QCoro::Task<void> ending = awaitAll();
    co_await ending;

    // Keying the table hashes every chunk's text, megabytes for a long page: the pool's work.
    QFuture<EmbeddingsTable> building = QtConcurrent::run(
        BackgroundPool::instance(), [chunks = std::move(chunks), vectors = std::move(vectors)] {
            EmbeddingsTable table;
            for (qsizetype i = 0; i < chunks.size(); ++i)
                if (vectors.at(i))
                    table.insert(chunks.at(i), *vectors.at(i));
            return table;
        });
    EmbeddingsTable table = co_await building;
    co_return table;
}
