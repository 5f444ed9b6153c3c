/*
 * Qt Test slots for the Markdown views: the inline span parser, the text view with its links,
 * copying, resting and streaming, the code view with its copy button and language label, the table
 * view's cells, and the block column's layout. Each `_data` slot feeds rows that its twin reads
 * back with QFETCH. Several tests install a link opener with `MarkdownTextView::setLinkOpener`
 * before building a view, then count what reaches it through an emitted signal or a real click.
 * The system clipboard is shared, so tests that read it first set or clear it. The helpers above
 * the class build a table block from raw text, long inline text and a character-format lookup.
 */
#include "support/TestMain.h"

#include "ui/kit/NamedColor.h"
#include "ui/markdown/CodeMarkdownView.h"
#include "ui/markdown/InlineMarkdown.h"
#include "ui/markdown/MarkdownBlocksView.h"
#include "ui/markdown/MarkdownTextView.h"
#include "ui/markdown/TableMarkdownView.h"
#include "ui/markdown/TextMarkdownView.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTextBlock>
#include <QVBoxLayout>

using InlineMarkdown::Span;

// Registers the span list with the meta-type system, so `addColumn<QList<Span>>` and QFETCH can
// carry it as a column value.
Q_DECLARE_METATYPE(QList<Span>)

namespace {

// Wraps the whole string as one table segment spanning 0 to its size, so a TableMarkdownView can
// be fed raw table text without going through Markdown::parse.
Markdown::TableBlock table(const QString &text) {
    return Markdown::TableBlock(
        Markdown::Segment{text, {0, text.size()}, Markdown::Segment::Variety::table});
}

// Paragraphs of inline Markdown, `length` characters or a little more.
QString paragraphs(qsizetype length) {
    QString text;
    // Appends numbered paragraphs, each well over a hundred characters, until the target is
    // reached, so the result overshoots by less than one paragraph; 20000 gives a text long enough
    // to take the lazy layout.
    for (int i = 0; text.size() < length; ++i)
        text += QString("Paragraph %1 with **bold** words, `code` and a [link](https://x.example) "
                        "that wraps over a few lines at this width.\n\n")
                    .arg(i);
    return text;
}

QTextCharFormat formatAt(const QTextDocument *doc, const QString &word) {
    // `find` selects the first match with the cursor at its end, and `charFormat` reports the
    // character before the cursor, so the format is that of the word's last character; a missing
    // word gives a null cursor and a default format.
    QTextCursor c = doc->find(word);
    return c.charFormat();
}

} // namespace

