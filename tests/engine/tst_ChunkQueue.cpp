/*
 * Tests ChunkQueue, which hands out queued response chunks so each take holds the pieces of one
 * tool-call index, or else the text and index-less pieces. It also tests
 * ChunkQueueSequence::mergeChunks, which folds one take into a single chunk, and the sequence's
 * next(), which polls the queue and ends when the queue is finished and drained or throws a
 * timeout after a stretch of silence. A VirtualClock replaces real time, so the 60-second silence
 * cases run instantly. The cancellation and sleepFor tests use real timers and check only coarse
 * elapsed bounds.
 */
#include "support/AwaitTask.h"
#include "support/TestMain.h"

#include "engine/ChunkQueueSequence.h"
#include "engine/Sleep.h"

#include <QElapsedTimer>
#include <QTimer>

using Chunk = AIService::NewChatResponseChunk;

namespace {

Chunk text(const QString &s) {
    Chunk c;
    c.messageContent = s;
    return c;
}

// The ToolCall fields are given as id, index, name and partial arguments; any of them may be left
// unset.
Chunk piece(std::optional<qint64> index, std::optional<QString> id, std::optional<QString> name,
            std::optional<QString> arguments) {
    Chunk c;
    c.toolCall = Chunk::ToolCall{std::move(id), index, std::move(name), std::move(arguments)};
    return c;
}

// A chunk written as a short label: "t:x" text, "p<i>:args" a piece of index i, "p:args" a
// piece without index.
QString label(const Chunk &c) {
    if (c.toolCall)
        return QStringLiteral("p%1:%2").arg(c.toolCall->index ? QString::number(*c.toolCall->index)
                                                              : QString(),
                                            c.toolCall->partialArguments.value_or(QString()));
    return QStringLiteral("t:") + c.messageContent.value_or(QString());
}

// "p0:x" gives section "p0", index "0", arguments "x"; "p:z" has an empty index and so no index.
// section(':', 1) keeps everything after the first colon, so argument text may itself contain
// colons.
Chunk fromLabel(const QString &l) {
    if (l.startsWith(QLatin1String("t:")))
        return text(l.mid(2));
    const QString index = l.section(QLatin1Char(':'), 0, 0).mid(1);
    return piece(index.isEmpty() ? std::nullopt : std::optional<qint64>(index.toLongLong()),
                 std::nullopt, std::nullopt, l.section(QLatin1Char(':'), 1));
}

// Virtual time: every poll advances the clock by the poll interval without waiting.
struct VirtualClock {
    // The clock starts well above zero and reports seconds as a double, so 1'000'000 ms reads as
    // 1000.0 s.
    qint64 ms = 1'000'000;
    std::function<void(qint64)> onSleep;

    ChunkQueueSequence::Clock clock() {
        return {[this] { return double(ms) / 1000.0; },
                [this](std::chrono::milliseconds d, Cancellation c) -> QCoro::Task<void> {
                    c.throwIfCancelled();
                    ms += d.count();
                    if (onSleep)
                        onSleep(ms);
                    co_return;
                }};
    }
};

} // namespace

