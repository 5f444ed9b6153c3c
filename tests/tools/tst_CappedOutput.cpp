/*
 * Checks CappedOutput with a four-byte cap. append hands on the head live, up to the cap and in
 * whole characters only. text() keeps that head, then a marker with the count of bytes left out,
 * then a tail of at most the cap that also starts at a character.
 */
#include "support/TestMain.h"
#include "tools/CappedOutput.h"

// The cap on a command's output, with a cap of four bytes so every cut is visible.
class TestCappedOutput final : public QObject {
    Q_OBJECT

private slots:
    void keepsHeadAndTail_data() {
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QString>("head"); // what append handed on live, joined
        QTest::addColumn<QString>("text");
        const QString euro = QStringLiteral("€"); // three bytes
        QTest::newRow("within the cap") << QStringList{"ab", "c"} << "abc"
                                        << "abc";
        QTest::newRow("a character that does not fit whole starts the tail")
            << QStringList{"ab" + euro} << "ab"
            << "ab" + euro;
        QTest::newRow("head and tail fit, nothing left out")
            << QStringList{"abcd", "efgh"} << "abcd"
            << "abcdefgh";
        // Ten bytes: four go to the head and the last four to the tail, so 10 - 4 - 4 = 2 bytes
        // are counted in the marker.
        QTest::newRow("the middle is left out") << QStringList{"abcdefghij"} << "abcd"
                                                << "abcd" + CappedOutput::marker(2) + "ghij";
        // Nine bytes of euros follow the head. A four-byte tail would cut a euro in two, so the
        // tail keeps only the last euro (three bytes) and the marker counts the other six.
        QTest::newRow("the tail starts at a character")
            << QStringList{"abcd", euro + euro + euro} << "abcd"
            << "abcd" + CappedOutput::marker(6) + euro;
        QTest::newRow("many small pieces") << QStringList(100, QStringLiteral("xy")) << "xyxy"
                                           << "xyxy" + CappedOutput::marker(192) + "xyxy";
    }

    void keepsHeadAndTail() {
        QFETCH(QStringList, pieces);
        QFETCH(QString, head);
        QFETCH(QString, text);
        CappedOutput output(4);
        QString live;
        for (const QString &piece : pieces)
            live += output.append(piece);
        QCOMPARE(live, head);
        QCOMPARE(output.text(), text);
        // What append returned, followed by rest(), makes up the whole text.
        QCOMPARE(live + output.rest(), text);
    }
};

QTEST_GUILESS_MAIN(TestCappedOutput)
#include "tst_CappedOutput.moc"