class tst_MarkdownViews : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // Each row gives a paragraph and its expected spans as {text, flags, link}: flags OR together
    // Span::strong, emphasis, strikethrough and code, 0 is plain, and an empty link means none.
    void inlineSpans_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<Span>>("spans");
        const QString none;
        QTest::newRow("strong") << "a **b** c"
                                << QList<Span>{
                                       {"a ", 0, none}, {"b", Span::strong, none}, {" c", 0, none}};
        QTest::newRow("emphasis") << "*b*" << QList<Span>{{"b", Span::emphasis, none}};
        QTest::newRow("underscore emphasis") << "_b_" << QList<Span>{{"b", Span::emphasis, none}};
        QTest::newRow("strike") << "~~b~~" << QList<Span>{{"b", Span::strikethrough, none}};
        QTest::newRow("code keeps stars") << "`a*b*`" << QList<Span>{{"a*b*", Span::code, none}};
        // The closing `***` ends both runs, so "b" carries strong and emphasis together, while "a
        // " carries strong only.
        QTest::newRow("nested") << "**a *b***"
                                << QList<Span>{{"a ", Span::strong, none},
                                               {"b", Span::strong | Span::emphasis, none}};
        QTest::newRow("link") << "see [docs](https://qt.io)"
                              << QList<Span>{{"see ", 0, none}, {"docs", 0, "https://qt.io"}};
        QTest::newRow("bold link")
            << "[**x**](http://a)" << QList<Span>{{"x", Span::strong, "http://a"}};
        QTest::newRow("autolink") << "<mailto:a@b.c>"
                                  << QList<Span>{{"mailto:a@b.c", 0, "mailto:a@b.c"}};
        QTest::newRow("snake case is no emphasis")
            << "snake_case_name" << QList<Span>{{"snake_case_name", 0, none}};
        QTest::newRow("unclosed strong stays") << "**open" << QList<Span>{{"**open", 0, none}};
        QTest::newRow("escaped stars") << "\\*x\\*" << QList<Span>{{"*x*", 0, none}};
        QTest::newRow("html stays text") << "<b>x</b>" << QList<Span>{{"<b>x</b>", 0, none}};
        QTest::newRow("block syntax stays")
            << "# Title\n- item\n> quote" << QList<Span>{{"# Title\n- item\n> quote", 0, none}};
        QTest::newRow("spaced star is no emphasis")
            << "2 * 3 * 4" << QList<Span>{{"2 * 3 * 4", 0, none}};
        // The first star pairs with the star after "b"; the second star, left of "b", finds no
        // closer of its own and stays literal inside the emphasis.
        QTest::newRow("unclosed opener, then a span")
            << "*a *b* c" << QList<Span>{{"a *b", Span::emphasis, none}, {" c", 0, none}};
        QTest::newRow("two links")
            << "[a](http://x) [b](http://y)"
            << QList<Span>{{"a", 0, "http://x"}, {" ", 0, none}, {"b", 0, "http://y"}};
        // A bracket pair with no parenthesis after it stays literal, and the space after it joins
        // the same plain span.
        QTest::newRow("bracket without address, then a link")
            << "[a] [b](http://y)" << QList<Span>{{"[a] ", 0, none}, {"b", 0, "http://y"}};
        QTest::newRow("nested brackets")
            << "[a [b] c](http://y) d" << QList<Span>{{"a [b] c", 0, "http://y"}, {" d", 0, none}};
        // A destination containing a space is not taken as a link, so the first bracket group
        // stays text; the second link still parses.
        QTest::newRow("address with a space")
            << "[a](http://x y) [b](http://z)"
            << QList<Span>{{"[a](http://x y) ", 0, none}, {"b", 0, "http://z"}};
        QTest::newRow("autolinks among angles") << "<b> <https://a> <c d> <http://e>"
                                                << QList<Span>{{"<b> ", 0, none},
                                                               {"https://a", 0, "https://a"},
                                                               {" <c d> ", 0, none},
                                                               {"http://e", 0, "http://e"}};
        QTest::newRow("autolink with a space")
            << "<http://a b> x" << QList<Span>{{"<http://a b> x", 0, none}};
        // Code spans close on a backtick run of the same length, so "``c`d``" keeps the single
        // backtick inside the code.
        QTest::newRow("code spans between spans")
            << "`a` **b** ``c`d`` *e*" << QList<Span>{{"a", Span::code, none},    {" ", 0, none},
                                                      {"b", Span::strong, none},  {" ", 0, none},
                                                      {"c`d", Span::code, none},  {" ", 0, none},
                                                      {"e", Span::emphasis, none}};
        // The leading double run never finds another double run, so it stays text while the
        // single-backtick pair around "b" becomes code.
        QTest::newRow("unclosed code run, then one that closes")
            << "``a `b` c"
            << QList<Span>{{"``a ", 0, none}, {"b", Span::code, none}, {" c", 0, none}};
        QTest::newRow("underscore closer before a letter")
            << "_a_b c_ d" << QList<Span>{{"_a_b c_ d", 0, none}};
    }

    // Paragraphs made to defeat the parser: each opener without a closer, nesting without end.
    // They come back whole, as text (the time they take is measured in bench/).
    void adversarialParagraphsStayText_data() {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("size");
        // `unit` is repeated until the text reaches `size`; `delimitersTaken` is how many
        // characters the parser may consume as markup.
        QTest::addColumn<int>("delimitersTaken"); // -1: code spans, not counted
        QTest::newRow("stars") << "*a " << 64 * 1024 << 0;
        QTest::newRow("brackets") << "[" << 64 * 1024 << 0;
        QTest::newRow("open links") << "[a](" << 64 * 1024 << 0;
        QTest::newRow("angles") << "<" << 64 * 1024 << 0;
        QTest::newRow("backtick runs") << "` `` ``` " << 64 * 1024 << -1;
        // A run of one delimiter pairs its ends, level in level: 32 levels of two on each side,
        // the rest stays text.
        QTest::newRow("underscores") << "_" << 128 * 1024 << 4 * 32;
        QTest::newRow("double stars") << "**" << 128 * 1024 << 4 * 32;
        QTest::newRow("tildes") << "~~" << 128 * 1024 << 4 * 32;
    }
    // The parse must finish, yield some text, create no link, remove exactly the expected number
    // of delimiter characters and show nothing that is not in the repeated unit.
    void adversarialParagraphsStayText() {
        QFETCH(QString, unit);
        QFETCH(int, size);
        QFETCH(int, delimitersTaken);
        QString text;
        while (text.size() < size)
            text += unit;
        const QList<Span> spans = InlineMarkdown::parseParagraph(text);
        QString joined;
        for (const Span &span : spans) {
            joined += span.text;
            QVERIFY(span.link.isEmpty());
        }
        // Every character shown is the paragraph's own.
        QVERIFY(!joined.isEmpty());
        // For the underscore row, 131072 characters in must give 131072 − 128 characters out.
        if (delimitersTaken >= 0)
            QCOMPARE(text.size() - joined.size(), qsizetype(delimitersTaken));
        // Checks that no character is invented: with unit "*a ", only stars, "a" and spaces may
        // appear.
        for (const QChar c : std::as_const(joined))
            QVERIFY(unit.contains(c));
    }

    void inlineSpans() {
        QFETCH(QString, text);
        QFETCH(QList<Span>, spans);
        // QCOMPARE on the lists compares every span's text, flags and link, in order.
        QCOMPARE(InlineMarkdown::parseParagraph(text), spans);
    }

    void textViewRendersInlineMarkdownAndKeepsLineBreaks() {
        // The expected plain text drops the markers and keeps the single "\n" as a visible line
        // break rather than joining the two lines.
        TextMarkdownView view("Some **bold** and [a link](https://example.com)\nnext line");
        const QTextDocument *doc = view.textView()->document();
        QCOMPARE(doc->toPlainText(), QString("Some bold and a link\nnext line"));
        QCOMPARE(formatAt(doc, "bold").fontWeight(), int(QFont::Bold));
        const QTextCharFormat link = formatAt(doc, "a link");
        QVERIFY(link.isAnchor());
        // Links take the named colour "v2a1" as their foreground, not the palette's link colour.
        QCOMPARE(link.foreground().color(), NamedColor::color("v2a1"));
    }

    void linksOpenOnlyForWebAndMail() {
        QList<QUrl> opened;
        // The lambda records each URL the view hands on instead of opening it, so the test sees
        // what would have opened.
        MarkdownTextView::setLinkOpener([&](const QUrl &url) { opened.append(url); });
        MarkdownTextView view;
        // Of the six schemes emitted, only https, http and mailto reach the opener, in emission
        // order, so the count is 3 and the last one is the mail address.
        for (const char *url : {"https://a.example", "http://b.example", "mailto:c@d.example",
                                "file:///etc/passwd", "javascript:alert(1)", "ftp://x"})
            emit view.anchorClicked(QUrl(url));
        QCOMPARE(opened.size(), 3);
        QCOMPARE(opened.last(), QUrl("mailto:c@d.example"));
    }

    // A real click on a link: the view paints its own document, so it finds the link itself.
    void clickedLinkOpensOnlyForWebAndMail_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://a.example" << true;
        QTest::newRow("mailto") << "mailto:c@d.example" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
    }

    void clickedLinkOpensOnlyForWebAndMail() {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        QList<QUrl> opened;
        MarkdownTextView::setLinkOpener([&](const QUrl &u) { opened.append(u); });
        MarkdownTextView view;
        // The link comes first on the line, so a click five pixels in lands on "link text"; the
        // second click near the right edge lands on "and more".
        view.setMarkdown(QString("[link text](%1) and more").arg(url));
        // A height of one size hint keeps the text on a single line, so the middle row passes
        // through both clicked words.
        view.resize(300, view.sizeHint().height());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(5, view.height() / 2));
        QCOMPARE(opened, opens ? QList<QUrl>{QUrl(url)} : QList<QUrl>{});
        // A click on plain text opens nothing.
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(view.width() - 5, view.height() / 2));
        QCOMPARE(opened.size(), opens ? 1 : 0);
    }

    void tableCellLinkOpensOnClick() {
        QList<QUrl> opened;
        MarkdownTextView::setLinkOpener([&](const QUrl &u) { opened.append(u); });
        TableMarkdownView view(table("| A | B |\n| - | - |\n| [go](https://x.example) | 2 |"));
        view.resize(300, view.sizeHint().height());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Cells are numbered header first, so index 2 is the first body cell, the one holding the
        // link; the offset (10, 12) puts the click on its text.
        const QRect cell = view.cellRect(2);
        QTest::mouseClick(&view, Qt::LeftButton, {}, cell.topLeft() + QPoint(10, 12));
        QCOMPARE(opened, QList<QUrl>{QUrl("https://x.example")});
    }

    void selectedTextIsCopiedAsPlainText() {
        MarkdownTextView view;
        view.setMarkdown("Some **bold**\nand `code`");
        view.resize(300, view.sizeHint().height());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QGuiApplication::clipboard()->setText("before");
        // With no selection, Ctrl+C must leave "before" on the clipboard.
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier); // nothing selected: no copy
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("before"));
        QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        // After Ctrl+A, the copy is plain text: markers and backticks are gone and the line break
        // remains.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("Some bold\nand code"));
    }

    // At rest (out of sight in a long list), a text lets go of its document's content and lines
    // and keeps its text and height; woken, it is the same document, drawn the same at the same
    // height, and selectable. Short texts take Qt's own layout, long ones the lazy one.
    void restingTextComesBackTheSame_data() {
        // `verbatim` chooses setVerbatim over setMarkdown; `selectedStart` is how the woken text's
        // selection must begin, which keeps the `**` markers only in the verbatim row.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("verbatim");
        QTest::addColumn<QString>("selectedStart");
        QTest::newRow("short Markdown")
            << QString("Some **bold**\nand `code`") << false << QString("Some bold\nand code");
        QTest::newRow("long Markdown")
            << paragraphs(20000) << false << QString("Paragraph 0 with bold");
        QTest::newRow("long verbatim")
            << paragraphs(20000) << true << QString("Paragraph 0 with **bold**");
    }
    void restingTextComesBackTheSame() {
        QFETCH(QString, text);
        QFETCH(bool, verbatim);
        QFETCH(QString, selectedStart);
        QWidget window; // the keyboard with another widget: a text that has it does not rest
        auto *view = new MarkdownTextView(&window);
        auto *other = new QLineEdit(&window);
        other->move(0, 0);
        verbatim ? view->setVerbatim(text) : view->setMarkdown(text);
        view->setGeometry(0, 30, 400, 100);
        window.show();
        other->setFocus();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Waits for the lazy layout to finish, so the HTML, height and picture taken below come
        // from a complete layout.
        QTRY_VERIFY(!view->isLayingOut());
        // Sized to its full height so the grab covers the whole text and can be compared pixel for
        // pixel after waking.
        view->resize(400, view->heightForWidth(400));
        const QString html = view->document()->toHtml();
        const int height = view->heightForWidth(400);
        const QImage drawn = view->grab().toImage();

        view->setResting(true);
        QVERIFY(view->isResting());
        QVERIFY(view->document()->isEmpty());
        QCOMPARE(view->heightForWidth(400), height);
        QCOMPARE(view->sizeHint().height(), height);
        QCOMPARE(view->sourceText(), text);

        view->setResting(false);
        QVERIFY(!view->isResting());
        QCOMPARE(view->heightForWidth(400), height);
        QCOMPARE(view->document()->toHtml(), html);
        // The woken view must paint exactly the same image, not just have the same HTML.
        QCOMPARE(view->grab().toImage(), drawn);
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QVERIFY(view->selectedText().startsWith(selectedStart));
    }

    // A text at rest measured at another width (its list resized) gives the height an awake
    // twin has there, and rests again.
    void restingTextMeasuresAtAnotherWidth() {
        const QString text = paragraphs(20000);
        MarkdownTextView resting;
        MarkdownTextView awake;
        for (MarkdownTextView *view : {&resting, &awake}) {
            view->setMarkdown(text);
            view->resize(400, view->heightForWidth(400));
        }
        QTRY_VERIFY(!resting.isLayingOut());
        resting.setResting(true);
        QVERIFY(resting.isResting());
        // This first call starts the awake view's layout at 250; the wait lets it finish before
        // its height is read.
        awake.heightForWidth(250);
        QTRY_VERIFY(!awake.isLayingOut());
        const int expected = awake.heightForWidth(250);
        // A narrower width wraps into more lines, so the expected height must exceed the resting
        // height at 400; this rules out a resting view that just returns its stored height.
        QVERIFY(expected > resting.heightForWidth(400));
        QCOMPARE(resting.heightForWidth(250), expected);
        // Measuring must not wake the view, and a second call must give the same height.
        QVERIFY(resting.isResting());
        QCOMPARE(resting.heightForWidth(250), expected);
    }

    // A text holding a selection or still laying out its lines keeps them: it rests once it has
    // lost the selection (another widget took the keyboard) or laid them out.
    void textRestsOnceItHasNoSelectionAndIsLaidOut() {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *view = new MarkdownTextView;
        auto *other = new QLineEdit;
        layout->addWidget(view);
        layout->addWidget(other);
        view->setMarkdown(paragraphs(20000));
        view->setResting(true);
        // Right after a 20000-character setMarkdown the lazy layout is still running, so the rest
        // request is held rather than dropped; QTRY_VERIFY then sees it take effect once layout
        // ends.
        QVERIFY(view->isLayingOut());
        QVERIFY(!view->isResting());
        QTRY_VERIFY(view->isResting());

        window.show();
        window.activateWindow();
        // The window must be active so setFocus really moves the keyboard and the focus change
        // below is delivered.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        view->setResting(false);
        view->setFocus();
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QVERIFY(view->hasSelection());
        // With a selection in place the request is held: the document keeps its content until the
        // line edit takes focus.
        view->setResting(true);
        QVERIFY(!view->isResting());
        QVERIFY(!view->document()->isEmpty());
        other->setFocus();
        QTRY_VERIFY(view->isResting());
        QVERIFY(view->document()->isEmpty());
    }

    // Streaming renders only the tail; the document must equal a fresh rendering every time.
    void streamedTextEqualsFreshRendering() {
        // The prefixes cut through a bold span across a line, a run of blank lines and an unclosed
        // `**` at the end, the cases where re-rendering only the tail could drift from a full
        // render.
        const QString text = "Intro with **bold\nacross** a line.\n\nSecond *para* with `code` "
                             "and [link](https://x.example).\n\n\nThird ~~gone~~ **open";
        // A fixed seed makes the 1-to-4-character steps the same on every run, so a failure can be
        // reproduced.
        QRandomGenerator rng(3);
        MarkdownTextView streamed;
        for (qsizetype at = 1; at <= text.size(); at += 1 + rng.bounded(4)) {
            streamed.setMarkdown(text.first(at));
            MarkdownTextView fresh;
            fresh.setMarkdown(text.first(at));
            QCOMPARE(streamed.document()->toHtml(), fresh.document()->toHtml());
        }
    }

    // A carriage return with its line feed is one line break: a text with CR LF line ends shows
    // as its twin with line feeds, whole and streamed a character at a time (a piece that ends
    // between the two included). A carriage return alone stays one line break.
    void crlfShowsAsItsLineFeedTwin_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("verbatim");
        QTest::newRow("lines and a paragraph")
            << "Line one\r\nLine two\r\nLine three\r\n\r\nPara two" << false;
        // The twin replaces only CR LF, so the lone CR in "Four\rFive" stays in both texts and
        // must show as one break in each.
        QTest::newRow("mixed line ends")
            << "One\r\n\nTwo\n\r\nThree\r\n\r\n\r\nFour\rFive" << false;
        QTest::newRow("spans across a line end")
            << "Some **bold\r\nacross** and `code`\r\n\r\n*end* [link](https://x.example)" << false;
        // The code row ends on a lone CR with no line feed after it.
        QTest::newRow("code") << "select 1;\r\nselect 2;\r\n\r\nselect 3;\r" << true;
    }
    void crlfShowsAsItsLineFeedTwin() {
        QFETCH(QString, text);
        QFETCH(bool, verbatim);
        // Chooses setVerbatim or setMarkdown per row, so the same comparisons cover both paths.
        const auto show = [verbatim](MarkdownTextView &view, const QString &t) {
            if (verbatim)
                view.setVerbatim(t);
            else
                view.setMarkdown(t);
        };
        QString twinText = text;
        twinText.replace("\r\n", "\n");
        MarkdownTextView twin;
        show(twin, twinText);
        MarkdownTextView streamed;
        // Stepping one character at a time makes some prefixes end on a CR whose LF comes in the
        // next call; each step must still match a fresh view given that prefix.
        for (qsizetype at = 1; at <= text.size(); ++at) {
            show(streamed, text.first(at));
            MarkdownTextView fresh;
            show(fresh, text.first(at));
            QCOMPARE(streamed.document()->toHtml(), fresh.document()->toHtml());
        }
        // Once the whole text has streamed, it must render as the LF-only twin, both in HTML and
        // in height.
        QCOMPARE(streamed.document()->toHtml(), twin.document()->toHtml());
        QCOMPARE(streamed.heightForWidth(300), twin.heightForWidth(300));
        QCOMPARE(streamed.sourceText(), text); // what is kept of it is the text as it came
    }

    void codeViewCopiesTheCodeBody() {
        // The clipboard starts with other text, so the check below proves the click wrote the
        // code.
        QGuiApplication::clipboard()->setText("something else");
        CodeMarkdownView view("select 1;\nselect 2;", QString("sql"));
        view.show();
        QCOMPARE(view.languageLabel()->text(), QString("Sql"));
        // The button's accessible name follows its icon: "doc.on.clipboard" before a copy and
        // "checkmark" while the copied mark lasts.
        QCOMPARE(view.copyButton()->accessibleName(), QString("doc.on.clipboard"));
        QTest::mouseClick(view.copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("select 1;\nselect 2;"));
        QVERIFY(view.copied());
        QCOMPARE(view.copyButton()->accessibleName(), QString("checkmark"));
        // A second press within the second copies again but does not extend the mark.
        QTest::qWait(500);
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(view.copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("select 1;\nselect 2;"));
        QTRY_VERIFY_WITH_TIMEOUT(!view.copied(), 900);
        QCOMPARE(view.copyButton()->accessibleName(), QString("doc.on.clipboard"));
    }

    void codeViewLanguageHeader() {
        // The label's visibility follows whether a language is given at all: nullopt hides it,
        // while an empty string shows an empty label.
        CodeMarkdownView none("x", std::nullopt);
        QVERIFY(none.languageLabel()->isHidden());
        CodeMarkdownView empty("x", QString(""));
        QVERIFY(!empty.languageLabel()->isHidden());
        QCOMPARE(empty.languageLabel()->text(), QString());
    }

    // Rows pin the rule: each word separated by whitespace, tab included, starts upper case with
    // the rest lower case; a hyphen does not start a word, and empty stays empty.
    void capitalized_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("shown");
        QTest::newRow("lower") << "sql"
                               << "Sql";
        QTest::newRow("upper") << "SQL"
                               << "Sql";
        QTest::newRow("hyphen is no word break") << "objective-c"
                                                 << "Objective-c";
        QTest::newRow("two words") << "c sharp\tnet"
                                   << "C Sharp\tNet";
        QTest::newRow("empty") << ""
                               << "";
    }

    void capitalized() {
        QFETCH(QString, language);
        QFETCH(QString, shown);
        QCOMPARE(CodeMarkdownView::capitalized(language), shown);
    }

    void codeViewStreamsByAppending() {
        // The second code begins with the first and the third does not; either way, the document
        // must end up holding exactly the code given.
        CodeMarkdownView view("int a", QString("c"));
        view.setCode("int a = 1;\nint b", QString("c"));
        QCOMPARE(view.codeView()->document()->toPlainText(), QString("int a = 1;\nint b"));
        view.setCode("other", QString("c"));
        QCOMPARE(view.codeView()->document()->toPlainText(), QString("other"));
    }

    void tableCellsFlowByHeaderWidth() {
        // The header sets three columns while each body row has two cells, so the count is 3
        // header cells plus 4 body cells.
        TableMarkdownView view(table("| A | B | C |\n| - | - | - |\n| 1 | 2 |\n| 3 | 4 |"));
        QCOMPARE(view.columnCount(), 3);
        QCOMPARE(view.cellCount(), 3 + 4);
        // Body cells run on in lines of three: the second row's first cell fills column 3.
        QCOMPARE(view.cellPosition(3 + 2), QPoint(2, 1));
        // Body index 3 is the fourth body cell, "4", which wraps to the start of the second body
        // line at column 0, row 2.
        QCOMPARE(view.cellPosition(3 + 3), QPoint(0, 2));
        QCOMPARE(view.cellDocument(0)->toPlainText(), QString("A"));
        // Index 3 + 1 is the second body cell, whose text keeps the space before its closing pipe.
        QCOMPARE(view.cellDocument(3 + 1)->toPlainText(), QString("2 "));
    }

    void headerDividers() {
        // "| A  |" gives "A ", the same text as the last cell "A |" gives.
        TableMarkdownView view(table("| A  | B | A |\n| - | - | - |\n| 1 | 2 | 3 |"));
        QVERIFY(!view.hasTrailingDivider(0)); // same text as the last header cell
        QVERIFY(view.hasTrailingDivider(1));
        QVERIFY(!view.hasTrailingDivider(2));
        // Index 3 is the first body cell, which has a cell after it in its line and so gets a
        // divider.
        QVERIFY(view.hasTrailingDivider(3));
        QVERIFY(!view.hasTrailingDivider(5)); // last of its row
    }

    // The column places its views itself: 20 apart, each as high as its content at the width.
    void blocksStackTwentyApartAtAnyWidth_data() {
        // The test repeats at two widths so that wrapping differs between rows while the layout
        // rules stay the same.
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << 260;
        QTest::newRow("wide") << 700;
    }

    void blocksStackTwentyApartAtAnyWidth() {
        QFETCH(int, width);
        QWidget host;
        auto *column = new QVBoxLayout(&host);
        column->setContentsMargins(0, 0, 0, 0);
        // addWidget reparents the view to `host`, which deletes it, so no owner is needed here.
        auto &view = *new MarkdownBlocksView;
        column->addWidget(&view);
        column->addStretch();
        view.setBlocks(Markdown::parse(
            "Intro with enough words to wrap over more than one line when narrow.\n\n```c\nint "
            "a = 1; int b = 2; int c = 3; int d = 4;\n```\n\n| A | B |\n| - | - |\n| one two "
            "three four five six | 2 |\n\nDone."));
        // The 1500-pixel height leaves room to spare; the stretch takes the rest, so the view can
        // settle at its size hint.
        host.resize(width, 1500);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTRY_COMPARE(view.height(), view.sizeHint().height());
        // Text, code, the empty text between code and table (hidden, taking no room), table, text.
        QCOMPARE(view.blockCount(), 5);
        QVERIFY(view.blockView(2)->isHidden());
        // Starting one spacing above zero puts the first visible block at y = 0.
        int bottom = -MarkdownBlocksView::spacing;
        for (int i = 0; i < view.blockCount(); ++i) {
            QWidget *block = view.blockView(i);
            if (block->isHidden())
                continue;
            QCOMPARE(block->y(), bottom + MarkdownBlocksView::spacing);
            QCOMPARE(block->width(), width);
            QCOMPARE(block->height(), block->heightForWidth(width));
            // `geometry().bottom()` is y + height − 1, so +1 gives the first row below the block,
            // from which the next block is offset by the spacing.
            bottom = block->geometry().bottom() + 1;
        }
        QCOMPARE(view.height(), bottom);
        // The code fills its block down to the padding.
        auto *code = qobject_cast<CodeMarkdownView *>(view.blockView(1));
        // The code view stops 15 pixels above the bottom of its block, the block's bottom padding.
        QCOMPARE(code->codeView()->geometry().bottom() + 1 + 15, code->height());
        // A narrower column makes the wrapped text taller and moves what follows.
        const int before = view.blockView(0)->height();
        // Halving the width gives 130 or 350, narrow enough to make the intro wrap over more
        // lines.
        host.resize(width / 2, 1500);
        QTRY_COMPARE(view.height(), view.sizeHint().height());
        QVERIFY(view.blockView(0)->height() > before);
        // The first block sits at y = 0, so the code block must start at the intro's new height
        // plus one spacing.
        QCOMPARE(view.blockView(1)->y(), view.blockView(0)->height() + MarkdownBlocksView::spacing);
    }

    void tableKeepsUnchangedCellViews() {
        TableMarkdownView view(table("| A | B |\n| - | - |\n| 1 | 2 |"));
        // The cell's document pointer is kept so the test can check that the same object survives
        // the update.
        const QTextDocument *first = view.cellDocument(2);
        view.setTable(table("| A | B |\n| - | - |\n| 1 | 2 |\n| 3 |"));
        // Adding a row must reuse the unchanged cell's document rather than rebuild it.
        QCOMPARE(view.cellDocument(2), first);
        QCOMPARE(view.cellCount(), 5);
        // The new, unfinished last row keeps its pipe in the cell text, "3 |".
        QCOMPARE(view.cellDocument(4)->toPlainText(), QString("3 |"));
    }
};

QTEST_MAIN(tst_MarkdownViews)
#include "tst_MarkdownViews.moc"
