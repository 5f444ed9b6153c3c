#include "support/TestMain.h"

#include "core/service/SseLineReader.h"

namespace {

// Feeds `bytes` in pieces of `step` bytes (all at once for step 0), draining lines after each.
QList<QByteArray> splitLines(const QByteArray &bytes, qsizetype step) {
    SseLineReader reader;
    QList<QByteArray> lines;
    const qsizetype size = step > 0 ? step : qMax<qsizetype>(1, bytes.size());
    for (qsizetype at = 0; at < bytes.size(); at += size) {
        reader.append(QByteArrayView(bytes).sliced(at, qMin(size, bytes.size() - at)));
        while (auto line = reader.nextLine())
            lines.append(*line);
    }
    if (auto last = reader.finish())
        lines.append(*last);
    return lines;
}

} // namespace

class tst_SseLineReader : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void lines_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<QByteArray>>("expected");
        using L = QList<QByteArray>;
        QTest::newRow("LF") << QByteArray("data: a\ndata: b\n") << L{"data: a", "data: b"};
        QTest::newRow("CR LF") << QByteArray("data: a\r\ndata: b\r\n") << L{"data: a", "data: b"};
        QTest::newRow("lone CR") << QByteArray("data: a\rdata: b\r") << L{"data: a", "data: b"};
        QTest::newRow("CR then CR LF") << QByteArray("a\r\r\nb\n") << L{"a", "", "b"};
        QTest::newRow("LF then CR") << QByteArray("a\n\rb\n") << L{"a", "", "b"};
        QTest::newRow("LF LF") << QByteArray("a\n\nb\n") << L{"a", "", "b"};
        QTest::newRow("event block")
            << QByteArray("event: x\r\ndata: {}\r\n\r\n") << L{"event: x", "data: {}", ""};
        QTest::newRow("last line unterminated") << QByteArray("a\nb") << L{"a", "b"};
        QTest::newRow("ends with CR") << QByteArray("a\r") << L{"a"};
        QTest::newRow("empty") << QByteArray() << L{};
        QTest::newRow("only terminators") << QByteArray("\r\n\n\r") << L{"", "", ""};
        QTest::newRow("multi-byte text")
            << QByteArray("data: \xc3\xa9\xe2\x82\xac\n") << L{"data: \xc3\xa9\xe2\x82\xac"};
    }

    // The same bytes give the same lines whether they come whole, one byte at a time or in
    // pieces of any size, so no read boundary (not even one inside CR LF) changes the result.
    void lines() {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<QByteArray>, expected);
        for (qsizetype step : {0, 1, 2, 3, 5})
            QCOMPARE(splitLines(bytes, step), expected);
    }

    void crLfSplitAcrossReadsIsOneLineEnd() {
        SseLineReader reader;
        reader.append("data: a\r");
        QCOMPARE(reader.nextLine(), std::optional<QByteArray>("data: a"));
        QCOMPARE(reader.nextLine(), std::nullopt);
        reader.append("\ndata: b\n");
        QCOMPARE(reader.nextLine(), std::optional<QByteArray>("data: b"));
        QCOMPARE(reader.nextLine(), std::nullopt);
        QCOMPARE(reader.finish(), std::nullopt);
    }

    // A line is handed out as soon as its terminator arrives, not when the body ends.
    void linesComeOutAsTheyComplete() {
        SseLineReader reader;
        reader.append("data: {\"a\"");
        QCOMPARE(reader.nextLine(), std::nullopt);
        reader.append(":1}");
        QCOMPARE(reader.nextLine(), std::nullopt);
        reader.append("\ndata: ");
        QCOMPARE(reader.nextLine(), std::optional<QByteArray>("data: {\"a\":1}"));
        QCOMPARE(reader.nextLine(), std::nullopt);
        QCOMPARE(reader.finish(), std::optional<QByteArray>("data: "));
    }
};

QTEST_GUILESS_MAIN(tst_SseLineReader)
#include "tst_SseLineReader.moc"
