/*
 * Runs Markdown::parse over fixed and random replies and checks what it gives back. The helpers in
 * the anonymous namespace turn each block into one comparable line of text, so each row of
 * parse_data is a list of expected lines. The smaller tests check cell splitting, reading a
 * fence's language, fresh table ids and variety raw values. The random tests draw texts from a
 * fixed alphabet with fixed seeds, so any failure repeats. They check that segments tile the
 * normalised text, that no table cell holds a line break, and that detail::tableMatches agrees
 * with a plain regular expression.
 */
#include "support/TestMain.h"

#include "markdown/Markdown.h"
#include "markdown/MarkdownText.h"

#include <QRandomGenerator>
#include <QRegularExpression>

using namespace Markdown;

namespace {

// Gives each alignment as the lower-case word used in table descriptions, e.g. "left,center,right"
// for `---`, `:-:`, `--:`.
QString alignmentName(TableBlock::Alignment a) {
    switch (a) {
    case TableBlock::Alignment::left:
        return QStringLiteral("left");
    case TableBlock::Alignment::center:
        return QStringLiteral("center");
    case TableBlock::Alignment::right:
        return QStringLiteral("right");
    }
    // Reached only by a value outside the three enumerators, which then shows as an empty name.
    return {};
}

// One line per block: its variety, then what the views show of it.
QString describe(const MarkdownBlock &block) {
    // Every description starts with the variety's raw value, such as "text", "code" or
    // "partialTable".
    const QString variety = Segment::rawValue(block.segment().variety);
    // A code block adds its language in parentheses: "sql" and "select 1" give "code(sql)|select
    // 1". No language adds nothing, while an empty language gives "code()".
    if (const auto *code = dynamic_cast<const CodeBlock *>(&block)) {
        const QString language =
            code->language ? QStringLiteral("(%1)").arg(*code->language) : QString();
        return variety + language + u'|' + code->text;
    }
    // A table shows its header cells joined by commas, its alignments, and its rows joined by
    // semicolons with cells by commas. Cells keep what the parser left in them, so a trailing
    // space shows, as in "H:a,b ".
    if (const auto *table = dynamic_cast<const TableBlock *>(&block)) {
        QStringList alignments;
        for (auto a : table->alignments)
            alignments.append(alignmentName(a));
        QStringList rows;
        for (const auto &row : table->rows) {
            QStringList cells;
            for (const auto &cell : row.content)
                cells.append(cell.text);
            rows.append(cells.join(u','));
        }
        return variety + QStringLiteral("|H:%1|A:%2|R:%3")
                             .arg(table->header.join(u','), alignments.join(u','), rows.join(u';'));
    }
    // Any other block shows its segment text, which is the normalised text, so rewritten headings
    // appear here in their rewritten form.
    return variety + u'|' + block.segment().text;
}

QStringList describe(const MarkdownBlocks &blocks) {
    QStringList out;
    for (const auto &b : blocks)
        out.append(describe(*b));
    return out;
}

// Segments tile the normalised text: no gap, no overlap, each text equal to its range.
void verifyTiling(const QString &norm, QList<Segment> segments) {
    // Sorting by start, then by end, lets segments arrive in any order. A stable sort keeps
    // identical ranges in their given order.
    std::stable_sort(segments.begin(), segments.end(), [](const Segment &a, const Segment &b) {
        return a.range.start != b.range.start ? a.range.start < b.range.start
                                              : a.range.end < b.range.end;
    });
    // End of the prefix of the text covered so far.
    qsizetype at = 0;
    for (const Segment &s : segments) {
        // Each segment must start exactly where the previous one ended, so any gap or overlap
        // fails here.
        QCOMPARE(s.range.start, at);
        // Empty segments are allowed; only a reversed range fails.
        QVERIFY(s.range.end >= s.range.start);
        QCOMPARE(s.text, norm.mid(s.range.start, s.range.end - s.range.start));
        at = s.range.end;
    }
    // The last segment must reach the end of the text. An empty text with no segments passes,
    // because `at` stays 0.
    QCOMPARE(at, norm.size());
}

// Builds a text of `tokens` pieces drawn uniformly from the alphabet, and zero pieces gives an
// empty text. The line feed is listed twice, so it comes up twice as often as any other piece.
QString randomText(QRandomGenerator &rng, int tokens) {
    // Pieces chosen to touch every rule of the parser: bars, separator parts, fences, headings, CR
    // LF, a tab, a lone combining mark, an emoji made of a surrogate pair, and the line separator
    // U+2028.
    static const QStringList alphabet = {
        QStringLiteral("|"),    QStringLiteral(" | "),   QStringLiteral("-"),
        QStringLiteral(":"),    QStringLiteral("```"),   QStringLiteral("`"),
        QStringLiteral("\n"),   QStringLiteral("\n"),    QStringLiteral("\r\n"),
        QStringLiteral("a"),    QStringLiteral("word"),  QStringLiteral(" "),
        QStringLiteral("### "), QStringLiteral("#"),     QStringLiteral("\u0301"),
        QStringLiteral("😀"),    QStringLiteral("\n| "),  QStringLiteral("| --- |"),
        QStringLiteral("\t"),   QStringLiteral("\u2028")};
    QString text;
    for (int i = 0; i < tokens; ++i)
        text += alphabet[rng.bounded(int(alphabet.size()))];
    return text;
}

const QString kFence = QStringLiteral("```");

// Counts as a line break any of LF, VT, FF, CR, NEL, U+2028 and U+2029, not only the line feed.
bool holdsLineBreak(const QString &cell) {
    static const QRegularExpression lineBreak(
        QStringLiteral("[\\n\\x0b\\f\\r\\x85\\x{2028}\\x{2029}]"));
    return cell.contains(lineBreak);
}

// The first cell of the table blocks that holds a line break, or none.
std::optional<QString> cellWithALineBreak(const MarkdownBlocks &blocks) {
    for (const auto &block : blocks) {
        const auto *table = dynamic_cast<const TableBlock *>(block.get());
        if (!table)
            continue;
        // The header is copied first, so a header cell with a break is reported before any row
        // cell.
        QStringList cells = table->header;
        for (const auto &row : table->rows) {
            for (const auto &cell : row.content)
                cells.append(cell.text);
        }
        for (const QString &cell : std::as_const(cells)) {
            if (holdsLineBreak(cell))
                return cell;
        }
    }
    return std::nullopt;
}

} // namespace

