#include "support/TestMain.h"
#include "support/TokenCorpus.h"

#include "core/tokens/TokenCounter.h"
#include "core/tokens/Tokenizer.h"

#include <QCoroTask>

using Texts = QList<std::optional<QString>>;

class tst_TokenCounter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // Runs first, before anything has loaded the table: the first async count loads it on the
    // pool and still gives the real count.
    void firstAsyncCountLoadsTheTable() {
        QVERIFY(!Tokenizer::isCl100kLoaded());
        QCOMPARE(QCoro::waitFor(countTokens(QStringLiteral("hello world"))), qint64(4));
        QVERIFY(Tokenizer::isCl100kLoaded());
    }

    // The quotes, escapes and nulls of the JSON form are counted.
    void countsJsonForm_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<Texts>("texts");
        QTest::addColumn<qint64>("count");
        QTest::newRow("empty text") << "text" << Texts{QString()} << qint64(1);
        QTest::newRow("solidus escaped") << "text" << Texts{QStringLiteral("a/b")} << qint64(4);
        QTest::newRow("line feed escaped")
            << "text" << Texts{QStringLiteral("line1\nline2")} << qint64(7);
        QTest::newRow("absent knowledge") << "knowledge" << Texts{std::nullopt} << qint64(1);
        QTest::newRow("present knowledge")
            << "knowledge" << Texts{QStringLiteral("a/b")} << qint64(4);
        QTest::newRow("empty context") << "context" << Texts{} << qint64(1);
        QTest::newRow("text and null")
            << "context" << Texts{QStringLiteral("Hello"), std::nullopt} << qint64(5);
    }
    void countsJsonForm() {
        QFETCH(QString, operation);
        QFETCH(Texts, texts);
        QFETCH(qint64, count);
        qint64 now = -1, later = -1;
        if (operation == "text") {
            now = TokenCounter::countTokens(*texts[0]);
            later = QCoro::waitFor(countTokens(*texts[0]));
        } else if (operation == "knowledge") {
            now = TokenCounter::countKnowledgeTokens(texts[0]);
            later = QCoro::waitFor(countKnowledgeTokens(texts[0]));
        } else {
            now = TokenCounter::countContextTokens(texts);
            later = QCoro::waitFor(countContextTokens(texts));
        }
        QCOMPARE(now, count);
        QCOMPARE(later, count);
    }

    // The same texts in their JSON form, as the reference counts them: checks the JSON writer
    // and the count together on the whole corpus.
    void countsCorpusLikeReference() {
        const auto corpus = loadTokenCorpus(QStringLiteral(TAVRIN_TEST_DATA "/tokens/corpus.json"));
        QVERIFY(!corpus.isEmpty());
        for (const TokenCorpusDocument &document : corpus)
            QVERIFY2(TokenCounter::countTokens(document.text) == document.jsonTokens,
                     qPrintable(document.name));
    }

    // A long text is written out and counted on the pool; the result is the same.
    void countsLongTextOffThread_data() {
        QTest::addColumn<bool>("context");
        QTest::newRow("text") << false;
        QTest::newRow("context of a long text, a short one and none") << true;
    }
    void countsLongTextOffThread() {
        QFETCH(bool, context);
        const QString text = QStringLiteral("Lorem ipsum / dolor \"sit\" amet.\n").repeated(20000);
        const Texts texts{text, QStringLiteral("short"), std::nullopt};
        const qint64 expected =
            context ? TokenCounter::countContextTokens(texts) : TokenCounter::countTokens(text);
        QVERIFY(expected > 100000);
        QCOMPARE(QCoro::waitFor(context ? countContextTokens(texts) : countTokens(text)), expected);
    }

    // Without an encoding every count is 0, whatever the text.
    void countsZeroWithoutEncoding_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("long") << QByteArray(100000, 'x');
    }
    void countsZeroWithoutEncoding() {
        QFETCH(QByteArray, json);
        QCOMPARE(TokenCounter::countJson(nullptr, json), qint64(0));
        QVERIFY(TokenCounter::countJson(Tokenizer::cl100k(), json) > 0 || json.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_TokenCounter)
#include "tst_TokenCounter.moc"
