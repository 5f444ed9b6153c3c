/*
 * Qt Test cases for the chat message widgets: the assistant reply view, the user bubble, their
 * hover menus, tool call rows, the markdown text view's handling of very long lines and texts, and
 * the MessageView that picks a content view by role. Most cases build a ChatMessage through the
 * local helpers and wrap it in a view. They then drive it by setting the message's properties,
 * sending enter events or clicking buttons. They check the widgets, the clipboard, or the
 * notifications caught by a QSignalSpy on the default NotificationCenter. init clears the stored
 * don't-ask flag before each case, so the regenerate cases start from the asking state.
 */
#include "support/TestMain.h"

#include "support/AppearanceSwitch.h"

#include "core/chat/ChatMessage.h"
#include "core/service/AIServiceCatalogue.h"
#include "core/settings/NotificationCenter.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/ModelImage.h"
#include "ui/markdown/LinePieces.h"
#include "ui/markdown/MarkdownBlocksView.h"
#include "ui/markdown/MarkdownTextView.h"
#include "ui/messages/AssistantMessageView.h"
#include "ui/messages/HoverMenus.h"
#include "ui/messages/MessageNotification.h"
#include "ui/messages/MessageView.h"
#include "ui/messages/ToolCallsView.h"
#include "ui/messages/UserDefaultsFlag.h"
#include "ui/messages/UserMessageView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace {

// Passes std::nullopt as the first constructor argument along with the given role and optional
// content; the test holds the shared pointer and hands it to the view under test.
std::shared_ptr<ChatMessage> message(ChatRole role, const std::optional<QString> &content) {
    return std::make_shared<ChatMessage>(std::nullopt, role, content);
}

// Sends a synthetic enter event at (2, 2) in local, window and screen coordinates alike, so hover
// tracking runs without moving a real cursor; sendEvent delivers it synchronously, so the opacity
// can be checked right after.
void hover(QWidget *w) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(w, &enter);
}

// A line as users paste it whole (minified JSON): no line break and no space to wrap at, with
// characters outside the basic plane.
QString longLine(qsizetype size) {
    // Each chunk carries the running length as its id, so no two chunks are alike and a misplaced
    // piece shows in a comparison; the first chunk gets id 6, the length of "Start:". size()
    // counts UTF-16 units, the supplementary character taking two, and the loop stops at the first
    // length at or past the target, so the result is a little longer than size plus the three
    // characters of "end".
    QString text = QStringLiteral("Start:");
    while (text.size() < size)
        text += QStringLiteral("{\"id\":%1,\"tag\":\"\u00e9\U0001F600x%1\"},").arg(text.size());
    return text + QStringLiteral("end");
}

// Returns the user bubble's own text view, or the first block of a reply, which casts to a text
// view only when that block is prose; returns null while there is no content view, so callers poll
// it with QTRY_VERIFY.
MarkdownTextView *messageText(const MessageView &view) {
    if (auto *user = qobject_cast<UserMessageView *>(view.content()))
        return user->textView();
    if (auto *reply = qobject_cast<AssistantMessageView *>(view.content()))
        return qobject_cast<MarkdownTextView *>(reply->blocksView()->blockView(0));
    return nullptr;
}

