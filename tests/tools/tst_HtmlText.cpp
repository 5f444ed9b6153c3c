#include "support/TestMain.h"

#include "tools/HtmlNesting.h"
#include "tools/HtmlText.h"

#include <QRegularExpression>
#include <QTest>

#include <gumbo.h>

#include <vector>

// The text of pages from outside: markup shaped to make the parser slow, greedy or crash reads
// to the text it holds, and markup within the bounds reads as the parser alone reads it.
namespace {

QString repeated(const QString &piece, qsizetype size) {
    QString text;
    text.reserve(size + piece.size());
    while (text.size() < size)
        text += piece;
    return text;
}

QString nested(const QString &tag, int depth, const QString &inner) {
    QString open = QStringLiteral("<%1>").arg(tag);
    QString close = QStringLiteral("</%1>").arg(tag);
    return open.repeated(depth) + inner + close.repeated(depth);
}

// How deep the tree is that the parser builds of the markup, as the page text reads it.
int treeDepth(const QByteArray &html) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput *output = gumbo_parse_with_options(&options, html.constData(), size_t(html.size()));
    int deepest = 0;
    std::vector<std::pair<const GumboNode *, int>> stack{{output->document, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT &&
            node->type != GUMBO_NODE_TEMPLATE)
            continue;
        deepest = std::max(deepest, depth);
        const GumboVector &children = node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children
                                                                        : node->v.element.children;
        for (unsigned i = 0; i < children.length; ++i)
            stack.push_back({static_cast<const GumboNode *>(children.data[i]), depth + 1});
    }
    gumbo_destroy_output(&options, output);
    return deepest;
}

} // namespace

