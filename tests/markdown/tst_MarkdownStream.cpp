#include "support/TestMain.h"

#include "core/util/BackgroundPool.h"
#include "markdown/MarkdownActor.h"
#include "markdown/MarkdownStream.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QThreadPool>

#include <memory>

namespace {

bool sameBlocks(const MarkdownBlocks &a, const MarkdownBlocks &b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!a[i]->sameContent(*b[i]))
            return false;
    }
    return true;
}

// Replies shaped like real ones (headings, fences, tables) with the odd characters that move
// boundaries: carriage returns, combining marks, backticks glued to words.
QString randomReply(QRandomGenerator &rng) {
    static const QStringList parts = {
        QStringLiteral("Some words. "),
        QStringLiteral("\n"),
        QStringLiteral("\n\n"),
        QStringLiteral("### Heading\n"),
        QStringLiteral("```sql\nselect 1;\n```\n"),
        QStringLiteral("```\nplain\n```"),
        QStringLiteral("```py\n### not a heading\n"),
        QStringLiteral("```python\r\nprint(1)\r\n\r\nprint(2)\r\n```\r\n"),
        QStringLiteral("```\r\nx = 1\r\n"),
        QStringLiteral("| a | b |\n| --- | :-: |\n| 1 | 2 |\n"),
        QStringLiteral("| x | y |\n"),
        QStringLiteral("inline ```code``` here"),
        QStringLiteral("\r\n"),
        QStringLiteral("\u0301"),
        QStringLiteral("`"),
        QStringLiteral("### "),
        QStringLiteral("  "),
    };
    QString text;
    const int count = 1 + rng.bounded(25);
    for (int i = 0; i < count; ++i)
        text += parts[rng.bounded(int(parts.size()))];
    return text;
}

} // namespace

