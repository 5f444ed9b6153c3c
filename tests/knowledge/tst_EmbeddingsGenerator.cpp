#include "support/AwaitTask.h"
#include "support/FakeEmbeddings.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"

#include "core/util/AppError.h"
#include "knowledge/EmbeddingsGenerator.h"

using namespace std::chrono_literals;
using Splitter = EmbeddingsGenerator::StringSplitter;

namespace {

QStringList numbered(int count) {
    QStringList chunks;
    for (int i = 0; i < count; ++i)
        chunks.append(QStringLiteral("chunk %1").arg(i));
    return chunks;
}

QStringList texts(const EmbeddingsTable &table) {
    QStringList result;
    for (const auto &entry : table.entries())
        result.append(entry.text);
    return result;
}

QStringList linesStartingWith(const QStringList &lines, const QString &prefix) {
    QStringList result;
    for (const QString &line : lines)
        if (line.startsWith(prefix))
            result.append(line);
    return result;
}

} // namespace

// Cutting texts into chunks and embedding the chunks with a scripted service.
class tst_EmbeddingsGenerator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void split_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QStringList>("chunks");
        const QString b2999(2999, QLatin1Char('b')), b2998(2998, QLatin1Char('b'));
        const QString x3000(3000, QLatin1Char('x'));
        QTest::newRow("empty text") << ""
                                    << " " << QStringList{"\n"};
        QTest::newRow("two words") << "hello world"
                                   << " " << QStringList{"\nhello\nworld"};
        QTest::newRow("joiner is a line feed") << "a,b"
                                               << "," << QStringList{"\na\nb"};
        // The empty first part makes a chunk of length 1; 1 + 2999 is not below 3000.
        QTest::newRow("1 + 2999 not joined") << " " + b2999 << " " << QStringList{"\n", b2999};
        QTest::newRow("1 + 2998 joined") << " " + b2998 << " " << QStringList{"\n\n" + b2998};
        QTest::newRow("part of the maximum") << x3000 << " " << QStringList{"", x3000};
        QTest::newRow("long part between short ones") << "a " + x3000 + " b"
                                                      << " " << QStringList{"\na", x3000, "b"};
        // Clusters, not UTF-16 units: 2998 accented letters of two units each still join.
        const QString accented = QString(QStringLiteral("e\u0301")).repeated(2998);
        QTest::newRow("clusters are counted")
            << " " + accented << " " << QStringList{"\n\n" + accented};
        // A carriage return and the joining line feed count as one character.
        QTest::newRow("crlf lines") << "a\r\nb\r\n"
                                    << "\n"
                                    << QStringList{"\na\r\nb\r\n"};
    }

    void split() {
        QFETCH(QString, text);
        QFETCH(QString, separator);
        QFETCH(QStringList, chunks);
        QCOMPARE(Splitter::split(text, separator, 3000), chunks);
    }

    void splitLong_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QStringList>("pieces");
        const QString a3000(3000, QLatin1Char('a'));
        QTest::newRow("no space") << QString(7000, QLatin1Char('a')) << 3000
                                  << QStringList{a3000, a3000, QString(1000, QLatin1Char('a'))};
        QTest::newRow("two words") << "abc def" << 5 << QStringList{"abc", "def"};
        QTest::newRow("space first in window")
            << "abc defgh" << 3 << QStringList{"abc", "", "def", "gh"};
        QTest::newRow("later window without space")
            << "ab cdefghij" << 4 << QStringList{"ab", "cdef", "ghij"};
        QTest::newRow("exactly the maximum, trimmed") << " abc" << 4 << QStringList{"abc"};
        QTest::newRow("tab is no cut") << "ab\tcd ef" << 5 << QStringList{"ab\tcd", "ef"};
        QTest::newRow("empty text") << "" << 5 << QStringList{};
        QTest::newRow("maximum 0") << "abc" << 0 << QStringList{};
    }

    void splitLong() {
        QFETCH(QString, text);
        QFETCH(int, maximum);
        QFETCH(QStringList, pieces);
        QCOMPARE(Splitter::splitLong(text, maximum), pieces);
    }

    // 45 chunks: never more than 20 requests at once, one progress line per finished chunk and
    // one "Add aditional" per chunk handed out after the first 20.
    void fortyFiveChunks() {
        FakeEmbeddings fake;
        fake.state->delayMs = 10;
        fake.state->vectorFor = [](const QString &text) {
            return QList<double>{double(text.size()), 1.0};
        };
        FakePauses pauses;
        EmbeddingsGenerator generator(fake.lookup(), pauses.sleeper());
        StdoutCapture capture;
        const EmbeddingsTable table = awaitTask(generator.generate(numbered(45)));
        const QStringList lines = capture.lines();
        QCOMPARE(lines.value(0), "Number of chunks:45");
        QStringList expectedLeft;
        for (int left = 44; left >= 0; --left)
            expectedLeft.append(QStringLiteral("Chunks left:%1").arg(left));
        QCOMPARE(linesStartingWith(lines, "Chunks left:"), expectedLeft);
        QCOMPARE(lines.count("Add aditional"), 25);
        QCOMPARE(fake.state->mostInFlight, 20);
        QCOMPARE(fake.state->requests, 45);
        QCOMPARE(texts(table), numbered(45)); // chunk order, whatever order requests finished in
        QCOMPARE(table.vector("chunk 7"), (QList<double>{7.0, 1.0}));
        QCOMPARE(pauses.pauses->size(), 45);
        QVERIFY(pauses.retryPauses().isEmpty());
    }

    void repeatedTextIsOneEntryAtItsFirstPlace() {
        FakeEmbeddings fake;
        FakePauses pauses;
        EmbeddingsGenerator generator(fake.lookup(), pauses.sleeper());
        StdoutCapture capture;
        const EmbeddingsTable table = awaitTask(generator.generate({"b", "a", "b"}));
        QCOMPARE(texts(table), (QStringList{"b", "a"}));
    }

    void withoutKeyEveryVectorIsEmpty() {
        FakeEmbeddings fake;
        fake.state->available = false;
        FakePauses pauses;
        EmbeddingsGenerator generator(fake.lookup(), pauses.sleeper());
        StdoutCapture capture;
        const EmbeddingsTable table = awaitTask(generator.generate({"a", "b"}));
        QCOMPARE(texts(table), (QStringList{"a", "b"}));
        QVERIFY(table.vector("a").isEmpty() && table.vector("b").isEmpty());
        QCOMPARE(fake.state->requests, 0);
    }

    // A chunk that fails three times fails the generation after pauses of 1 s and 2 s.
    void threeFailuresFailTheGeneration() {
        FakeEmbeddings fake;
        fake.state->vectorFor = [](const QString &text) -> QList<double> {
            if (text == u"bad")
                throw AppError(QStringLiteral("rate limited"));
            return {1.0};
        };
        FakePauses pauses;
        EmbeddingsGenerator generator(fake.lookup(), pauses.sleeper());
        StdoutCapture capture;
        QString error;
        try {
            awaitTask(generator.generate({"good", "bad"}));
        } catch (const AppError &failure) {
            error = failure.localizedDescription();
        }
        QCOMPARE(error, "rate limited");
        QCOMPARE(fake.state->texts.count("bad"), 3);
        QCOMPARE(pauses.retryPauses(), (QList<std::chrono::milliseconds>{1s, 2s}));
        QCOMPARE(capture.lines().count("Retry"), 2);
    }

    void oneFailureIsRetried() {
        FakeEmbeddings fake;
        auto failures = std::make_shared<int>(1);
        fake.state->vectorFor = [failures](const QString &) -> QList<double> {
            if ((*failures)-- > 0)
                throw AppError(QStringLiteral("busy"));
            return {0.5};
        };
        FakePauses pauses;
        EmbeddingsGenerator generator(fake.lookup(), pauses.sleeper());
        StdoutCapture capture;
        const EmbeddingsTable table = awaitTask(generator.generate({"a"}));
        QCOMPARE(table.vector("a"), QList<double>{0.5});
        QCOMPARE(pauses.retryPauses(), QList<std::chrono::milliseconds>{1s});
    }

    // A stop while requests are under way gives the empty table or a cancellation, never a part
    // of the table, and leaves no request running.
    void stopMidBatchKeepsNothing() {
        FakeEmbeddings fake;
        fake.state->delayMs = 30;
        EmbeddingsGenerator generator(fake.lookup()); // the real 25 ms pauses
        const Cancellation stop;
        // Stopped by the work itself rather than by a clock, so the stop lands inside the second
        // batch however slow the machine is.
        fake.state->vectorFor = [stop, answered = 0](const QString &) mutable {
            if (++answered == 25)
                stop.cancel();
            return QList<double>{1.0, 0.0};
        };
        StdoutCapture capture;
        std::optional<EmbeddingsTable> table;
        bool cancelled = false;
        try {
            table = awaitTask(generator.generate(numbered(60), stop));
        } catch (const CancelledError &) {
            cancelled = true;
        }
        QVERIFY(cancelled || (table && table->isEmpty()));
        QVERIFY(fake.state->requests > 20 && fake.state->requests < 60);
        QCOMPARE(fake.state->inFlight, 0);
    }

    void cancelledBeforeStartDoesNothing() {
        FakeEmbeddings fake;
        const Cancellation stop;
        stop.cancel();
        EmbeddingsGenerator generator(fake.lookup());
        StdoutCapture capture;
        QVERIFY(awaitTask(generator.generate({"a"}, stop)).isEmpty());
        QCOMPARE(fake.state->requests, 0);
        QVERIFY(capture.lines().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_EmbeddingsGenerator)
#include "tst_EmbeddingsGenerator.moc"
