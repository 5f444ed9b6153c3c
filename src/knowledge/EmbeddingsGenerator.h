#pragma once

#include "core/service/ServiceLookup.h"
#include "core/util/Cancellation.h"
#include "knowledge/EmbeddingsTable.h"

#include <QCoroTask>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// Cuts texts into chunks and embeds the chunks with the embeddings service, at most 20 requests
// at a time, each chunk tried up to three times. One instance serves one generation.
//
// Progress goes to standard output only, as whole lines: "Number of chunks:", "Chunks left:",
// "Add aditional" and "Retry".
class EmbeddingsGenerator final {
public:
    // Lengths are counted in user-perceived characters (grapheme clusters).
    class StringSplitter final {
    public:
        // Cuts at every separator and packs the parts greedily, joined again by the separator,
        // into chunks of at most `maximum`; a part of `maximum` or more is cut by splitLong.
        // Chunks are slices of the text, in order; no chunk is empty or blank: blanks that would
        // make one (and those splitLong trims) are left out between chunks. Never empty: a text
        // that is empty or blank is one empty chunk.
        static QStringList split(const QString &text, const QString &separator, qint64 maximum);
        // Cuts an over-long text into windows of `maximum`, each ending before its last space
        // when it has one, every piece trimmed. Empty for an empty text or a maximum below 1.
        static QStringList splitLong(const QString &text, qint64 maximum);
    };

    // The chunks not yet handed out, in list order; serialised between callers.
    template<typename T> class ChunkActor final {
    public:
        explicit ChunkActor(QList<T> chunks)
            : m_chunks(std::move(chunks)) {}

        std::optional<T> nextChunk() {
            const QMutexLocker lock(&m_mutex);
            if (m_next >= m_chunks.size())
                return std::nullopt;
            return m_chunks.at(m_next++);
        }

    private:
        QMutex m_mutex;
        QList<T> m_chunks;
        qsizetype m_next = 0;
    };

    // Waits a duration; a cancellation ends the wait early without an error. Tests put a clock
    // of their own here.
    using Sleeper = std::function<QCoro::Task<void>(std::chrono::milliseconds, Cancellation)>;

    static constexpr int maximumRequestsInFlight = 20;
    static constexpr std::chrono::milliseconds pauseAfterChunk{25};
    static constexpr int attemptsPerChunk = 3;

    explicit EmbeddingsGenerator(EmbeddingsServiceLookup embeddings, Sleeper sleeper = {});

    // The table of every chunk with its vector, in chunk order; a chunk gets an empty vector when
    // no service is available at the time of its request. Fails with the error of the first
    // chunk that failed three times (the other requests are cancelled and awaited first). A
    // cancelled generation returns the empty table or fails, never a partial table.
    QCoro::Task<EmbeddingsTable> generate(QStringList chunks,
                                          Cancellation cancellation = Cancellation::none());

    // The vector of one chunk: one request per attempt, a fresh service for each attempt (so the
    // key set at that moment counts), pauses of 1 s and 2 s between attempts.
    QCoro::Task<QList<double>> embedChunk(QString text, Cancellation cancellation);

private:
    EmbeddingsServiceLookup m_embeddings;
    Sleeper m_sleeper;
};
