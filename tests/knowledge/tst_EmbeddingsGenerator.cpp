#include "support/AwaitTask.h"
#include "support/FakeEmbeddings.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"

#include "core/util/AppError.h"
#include "knowledge/EmbeddingsGenerator.h"

#include <QRandomGenerator>

#include <iterator>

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

// A text as a failure message names it, its line breaks and tabs visible.
QString shown(QString text) {
    text.replace(u'\n', QStringLiteral("\\n")).replace(u'\t', QStringLiteral("\\t"));
    return u'"' + text + u'"';
}

// Whether a text holds nothing but blanks and separators.
bool isBlankOr(QString text, const QString &separator) {
    if (!separator.isEmpty())
        text.remove(separator);
    return text.trimmed().isEmpty();
}

// Where `chunk` starts in `text` at or after `from` with only blanks and separators before it,
// or -1.
qsizetype sliceStart(const QString &text, const QString &separator, qsizetype from,
                     const QString &chunk) {
    for (qsizetype start = from; start <= text.size(); ++start)
        if (QStringView(text).mid(start).startsWith(chunk))
            return isBlankOr(text.mid(from, start - from), separator) ? start : -1;
    return -1;
}

// The first rule a cut of `text` breaks, or the empty text. Each chunk is a slice of the text
// after the last one, of at most `maximum` characters and not blank (but for the one empty chunk
// of a blank text); only blanks and separators lie between chunks and around them; and two
// chunks that the separator alone parts are packed greedily: the next one's first part did not
// fit the last.
QString brokenRule(const QString &text, const QString &separator, int maximum,
                   const QStringList &chunks) {
    if (isBlankOr(text, QString()))
        return chunks == QStringList{QString()} ? QString() : QStringLiteral("a blank text");
    qsizetype at = 0;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        const QString &chunk = chunks[i];
        const QString name = QStringLiteral("chunk %1 %2").arg(QString::number(i), shown(chunk));
        if (chunk.size() > maximum)
            return name + QStringLiteral(" is over the maximum");
        if (chunk.trimmed().isEmpty())
            return name + QStringLiteral(" is blank");
        const qsizetype start = sliceStart(text, separator, at, chunk);
        if (start < 0)
            return name + QStringLiteral(" is no slice after the last chunk");
        if (i > 0 && text.mid(at, start - at) == separator) {
            const qsizetype partEnd = text.indexOf(separator, start);
            const qsizetype firstPart = (partEnd < 0 ? text.size() : partEnd) - start;
            if (chunks[i - 1].size() + separator.size() + firstPart <= maximum)
                return name + QStringLiteral(" would have fitted the last chunk");
        }
        at = start + chunk.size();
    }
    if (!isBlankOr(text.mid(at), separator))
        return QStringLiteral("text after the last chunk is left out");
    return QString();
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
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QStringList>("chunks");
        const QString b2999(2999, QLatin1Char('b')), b2998(2998, QLatin1Char('b'));
        const QString x3000(3000, QLatin1Char('x'));
        QTest::newRow("empty text") << ""
                                    << " " << 3000 << QStringList{""};
        QTest::newRow("two words") << "hello world"
                                   << " " << 3000 << QStringList{"hello world"};
        QTest::newRow("line break kept at a blank cut")
            << "Question and answer file.\nQ: what?"
            << " " << 3000 << QStringList{"Question and answer file.\nQ: what?"};
        QTest::newRow("joined by the separator") << "a,b"
                                                 << "," << 3000 << QStringList{"a,b"};
        QTest::newRow("blanks at the ends and in a run") << " a  b "
                                                         << " " << 3000 << QStringList{" a  b "};
        QTest::newRow("packed up to the maximum") << "aa bb cc"
                                                  << " " << 5 << QStringList{"aa bb", "cc"};
        // 1 + 1 + 2999 is over 3000; 1 + 1 + 2998 is not.
        QTest::newRow("1 + 2999 not joined")
            << "a " + b2999 << " " << 3000 << QStringList{"a", b2999};
        QTest::newRow("1 + 2998 joined")
            << "a " + b2998 << " " << 3000 << QStringList{"a " + b2998};
        QTest::newRow("part of the maximum") << x3000 << " " << 3000 << QStringList{x3000};
        QTest::newRow("long part between short ones")
            << "a " + x3000 + " b"
            << " " << 3000 << QStringList{"a", x3000, "b"};
        QTest::newRow("the last window takes the next part")
            << "a " + QString(7000, QLatin1Char('x')) + " b"
            << " " << 3000
            << QStringList{"a", x3000, x3000, QString(1000, QLatin1Char('x')) + " b"};
        // Clusters, not UTF-16 units: 2998 accented letters of two units each still join.
        const QString accented = QString(QStringLiteral("e\u0301")).repeated(2998);
        QTest::newRow("clusters are counted")
            << "a " + accented << " " << 3000 << QStringList{"a " + accented};
        QTest::newRow("crlf lines") << "a\r\nb\r\n"
                                    << "\n"
                                    << 3000 << QStringList{"a\r\nb\r\n"};
        // A carriage return and the joining line feed count as one character: 3 + 2 clusters.
        QTest::newRow("crlf at the maximum") << "ab\r\ncd"
                                             << "\n"
                                             << 5 << QStringList{"ab\r\ncd"};
        // Every chunk is embedded by a request of its own and an empty input is refused: blanks
        // that would make a chunk of their own are left out.
        const QString y5000(5000, QLatin1Char('y')), x3001(3001, QLatin1Char('x'));
        QTest::newRow("a separator before a long part")
            << "\n" + y5000 << "\n"
            << 3001 << QStringList{y5000.left(3001), y5000.left(1999)};
        QTest::newRow("a separator after a full chunk") << x3001 + " "
                                                        << " " << 3001 << QStringList{x3001};
        QTest::newRow("two separators after a full chunk") << x3001 + "  "
                                                           << " " << 3001 << QStringList{x3001};
        const QString blanks7000(7000, QLatin1Char(' '));
        QTest::newRow("a run of blanks longer than the maximum")
            << "a" + blanks7000 + "b"
            << " " << 3000 << QStringList{"a" + blanks7000.left(2999), blanks7000.left(999) + "b"};
        QTest::newRow("a blank line longer than the maximum") << "a\n" + blanks7000 + "\nb"
                                                              << "\n"
                                                              << 3000 << QStringList{"a", "b"};
        QTest::newRow("a window of a long line that is blank")
            << "abc defgh"
            << "\n"
            << 3 << QStringList{"abc", "def", "gh"};
        // The blank trimmed off the end of a long line's last piece stands between it and the
        // next line: joined, they would be no slice of the text.
        QTest::newRow("a long line ending in a blank") << "xx yy \nz"
                                                       << "\n"
                                                       << 4 << QStringList{"xx", "yy", "z"};
        QTest::newRow("a blank text") << "  \n "
                                      << " " << 3000 << QStringList{""};
    }

    void split() {
        QFETCH(QString, text);
        QFETCH(QString, separator);
        QFETCH(int, maximum);
        QFETCH(QStringList, chunks);
        QCOMPARE(Splitter::split(text, separator, maximum), chunks);
    }

    // Documents as people write them: the chunks are the document's own slices, in order, and
    // put back together with the separator they give the document again. Only where a part
    // longer than the maximum was cut may the separator be missing (a cut inside a word) or be a
    // blank (a cut at a blank of a long line), and only blanks may be left out between chunks
    // and around them.
    void chunksPutBackGiveTheDocument_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("cuts");    // inside parts longer than the maximum
        QTest::addColumn<int>("dropped"); // places where blanks were left out
        QTest::addColumn<int>("chunkCount");
        QTest::newRow("words and spaces") << "Question and answer file.\nQ: what?\nA: this."
                                          << " " << 3000 << 0 << 0 << 1;
        QTest::newRow("words over several chunks")
            << "one two three four five six seven eight nine ten eleven twelve"
            << " " << 20 << 0 << 0 << 4;
        QTest::newRow("lines and a blank line") << "first line\nsecond line\n\nafter a blank line\n"
                                                << "\n"
                                                << 3000 << 0 << 0 << 1;
        QTest::newRow("indented code") << "def f(x):\n    if x:\n        return 1\n\treturn 0\n"
                                       << "\n"
                                       << 24 << 0 << 0 << 3;
        QTest::newRow("a table") << "| name | age |\n|------|-----|\n| ann  |   3 |\n| bob  |  40 |"
                                 << "\n"
                                 << 32 << 0 << 0 << 2;
        QTest::newRow("a list") << "Steps:\n- mix\n- bake\n  - 40 minutes\n1. serve"
                                << " " << 3000 << 0 << 0 << 1;
        QTest::newRow("a word longer than the maximum")
            << "short " + QString(45, QLatin1Char('x')) + " tail words"
            << " " << 20 << 2 << 0 << 4;
        QTest::newRow("a line longer than the maximum")
            << "head\nword word word word word word word\nend"
            << "\n"
            << 20 << 1 << 0 << 3;
        QTest::newRow("the empty text") << ""
                                        << " " << 3000 << 0 << 0 << 1;
        QTest::newRow("a line break before a long line") << "\nyyyyyyy"
                                                         << "\n"
                                                         << 3 << 2 << 1 << 3;
        QTest::newRow("a space after a full chunk") << "xxx "
                                                    << " " << 3 << 0 << 1 << 1;
        QTest::newRow("two spaces after a full chunk") << "xxx  "
                                                       << " " << 3 << 0 << 1 << 1;
        QTest::newRow("blanks between words") << "a       b"
                                              << " " << 3 << 0 << 1 << 2;
        QTest::newRow("a blank line longer than the maximum") << "head\n      \nend"
                                                              << "\n"
                                                              << 4 << 0 << 1 << 2;
        QTest::newRow("a long line ending in a blank") << "xx yy \nz"
                                                       << "\n"
                                                       << 4 << 1 << 1 << 3;
    }

    void chunksPutBackGiveTheDocument() {
        QFETCH(QString, text);
        QFETCH(QString, separator);
        QFETCH(int, maximum);
        QFETCH(int, cuts);
        QFETCH(int, dropped);
        QFETCH(int, chunkCount);
        const QStringList chunks = Splitter::split(text, separator, maximum);
        QCOMPARE(chunks.size(), chunkCount);
        qsizetype at = 0; // where the last chunk ends in the document
        int cutsSeen = 0;
        int droppedSeen = 0;
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            QVERIFY2(chunks[i].size() <= maximum, qPrintable(chunks[i]));
            const qsizetype start = sliceStart(text, separator, at, chunks[i]);
            QVERIFY2(start >= 0,
                     qPrintable(QStringLiteral("chunk %1 is no slice after the last: %2")
                                    .arg(QString::number(i), shown(chunks[i]))));
            // What comes between this chunk and the last one in the document.
            const QString between = text.mid(at, start - at);
            if (i == 0 ? !between.isEmpty() : between != separator) {
                if (i > 0 && (between.isEmpty() || between == u" "))
                    ++cutsSeen;
                else
                    ++droppedSeen;
            }
            at = start + chunks[i].size();
        }
        if (at < text.size()) {
            QVERIFY2(isBlankOr(text.mid(at), separator), qPrintable(text.mid(at)));
            ++droppedSeen;
        }
        QCOMPARE(cutsSeen, cuts);
        QCOMPARE(droppedSeen, dropped);
        if (cuts == 0 && dropped == 0)
            QCOMPARE(chunks.join(separator), text);
    }

    // Generated texts of words and blanks around the maximum: every cut keeps the rules.
    void generatedTextsKeepTheRules_data() {
        QTest::addColumn<QString>("separator");
        QTest::addColumn<int>("maximum");
        QTest::newRow("spaces, maximum 3") << " " << 3;
        QTest::newRow("spaces, maximum 8") << " " << 8;
        QTest::newRow("lines, maximum 3") << "\n" << 3;
        QTest::newRow("lines, maximum 8") << "\n" << 8;
    }

    void generatedTextsKeepTheRules() {
        QFETCH(QString, separator);
        QFETCH(int, maximum);
        const QString pieces[] = {" ",
                                  "  ",
                                  "\n",
                                  "\t",
                                  "ab",
                                  "ab cd",
                                  QString(maximum + 1, QLatin1Char(' ')),
                                  QString(maximum - 1, QLatin1Char('m')),
                                  QString(maximum, QLatin1Char('n')),
                                  QString(maximum + 1, QLatin1Char('o')),
                                  QString(2 * maximum + 1, QLatin1Char('p')),
                                  "q" + QString(maximum, QLatin1Char(' ')) + "r"};
        // A fixed seed: a failure names the same text every run.
        QRandomGenerator random(quint32(maximum) * 31 + quint32(separator.at(0).unicode()));
        for (int round = 0; round < 500; ++round) {
            QString text;
            for (int count = 1 + random.bounded(8); count > 0; --count)
                text += pieces[random.bounded(int(std::size(pieces)))];
            const QString broken =
                brokenRule(text, separator, maximum, Splitter::split(text, separator, maximum));
            QVERIFY2(broken.isEmpty(), qPrintable(broken + QStringLiteral(" in ") + shown(text)));
        }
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

    // A chunk's vector stays with the chat as long as its document: it takes no more room than
    // its numbers, however the service handed them over (a list grown as it was read, or in
    // parts).
    void vectorsTakeNoSpareRoom_data() {
        QTest::addColumn<int>("parts");
        QTest::newRow("one list of 1,536") << 1;
        QTest::newRow("three parts") << 3;
    }
    void vectorsTakeNoSpareRoom() {
        QFETCH(int, parts);
        FakeEmbeddings fake;
        fake.state->vectorFor = [](const QString &) {
            QList<double> vector;
            for (int i = 0; i < 1536; ++i)
                vector.append(i);
            return vector;
        };
        EmbeddingsGenerator generator(
            [&fake, parts]() -> std::unique_ptr<AIEmbeddingsServiceProtocol> {
                class Parts final : public AIEmbeddingsServiceProtocol {
                public:
                    Parts(std::unique_ptr<AIEmbeddingsServiceProtocol> inner, int parts)
                        : m_inner(std::move(inner))
                        , m_parts(parts) {}
                    QCoro::Task<QList<QList<double>>> embeddings(QString text,
                                                                 Cancellation c) override {
                        const QList<double> vector = (co_await m_inner->embeddings(text, c)).at(0);
                        QList<QList<double>> split;
                        const qsizetype step = vector.size() / m_parts;
                        for (int i = 0; i < m_parts; ++i)
                            split.append(vector.mid(i * step, i == m_parts - 1 ? -1 : step));
                        co_return split;
                    }

                private:
                    std::unique_ptr<AIEmbeddingsServiceProtocol> m_inner;
                    int m_parts;
                };
                return std::make_unique<Parts>(fake.lookup()(), parts);
            });
        StdoutCapture capture;
        const QList<double> vector = awaitTask(generator.embedChunk("a", Cancellation::none()));
        QCOMPARE(vector.size(), 1536);
        QCOMPARE(vector.at(1535), 1535.0);
        QCOMPARE(vector.capacity(), vector.size());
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

    // A request ended by a stop is no failure to try again: nothing is asked after it.
    void aStoppedRequestIsNotRetried() {
        FakeEmbeddings fake;
        fake.state->delayMs = 60000;
        FakePauses pauses;
        EmbeddingsGenerator generator(fake.lookup(), pauses.sleeper());
        const Cancellation stop;
        StdoutCapture capture;
        QCoro::Task<EmbeddingsTable> generating = generator.generate({"a"}, stop);
        QTRY_COMPARE(fake.state->inFlight, 1);
        stop.cancel();
        try {
            QVERIFY(awaitTask(std::move(generating)).isEmpty());
        } catch (const CancelledError &) {
            // The other way a stop may end the generation.
        }
        QCOMPARE(fake.state->requests, 1);
        QVERIFY(pauses.retryPauses().isEmpty());
        QCOMPARE(capture.lines().count("Retry"), 0);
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