// A widget without a QGraphicsOpacityEffect counts as fully opaque, so a reading of 0.0 can only
// come from an effect that hides it.
qreal opacity(QWidget *w) {
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(w->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

// Matches a message box button by its exact text and returns null when none matches, so the choice
// strings in the data table must equal the alert's button texts.
QPushButton *alertButton(QMessageBox *box, const QString &text) {
    for (QAbstractButton *b : box->buttons()) {
        if (b->text() == text)
            return qobject_cast<QPushButton *>(b);
    }
    return nullptr;
}

} // namespace

class tst_MessageViews : public QObject {
    Q_OBJECT
private slots:
    // Runs the shared test setup once before the first case.
    void initTestCase() { TAVRIN_TEST_INIT(); }
    // The flag persists through UserDefaultsFlag across cases, and regenerateAsksFirst's last row
    // and regenerateWithoutAskingOnceChosen both set it to true.
    void init() { UserDefaultsFlag::named(AssistantMessageView::dontShowAlertKey).setValue(false); }

    void assistantViewShowsTheBlocksOfAStreamedReply() {
        auto m = message(ChatRole::assistant, std::nullopt);
        AssistantMessageView view(m, new AssistantMessageViewModel);
        view.resize(700, 500);
        view.show();
        QCOMPARE(view.blocksView()->blockCount(), 0);
        const QString reply = "Intro\n```sql\nselect 1;\n```\nDone.";
        // Prefixes grow four characters at a time as a stream would deliver them; the reply is 32
        // characters, so the last prefix is already the whole text, and setting it again after the
        // loop must leave the same three blocks.
        for (qsizetype at = 4; at <= reply.size(); at += 4)
            m->setContent(reply.first(at));
        m->setContent(reply);
        // QTRY lets the block update land on a later event loop turn: prose, the sql fence, and
        // the closing line, with the middle one of the code variety.
        QTRY_COMPARE(view.blocksView()->blockCount(), 3);
        QCOMPARE(view.blocksView()->blocks()[1]->segment().variety,
                 Markdown::Segment::Variety::code);
        m->setContent(std::nullopt); // no content keeps the blocks
        // A fixed wait gives any deferred update time to run before checking that null content
        // left the blocks in place; a polling check would pass at once and prove nothing, while an
        // empty string does clear them.
        QTest::qWait(50);
        QCOMPARE(view.blocksView()->blockCount(), 3);
        m->setContent(QString());
        QTRY_COMPARE(view.blocksView()->blockCount(), 0);
    }

    // The menu starts at opacity 0.0, so it carries an opacity effect; one enter event sets
    // hovering and the opacity reads 1.0 with no wait in between.
    void hoverMenuShowsOnlyWhileHovered() {
        auto m = message(ChatRole::assistant, "Hi");
        AssistantMessageView view(m, new AssistantMessageViewModel);
        view.show();
        QCOMPARE(opacity(view.hoverMenu()), 0.0);
        hover(&view);
        QVERIFY(view.hovering());
        QCOMPARE(opacity(view.hoverMenu()), 1.0);
    }

    void hoverMenuActions() {
        auto m = message(ChatRole::assistant, "The answer");
        MessageHoverMenu menu(m);
        QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        menu.button("arrowshape.up.fill")->click();
        menu.button("trash.fill")->click();
        // Posted once the click has returned: the delete removes the row holding the button.
        QCOMPARE(posted.size(), 0);
        QTRY_COMPARE(posted.size(), 2);
        // Notifications arrive in click order, and the delete's second signal argument carries the
        // message id, read back through MessageNotification::messageId.
        QCOMPARE(posted[0][0].toString(), QString("assistantMessage-scrollToTop"));
        QCOMPARE(posted[1][0].toString(), QString("assistantMessage-delete"));
        QCOMPARE(MessageNotification::messageId(posted[1][1]), m->id());
        // Seeding the clipboard with other text makes the copy observable; a message with no
        // content copies nothing, so the clipboard still holds the earlier answer afterwards.
        QGuiApplication::clipboard()->setText("before");
        menu.button("doc.on.clipboard.fill")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("The answer"));
        auto empty = message(ChatRole::assistant, std::nullopt);
        MessageHoverMenu emptyMenu(empty);
        emptyMenu.button("doc.on.clipboard.fill")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("The answer"));
    }

    // The usage has a null first field and 12345 in the second, and the model id is unknown to the
    // catalogue: the usage text joins the arrow symbol name, the count, the sparkles symbol name
    // and the raw model id with single spaces, and the avatar falls back to sparkles.
    void usageAndModel() {
        auto m = message(ChatRole::assistant, "x");
        m->setUsage(ChatUsage{std::nullopt, 12345});
        m->setGeneratedByModel(QString("no-such-model"));
        AssistantMessageView view(m, new AssistantMessageViewModel);
        QCOMPARE(view.hoverMenu()->usageText(), QString("arrow.down 12345 sparkles no-such-model"));
        QCOMPARE(view.avatarName(), QString("sparkles"));
    }

    // The usage and model under a reply take the new appearance's colours at once, the text and
    // its symbols alike, whichever way the appearance switches.
    void usageFollowsTheAppearance_data() {
        QTest::addColumn<bool>("toDark");
        QTest::newRow("light to dark") << true;
        QTest::newRow("dark to light") << false;
    }
    // The target palette is read through to() before switchOver() applies it, so the expected
    // colour is the placeholder text colour of the appearance being switched to.
    void usageFollowsTheAppearance() {
        QFETCH(bool, toDark);
        const AppearanceSwitch appearance(toDark);

        auto m = message(ChatRole::assistant, "x");
        m->setUsage(ChatUsage{std::nullopt, 12345});
        m->setGeneratedByModel(QString("gpt-4o"));
        AssistantMessageView view(m, new AssistantMessageViewModel);
        view.resize(600, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        const QPalette &after = appearance.to();
        appearance.switchOver();
        const QColor expected = after.color(QPalette::PlaceholderText);
        QLabel *model = nullptr;
        QLabel *sparkles = nullptr;
        // The model label is found by its text and the symbol label by its accessible name, since
        // it shows a pixmap rather than text; the check fails if either is missing.
        for (QLabel *label : view.hoverMenu()->findChildren<QLabel *>()) {
            if (label->text() == "gpt-4o")
                model = label;
            if (label->accessibleName() == "sparkles")
                sparkles = label;
        }
        QVERIFY(model && sparkles);
        // A window takes the new palette on the next turn of the event loop, its children with it.
        QTRY_COMPARE(model->palette().color(model->foregroundRole()), expected);
        // The symbol is drawn in that colour: its most opaque pixel has it.
        const QImage symbol = sparkles->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        // Starting from a fully transparent zero value, the scan keeps the pixel with the highest
        // alpha, so antialiased edges mixed with transparency don't decide the colour; if every
        // pixel is transparent the result stays transparent black. The tolerance of 8 per channel
        // allows small rounding differences.
        QRgb strongest = 0;
        for (int y = 0; y < symbol.height(); ++y)
            for (int x = 0; x < symbol.width(); ++x)
                if (qAlpha(symbol.pixel(x, y)) > qAlpha(strongest))
                    strongest = symbol.pixel(x, y);
        const QColor drawn = QColor::fromRgba(strongest);
        QVERIFY2(qAbs(drawn.red() - expected.red()) <= 8 &&
                     qAbs(drawn.green() - expected.green()) <= 8 &&
                     qAbs(drawn.blue() - expected.blue()) <= 8,
                 qPrintable(drawn.name() + " for " + expected.name()));
    }

    // Each row pairs a model id with the avatar name it must show; an unknown id and a missing
    // model both give the sparkles symbol.
    void avatarShowsTheModelsImage_data() {
        QTest::addColumn<std::optional<QString>>("model");
        QTest::addColumn<QString>("avatar");
        QTest::newRow("openai") << std::optional<QString>("gpt-4o") << "openai logo s";
        QTest::newRow("anthropic")
            << std::optional<QString>("claude-3-5-sonnet-20240620") << "claude logo s";
        QTest::newRow("groq gemma") << std::optional<QString>("gemma2-9b-it") << "google b logo s";
        QTest::newRow("unknown id") << std::optional<QString>("no-such-model") << "sparkles";
        QTest::newRow("no model") << std::optional<QString>() << "sparkles";
    }

    void avatarShowsTheModelsImage() {
        QFETCH(std::optional<QString>, model);
        QFETCH(QString, avatar);
        auto m = message(ChatRole::assistant, "x");
        m->setGeneratedByModel(model);
        AssistantMessageView view(m, new AssistantMessageViewModel);
        QCOMPARE(view.avatarName(), avatar);
        // An image fills the frame unscaled; the symbol leaves the edge of the circle empty.
        const QImage shown = view.avatar()->grab().toImage();
        // For the symbol, the pixel at (5, 17) lies in the empty edge around the circle, so it
        // must show the avatar's window colour; for an image, the same pixel must equal the
        // bundled pixmap's pixel at that point.
        const QColor expected = avatar == "sparkles"
                                    ? view.avatar()->palette().color(QPalette::Window)
                                    : ModelImage::pixmap(avatar).toImage().pixelColor(5, 17);
        QCOMPARE(shown.pixelColor(5, 17), expected);
    }

    // Every image the catalogue names is bundled, at the avatar's size.
    void everyCatalogueImageExists() {
        // Each catalogue chat model must name an image, and the image must load at 34 by 34; a
        // failing check stops the loop at the first bad model, and a null pixmap reports its name.
        for (const AIService::ChatModel &model : AIService::allChatModels()) {
            QVERIFY(model.modelImage);
            const QPixmap image = ModelImage::pixmap(*model.modelImage);
            QVERIFY2(!image.isNull(), qPrintable(*model.modelImage));
            QCOMPARE(image.size(), QSize(34, 34));
        }
    }

    // Each row clicks one alert button: Cancel posts nothing, OK posts once, and only the third
    // button also stores the don't-ask flag.
    void regenerateAsksFirst_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("posts");
        QTest::addColumn<bool>("stored");
        QTest::newRow("cancel") << "Cancel" << 0 << false;
        QTest::newRow("ok") << "OK" << 1 << false;
        QTest::newRow("ok, don't ask again") << "OK (Don't ask again)" << 1 << true;
    }

    void regenerateAsksFirst() {
        QFETCH(QString, choice);
        QFETCH(int, posts);
        QFETCH(bool, stored);
        auto m = message(ChatRole::assistant, "x");
        AssistantMessageView view(m, new AssistantMessageViewModel);
        view.show();
        QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        // With the flag cleared by init, the regenerate click opens the alert instead of posting,
        // and the alert's text is checked before it is answered.
        view.hoverMenu()->button("arrow.triangle.2.circlepath")->click();
        QVERIFY(view.showRegenrateAlert());
        QCOMPARE(view.regenerateAlert()->text(), QString("Regenerate Message"));
        alertButton(view.regenerateAlert(), choice)->click();
        // Closing and posting both happen after the click returns, so both are polled; with zero
        // expected posts, the polled comparison holds at once because the spy has caught nothing.
        QTRY_VERIFY(!view.showRegenrateAlert());
        QTRY_COMPARE(posted.size(), posts);
        if (posts)
            QCOMPARE(posted[0][0].toString(), QString("assistantMessage-regenerate"));
        QCOMPARE(UserDefaultsFlag::named(AssistantMessageView::dontShowAlertKey).value(), stored);
    }

    // With the flag set beforehand, the same click posts straight away without opening the alert,
    // and the post carries the message id.
    void regenerateWithoutAskingOnceChosen() {
        UserDefaultsFlag::named(AssistantMessageView::dontShowAlertKey).setValue(true);
        auto m = message(ChatRole::assistant, "x");
        AssistantMessageView view(m, new AssistantMessageViewModel);
        QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        view.hoverMenu()->button("arrow.triangle.2.circlepath")->click();
        QVERIFY(!view.showRegenrateAlert());
        QTRY_COMPARE(posted.size(), 1);
        QCOMPARE(MessageNotification::messageId(posted[0][1]), m->id());
    }

    // Both call names are unknown to the tool lookup, so the first row reads Unavailable function.
    // Clicking a row opens a popover bound to that call's shared pointer, clicking the other row
    // swaps it, and closing the popover leaves toolOutput null.
    void toolCallRows() {
        auto m = message(ChatRole::assistant, std::nullopt);
        auto first = std::make_shared<ChatToolCall>("a", QString("no_such_tool"));
        first->setIsLoading(true);
        first->setVerboseOutput("first output");
        auto second = std::make_shared<ChatToolCall>("b", QString("another_unknown"));
        m->setToolCalls({{"0", first}, {"1", second}});
        AssistantMessageView view(m, new AssistantMessageViewModel);
        view.show();
        ToolCallsView *rows = view.toolCallsView();
        QVERIFY(!rows->isHidden());
        QCOMPARE(rows->rowCount(), 2);
        QCOMPARE(rows->row(0)->text(), QString("Unavailable function"));
        rows->row(0)->click();
        QCOMPARE(rows->toolOutput(), first);
        rows->row(1)->click(); // the first popover closes, the second opens
        QCOMPARE(rows->toolOutput(), second);
        rows->popover()->close();
        QVERIFY(!rows->toolOutput());
    }

    // The open popover follows the call's output as it grows (a long command's progress), and
    // keeps to the end of it.
    void toolOutputPopoverFollowsTheOutput() {
        auto m = message(ChatRole::assistant, std::nullopt);
        auto call = std::make_shared<ChatToolCall>("a", QString("run_terminal_command"));
        call->setVerboseOutput("ls\n\n");
        m->setToolCalls({{"0", call}});
        AssistantMessageView view(m, new AssistantMessageViewModel);
        view.show();
        ToolCallsView *rows = view.toolCallsView();
        rows->row(0)->click();
        QVERIFY(rows->popover());
        auto *editor = rows->popover()->findChild<QPlainTextEdit *>();
        QVERIFY(editor);
        QCOMPARE(editor->toPlainText(), "ls\n\n");
        QString output = "ls\n\n";
        // Each of the 200 appended lines extends the previous output, so the editor must end with
        // exactly the full text; a scroll bar maximum above zero shows the content overflows, so
        // sitting at the maximum means it kept to the end.
        for (int line = 0; line < 200; ++line) {
            output += QStringLiteral("line %1\n").arg(line);
            call->setVerboseOutput(output);
        }
        QCOMPARE(editor->toPlainText(), output);
        QScrollBar *bar = editor->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        // Output that is not a continuation replaces what is shown.
        call->setVerboseOutput("other");
        QCOMPARE(editor->toPlainText(), "other");
        rows->popover()->close();
        // Updating the output after the popover closed exercises the update path with no editor
        // open.
        call->setVerboseOutput("after the popover closed");
    }

    // A streamed call can be shown before its name arrives; its row then names the tool.
    void toolCallRowFollowsTheArrivingName() {
        // The lookup is replaced for this case only, mapping one name to its label and every other
        // name to Unavailable function, and it is reset to an empty function at the end. A call
        // built with only an id has no name yet, so its row first shows the fallback.
        AssistantMessageView::setToolLabelLookup([](const QString &name) {
            return name == u"get_active_directory" ? QString("Get active directory")
                                                   : QString("Unavailable function");
        });
        auto m = message(ChatRole::assistant, std::nullopt);
        auto call = std::make_shared<ChatToolCall>("a");
        m->setToolCalls({{"0", call}});
        AssistantMessageView view(m, new AssistantMessageViewModel);
        view.show();
        QCOMPARE(view.toolCallsView()->row(0)->text(), QString("Unavailable function"));
        call->setFunctionName(QString("get_active_directory"));
        QCOMPARE(view.toolCallsView()->row(0)->text(), QString("Get active directory"));
        AssistantMessageView::setToolLabelLookup({});
    }

    void noToolCallsNoGrid() {
        // A reply with text and no tool calls keeps the tool call grid hidden, checked here
        // without showing the view.
        AssistantMessageView view(message(ChatRole::assistant, "x"), new AssistantMessageViewModel);
        QVERIFY(view.toolCallsView()->isHidden());
    }

    void userBubbleRendersInlineMarkdown() {
        // The asterisks and backticks are gone from the document's plain text, and with no
        // attachments the attachments view stays hidden.
        auto m = message(ChatRole::user, "make **this** bold and `that` code");
        UserMessageView view(m);
        QCOMPARE(view.textView()->document()->toPlainText(),
                 QString("make this bold and that code"));
        QVERIFY(view.attachmentsView()->isHidden());
    }

    // A long single line is held in pieces and laid out as it is shown, the rest from the event
    // loop; what is shown and copied is the text as sent.
    void longLineShownAndCopiedExactly_data() {
        QTest::addColumn<ChatRole>("role");
        QTest::addColumn<int>("length");
        // Each role gets 100,000 and 400,000 characters; the larger rows are the ones named as put
        // in over turns.
        QTest::newRow("user message") << ChatRole::user << 100'000;
        QTest::newRow("reply") << ChatRole::assistant << 100'000;
        QTest::newRow("user message put in over turns") << ChatRole::user << 400'000;
        QTest::newRow("reply put in over turns") << ChatRole::assistant << 400'000;
    }
    void longLineShownAndCopiedExactly() {
        QFETCH(ChatRole, role);
        QFETCH(int, length);
        const QString text = longLine(length);
        MessageView view(message(role, text));
        view.resize(700, 400);
        view.show();
        // The content view and its text view may appear later, so the lookup is polled; sourceText
        // already holds the unsplit text, while the document is checked only once isFilling turns
        // false.
        QTRY_VERIFY(messageText(view));
        MarkdownTextView *textView = messageText(view);
        QCOMPARE(textView->sourceText(), text);
        QTRY_VERIFY(!textView->isFilling());
        QTextDocument *document = textView->document();
        // The line has no break of its own, so more than ten blocks means it was cut into pieces,
        // each at most LinePieces::longestBlock characters once the block separator is left out;
        // removing the newlines gives the original text back.
        QVERIFY(document->blockCount() > 10);
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            QVERIFY(block.length() - 1 <= LinePieces::longestBlock);
        QCOMPARE(document->toPlainText().remove(u'\n'), text);

        // The first lines are drawn.
        const QImage top = textView->grab(QRect(0, 0, 300, 30)).toImage();
        // If either sample point differs from the corner, something was painted in the top left; a
        // blank area would give one colour at all three points.
        QVERIFY(top.pixel(0, 0) != top.pixel(5, 10) || top.pixel(0, 0) != top.pixel(20, 12));
        // Once every line is laid out, the bottom of the view is the end of the text.
        QTRY_VERIFY(!textView->isLayingOut());
        // With layout done, the size hint is the document height rounded up, and a hit test at the
        // right edge of the last pixel row lands on characterCount minus one, the last position
        // before the final separator.
        const qreal height = document->size().height();
        QCOMPARE(textView->sizeHint().height(), qCeil(height));
        QCOMPARE(document->documentLayout()->hitTest(QPointF(textView->width(), height - 1),
                                                     Qt::FuzzyHit),
                 document->characterCount() - 1);

        // Select all and copy go through the key handling, and the clipboard must hold the text
        // without the separators between pieces.
        textView->setFocus();
        QTest::keyClick(textView, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(textView, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        // A selection over one soft break, from inside one piece to inside the next.
        const QTextBlock second = document->begin().next();
        QVERIFY(LinePieces::continuesLine(second));
        QTextCursor selection(document);
        selection.setPosition(second.position() - 10);
        selection.setPosition(second.position() + 10, QTextCursor::KeepAnchor);
        QCOMPARE(LinePieces::selectedText(selection), text.mid(second.position() - 10, 19));
    }

    // A very long text is not parsed and put in at once, which stalls the window: the view
    // takes it, returns, and puts it in over the next turns of the event loop, formatted as a
    // short text is. A text set meanwhile replaces it.
    void veryLongTextPutInOverTurns_data() {
        // then is empty to let the first text finish, a new long text to replace it, or bold
        // markup appended to grow it; its first character tells the latter two apart.
        QTest::addColumn<QString>("then");
        QTest::newRow("left to finish") << QString();
        QTest::newRow("replaced by another") << QStringLiteral("another ") + longLine(300'000);
        QTest::newRow("grown while put in") << QStringLiteral("**grown**");
    }
    void veryLongTextPutInOverTurns() {
        QFETCH(QString, then);
        const QString text = QStringLiteral("A **bold** start, [a link](https://example.com) ") +
                             longLine(300'000) + QStringLiteral("\n\nand `code` last");
        MarkdownTextView view;
        view.resize(600, 400);
        view.show();
        view.setMarkdown(text);
        QCOMPARE(view.sourceText(), text);
        // Right after setMarkdown returns, layout is still running and under half the characters
        // are in the document, which shows the text goes in over later turns.
        QVERIFY(view.isLayingOut());
        QVERIFY(view.document()->characterCount() < text.size() / 2);
        QString shown = text;
        // The grown row appends to the full text, and the replaced row sets an unrelated one;
        // either way the final sourceText must be the last text set.
        if (then.startsWith(u'*')) {
            shown = text + then;
            view.setMarkdown(shown);
        } else if (!then.isEmpty()) {
            shown = then;
            view.setMarkdown(shown);
        }
        QTRY_VERIFY(!view.isLayingOut());
        QCOMPARE(view.sourceText(), shown);

        // The same document as a text short enough to go in at once gives, piece by piece.
        QTextDocument expected;
        MarkdownTextView::prepareDocument(&expected, view.font());
        QTextCursor cursor(&expected);
        // The reference document gets the same preparation and the inline markdown inserted in one
        // go with markdownStyle(0), so any difference comes from putting the text in piecewise.
        InlineMarkdown::insert(cursor, shown, QTextCharFormat(),
                               MarkdownTextView::markdownStyle(0));
        QString plain = view.document()->toPlainText();
        // Walking back from the last block removes the separator before each continuing piece
        // without shifting the positions of blocks still to visit; walking forwards, each removal
        // would move every later position.
        for (QTextBlock block = view.document()->lastBlock(); block.isValid();
             block = block.previous()) {
            if (LinePieces::continuesLine(block))
                plain.remove(block.position() - 1, 1);
        }
        QCOMPARE(plain, expected.toPlainText());
        for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
            QVERIFY(block.length() - 1 <= LinePieces::longestBlock);
        // charFormat reports the character before the cursor, so the cursor goes just after the
        // wanted position. In the shown text "A bold start, a link", position 2 is inside bold and
        // 16 is the l of link.
        const auto formatAt = [&view](int position) {
            QTextCursor at(view.document());
            at.setPosition(position + 1);
            return at.charFormat();
        };
        // Only the rows that end on the original text check formats, since the replacing text has
        // none of this markup.
        if (then.isEmpty() || then.startsWith(u'*')) {
            QCOMPARE(formatAt(2).fontWeight(), int(QFont::Bold));
            QCOMPARE(formatAt(16).anchorHref(), QString("https://example.com"));
            const int code = int(view.document()->toPlainText().indexOf(u"code"));
            QVERIFY(formatAt(code + 1).hasProperty(QTextFormat::BackgroundBrush));
        }
        // The height is that of the whole text, and a copy is the text without its markup.
        QCOMPARE(view.sizeHint().height(), qCeil(view.document()->size().height()));
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        // Copying everything yields the text without markup or piece separators, equal to the
        // reference document's plain text.
        QCOMPARE(QGuiApplication::clipboard()->text(), expected.toPlainText());
    }

    // Lines break between words; inside a word only where the word alone is wider than the line.
    void wordsWrapAtWordBoundaries_data() {
        QTest::addColumn<ChatRole>("role");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        // Rows vary role, text and width: short words at 160 pixels, four repeats at 300, a
        // compound word too wide for 160 pixels, and 1,500 repeats long enough to be held in
        // pieces.
        const QString words = QStringLiteral("first second third");
        QTest::newRow("user message") << ChatRole::user << words << 160;
        QTest::newRow("reply") << ChatRole::assistant << words.repeated(4) << 300;
        QTest::newRow("a word wider than the line")
            << ChatRole::user << QStringLiteral("a Donaudampfschifffahrtsgesellschaft ship") << 160;
        QTest::newRow("long text in pieces")
            << ChatRole::user << QStringLiteral("second word, ").repeated(1500) << 400;
    }
    void wordsWrapAtWordBoundaries() {
        QFETCH(ChatRole, role);
        QFETCH(QString, text);
        QFETCH(int, width);
        MessageView view(message(role, text));
        view.resize(width, 300);
        view.show();
        QTRY_VERIFY(messageText(view));
        MarkdownTextView *textView = messageText(view);
        QTRY_VERIFY(!textView->isLayingOut());
        QTextDocument *document = textView->document();
        const QFontMetricsF metrics(document->defaultFont());
        int lines = 0;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            // blockBoundingRect makes the layout lay out this block, so its QTextLayout has lines
            // to read.
            document->documentLayout()->blockBoundingRect(block);
            const QTextLayout *layout = block.layout();
            const QString line = block.text();
            for (int i = 0; i < layout->lineCount(); ++i) {
                ++lines;
                const QTextLine shown = layout->lineAt(i);
                QVERIFY(shown.width() <= textView->width());
                // A line ending at the block end or right after a space broke between words.
                // Otherwise, scanning back and forward to spaces finds the word around the break,
                // which must be wider than the line; in the 160 pixel row only the compound word
                // may be split.
                const qsizetype end = shown.textStart() + shown.textLength();
                if (end >= line.size() || line[end - 1].isSpace())
                    continue;
                qsizetype from = end;
                while (from > 0 && !line[from - 1].isSpace())
                    --from;
                qsizetype to = end;
                while (to < line.size() && !line[to].isSpace())
                    ++to;
                const QString word = line.sliced(from, to - from);
                QVERIFY2(metrics.horizontalAdvance(word) > shown.width(),
                         qPrintable(QStringLiteral("broken inside \"%1\"").arg(word)));
            }
        }
        // More than two laid-out lines overall shows the width forced wrapping, so the loop
        // checked real breaks.
        QVERIFY(lines > 2);
    }

    void userBubbleWithAttachments() {
        // A text attachment and an 80 by 40 image give two direct child rows: the text row 50
        // pixels high and the image row with the accessible name image. An empty list hides the
        // attachments view again on the same bubble.
        auto m = message(ChatRole::user, "see files");
        QImage image(80, 40, QImage::Format_RGB32);
        image.fill(Qt::blue);
        m->setAttachments(ChatMessage::AttachmentList{
            std::make_shared<ChatAttachment>(QString("notes.txt"), QString("hello")),
            std::make_shared<ChatAttachment>(image)});
        UserMessageView view(m);
        QVERIFY(!view.attachmentsView()->isHidden());
        const QList<QWidget *> rows =
            view.attachmentsView()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0]->height(), 50);
        QCOMPARE(rows[1]->accessibleName(), QString("image"));

        m->setAttachments(ChatMessage::AttachmentList{});
        QVERIFY(view.attachmentsView()->isHidden());
    }

    void userMenuCopiesAndDeletes() {
        auto m = message(ChatRole::user, "my words");
        UserMessageView view(m);
        view.show();
        // The user menu fades in on hover like the reply's, copies the message text over other
        // clipboard text, and its delete posts userMessage-delete with the message id after the
        // click returns.
        QCOMPARE(opacity(view.hoverMenu()), 0.0);
        hover(&view);
        QCOMPARE(opacity(view.hoverMenu()), 1.0);
        QGuiApplication::clipboard()->setText("other");
        view.hoverMenu()->button("doc.on.clipboard.fill")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("my words"));
        QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        view.hoverMenu()->button("trash.fill")->click();
        QTRY_COMPARE(posted.size(), 1);
        QCOMPARE(posted[0][0].toString(), QString("userMessage-delete"));
        QCOMPARE(MessageNotification::messageId(posted[0][1]), m->id());
    }

    void dispatchByRole_data() {
        // Only user and assistant get a content view; each other role and a missing role leave
        // content null, compared here as an empty class name.
        QTest::addColumn<std::optional<ChatRole>>("role");
        QTest::addColumn<QString>("shown");
        QTest::newRow("user") << std::optional(ChatRole::user) << "UserMessageView";
        QTest::newRow("assistant") << std::optional(ChatRole::assistant) << "AssistantMessageView";
        QTest::newRow("system") << std::optional(ChatRole::system) << "";
        QTest::newRow("tool") << std::optional(ChatRole::tool) << "";
        QTest::newRow("image") << std::optional(ChatRole::image) << "";
        QTest::newRow("fragment without fragment") << std::optional(ChatRole::fragment) << "";
        QTest::newRow("no role") << std::optional<ChatRole>() << "";
    }

    void dispatchByRole() {
        QFETCH(std::optional<ChatRole>, role);
        QFETCH(QString, shown);
        auto m = std::make_shared<ChatMessage>(std::nullopt, role, QString("x"));
        MessageView view(m);
        QCOMPARE(view.content() ? QString(view.content()->metaObject()->className()) : QString(),
                 shown);
    }

    void roleChangeReplacesTheView() {
        // Setting a new role on the message swaps the content view for that role's view while the
        // same MessageView stays in place.
        auto m = message(ChatRole::user, "x");
        MessageView view(m);
        QVERIFY(qobject_cast<UserMessageView *>(view.content()));
        m->setRole(ChatRole::assistant);
        QVERIFY(qobject_cast<AssistantMessageView *>(view.content()));
    }

    // A streamed reply writes its role with every piece: one view for the whole reply, so its
    // blocks never vanish between pieces.
    void streamedReplyKeepsOneView() {
        // The message starts with no role and empty content, so there is no content view; the
        // QPointer turns null if the first reply view is deleted, which the checks in the loop and
        // at the end depend on.
        auto m = std::make_shared<ChatMessage>(std::nullopt, std::nullopt, QString());
        MessageView view(m);
        view.show();
        QVERIFY(!view.content());
        QPointer<QWidget> first;
        QString text;
        // Each iteration writes the same role again and then longer content, and the content view
        // must stay the same object every time.
        for (int i = 0; i < 50; ++i) {
            m->setRole(ChatRole::assistant);
            if (!first)
                first = view.content();
            text += QStringLiteral("piece %1 ").arg(i);
            m->setContent(text);
            QVERIFY(view.content() == first);
        }
        auto *reply = qobject_cast<AssistantMessageView *>(first.data());
        QVERIFY(reply);
        // The pieces hold no block markup, so once the updates have run, all fifty make a single
        // block.
        QTRY_COMPARE(reply->blocksView()->blockCount(), 1);
        // The same role still shows its view; another role replaces it.
        m->setRole(ChatRole::user);
        // Switching to user deletes the reply view, which the QPointer shows as null, and puts a
        // user view in its place.
        QVERIFY(!first);
        QVERIFY(qobject_cast<UserMessageView *>(view.content()));
    }
};

// QTEST_MAIN creates the application object and runs each private slot as a case, with the _data
// slots supplying rows; the moc include provides the meta-object for this class, which is declared
// in a .cpp file.
QTEST_MAIN(tst_MessageViews)
#include "tst_MessageViews.moc"