class tst_HtmlText final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // Unclosed or deeply nested markup: the text comes out whole, and nothing crashes (the
    // nested page took the parser's clean-up through the thread's whole stack).
    void pathologicalShapes_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::newRow("64 KB of <div>") << repeated(QStringLiteral("<div>"), 64 * 1024) << "";
        QTest::newRow("64 KB of <div>, then text")
            << repeated(QStringLiteral("<div>"), 64 * 1024) + QStringLiteral("deep text")
            << "deep text";
        QTest::newRow("<a><b> repeated to 64 KB")
            << repeated(QStringLiteral("<a><b>"), 64 * 1024) + QStringLiteral("end") << "end";
        QTest::newRow("262,144 nested closed elements")
            << QStringLiteral("<p>top</p>") + nested(QStringLiteral("div"), 262144, "inner") +
                   QStringLiteral("<p>after</p>")
            << "top\ninner\nafter";
        QTest::newRow("262,144 nested closed inline elements")
            << nested(QStringLiteral("i"), 262144, "inner") + QStringLiteral(" after")
            << "inner after";
        QString attributes;
        for (int i = 0; i < 100000; ++i)
            attributes += QStringLiteral("a%1 ").arg(i);
        QTest::newRow("a tag with 100,000 attributes, the last ones left out")
            << QStringLiteral("<p ") + attributes + QStringLiteral("hidden>shown</p><p>kept</p>")
            << "shown\nkept";
        QTest::newRow("an attribute of a cut tag holding a >")
            << QStringLiteral("<p ") + repeated(QStringLiteral("x "), 200) +
                   QStringLiteral("title=\"a>b\">text</p>")
            << "text";
    }

    void pathologicalShapes() {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(HtmlText::documentText(html), text);
    }

    // Markup the parser nests deeper than it reads: the tree it builds of the bounded markup
    // stays within the bound (and the html and body elements above it).
    void parsersTreeStaysWithinTheBound_data() {
        QTest::addColumn<QByteArray>("html");
        QByteArray reopened;
        for (int block = 0, id = 0; block < 40; ++block) {
            reopened += "<div>x";
            for (int i = 0; i < 250; ++i)
                reopened += "<b id=" + QByteArray::number(++id) + ">";
            reopened += "y</div>";
        }
        QTest::newRow("formatting elements that a block's end left open, opened again") << reopened;
        QByteArray paragraphs;
        for (int id = 1; id <= 1000; ++id)
            paragraphs += "<p><b id=" + QByteArray::number(id) + ">x</p>";
        QTest::newRow("a formatting element left open in each paragraph") << paragraphs;
        const auto row = [](const char *name, const QByteArray &unit) {
            QTest::newRow(name) << unit.repeated(1000);
        };
        row("an end tag of an unknown element closes another", "<x-a><x-b></x-a>");
        row("a menuitem holds nothing", "<menuitem><span></menuitem>");
        row("a block closes the paragraph it is in", "<p><rp><address></p>");
        row("a list item closes the open one", "<li><x-a><li></li><div></li>");
        row("a table in a table closes it", "<table><table></table><div></table>");
        row("a heading closes the current heading", "<h1><h2></h2><div></h1>");
        row("an optgroup outside a select nests", "<optgroup>");
        row("a dialog is an element like any other", "<dialog><ul></dialog>");
        row("a button closes the open one", "<button><x-a><button></button><div></button>");
        row("the end of a select closes what the select ignored", "<select><div></select><div>");
        row("a textarea ends a select", "<select><u><textarea></textarea><div>");
        row("a select in a select ends it", "<select><i><select><div>");
    }

    void parsersTreeStaysWithinTheBound() {
        QFETCH(QByteArray, html);
        QCOMPARE_LE(treeDepth(HtmlNesting::bounded(html)), HtmlNesting::maximumDepth + 4);
    }

    // Within the depth bound each word stands in its own block; beyond it the blocks are gone,
    // but no two words run together.
    void deepNestingKeepsTheWordsApart() {
        const QString html = repeated(QStringLiteral("<div>word"), 1000 * 9);
        const QString read = HtmlText::documentText(html);
        QCOMPARE(read.count(QStringLiteral("word")), 1000);
        QVERIFY(!read.contains(QStringLiteral("wordword")));
        QVERIFY(read.startsWith(QStringLiteral("word\nword\n")));
        QVERIFY(read.endsWith(QStringLiteral("word word")));
    }

    // Past the budget of tags the parser sees, every word of the page is still there, apart;
    // the contents of scripts and styles past it stay out.
    void textPastTheTagBudget() {
        const int paragraphs = int(HtmlNesting::maximumTags);
        QString html = QStringLiteral("<div hidden>")
                           .append(repeated(QStringLiteral("<p>w</p>"), 8 * qsizetype(paragraphs)))
                           .append(QStringLiteral("<style>p{}</style><script>x()</script>tail"));
        const QString read = HtmlText::documentText(html);
        // The budget runs out inside the hidden element: it is closed there, and what follows
        // reads as page text.
        QVERIFY(read.endsWith(QStringLiteral("w w w tail")));
        QVERIFY(!read.contains(u'{') && !read.contains(u'('));
        QVERIFY(!read.contains(QStringLiteral("ww")));
    }

    // Within the bounds the pre-pass hands the parser the markup as it came, only the SVG and
    // MathML roots renamed.
    void markupWithinTheBoundsPasses_data() {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QByteArray>("passed");
        const QByteArray page = "<!DOCTYPE html><html><head><title>a<b</title><style>p>a{}</style>"
                                "<!-- <div> --!> --></head><body><p a='>' b=\"x>y\" c=d>t"
                                "<textarea><i></textarea><?pi x?></p><br/><table><tr><td>1"
                                "<td>2</table></body></html>";
        QTest::newRow("a page") << page << page;
        QTest::newRow("SVG and MathML roots renamed")
            << QByteArray("<svg viewBox='0 0 1 1'><path/></svg><MATH>x</MATH>")
            << QByteArray("<svg-plain viewBox='0 0 1 1'><path/></svg-plain><MATH-plain>x"
                          "</MATH-plain>");
        QTest::newRow("a tag cut off by the end")
            << QByteArray("<p>a<div class=\"x") << QByteArray("<p>a<div class=\"x");
        QTest::newRow("formatting elements renamed")
            << QByteArray("<p><B>a</B><a href='/x'>l</a></p>")
            << QByteArray("<p><B-plain>a</B-plain><a-plain href='/x'>l</a-plain></p>");
        const QByteArray comments = QByteArray("<!-- a --!><p>x</p><!---->y<!-- b -->").repeated(3);
        QTest::newRow("comments ended either way, one after another") << comments << comments;
    }

    void markupWithinTheBoundsPasses() {
        QFETCH(QByteArray, html);
        QFETCH(QByteArray, passed);
        QCOMPARE(HtmlNesting::bounded(html), passed);
    }

    // Where the parser reads markup as text (up to an end tag, or for a plaintext to the end of
    // the page), the text is the page's characters as written: no renamed element, no element
    // left out by the bounds. Where the parser ignores the start tag, what follows is markup.
    void rawTextReadsAsWritten_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::newRow("plaintext") << "<plaintext><b>x"
                                   << "<b>x";
        QTest::newRow("plaintext has no end tag") << "<p>a<plaintext><svg><i>x</i></plaintext></b>"
                                                  << "a\n<svg><i>x</i></plaintext></b>";
        QTest::newRow("plaintext, then markup deeper than the bound")
            << "<plaintext>" + nested(QStringLiteral("div"), 300, "<b a1 a2>x</b>")
            << nested(QStringLiteral("div"), 300, "<b a1 a2>x</b>");
        QTest::newRow("plaintext in a table") << "<table><tr><td>a</td><plaintext><b>x"
                                              << "<b>x\na";
        QTest::newRow("plaintext in a select is ignored") << "<select><plaintext><b>x</b>"
                                                          << "x";
        QTest::newRow("textarea in a select") << "<select><textarea><b>x</textarea>y"
                                              << "<b>xy";
        QTest::newRow("textarea in an option of a select")
            << "<select><option>o<textarea><a href=x>l</a></textarea>"
            << "o<a href=x>l</a>";
        QTest::newRow("textarea after an element a select ignored")
            << "<select><u><textarea><u>x</textarea>"
            << "<u>x";
        QTest::newRow("a select in a select ends it") << "<select><select><title><b>x</title>"
                                                      << "<b>x";
        QTest::newRow("title in a select is ignored") << "<select><title><b>x</b></title>"
                                                      << "x";
        QTest::newRow("title in a table") << "<table><title><b>x</title></table>"
                                          << "<b>x";
        QTest::newRow("title in the body") << "<p>a<title><b>x</title>"
                                           << "a\n<b>x";
        QTest::newRow("textarea in a table") << "<table><textarea><s>x</textarea></table>"
                                             << "<s>x";
        QTest::newRow("xmp") << "<xmp><big>x</xmp>"
                             << "<big>x";
        QTest::newRow("iframe") << "<iframe><b>x</iframe>"
                                << "<b>x";
        QTest::newRow("noembed") << "<noembed><b>x</noembed>"
                                 << "<b>x";
        QTest::newRow("noframes") << "<p>a<noframes><b>x</noframes>"
                                  << "a<b>x";
        QTest::newRow("noframes in a frameset")
            << "<frameset><noframes><math>x</noframes></frameset>"
            << "<math>x";
        QTest::newRow("noframes in a select is ignored") << "<select><noframes><b>x</b>"
                                                         << "x";
        QTest::newRow("noscript is markup, and hidden") << "<p>a<noscript><b>x</b></noscript>y"
                                                        << "ay";
        QTest::newRow("style") << "<style><b>x</style>y"
                               << "y";
        QTest::newRow("script") << "<script><b>x</script>y"
                                << "y";
        QTest::newRow("script in a select") << "<select><script><b>x</script></select>y"
                                            << "y";
    }

    void rawTextReadsAsWritten() {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(HtmlText::documentText(html), text);
    }

    // The depth bound leaves out the innermost elements with their end tags; the unclosed
    // paragraphs, list items and table cells that the parser closes by itself never count.
    void depthBound_data() {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<int>("depth");
        QTest::addColumn<QByteArray>("passed");
        QTest::newRow("deeper elements left out with their end tags")
            << QByteArray("<div><div><div>x</div></div></div>y") << 2
            << QByteArray("<div><div> x </div></div>y");
        QTest::newRow("unclosed paragraphs close each other")
            << QByteArray("<p>a<p>b<p>c<p>d") << 1 << QByteArray("<p>a<p>b<p>c<p>d");
        QTest::newRow("unclosed list items close each other")
            << QByteArray("<ul><li>a<li>b<li>c</ul>") << 2
            << QByteArray("<ul><li>a<li>b<li>c</ul>");
        QTest::newRow("unclosed rows and cells close each other")
            << QByteArray("<table><tr><td>a<td>b<tr><td>c</table><p>d") << 3
            << QByteArray("<table><tr><td>a<td>b<tr><td>c</table><p>d");
        QTest::newRow("an end tag closes the inline elements left open")
            << QByteArray("<div><span>a</div><div><span>b</div>") << 2
            << QByteArray("<div><span>a</div><div><span>b</div>");
        QTest::newRow("a form's end tag takes only the form: the span stays counted")
            << QByteArray("<form><span></form><i>x</i>") << 2
            << QByteArray("<form><span></form> x ");
        QTest::newRow("a cell's end tag outside a table closes nothing")
            << QByteArray("<td><div></td><i>x</i>") << 1 << QByteArray("<td><div></td> x ");
    }

    void depthBound() {
        QFETCH(QByteArray, html);
        QFETCH(int, depth);
        QFETCH(QByteArray, passed);
        QCOMPARE(HtmlNesting::bounded(html, depth), passed);
    }

    // Script removal gives what the pattern gives, in one pass.
    void scriptRemovalAsThePattern_data() {
        QTest::addColumn<QString>("html");
        QTest::newRow("none") << "<p>a</p>";
        QTest::newRow("two") << "a<script>1</script>b<script type=x>\n2\n</script>c";
        QTest::newRow("capitals stay") << "a<SCRIPT>1</SCRIPT>b<script>2</SCRIPT>c";
        QTest::newRow("word after the name") << "<scripts>1</script><script_>2</script>x";
        QTest::newRow("name at the end") << "a<script";
        QTest::newRow("no >") << "a<script type=x";
        QTest::newRow("unclosed, then closed") << "<script>1<script>2</script>3<script>4";
        QTest::newRow("two openings, one end") << "<script <script>1</script>2";
        QTest::newRow("empty") << "<script></script>";
        QTest::newRow("letter after the name") << QString::fromUtf8("<scripté>1</script>x");
    }

    void scriptRemovalAsThePattern() {
        QFETCH(QString, html);
        static const QRegularExpression pattern(QStringLiteral("<script\\b[^>]*>(.*?)</script>"),
                                                QRegularExpression::DotMatchesEverythingOption);
        QCOMPARE(HtmlText::removeScripts(html), QString(html).remove(pattern));
    }

    // Unclosed "<script" openings by the hundred thousand: one pass, not one per opening.
    void manyUnclosedScripts() {
        const QString html = repeated(QStringLiteral("<script>"), 4 * 1024 * 1024);
        QCOMPARE(HtmlText::removeScripts(html), html);
    }
};

QTEST_GUILESS_MAIN(tst_HtmlText)
#include "tst_HtmlText.moc"