class tst_Markdown : public QObject {
    Q_OBJECT
private slots:
    // Runs once before every test of the class.
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // Each row pairs an input reply with the description of every block parse should give, in
    // order.
    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("blocks");
        const QString f = kFence;

        // An empty text gives no block at all. White space alone gives one text block, and its
        // expected description shows no text.
        QTest::newRow("empty") << QString() << QStringList{};
        QTest::newRow("only white space") << QStringLiteral(" \n \n\t") << QStringList{"text|"};
        QTest::newRow("plain text")
            << QStringLiteral("Hello world") << QStringList{"text|Hello world"};
        QTest::newRow("closed fence with language")
            << "Intro\n" + f + "sql\nselect 1\n" + f + "\nBye"
            << QStringList{"text|Intro\n", "code(sql)|select 1", "text|\nBye"};
        QTest::newRow("closed fence without language")
            << "Intro\n" + f + "\nx = 1\ny = 2\n" + f
            << QStringList{"text|Intro\n", "code|x = 1\ny = 2"};
        // Once a fence is left open, the text before it loses its final line feed ("Intro", not
        // "Intro\n" as with a closed fence).
        QTest::newRow("unclosed fence with language")
            << "Intro\n" + f + "sql\nsel" << QStringList{"text|Intro", "partialCode(sql)|sel"};
        // While the fence line itself is still arriving, the language is already read, but the
        // code shows the raw fence line.
        QTest::newRow("unclosed fence line")
            << "Intro\n" + f + "sq" << QStringList{"text|Intro", "partialCode(sq)|```sq"};
        QTest::newRow("unclosed fence without language")
            << "Intro\n" + f + "\nx" << QStringList{"text|Intro", "partialCode|x"};
        // An open fence at the very start of the reply opens no code block.
        QTest::newRow("unclosed fence at the start stays text")
            << f + "sql\nselect" << QStringList{"text|```sql\nselect"};
        QTest::newRow("closed, text, unclosed")
            << "A\n" + f + "\nx\n" + f + "\nB\n" + f + "py\ny"
            << QStringList{"text|A\n", "code|x", "text|\nB", "partialCode(py)|y"};
        // A closing fence followed straight away by an opening one gives two code blocks and an
        // empty text block after them.
        QTest::newRow("touching fences") << f + "a\nx\n" + f + f + "b\ny\n" + f
                                         << QStringList{"code(a)|x", "code(b)|y", "text|"};
        QTest::newRow("one-line block keeps its fences")
            << "Use " + f + "ls" + f + " here"
            << QStringList{"text|Use ", "code(ls)|```ls```", "text| here"};
        QTest::newRow("fence with spaces only gives an empty language")
            << "A\n" + f + "   \nx\n" + f << QStringList{"text|A\n", "code()|x"};
        // The separator decides the alignments (`---` left, `:-:` center, `--:` right). The last
        // cell keeps its trailing space.
        QTest::newRow("table with alignments at the start")
            << QStringLiteral("| a | b | c |\n| --- | :-: | --: |\n| 1 | 2 | 3 |\n\nMore words")
            << QStringList{"table|H:a,b,c |A:left,center,right|R:1,2,3 ", "text|\nMore words"};
        // A separator without spaces splits into one cell, so the table has a single alignment.
        QTest::newRow("intro, table, conclusion")
            << QStringLiteral("Intro\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nThanks")
            << QStringList{"text|Intro\n\n", "table|H:a,b |A:left|R:1,2 ", "text|\nThanks"};
        // A one-column header cell keeps its bar ("a |"). A table with no blank line after it is
        // partial even when words follow it.
        QTest::newRow("a table, and one in the tail")
            << QStringLiteral("I\n\n| a |\n| - |\n| 1 |\n\nMid\n| b |\n| - |\nEnd")
            << QStringList{"text|I\n\n", "table|H:a ||A:left|R:1 |", "text|\nMid",
                           "partialTable|H:b ||A:left|R:", "text|\nEnd"};
        QTest::newRow("table after an intro line")
            << QStringLiteral("Intro:\n| a | b |\n| - | :-: |\n| 1 | 2 |\n\nDone")
            << QStringList{"text|Intro:\n", "table|H:a,b |A:left,center|R:1,2 ", "text|\nDone"};
        // The heading before the table is rewritten to bold followed by an empty line.
        QTest::newRow("table after a heading")
            << QStringLiteral("### Results\n| a | b |\n| - | - |\n| 1 | 2 |\n\nDone")
            << QStringList{"text|**Results**\n\n", "table|H:a,b |A:left,left|R:1,2 ",
                           "text|\nDone"};
        QTest::newRow("table after a code block")
            << "A\n" + f + "\nx\n" + f + "\n| a | b |\n| - | - |\n| 1 | 2 |\n\nDone"
            << QStringList{"text|A\n", "code|x", "text|\n", "table|H:a,b |A:left,left|R:1,2 ",
                           "text|\nDone"};
        // The bar follows the closing fence on the same line, so it is not at a line start and
        // starts no table.
        QTest::newRow("a bar mid-line starts no table")
            << "A\n" + f + "\nx\n" + f + "| a | b |\n| - | - |\n| 1 | 2 |\n\nB\n" + f + "\ny\n" + f
            << QStringList{"text|A\n", "code|x", "text|| a | b |\n| - | - |\n| 1 | 2 |\n\nB\n",
                           "code|y"};
        // A blank line inside the table ends it as a partial table with no rows.
        QTest::newRow("blank line inside a streaming table")
            << QStringLiteral("I\n| a | b |\n\n| 1 | 2 |")
            << QStringList{"text|I", "partialTable|H:a,b |A:left,left|R:"};
        // Nothing can follow a table that ends the reply: it is a table from its first line.
        QTest::newRow("table only") << QStringLiteral("| a | b |\n| --- | --- |\n| 1 | 2 |")
                                    << QStringList{"partialTable|H:a,b |A:left,left|R:1,2 "};
        QTest::newRow("table only, two rows")
            << QStringLiteral("| a | b |\n| --- | --- |\n| 1 | 2 |\n| 3 | 4 |")
            << QStringList{"partialTable|H:a,b |A:left,left|R:1,2 ;3,4 "};
        QTest::newRow("table only, separator without spaces")
            << QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |")
            << QStringList{"partialTable|H:a,b |A:left|R:1,2 ;3,4 "};
        // The alignments come out as two lefts even while the separator is only partly there.
        QTest::newRow("table only, separator still arriving")
            << QStringLiteral("| a | b |\n| --- | -")
            << QStringList{"partialTable|H:a,b |A:left,left|R:"};
        QTest::newRow("table at the start, then words without an empty line")
            << QStringLiteral("| a | b |\n| - | - |\n| 1 | 2 |\nDone")
            << QStringList{"partialTable|H:a,b |A:left,left|R:1,2 ", "text|\nDone"};
        QTest::newRow("table before an unclosed fence")
            << "Intro\n\n| a | b |\n| - | - |\n| 1 | 2 |\n\nSee:\n" + f + "py\nx"
            << QStringList{"text|Intro\n\n", "table|H:a,b |A:left,left|R:1,2 ",
                           "text|\nSee:", "partialCode(py)|x"};
        // A fence inside a header cell opens no code. The fence later in the text stays plain
        // text.
        QTest::newRow("code inside a table at the start is dropped")
            << "| " + f + " | b |\n| --- | --- |\n| 1 | 2 |\n\nText " + f
            << QStringList{"table|H:```,b |A:left,left|R:1,2 ", "text|\nText ```"};
        // Only three hashes and the space are rewritten, so the fourth hash of "####" stays in
        // front of the bold text.
        QTest::newRow("heading rewrite")
            << QStringLiteral("#### Notes\nBody") << QStringList{"text|#**Notes**\n\nBody"};
        QTest::newRow("heading mid-line")
            << QStringLiteral("a ### b\nc") << QStringList{"text|a **b**\n\nc"};
        // A heading on the last line, with no line feed after it yet, stays as written.
        QTest::newRow("heading as the last line stays")
            << QStringLiteral("Intro\n### Last") << QStringList{"text|Intro\n### Last"};
        QTest::newRow("heading not rewritten inside code")
            << "### Title\n" + f + "\n### in code\n" + f
            << QStringList{"text|**Title**\n\n", "code|### in code"};
        QTest::newRow("heading not rewritten inside an open fence")
            << "Intro\n" + f + "md\n### x\ny"
            << QStringList{"text|Intro", "partialCode(md)|### x\ny"};
        // A fence line ending in CR LF is a fence line as its line feed twin is: the language is
        // read without the carriage return, and the code is what stands between the fences.
        QTest::newRow("crlf: closed fence")
            << "Intro\r\n" + f + "sql\r\nselect 1\r\n" + f + "\r\nBye"
            << QStringList{"text|Intro\r\n", "code(sql)|select 1", "text|\r\nBye"};
        QTest::newRow("crlf: open fence")
            << "Intro\r\n" + f + "sql\r\nsel" << QStringList{"text|Intro", "partialCode(sql)|sel"};
        QTest::newRow("crlf: code keeps its own line ends")
            << "Intro line:\r\n\r\n" + f + "python\r\nprint(1)\r\nprint(2)\r\n\r\nprint(3)\r\n" +
                   f + "\r\n\r\nAfter the code."
            << QStringList{"text|Intro line:\r\n\r\n",
                           "code(python)|print(1)\r\nprint(2)\r\n\r\nprint(3)",
                           "text|\r\n\r\nAfter the code."};
        QTest::newRow("crlf: fence without a language")
            << f + "\r\nx = 1\r\n" + f << QStringList{"code|x = 1"};
        QTest::newRow("crlf: open fence without a language")
            << "Intro\r\n" + f + "\r\nx = 1\r\ny"
            << QStringList{"text|Intro", "partialCode|x = 1\r\ny"};
        // A lone carriage return does not end the fence line, so the raw fence line is still shown
        // as code.
        QTest::newRow("crlf: open fence, its line not ended yet")
            << "Intro\r\n" + f + "py\r" << QStringList{"text|Intro", "partialCode(py)|```py"};
        // With a CR LF line end the heading is left as written, unlike the line-feed form above.
        QTest::newRow("crlf: heading is not rewritten")
            << QStringLiteral("### A\r\nB") << QStringList{"text|### A\r\nB"};
        QTest::newRow("crlf: table is text")
            << QStringLiteral("Intro\r\n\r\n| a | b |\r\n|---|---|\r\n| 1 | 2 |")
            << QStringList{"text|Intro\r\n\r\n| a | b |\r\n|---|---|\r\n| 1 | 2 |"};
        // A carriage return and its line feed are one character, not a line feed: text with
        // CR LF line ends is one line, wherever a table stands in it, and no cell holds a break.
        QTest::newRow("crlf: table only is text")
            << QStringLiteral("| a | b |\r\n| - | - |\r\n| 1 | 2 |")
            << QStringList{"text|| a | b |\r\n| - | - |\r\n| 1 | 2 |"};
        QTest::newRow("crlf: table at the start, then words")
            << QStringLiteral("| a | b |\r\n|---|---|\r\n| 1 | 2 |\r\n\r\nDone")
            << QStringList{"text|| a | b |\r\n|---|---|\r\n| 1 | 2 |\r\n\r\nDone"};
        QTest::newRow("crlf: table after an intro line is text")
            << QStringLiteral("Intro\r\n| a | b |\r\n| - | - |\r\n| 1 | 2 |")
            << QStringList{"text|Intro\r\n| a | b |\r\n| - | - |\r\n| 1 | 2 |"};
        QTest::newRow("crlf: table lines after a line feed are text")
            << QStringLiteral("Intro\n| a | b |\r\n| - | - |\r\n| 1 | 2 |")
            << QStringList{"text|Intro\n| a | b |\r\n| - | - |\r\n| 1 | 2 |"};
        QTest::newRow("crlf: a crlf after the header line")
            << QStringLiteral("| a | b |\n| - | - |\r\n| 1 | 2 |")
            << QStringList{"text|| a | b |\n| - | - |\r\n| 1 | 2 |"};
        // The first line ends in CR LF, but the lines after it end in line feeds, so a table there
        // is still found.
        QTest::newRow("crlf: a table further on is still found")
            << QStringLiteral("| x |\r\ny\n| a | b |\n| - | - |\n| 1 | 2 |")
            << QStringList{"text|| x |\r\ny", "partialTable|H:a,b |A:left,left|R:1,2 "};
        // A table is drawn whole or its lines are text: a line break inside one of its lines,
        // or a line end other than a line feed between them, leaves every line as text; no row
        // is taken for the separator, none goes missing.
        QTest::newRow("line separator inside a row")
            << QStringLiteral("I\n| a | b |\n| - | - |\n| 1 |\u2028| 2 |")
            << QStringList{"text|I\n| a | b |\n| - | - |\n| 1 |\u2028| 2 |"};
        QTest::newRow("carriage return inside the header")
            << QStringLiteral("| a | b\rc |\n| --- | --- |\n| 1 | 2 |")
            << QStringList{"text|| a | b\rc |\n| --- | --- |\n| 1 | 2 |"};
        QTest::newRow("carriage return inside the header, after an intro")
            << QStringLiteral("Intro\r\n| a | b\rc |\n| --- | --- |\n| 1 | 2 |\n| 3 | 4 |")
            << QStringList{"text|Intro\r\n| a | b\rc |\n| --- | --- |\n| 1 | 2 |\n| 3 | 4 |"};
        QTest::newRow("line separator inside the header, the table complete")
            << QStringLiteral("I\n| a |\u2028| b |\n| - | - |\n| 1 | 2 |\n\nDone")
            << QStringList{"text|I\n| a |\u2028| b |\n| - | - |\n| 1 | 2 |\n\nDone"};
        QTest::newRow("header ending in crlf, rows in lf")
            << QStringLiteral("| a | b |\r\n| --- | --- |\n| 1 | 2 |\n| 3 | 4 |")
            << QStringList{"text|| a | b |\r\n| --- | --- |\n| 1 | 2 |\n| 3 | 4 |"};
        QTest::newRow("header ending in crlf, the table complete")
            << QStringLiteral("I\n| a | b |\r\n| x | y |\n| - | - |\n| 1 | 2 |\n\nDone")
            << QStringList{"text|I\n| a | b |\r\n| x | y |\n| - | - |\n| 1 | 2 |\n\nDone"};
        QTest::newRow("a row ending in crlf, rows in lf after it")
            << QStringLiteral("| a | b |\n| --- | --- |\n| 1 | 2 |\r\n| 3 | 4 |\n| 5 | 6 |")
            << QStringList{"text|| a | b |\n| --- | --- |\n| 1 | 2 |\r\n| 3 | 4 |\n| 5 | 6 |"};
        QTest::newRow("the last row ending in crlf")
            << QStringLiteral("I\n| a | b |\n| --- | --- |\n| 1 | 2 |\r\nDone")
            << QStringList{"text|I\n| a | b |\n| --- | --- |\n| 1 | 2 |\r\nDone"};
        QTest::newRow("a crlf after a blank line inside the table")
            << QStringLiteral("I\n| a | b |\n| - | - |\n\r\n| 1 | 2 |")
            << QStringList{"text|I\n| a | b |\n| - | - |\n\r\n| 1 | 2 |"};
        QTest::newRow("a table below text with a carriage return in it")
            << QStringLiteral("A\rB\n| a | b |\n| - | - |\n| 1 | 2 |")
            << QStringList{"text|A\rB", "partialTable|H:a,b |A:left,left|R:1,2 "};
        QTest::newRow("a table, then words after crlf line ends")
            << QStringLiteral("| a | b |\n| - | - |\n| 1 | 2 |\nDone\r\nmore")
            << QStringList{"partialTable|H:a,b |A:left,left|R:1,2 ", "text|\nDone\r\nmore"};
        // Half a surrogate pair anywhere (a stream cut inside an emoji) hides no fence, table
        // or heading.
        QTest::newRow("lone high surrogate at the end")
            << "A\n" + f + "\nx\n" + f + "\nB" + QChar(0xD83D)
            << QStringList{"text|A\n", "code|x", "text|\nB" + QString(QChar(0xD83D))};
        QTest::newRow("lone low surrogate before a table")
            << QString(QChar(0xDE00)) + "\n| a |\n| - |\n| 1 |\n\n### H\nB"
            << QStringList{"text|" + QString(QChar(0xDE00)) + "\n", "table|H:a ||A:left|R:1 |",
                           "text|\n**H**\n\nB"};
        // A combining mark right after the backticks makes the fence no fence.
        QTest::newRow("fence glued to a combining mark is no fence")
            << "A\n```\u0301x" << QStringList{"text|A\n```\u0301x"};
    }

    // Compares the descriptions, not the block objects, so table ids do not take part in the
    // comparison.
    void parse() {
        QFETCH(QString, text);
        QFETCH(QStringList, blocks);
        QCOMPARE(describe(Markdown::parse(text)), blocks);
    }

    void parseCells_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("cells");
        // The leading "| " is dropped and the line is split between cells. The last cell keeps the
        // space before the final bar.
        QTest::newRow("plain") << "| a | b |" << QStringList{"a", "b "};
        // An empty first cell shows as a lone bar.
        QTest::newRow("empty first cell") << "| | A | B |" << QStringList{"|", "A", "B "};
        // A bar alone gives no cells.
        QTest::newRow("bar only") << "|" << QStringList{};
        QTest::newRow("one cell keeps its bar") << "| a |" << QStringList{"a |"};
        // Without spaces around the bars, the whole line is one cell.
        QTest::newRow("separator without spaces") << "|:--|--:|" << QStringList{"|:--|--:|"};
        // The bar and the combining mark together give no cells, as a bar alone does.
        QTest::newRow("bar and combining mark is one character") << "|\u0301" << QStringList{};
    }

    void parseCells() {
        QFETCH(QString, line);
        QFETCH(QStringList, cells);
        QCOMPARE(TableBlock::parseCells(line), cells);
    }

    // `present` tells apart "no language" from an empty one.
    void language_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("present");
        QTest::newRow("word") << "```sql\nx"
                              << "sql" << true;
        QTest::newRow("none") << "```\nx" << QString() << false;
        // Spaces after the fence give a language that is present but empty.
        QTest::newRow("spaces") << "```  \nx"
                                << "" << true;
        QTest::newRow("one-line block") << "```ls```"
                                        << "ls" << true;
        // Tabs and spaces around the word are trimmed.
        QTest::newRow("padded word") << "```\t py \nx"
                                     << "py" << true;
    }

    // The value is compared only when a language is expected, because an absent optional holds no
    // value to compare.
    void language() {
        QFETCH(QString, text);
        QFETCH(QString, language);
        QFETCH(bool, present);
        const auto parsed = CodeBlock::parseLanguage(text);
        QCOMPARE(parsed.has_value(), present);
        if (present)
            QCOMPARE(*parsed, language);
    }

    // Parsing the same text twice must give equal descriptions but new row and cell ids each time.
    void tableIdsAreFreshOnEveryParse() {
        const QString text = QStringLiteral("| a | b |\n| - | - |\n| 1 | 2 |\n\nx");
        const auto first = Markdown::parse(text);
        const auto second = Markdown::parse(text);
        QCOMPARE(describe(first), describe(second));
        const auto *a = dynamic_cast<const TableBlock *>(first[0].get());
        const auto *b = dynamic_cast<const TableBlock *>(second[0].get());
        QVERIFY(a && b);
        // Each row id is 36 characters long and is all upper case.
        QCOMPARE(a->rows[0].id.size(), 36);
        QCOMPARE(a->rows[0].id, a->rows[0].id.toUpper());
        QVERIFY(a->rows[0].id != b->rows[0].id);
        QVERIFY(a->rows[0].content[0].id != b->rows[0].content[0].id);
        // sameContent ignores ids, since the ids differ here while the content is the same.
        QVERIFY(a->sameContent(*b));
    }

    // A known raw name maps to its variety, and an unknown one such as "list" gives an empty
    // optional.
    void varietyRawValues() {
        QCOMPARE(Segment::varietyFromRawValue(QStringLiteral("partialTable")),
                 Segment::Variety::partialTable);
        QVERIFY(!Segment::varietyFromRawValue(QStringLiteral("list")));
    }

    // A table that streams in has no empty line after it yet: the table expression must fail
    // fast, not backtrack through every split of every row.
    void streamingTableDoesNotBacktrack() {
        // A header, a separator and 30 full rows are followed by a row cut mid-cell, with no blank
        // line after it. The test only needs parse to finish and to call the last block a partial
        // table.
        QString text = QStringLiteral("| a | b | c | d |\n| --- | --- | --- | --- |\n");
        for (int row = 0; row < 30; ++row)
            text += QStringLiteral("| %1 | x | y | z |\n").arg(row);
        text += QStringLiteral("| 30 | x");
        const auto blocks = Markdown::parse(text);
        QVERIFY(!blocks.isEmpty());
        QCOMPARE(blocks.last()->segment().variety, Segment::Variety::partialTable);
    }

    // The atomic table expression matches exactly where the plain one does, at the start of
    // any line; a text that continues another mid-line has no table at its very start.
    void tableExpressionMatchesThePlainOne() {
        // A header line with at least two bars, a separator made of dashes, colons and spaces,
        // then one or more rows, each ending in a line feed. After these must come a further line
        // feed or the end of the text.
        const QString rows =
            QStringLiteral("\\|.*?\\|.*?\\n\\|[-: ]+\\|.*?\\n(\\|.*?\\|.*?\\n)+(?=\\n|$)");
        // The PCRE verb (*ANY) makes every Unicode newline end a line, so `.` stops at CR, U+2028
        // and the rest. A match may start at the start of the text or after a line feed.
        const QRegularExpression anyLine(QStringLiteral("(*ANY)(?:^|(?<=\\n))") + rows);
        // This form allows a match only after a line feed. It stands for tableMatches called with
        // `false`, where the text continues another one and its start is not a line start.
        const QRegularExpression laterLine(QStringLiteral("(*ANY)(?<=\\n)") + rows);
        QVERIFY(anyLine.isValid() && laterLine.isValid());
        // Collects the start and end of each match, in order.
        const auto matches = [](const QRegularExpression &expression, const QString &text) {
            QList<Range> ranges;
            for (auto it = expression.globalMatch(text); it.hasNext();) {
                const auto m = it.next();
                ranges.append({m.capturedStart(), m.capturedEnd()});
            }
            return ranges;
        };
        // Line pieces include a header line ending in a bare carriage return, so line ends other
        // than the line feed are covered.
        static const QStringList lines = {"| a | b |", "|---|---|", "| - |", "|x|",     "|",
                                          "| : |",     "a | b",     "",      "| a |\r", "|  | |"};
        QRandomGenerator rng(7);
        // Runs 4000 texts of 1 to 9 lines from a fixed seed.
        for (int i = 0; i < 4000; ++i) {
            QString text;
            const int count = 1 + rng.bounded(9);
            for (int l = 0; l < count; ++l) {
                text += lines[rng.bounded(int(lines.size()))];
                // Each line but the last ends in a line feed, and the last one does half the time,
                // so texts both with and without a final line end are tried.
                if (l + 1 < count || rng.bounded(2))
                    text += u'\n';
            }
            QCOMPARE(detail::tableMatches(text), matches(anyLine, text));
            QCOMPARE(detail::tableMatches(text, false), matches(laterLine, text));
        }
    }

    // Whatever mix of line ends a reply has, a table cell never shows a line break.
    void noTableCellHoldsALineBreak() {
        QRandomGenerator rng(20261216);
        for (int i = 0; i < 3000; ++i) {
            QString text = randomText(rng, rng.bounded(60));
            // Half the texts start with a header line, which makes a table at the very start
            // likely.
            if (rng.bounded(2))
                text.prepend(QStringLiteral("| a | b |"));
            const auto cell = cellWithALineBreak(Markdown::parse(text));
            if (cell) {
                // The failing text is printed before failing, so the case can be reproduced.
                qWarning() << "text:" << text << "cell:" << *cell;
                QFAIL("a table cell holds a line break");
            }
        }
    }

    // For random texts, checks that splitting tiles the normalised text and that parsing gives one
    // block per segment, in order.
    void randomTextsTileAndNeverFail() {
        QRandomGenerator rng(20261213);
        for (int i = 0; i < 3000; ++i) {
            const QString text = randomText(rng, rng.bounded(80));
            const QString norm = normalise(text);
            const QList<Segment> segments = splitSegments(norm);
            verifyTiling(norm, segments);
            // A failed QCOMPARE inside verifyTiling only returns from that helper, so the failure
            // is checked here and the loop stops with the text printed.
            if (QTest::currentTestFailed()) {
                qWarning() << "text:" << text;
                return;
            }
            const MarkdownBlocks blocks = Markdown::parse(text);
            // An empty text gives no blocks even when splitting yields segments. Any other text
            // gives exactly one block per segment.
            QCOMPARE(blocks.size(), text.isEmpty() ? 0 : segments.size());
            // Block starts never go backwards; equal starts are allowed.
            for (qsizetype b = 1; b < blocks.size(); ++b)
                QVERIFY(blocks[b - 1]->segment().range.start <= blocks[b]->segment().range.start);
        }
    }
};

QTEST_GUILESS_MAIN(tst_Markdown)
#include "tst_Markdown.moc"