class tst_MarkdownStream : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // Whatever is reused from earlier parses, every result equals a fresh parse of the whole text.
    void streamingEqualsWholeParse() {
        QRandomGenerator rng(42);
        for (int reply = 0; reply < 400; ++reply) {
            const QString text = randomReply(rng);
            MarkdownStream stream;
            qsizetype at = 0;
            while (at < text.size()) {
                at = qMin(text.size(), at + 1 + rng.bounded(6));
                const QString prefix = text.first(at);
                const MarkdownBlocks streamed = stream.parse(prefix);
                const MarkdownBlocks whole = Markdown::parse(prefix);
                if (!sameBlocks(streamed, whole)) {
                    qWarning() << "prefix:" << prefix;
                    for (const auto &b : streamed)
                        qWarning() << "streamed" << b->segment().range.start
                                   << b->segment().range.end << b->segment().text;
                    for (const auto &b : whole)
                        qWarning() << "whole" << b->segment().range.start << b->segment().range.end
                                   << b->segment().text;
                    QFAIL("streamed blocks differ from a whole parse");
                }
            }
        }
    }

    // A reply that starts with "|" and a combining mark (one character, not a bar) streams to
    // the blocks of its whole parse, also when code blocks close after it.
    void replyStartingWithAMarkedBarStreamsLikeItsWholeParse() {
        QRandomGenerator rng(7);
        QStringList texts{
            QStringLiteral("|\u0308 a | b |\n| --- | --- |\n| 1 | 2 |\n```x\ncode\n```\nafter"),
            QStringLiteral("|\u0301\n```\nx\n```\n| a | b |\n| - | - |\n| 1 | 2 |\n\nend"),
            QStringLiteral("|\u0301 a |\n|---|\n```\n```\n|\u0301 b |\n\nend"),
            // A code span inside a row: the table is not settled until the row has ended.
            QStringLiteral("|\u0308 a |\n|---|\n| ```x``` | y\nmore"),
        };
        for (int i = 0; i < 200; ++i)
            texts.append(QStringLiteral("|\u0308") + randomReply(rng));
        for (const QString &text : std::as_const(texts)) {
            MarkdownStream stream;
            for (qsizetype at = 1; at <= text.size(); ++at) {
                const QString prefix = text.first(at);
                if (!sameBlocks(stream.parse(prefix), Markdown::parse(prefix))) {
                    qWarning() << "prefix:" << prefix;
                    QFAIL("streamed blocks differ from a whole parse");
                }
            }
        }
    }

    // Tables after intro lines, headings and code blocks, and text that is not well-formed
    // UTF-16 (a surrogate without its partner, as a prefix that cuts a pair in two ends): every
    // prefix, split anywhere, streams to the blocks of its whole parse.
    void streamAgreesWithTheWholeParseForAnyText() {
        static const QStringList parts = {
            QStringLiteral("Intro:\n"),
            QStringLiteral("### Results\n"),
            QStringLiteral("| a | b |\n| --- | --- |\n| 1 | 2 |\n"),
            QStringLiteral("| x | y |\n|:-|-:|\n"),
            QStringLiteral("| ```code``` | z |\n"),
            QStringLiteral("```\n| in | code |\n| - | - |\n| 1 | 2 |\n```"),
            QStringLiteral("```sql\nselect 1;\n```\n"),
            QStringLiteral("```sql\r\nselect 1;\r\n```\r\n"),
            QStringLiteral("```"),
            QStringLiteral("\n"),
            QStringLiteral("\n\n"),
            QStringLiteral("|"),
            QStringLiteral("| "),
            QStringLiteral("text "),
            QStringLiteral("\r\n"),
            QStringLiteral("\r"),
            QStringLiteral("\u2028"),
            QStringLiteral("\u0301"),
            QStringLiteral("\U0001F600"),
            QString(QChar(0xD83D)),
            QString(QChar(0xDE00)),
        };
        QRandomGenerator rng(20261214);
        for (int reply = 0; reply < 600; ++reply) {
            QString text;
            const int count = 1 + rng.bounded(16);
            for (int i = 0; i < count; ++i)
                text += parts[rng.bounded(int(parts.size()))];
            MarkdownStream stream;
            qsizetype at = 0;
            while (at < text.size()) {
                at = qMin(text.size(), at + 1 + rng.bounded(5));
                const QString prefix = text.first(at);
                if (!sameBlocks(stream.parse(prefix), Markdown::parse(prefix))) {
                    qWarning() << "prefix:" << prefix;
                    QFAIL("streamed blocks differ from a whole parse");
                }
            }
        }
    }

    // A reply whose lines end in CR LF, streamed in pieces that end between a carriage return
    // and its line feed: once its fence has closed, the one code block holds the code between the
    // fences, its language read without the carriage return, as a whole parse does.
    void crlfCodeBlockStreamsToItsCode_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("code");
        QTest::newRow("with a language")
            << QStringLiteral("Intro line:\r\n\r\n```python\r\nprint(1)\r\nprint(2)\r\n\r\n"
                              "print(3)\r\n```\r\n\r\nAfter the code.")
            << QStringLiteral("python") << QStringLiteral("print(1)\r\nprint(2)\r\n\r\nprint(3)");
        QTest::newRow("without a language")
            << QStringLiteral("Intro\r\n```\r\nx = 1\r\n```\r\nDone") << QString()
            << QStringLiteral("x = 1");
    }

    void crlfCodeBlockStreamsToItsCode() {
        QFETCH(QString, reply);
        QFETCH(QString, language);
        QFETCH(QString, code);
        MarkdownStream stream;
        MarkdownBlocks blocks;
        for (qsizetype at = reply.indexOf(u'\r'); at >= 0; at = reply.indexOf(u'\r', at + 1)) {
            const QString prefix = reply.first(at + 1);
            blocks = stream.parse(prefix);
            QVERIFY(sameBlocks(blocks, Markdown::parse(prefix)));
        }
        blocks = stream.parse(reply);
        QVERIFY(sameBlocks(blocks, Markdown::parse(reply)));
        QList<const Markdown::CodeBlock *> codes;
        for (const auto &block : std::as_const(blocks)) {
            if (const auto *c = dynamic_cast<const Markdown::CodeBlock *>(block.get()))
                codes.append(c);
            else
                QVERIFY2(!block->segment().text.contains(QLatin1String("```")),
                         qPrintable(block->segment().text));
        }
        QCOMPARE(codes.size(), 1);
        QCOMPARE(codes.first()->segment().variety, Markdown::Segment::Variety::code);
        QCOMPARE(codes.first()->text, code);
        QCOMPARE(codes.first()->language.value_or(QString()), language);
        QCOMPARE(codes.first()->language.has_value(), !language.isEmpty());
    }

    void tableOnlyReplyKeepsEveryRowWhileStreaming_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("separator with spaces")
            << QStringLiteral("| a | b |\n| --- | --- |\n| 1 | 2 |\n| 3 | 4 |");
        QTest::newRow("separator without spaces")
            << QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |");
    }

    // A reply that is only a table, arriving one character at a time: from its third character
    // on it is a single table, its header is the first line, and every row that has arrived is
    // one of its rows.
    void tableOnlyReplyKeepsEveryRowWhileStreaming() {
        QFETCH(QString, text);
        const QList<QStringList> rows{{"1", "2 "}, {"3", "4 "}};
        MarkdownStream stream;
        for (qsizetype at = 3; at <= text.size(); ++at) {
            const QString prefix = text.first(at);
            const MarkdownBlocks blocks = stream.parse(prefix);
            QVERIFY2(sameBlocks(blocks, Markdown::parse(prefix)), qPrintable(prefix));
            QCOMPARE(blocks.size(), 1);
            const auto *table = dynamic_cast<const Markdown::TableBlock *>(blocks[0].get());
            QVERIFY2(table, qPrintable(prefix));
            const qsizetype lines = prefix.count(u'\n');
            if (lines >= 1)
                QCOMPARE(table->header, (QStringList{"a", "b "}));
            const qsizetype arrived = qMax<qsizetype>(0, lines - 2);
            QVERIFY2(table->rows.size() >= arrived, qPrintable(prefix));
            for (qsizetype r = 0; r < arrived; ++r) {
                QStringList cells;
                for (const auto &cell : table->rows[r].content)
                    cells.append(cell.text);
                QCOMPARE(cells, rows[r]);
            }
        }
        QCOMPARE(dynamic_cast<const Markdown::TableBlock &>(*stream.parse(text)[0]).rows.size(), 2);
    }

    void crlfTableStreamsWithoutLineBreaksInCells_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("anyTable");
        QTest::newRow("table only")
            << QStringLiteral("| a | b |\r\n| - | - |\r\n| 1 | 2 |") << false;
        QTest::newRow("table, empty line, words")
            << QStringLiteral("| a | b |\r\n| - | - |\r\n| 1 | 2 |\r\n\r\nDone") << false;
        QTest::newRow("after an intro line")
            << QStringLiteral("Intro\r\n| a | b |\r\n| - | - |\r\n| 1 | 2 |") << false;
        QTest::newRow("after a closed fence")
            << QStringLiteral("```\r\nx\r\n```\r\n| a | b |\r\n| - | - |\r\n| 1 | 2 |") << false;
        QTest::newRow("mixed line ends")
            << QStringLiteral("| a | b |\n| - | - |\r\n| 1 | 2 |\n| 3 | 4 |\r\n") << false;
        QTest::newRow("carriage return inside the header")
            << QStringLiteral("| a | b\rc |\n| --- | --- |\n| 1 | 2 |") << false;
        QTest::newRow("header ending in crlf after a closed fence")
            << QStringLiteral("```\nx\n```\n| a | b |\r\n| - | - |\n| 1 | 2 |\n| 3 | 4 |\n\nDone")
            << false;
        QTest::newRow("line feeds in the table, crlf after it")
            << QStringLiteral("| a | b |\n| - | - |\n| 1 | 2 |\nDone\r\nmore\r\n") << true;
    }

    // A reply with CR LF line ends, arriving one character at a time: every step gives the
    // blocks of its whole parse, no table cell ever holds a line break, and the whole reply is
    // text unless some of its table lines end at line feeds alone.
    void crlfTableStreamsWithoutLineBreaksInCells() {
        QFETCH(QString, text);
        QFETCH(bool, anyTable);
        MarkdownStream stream;
        for (qsizetype at = 1; at <= text.size(); ++at) {
            const QString prefix = text.first(at);
            const MarkdownBlocks blocks = stream.parse(prefix);
            QVERIFY2(sameBlocks(blocks, Markdown::parse(prefix)), qPrintable(prefix));
            for (const auto &block : blocks) {
                const auto *table = dynamic_cast<const Markdown::TableBlock *>(block.get());
                if (!table)
                    continue;
                QStringList cells = table->header;
                for (const auto &row : table->rows) {
                    for (const auto &cell : row.content)
                        cells.append(cell.text);
                }
                for (const QString &cell : std::as_const(cells)) {
                    QVERIFY2(!cell.contains(u'\r') && !cell.contains(u'\n'),
                             qPrintable(QStringLiteral("prefix %1, cell %2").arg(prefix, cell)));
                }
            }
        }
        // Its first line alone may be a table; once its lines end, only a table whose lines end
        // at line feeds is one.
        bool table = false;
        for (const auto &block : stream.parse(text))
            table = table || dynamic_cast<const Markdown::TableBlock *>(block.get());
        QCOMPARE(table, anyTable);
    }

    void keepsClosedCodeBlocks() {
        MarkdownStream stream;
        const QString head = QStringLiteral("Intro\n```sql\nselect 1\n```\n");
        stream.parse(head + QStringLiteral("More"));
        QCOMPARE(stream.reusedLength(), head.size() - 1);
        const MarkdownBlocks first = stream.parse(head + QStringLiteral("More text"));
        const MarkdownBlocks second = stream.parse(head + QStringLiteral("More text!"));
        // The blocks up to the closed fence are the very same objects.
        QCOMPARE(first[1].get(), second[1].get());
        // A text that does not continue the previous one is parsed whole.
        QCOMPARE(stream.parse(QStringLiteral("Other")).size(), 1);
        QCOMPARE(stream.reusedLength(), 0);
    }

    void actorDeliversOnlyTheNewestText() {
        MarkdownActor actor;
        QSignalSpy spy(&actor, &MarkdownActor::parsed);
        actor.submit(QStringLiteral("one"));
        actor.submit(QStringLiteral("one two"));
        actor.submit(QStringLiteral("one two ```three"));
        QTRY_VERIFY(actor.isIdle());
        QVERIFY(!spy.isEmpty());
        const auto blocks = spy.last().at(0).value<MarkdownBlocks>();
        QCOMPARE(blocks.size(), 1);
        QCOMPARE(blocks[0]->segment().text, QStringLiteral("one two ```three"));
        for (const auto &emitted : spy) {
            const auto b = emitted.at(0).value<MarkdownBlocks>();
            QCOMPARE(b[0]->segment().text, QStringLiteral("one two ```three"));
        }
    }

    void actorGoneDuringAParseDropsItsResult() {
        // Long enough that the parse still runs when the actor goes.
        QString text;
        for (int i = 0; i < 2000; ++i)
            text += QStringLiteral("Line %1 with `code` and **words**.\n\n").arg(i);
        auto actor = std::make_unique<MarkdownActor>();
        int delivered = 0;
        connect(actor.get(), &MarkdownActor::parsed, this, [&delivered] { ++delivered; });
        actor->submit(text);
        actor.reset();
        BackgroundPool::instance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(delivered, 0);
    }
};

QTEST_GUILESS_MAIN(tst_MarkdownStream)
#include "tst_MarkdownStream.moc"