class tst_ChunkQueue : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void emptyQueueGivesNothing() { QCOMPARE(ChunkQueue().takeChunks(), std::nullopt); }

    // "Earliest" means first seen in the queue, not lowest: in "p1:a p0:b p1:c p0:d" index 1 comes
    // first, so both p1 pieces are taken before the p0 pieces; text always waits until no indexed
    // piece is left.
    void takesOneToolCallIndexAtATime_data() {
        QTest::addColumn<QStringList>("queued");
        QTest::addColumn<QList<QStringList>>("takes");
        QTest::newRow("text only: all at once")
            << QStringList{"t:a", "t:b"} << QList<QStringList>{{"t:a", "t:b"}};
        QTest::newRow("pieces of index 0 before the text around them")
            << QStringList{"t:a", "p0:x", "t:b", "p0:y"}
            << QList<QStringList>{{"p0:x", "p0:y"}, {"t:a", "t:b"}};
        QTest::newRow("interleaved calls: earliest index first")
            << QStringList{"p1:a", "p0:b", "p1:c", "p0:d"}
            << QList<QStringList>{{"p1:a", "p1:c"}, {"p0:b", "p0:d"}};
        QTest::newRow("a piece without index travels with the text")
            << QStringList{"p:z", "t:a", "p2:q"} << QList<QStringList>{{"p2:q"}, {"p:z", "t:a"}};
    }
    // Each take must match its expected labels in order, and once every group is taken the queue
    // reports nothing.
    void takesOneToolCallIndexAtATime() {
        QFETCH(QStringList, queued);
        QFETCH(QList<QStringList>, takes);
        ChunkQueue queue;
        for (const QString &l : queued)
            queue.add(fromLabel(l));
        for (const QStringList &expected : takes) {
            const auto taken = queue.takeChunks();
            QVERIFY(taken.has_value());
            QStringList labels;
            for (const Chunk &c : *taken)
                labels.append(label(c));
            QCOMPARE(labels, expected);
        }
        QCOMPARE(queue.takeChunks(), std::nullopt);
    }

    // Text is joined ("Hel" + "lo" = "Hello"), the role from the first chunk survives later chunks
    // that lack one, inputTokens ends as the last set value (12 over 10), and outputTokens comes
    // from the only chunk that sets it.
    void mergeJoinsTextAndKeepsTheLastValues() {
        Chunk first = text(QStringLiteral("Hel"));
        first.role = AIService::Role::assistant;
        first.inputTokens = 10;
        Chunk second;
        second.outputTokens = 3;
        Chunk third = text(QStringLiteral("lo"));
        third.inputTokens = 12;
        const Chunk merged = ChunkQueueSequence::mergeChunks({first, second, third});
        QCOMPARE(merged.messageContent, std::optional<QString>(QStringLiteral("Hello")));
        QCOMPARE(merged.role, std::optional<AIService::Role>(AIService::Role::assistant));
        QCOMPARE(merged.inputTokens, std::optional<qint64>(12));
        QCOMPARE(merged.outputTokens, std::optional<qint64>(3));
        QVERIFY(!merged.toolCall);
        QVERIFY(!merged.error);
    }

    // Argument parts are joined in order ("{\"a\"" + ":1}" = "{\"a\":1}"), while id and name come
    // from the middle piece that alone carries them; message content is an empty string rather
    // than unset.
    void mergeBuildsOneToolCallPiece() {
        const Chunk merged = ChunkQueueSequence::mergeChunks(
            {piece(0, std::nullopt, std::nullopt, QStringLiteral("{\"a\"")),
             piece(0, QStringLiteral("call_1"), QStringLiteral("list_files"), std::nullopt),
             piece(0, std::nullopt, std::nullopt, QStringLiteral(":1}"))});
        QVERIFY(merged.toolCall);
        QCOMPARE(merged.toolCall->id, std::optional<QString>(QStringLiteral("call_1")));
        QCOMPARE(merged.toolCall->name, std::optional<QString>(QStringLiteral("list_files")));
        QCOMPARE(merged.toolCall->index, std::optional<qint64>(0));
        QCOMPARE(merged.toolCall->partialArguments,
                 std::optional<QString>(QStringLiteral("{\"a\":1}")));
        QCOMPARE(merged.messageContent, std::optional<QString>(QString()));
    }

    // Merging nothing still gives a text chunk whose content is an empty string, with every other
    // field unset.
    void mergeOfNothingIsAnEmptyText() {
        const Chunk merged = ChunkQueueSequence::mergeChunks({});
        QCOMPARE(merged.messageContent, std::optional<QString>(QString()));
        QVERIFY(!merged.role && !merged.toolCall && !merged.inputTokens && !merged.outputTokens &&
                !merged.error);
    }

    // The error sits between two text chunks and still survives the merge.
    void mergeKeepsAnError() {
        Chunk failing;
        failing.error = AIService::ErrorMessage{QStringLiteral("overloaded"), {}, {}};
        const Chunk merged = ChunkQueueSequence::mergeChunks({text("a"), failing, text("b")});
        QVERIFY(merged.error);
        QCOMPARE(merged.error->message, std::optional<QString>(QStringLiteral("overloaded")));
    }

    // finish() marks the end, so after the one queued chunk next() gives nullopt instead of
    // waiting for silence.
    void endsWhenFinishedAndDrained() {
        ChunkQueue queue;
        queue.add(text("a"));
        queue.finish();
        VirtualClock vc;
        ChunkQueueSequence sequence(queue, 60.0, Cancellation(), vc.clock());
        const auto first = awaitTask(sequence.next());
        QVERIFY(first.has_value());
        QCOMPARE(first->messageContent, std::optional<QString>(QStringLiteral("a")));
        QCOMPARE(awaitTask(sequence.next()), std::nullopt);
    }

    // The silence rule: strictly more than the timeout without a chunk ends the wait.
    void silence_data() {
        // The rows sit on the 100 ms poll grid the expected times imply: 59.9 s and exactly 60.0 s
        // are still within the limit, and a chunk added during the step to 60.1 s is found before
        // the timeout check at that look.
        QTest::addColumn<qint64>("arrivalMs");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("a chunk after 59.9 s") << qint64(59'900) << true;
        QTest::newRow("a chunk after exactly 60.0 s") << qint64(60'000) << true;
        QTest::newRow("a chunk found at the look after 60.0 s") << qint64(60'100) << true;
        QTest::newRow("no chunk") << qint64(-1) << false;
    }
    void silence() {
        QFETCH(qint64, arrivalMs);
        QFETCH(bool, delivered);
        ChunkQueue queue;
        VirtualClock vc;
        const qint64 start = vc.ms;
        vc.onSleep = [&](qint64 now) {
            // The chunk is added only when the virtual clock lands exactly on the arrival time,
            // which works because each poll advances by a fixed step from the same start.
            if (arrivalMs >= 0 && now - start == arrivalMs)
                queue.add(text("late"));
        };
        ChunkQueueSequence sequence(queue, 60.0, Cancellation(), vc.clock());
        try {
            const auto chunk = awaitTask(sequence.next());
            QVERIFY(delivered);
            QVERIFY(chunk.has_value());
            // Delivery happens at the very poll that first sees the chunk, so the elapsed virtual
            // time equals the arrival time.
            QCOMPARE(vc.ms - start, arrivalMs);
        } catch (const ChunkQueueError &error) {
            QVERIFY(!delivered);
            // A timeout, not a cancellation or another failure, is what the -1 row must end in.
            QVERIFY(error == ChunkQueueError(ChunkQueueError::Code::timeout));
            // Said in words, not as a type and case name.
            QCOMPARE(error.localizedDescription(),
                     QStringLiteral("No reply data for 60 seconds; the request was stopped."));
            // Still waiting at exactly 60.0 s; given up at the first look after it.
            QCOMPARE(vc.ms - start, qint64(60'100));
        }
    }

    // Silence is counted from the time next() is called again, not from when the earlier chunk
    // arrived: 45 s pass in between, yet the timeout still comes 60.1 s after that.
    void silenceCountsFromTheLastAppliedChunk() {
        ChunkQueue queue;
        queue.add(text("first"));
        VirtualClock vc;
        ChunkQueueSequence sequence(queue, 60.0, Cancellation(), vc.clock());
        QVERIFY(awaitTask(sequence.next()).has_value());
        vc.ms += 45'000; // applying the chunk took long
        const qint64 applied = vc.ms;
        QVERIFY_THROWS_EXCEPTION(ChunkQueueError, awaitTask(sequence.next()));
        QCOMPARE(vc.ms - applied, qint64(60'100));
    }

    // No clock is passed, so real time is used; the cancel fires after 30 ms, and the 5 s bound is
    // far below the 60 s timeout, showing the poll ends on cancellation rather than on silence.
    void cancellationEndsAPollAtOnce() {
        ChunkQueue queue;
        Cancellation cancellation;
        ChunkQueueSequence sequence(queue, 60.0, cancellation);
        QTimer::singleShot(30, [cancellation] { cancellation.cancel(); });
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY_THROWS_EXCEPTION(CancelledError, awaitTask(sequence.next()));
        QVERIFY(elapsed.elapsed() < 5'000);
    }

    // The 30 s sleep must end within 5 s of a cancel that fires after 20 ms; the second call, made
    // with the token already cancelled, throws without sleeping.
    void sleepEndsAtOnceOnCancel() {
        Cancellation cancellation;
        QTimer::singleShot(20, [cancellation] { cancellation.cancel(); });
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY_THROWS_EXCEPTION(CancelledError,
                                 awaitTask(sleepFor(std::chrono::seconds(30), cancellation)));
        QVERIFY(elapsed.elapsed() < 5'000);
        // Already cancelled: no sleep at all.
        QVERIFY_THROWS_EXCEPTION(CancelledError,
                                 awaitTask(sleepFor(std::chrono::seconds(30), cancellation)));
    }

    void sleepWaitsItsDuration() {
        QElapsedTimer elapsed;
        elapsed.start();
        awaitTask(sleepFor(std::chrono::milliseconds(50), Cancellation()));
        // A 45 ms lower bound for a 50 ms sleep leaves room for timer granularity.
        QVERIFY(elapsed.elapsed() >= 45);
    }
};

QTEST_GUILESS_MAIN(tst_ChunkQueue)
#include "tst_ChunkQueue.moc"
