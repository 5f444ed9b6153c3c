#include "support/TestMain.h"

#include "markdown/MarkdownStream.h"
#include "ui/kit/NamedColor.h"
#include "ui/markdown/CodeMarkdownView.h"
#include "ui/markdown/MarkdownBlocksView.h"
#include "ui/markdown/MessageTextStyle.h"
#include "ui/markdown/TableMarkdownView.h"
#include "ui/markdown/TextMarkdownView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPalette>
#include <QStyle>
#include <QVBoxLayout>

namespace {

const QString kReply = QStringLiteral(
    "Here is a **short** answer with *emphasis*, `inline code` and a "
    "[link](https://example.com).\n\n"
    "```python\ndef greet(name):\n    return f\"Hello, {name}!\"\n```\n\n"
    "| Language | Typing | Since |\n| --- | :-: | --: |\n| Python | dynamic | 1991 |\n"
    "| Rust | static | 2015 |\n| C++ | static | 1985 |\n\n"
    "That is all for now.");

void setDark(bool dark) {
    QPalette p = QApplication::style()->standardPalette();
    if (dark) {
        p.setColor(QPalette::Window, QColor(0x18, 0x19, 0x1c));
        p.setColor(QPalette::Base, QColor(0x18, 0x19, 0x1c));
        p.setColor(QPalette::WindowText, QColor(0xe8, 0xea, 0xed));
        p.setColor(QPalette::Text, QColor(0xe8, 0xea, 0xed));
    }
    QApplication::setPalette(p);
}

} // namespace

class tst_MarkdownRender : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void blocksOfAReply() {
        MarkdownBlocksView view;
        view.setBlocks(Markdown::parse(kReply));
        // The empty line between the fence and the table is an (empty) text block of its own.
        QCOMPARE(view.blockCount(), 5);
        QVERIFY(qobject_cast<TextMarkdownView *>(view.blockView(0)));
        QVERIFY(qobject_cast<CodeMarkdownView *>(view.blockView(1)));
        QCOMPARE(qobject_cast<TextMarkdownView *>(view.blockView(2))->text(), QString());
        QVERIFY(qobject_cast<TableMarkdownView *>(view.blockView(3)));
        QCOMPARE(qobject_cast<TextMarkdownView *>(view.blockView(4))->text(),
                 QString("That is all for now."));
    }

    // While a reply streams, only the view of the block that grows changes; the others stay the
    // very same widgets.
    void streamingUpdatesOnlyChangedViews() {
        MarkdownBlocksView view;
        const qsizetype tableStart = kReply.indexOf("| Language");
        view.setBlocks(Markdown::parse(kReply.first(tableStart + 40)));
        QWidget *text = view.blockView(0);
        auto *code = qobject_cast<CodeMarkdownView *>(view.blockView(1));
        QVERIFY(code);
        code->copyButton()->click();
        view.setBlocks(Markdown::parse(kReply));
        QCOMPARE(view.blockView(0), text);
        QCOMPARE(view.blockView(1), code);
        QVERIFY(code->copied()); // its state lives with its place in the list
        QCOMPARE(view.blockCount(), 5);
    }

    // A reply with CR LF line ends, streamed a character at a time as the message view parses
    // it, stands as high as its twin with line feeds: each line break shows once.
    void aCrlfReplyIsSpacedAsItsLineFeedTwin() {
        const QString reply =
            QStringLiteral("Line one\r\nLine two\r\nLine three\r\n\r\nPara two\r\n"
                           "```sql\nselect 1;\nselect 2;\n```\r\nLast **one**\r\nend");
        QString twinText = reply;
        twinText.replace("\r\n", "\n");
        MarkdownBlocksView twin;
        twin.setBlocks(Markdown::parse(twinText));
        MarkdownStream stream;
        MarkdownBlocksView streamed;
        for (qsizetype at = 1; at <= reply.size(); ++at)
            streamed.setBlocks(stream.parse(reply.first(at)));
        QCOMPARE(streamed.blockCount(), twin.blockCount());
        for (int width : {240, 600}) {
            twin.resize(width, twin.heightForWidth(width));
            streamed.resize(width, streamed.heightForWidth(width));
            QCOMPARE(streamed.heightForWidth(width), twin.heightForWidth(width));
            QCOMPARE(streamed.blockView(0)->height(), twin.blockView(0)->height());
        }
    }

    // A code block whose lines end in CR LF, streamed as the message view parses it: the code
    // shows once, under its language, and its copy button gives the code between the fences.
    void aCrlfCodeBlockShowsItsCodeOnce() {
        const QString reply = QStringLiteral(
            "Intro line:\r\n\r\n```python\r\nprint(1)\r\nprint(2)\r\n\r\nprint(3)\r\n```\r\n"
            "\r\nAfter the code.");
        MarkdownStream stream;
        MarkdownBlocksView view;
        for (qsizetype at = 1; at <= reply.size(); ++at)
            view.setBlocks(stream.parse(reply.first(at)));
        QCOMPARE(view.blockCount(), 3);
        auto *code = qobject_cast<CodeMarkdownView *>(view.blockView(1));
        QVERIFY(code);
        QCOMPARE(code->languageLabel()->text(), QString("Python"));
        for (int i : {0, 2}) {
            auto *text = qobject_cast<TextMarkdownView *>(view.blockView(i));
            QVERIFY(text);
            QVERIFY2(!text->text().contains(QLatin1String("print")), qPrintable(text->text()));
        }
        QGuiApplication::clipboard()->clear();
        code->copyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QString("print(1)\r\nprint(2)\r\n\r\nprint(3)"));
    }

    void unknownBlockShowsAText() {
        struct OtherBlock final : MarkdownBlock {
            Markdown::Segment s;
            const Markdown::Segment &segment() const override { return s; }
            bool sameContent(const MarkdownBlock &) const override { return false; }
        } other;
        std::unique_ptr<QWidget> w(MarkdownBlocksView::markdownBlockView(other, nullptr));
        QCOMPARE(qobject_cast<QLabel *>(w.get())->text(), QString("Unknown block"));
    }

    // Rendered offscreen in both appearances: the code block is black, the table header carries
    // its tint. With TAVRIN_SCREENSHOT_DIR set, the pictures are written there to be looked at.
    void rendersInLightAndDark_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void rendersInLightAndDark() {
        QFETCH(bool, dark);
        setDark(dark);
        QWidget window;
        window.setAutoFillBackground(true);
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, NamedColor::color("v2b7"));
        window.setPalette(pal);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(40, 20, 40, 20);
        auto *blocks = new MarkdownBlocksView(&window);
        MessageTextStyle::apply(blocks);
        layout->addWidget(blocks);
        layout->addStretch();
        blocks->setBlocks(Markdown::parse(kReply));
        window.resize(720, 640);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        const QImage image = window.grab().toImage();
        if (const QString dir = qEnvironmentVariable("TAVRIN_SCREENSHOT_DIR"); !dir.isEmpty())
            image.save(dir + (dark ? "/blocks-dark.png" : "/blocks-light.png"));
        QWidget *code = blocks->blockView(1);
        const QPoint inCode = code->mapTo(&window, QPoint(4, code->height() / 2));
        QCOMPARE(image.pixelColor(inCode), QColor(Qt::black));
        QWidget *table = blocks->blockView(3);
        const QPoint inHeader = table->mapTo(&window, QPoint(table->width() - 4, 4));
        QVERIFY(image.pixelColor(inHeader) != NamedColor::color("v2b7"));
        setDark(false);
    }
};

QTEST_MAIN(tst_MarkdownRender)
#include "tst_MarkdownRender.moc"
