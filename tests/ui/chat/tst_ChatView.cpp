/*
 * Drives ChatView through its prompt bar, message list, alerts, drops and notifications. Sending
 * goes through a ChatViewModel whose factory makes FakeChatSending objects, and the file dialog is
 * replaced by FakePicker. A Fixture holds one view and its chat, and records every sending the
 * model makes, so fake() is the latest. Tests set holdSends to keep an exchange running and call
 * release() to let it finish. Many checks use QTRY_ because rows, layouts, alerts and focus settle
 * only after some turns of the event loop. Several tests place views in a SlideSplitView to
 * measure layout and painting, or use two fixtures to check that actions stay in one window.
 */
#include "support/TestMain.h"

#include "FakeChatSending.h"

#include "core/chat/ChatUsage.h"
#include "core/settings/NotificationCenter.h"
#include "core/util/AppError.h"
#include "knowledge/DropFilesModel.h"
#include "ui/chat/AttachedFilesBar.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatViewModel.h"
#include "ui/chat/FilePicker.h"
#include "ui/chat/PromptBarView.h"
#include "ui/chat/PromptEditor.h"
#include "ui/chat/SlideSplitView.h"
#include "ui/chat/SlideSplitViewStateModel.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/markdown/MarkdownBlocksView.h"
#include "ui/markdown/MarkdownTextView.h"
#include "ui/messages/AssistantMessageView.h"
#include "ui/messages/ChatMessagesViewNew.h"
#include "ui/messages/HoverMenus.h"
#include "ui/messages/MessageView.h"
#include "ui/messages/UserDefaultsFlag.h"
#include "ui/messages/UserMessageView.h"

#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocumentFragment>

namespace {

// Records what pickFiles is asked without opening a dialog. opened counts calls, offeredTypes
// keeps the last type list, and pending keeps the completion. A test calls pending itself to act
// as the user choosing files, or with an empty list to act as a dismissed dialog.
class FakePicker final : public FilePicker {
public:
    void pickFiles(QWidget *, const QList<FileType> &types, Completion done) override {
        offeredTypes = types;
        ++opened;
        pending = std::move(done);
    }
    QList<FileType> offeredTypes;
    Completion pending;
    int opened = 0;
};

// Creates a small file named as given inside the temporary directory and returns its local-file
// URL. If the file cannot be opened, qFatal ends the whole run instead of failing one test.
QUrl writeFile(const QTemporaryDir &dir, const QString &name) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write fixture");
    file.write("content");
    return QUrl::fromLocalFile(file.fileName());
}

// Members are initialised in declaration order, so made and picker exist before view is built.
// This matters because the factory lambda captures this and appends to made. The view takes
// ownership of picker through the unique_ptr, and the raw pointer stays only for inspection.
struct Fixture {
    QList<std::shared_ptr<FakeChatSending>> made;
    FakePicker *picker = new FakePicker;
    // Each Chat the view model asks to send for gets a new FakeChatSending appended to made; the
    // second function gives every chat an empty Tools value.
    ChatView view{new ChatViewModel(
                      [this](std::shared_ptr<Chat> chat) {
                          auto fake = std::make_shared<FakeChatSending>(std::move(chat));
                          made.append(fake);
                          return fake;
                      },
                      [](const Chat &) { return ChatSending::Tools(); }),
                  std::unique_ptr<FilePicker>(picker)};
    std::shared_ptr<Chat> chat = std::make_shared<Chat>();

    // The chat is set before show, so the first paint already has a chat.
    Fixture() {
        view.resize(900, 600);
        view.setChat(chat);
        view.show();
    }
    // Uses made.last(), so it is valid only once the model has created at least one sending.
    FakeChatSending &fake() { return *made.last(); }
};

// A chat view on its own, to be placed in a split view as the main window does.
ChatView *newChatView() {
    // Builds the same kind of view as Fixture without keeping the fakes. The caller owns the
    // returned pointer until it hands it to a SlideSplitView.
    return new ChatView(new ChatViewModel(
                            [](std::shared_ptr<Chat> chat) {
                                return std::make_shared<FakeChatSending>(std::move(chat));
                            },
                            [](const Chat &) { return ChatSending::Tools(); }),
                        std::make_unique<FakePicker>());
}

// Fresh messages under the same ids each time, as each window holds its own copy of a stored
// chat: questions u0..u5 and replies a0..a5, long enough that the list scrolls.
Chat::MessageList sixExchanges() {
    Chat::MessageList messages;
    for (int i = 0; i < 6; ++i) {
        const QString n = QString::number(i);
        messages.append(std::make_shared<ChatMessage>("u" + n, ChatRole::user, "question " + n));
        messages.append(std::make_shared<ChatMessage>("a" + n, ChatRole::assistant,
                                                      QString("reply line\n\n").repeated(6)));
    }
    return messages;
}

// Whether every row of the list has grown to hold its text: the rows follow their texts' heights
// a few turns of the event loop later.
bool rowsHoldTheirText(const ChatMessagesViewNew &list) {
    // Climbs from each MarkdownTextView to the direct child of the scroll content, which is its
    // row. It then checks that the text's bottom edge, mapped into the row, does not pass the
    // row's height.
    const QWidget *content = list.scrollArea()->widget();
    for (const MarkdownTextView *text : content->findChildren<MarkdownTextView *>()) {
        const QWidget *row = text;
        while (row->parentWidget() != content)
            row = row->parentWidget();
        if (text->mapTo(row, QPoint(0, text->height())).y() > row->height())
            return false;
    }
    return true;
}

// Message ids in chat order, for comparing a chat before and after an action.
QStringList idsOf(const Chat &chat) {
    QStringList ids;
    for (const auto &m : chat.messages())
        ids.append(m->id());
    return ids;
}

} // namespace

class tst_ChatView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // Here the tools function is empty and no chat is ever set. The prompt bar stays hidden, a
    // delete notification creates no sending, and the model keeps no chat.
    void noChatShowsNothingAndHandlesNothing() {
        QList<std::shared_ptr<FakeChatSending>> made;
        ChatView view(new ChatViewModel(
            [&made](std::shared_ptr<Chat> chat) {
                made.append(std::make_shared<FakeChatSending>(std::move(chat)));
                return made.last();
            },
            {}));
        view.show();
        QVERIFY(!view.promptBar()->isVisible());
        NotificationCenter::defaultCenter().post("userMessage-delete", QString("x"));
        QVERIFY(made.isEmpty());
        QVERIFY(!view.viewModel()->chat());
    }

    // holdSends keeps the send open, so the bar stays in its loading state and its button shows
    // the stop symbol. Clicking that button must cancel tool calls exactly once and end loading
    // without raising an error alert.
    void submitSendsAndTheBarFollowsLoading() {
        Fixture f;
        f.fake().holdSends = true;
        QTest::keyClicks(f.view.promptBar()->editor(), "Hi there");
        QTest::keyClick(f.view.promptBar()->editor(), Qt::Key_Return);
        QCOMPARE(f.fake().sends.size(), 1);
        QCOMPARE(f.fake().sends[0].text, std::optional<QString>("Hi there"));
        QVERIFY(f.view.promptBar()->isLoading());
        QCOMPARE(f.view.promptBar()->sendButton()->symbol(), QString("stop.fill"));
        f.view.promptBar()->sendButton()->click(); // stop
        QTRY_VERIFY(!f.view.promptBar()->isLoading());
        QCOMPARE(f.fake().toolCallCancels, 1);
        QVERIFY(!f.view.errorAlert());
    }

    // Without holdSends the fake finishes the exchange, leaving the question and a reply in the
    // chat, and each must get a row in the list.
    void theReplyAppearsInTheList() {
        Fixture f;
        QTest::keyClicks(f.view.promptBar()->editor(), "Hi");
        QTest::keyClick(f.view.promptBar()->editor(), Qt::Key_Return);
        QTRY_VERIFY(!f.view.viewModel()->isChatLoading());
        QCOMPARE(f.chat->messages().size(), 2);
        for (const auto &message : f.chat->messages())
            QTRY_VERIFY(f.view.messageList()->row(message->id()));
    }

    // The prompt area takes the width of the view less 80 on each side, up to 1000.
    void promptAreaGrowsWithTheView_data() {
        QTest::addColumn<int>("viewWidth");
        QTest::addColumn<int>("barWidth");
        // Worked: 720 − 2×80 = 560 and 1000 − 160 = 840. 1160 − 160 reaches the cap of 1000
        // exactly, and 1400 would give 1240, so it stays at 1000.
        QTest::newRow("720") << 720 << 560;
        QTest::newRow("1000") << 1000 << 840;
        QTest::newRow("1160") << 1160 << 1000;
        QTest::newRow("1400") << 1400 << 1000;
    }
    void promptAreaGrowsWithTheView() {
        QFETCH(int, viewWidth);
        QFETCH(int, barWidth);
        Fixture f;
        f.view.resize(viewWidth, 600);
        QTRY_COMPARE(f.view.promptBar()->width(), barWidth);
        const QRect bar(f.view.promptBar()->mapTo(&f.view, QPoint(0, 0)),
                        f.view.promptBar()->size());
        // The bar sits centred in the view, allowing one pixel for rounding when the leftover
        // width is odd.
        QVERIFY(qAbs(bar.center().x() - f.view.rect().center().x()) <= 1);
    }

    // In the main window's split view the right handle strip lies over the centre's right edge:
    // the message list, scroll bar included, ends before it.
    void messageListIsClearOfTheRightHandle() {
        // Thirty long user messages make the list tall enough for its vertical scroll bar to show.
        auto *chatView = newChatView();
        auto chat = std::make_shared<Chat>();
        Chat::MessageList messages;
        for (int i = 0; i < 30; ++i)
            messages.append(std::make_shared<ChatMessage>(QString::number(i), ChatRole::user,
                                                          QString(400, QLatin1Char('m'))));
        chat->setMessages(messages);
        chatView->setChat(chat);
        SlideSplitView split(new QWidget, chatView, new QWidget, 1180, false);
        split.resize(1000, 600);
        split.show();
        QVERIFY(QTest::qWaitForWindowExposed(&split));
        QScrollBar *bar = chatView->messageList()->scrollArea()->verticalScrollBar();
        QTRY_VERIFY(bar->isVisible());
        // Measuring waits until the list's loading cover is hidden, so the rows are laid out.
        QTRY_VERIFY(chatView->messageList()->loadingCover()->isHidden());
        const QRect handle = split.rightHandleButton()->parentWidget()->geometry();
        const QRect barRect(bar->mapTo(&split, QPoint(0, 0)), bar->size());
        QVERIFY2(barRect.right() < handle.left(),
                 qPrintable(QString("bar ends at %1, handle starts at %2")
                                .arg(barRect.right())
                                .arg(handle.left())));
        // A press across the whole bar reaches the bar.
        QStringList missed;
        // Probes every pixel column across the bar at its vertical centre. Any widget other than
        // the bar found there is recorded by position, class and object name.
        for (int x = barRect.left(); x <= barRect.right(); ++x) {
            QWidget *hit = split.childAt(x, barRect.center().y());
            if (hit != bar)
                missed.append(QString("%1: %2 %3")
                                  .arg(x)
                                  .arg(hit ? hit->metaObject()->className() : "none",
                                       hit ? hit->objectName() : QString()));
        }
        QVERIFY2(missed.isEmpty(), qPrintable(missed.join(", ")));
    }

    // Docking a side pane narrows the centre: every message on screen is laid out and painted
    // at the new width at once, not left as it was drawn at the old one (cut lines, a line
    // drawn twice) until the pointer passes over it.
    void dockedPaneRedrawsTheMessagesAtTheirNewWidth_data() {
        QTest::addColumn<QString>("reply");
        const QString paragraph =
            QStringLiteral("Saturday stays dry and mild with a light breeze from the west, and the "
                           "latest weather update says the rain holds off until Sunday noon, so "
                           "the lake path is the better walk this weekend.");
        QTest::newRow("prose") << paragraph + "\n\n" + paragraph;
        QTest::newRow("prose, code and a table")
            << paragraph +
                   "\n\n```\nforecast --days 2 --place lake\n```\n\n| day | rain |\n"
                   "| - | - |\n| Saturday | none |\n| Sunday | from noon |\n\n" +
                   paragraph;
    }
    void dockedPaneRedrawsTheMessagesAtTheirNewWidth() {
        QFETCH(QString, reply);
        // The split starts with the right pane collapsed, then docks it. The first text block must
        // become narrower, and the screen must again match a full repaint.
        auto *chatView = newChatView();
        auto chat = std::make_shared<Chat>();
        chat->setMessages(
            {std::make_shared<ChatMessage>(QStringLiteral("u"), ChatRole::user,
                                           QStringLiteral("How is the weather for a walk at the "
                                                          "lake this weekend, and which day?")),
             std::make_shared<ChatMessage>(QStringLiteral("a"), ChatRole::assistant, reply)});
        chatView->setChat(chat);
        SlideSplitView split(new QWidget, chatView, new QWidget, 1180, false);
        split.resize(1200, 700);
        split.show();
        QVERIFY(QTest::qWaitForWindowExposed(&split));
        // Collapses the right pane first, so that docking it later narrows the centre.
        split.stateModel()->setRightExpanded(false); // as stored by an earlier run
        ChatMessagesViewNew *list = chatView->messageList();
        QTRY_VERIFY(list->loadingCover()->isHidden());
        const auto *view = qobject_cast<AssistantMessageView *>(list->row("a")->content());
        QVERIFY(view);
        QTRY_VERIFY(view->blocksView()->blockCount() > 0);
        // What the screen shows of the list against what a full repaint draws.
        const auto shownAsPaintedWhole = [&] {
            const QRect area(list->mapTo(&split, QPoint(0, 0)), list->size());
            const QImage onScreen = split.screen()
                                        ->grabWindow(split.winId())
                                        .toImage()
                                        .convertToFormat(QImage::Format_RGB32)
                                        .copy(area);
            const QImage whole =
                split.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(area);
            return onScreen == whole;
        };
        QTRY_VERIFY(shownAsPaintedWhole());
        // Width of the reply's first block before docking, which must shrink afterwards.
        const int before = view->blocksView()->blockView(0)->width();

        split.stateModel()->setRightExpanded(true);
        QTRY_VERIFY(view->blocksView()->blockView(0)->width() < before);
        QTRY_VERIFY(shownAsPaintedWhole());
    }

    // In the narrowest centre column the main window allows, a reply's info row with a long
    // model id fits the column: no row of the list, and no text in it, runs past the viewport
    // (the user's bubbles included, which a too-wide row would drag under the scroll bar).
    void longModelIdFitsTheNarrowestColumn_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<std::optional<ChatUsage>>("usage");
        QTest::addColumn<bool>("whole"); // the id has a line of its own wide enough
        QTest::newRow("Claude 3.5 Sonnet")
            << QStringLiteral("claude-3-5-sonnet-20240620")
            << std::optional<ChatUsage>(ChatUsage{12345, 678}) << true;
        QTest::newRow("a fine-tuned model, five-digit counts")
            << QStringLiteral("ft:gpt-4o-mini-2024-07-18:acme-research-lab:support-bot:9QhXkLm2")
            << std::optional<ChatUsage>(ChatUsage{98765, 43210}) << false;
        QTest::newRow("no usage") << QStringLiteral("claude-3-5-sonnet-20240620")
                                  << std::optional<ChatUsage>() << true;
    }
    void longModelIdFitsTheNarrowestColumn() {
        QFETCH(QString, model);
        QFETCH(std::optional<ChatUsage>, usage);
        QFETCH(bool, whole);
        // Three exchanges whose replies carry the given model id and usage are shown in the centre
        // of a split resized to its minimum width. Every widget in every row must end within the
        // viewport, and no label's text may be wider than its contents rect.
        auto *chatView = newChatView();
        auto chat = std::make_shared<Chat>();
        Chat::MessageList messages;
        for (int i = 0; i < 3; ++i) {
            const QString n = QString::number(i);
            messages.append(std::make_shared<ChatMessage>(
                "u" + n, ChatRole::user, "What does the weekend look like for a walk " + n + "?"));
            auto reply = std::make_shared<ChatMessage>(
                "a" + n, ChatRole::assistant,
                QStringLiteral("Dry and mild on Saturday, rain from Sunday noon.\n\n"
                               "```\nforecast --days 2\n```"));
            reply->setGeneratedByModel(model);
            reply->setUsage(usage);
            messages.append(reply);
        }
        chat->setMessages(messages);
        chatView->setChat(chat);
        SlideSplitView split(new QWidget, chatView, new QWidget, 1180, false);
        split.show();
        QVERIFY(QTest::qWaitForWindowExposed(&split));
        split.resize(split.minimumWidth(), 600);
        // The split at its minimum width must leave the chat view exactly minCentreWidth wide, the
        // narrowest column this test targets.
        QTRY_COMPARE(chatView->width(), int(SlideSplitGeometry::minCentreWidth));
        ChatMessagesViewNew *list = chatView->messageList();
        QTRY_VERIFY(list->loadingCover()->isHidden());
        for (const auto &message : messages)
            QTRY_VERIFY(list->row(message->id()));
        // Delivers pending layout requests now, so the geometry read below is final.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QWidget *viewport = list->scrollArea()->viewport();
        QStringList cut;
        // Content wider than the viewport would scroll sideways, which counts as a cut.
        if (list->scrollArea()->widget()->width() > viewport->width())
            cut.append(QStringLiteral("the list's content is %1 wide")
                           .arg(list->scrollArea()->widget()->width()));
        for (const auto &message : messages) {
            QWidget *row = list->row(message->id());
            QList<QWidget *> widgets = row->findChildren<QWidget *>();
            widgets.prepend(row);
            // Checks the row and each of its descendants that is visible within the row. Each must
            // have its right edge, mapped into viewport coordinates, inside the viewport. A label
            // must also have its text's horizontal advance within its contents width.
            for (const QWidget *w : std::as_const(widgets)) {
                if (!w->isVisibleTo(row))
                    continue;
                const int right = w->mapTo(viewport, QPoint(w->width(), 0)).x();
                if (right > viewport->width())
                    cut.append(QStringLiteral("%1 %2 ends at %3")
                                   .arg(message->id(), w->metaObject()->className())
                                   .arg(right));
                const auto *label = qobject_cast<const QLabel *>(w);
                if (label && !label->text().isEmpty() &&
                    label->fontMetrics().horizontalAdvance(label->text()) >
                        label->contentsRect().width())
                    cut.append(QStringLiteral("%1 \"%2\" in %3 px")
                                   .arg(message->id(), label->text())
                                   .arg(label->contentsRect().width()));
            }
        }
        QVERIFY2(
            cut.isEmpty(),
            qPrintable(
                QStringLiteral("viewport %1 wide: %2").arg(viewport->width()).arg(cut.join(", "))));
        // The row wraps before the id is cut; cut short, the id can still be read whole in the
        // label's tooltip, and by a screen reader.
        const auto *menu = list->row(QStringLiteral("a0"))->findChild<MessageHoverMenu *>();
        QVERIFY(menu);
        QVERIFY2(menu->usageText().endsWith(model), qPrintable(menu->usageText()));
        const auto *id = menu->findChild<ElidedLabel *>();
        QVERIFY(id);
        QCOMPARE(id->text() == model, whole);
        if (!whole)
            QCOMPARE(QTextDocumentFragment::fromHtml(id->toolTip()).toPlainText(), model);
    }

    void failedSendShowsTheErrorAlert() {
        Fixture f;
        // sendError makes the send itself fail. The alert must be titled Error, show the error
        // text and offer a single OK, and closing it clears the model's errorMessage.
        f.fake().sendError = std::make_exception_ptr(AppError("Unsupported model gpt-9"));
        QTest::keyClicks(f.view.promptBar()->editor(), "Hi");
        QTest::keyClick(f.view.promptBar()->editor(), Qt::Key_Return);
        QTRY_VERIFY(f.view.errorAlert() && f.view.errorAlert()->isVisible());
        QCOMPARE(f.view.errorAlert()->windowTitle(), QString("Error"));
        QCOMPARE(f.view.errorAlert()->text(), QString("Unsupported model gpt-9"));
        QCOMPARE(f.view.errorAlert()->buttons().size(), 1);
        f.view.errorAlert()->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!f.view.errorAlert());
        QCOMPARE(f.view.viewModel()->errorMessage(), std::nullopt);
    }

    // A send that ends before its message is kept gives the text back; one whose message was
    // kept does not, even when its reply fails.
    void unsentTextComesBack_data() {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("typedMeanwhile");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("refused") << true << QString() << "first line\nHi";
        QTest::newRow("refused, typed meanwhile") << true << "next"
                                                  << "first line\nHi\nnext";
        QTest::newRow("kept, the reply failed") << false << QString() << QString();
    }
    void unsentTextComesBack() {
        QFETCH(bool, refused);
        QFETCH(QString, typedMeanwhile);
        QFETCH(QString, prompt);
        Fixture f;
        const auto error = std::make_exception_ptr(AppError("Context limit is too small"));
        (refused ? f.fake().refuseMessage : f.fake().sendError) = error;
        f.fake().holdSends = true;
        PromptEditor *editor = f.view.promptBar()->editor();
        QTest::keyClicks(editor, "first line");
        QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(editor, "Hi");
        QTest::keyClick(editor, Qt::Key_Return);
        // The editor empties as soon as Return sends, before the fake is released.
        QCOMPARE(editor->text(), QString());
        QTest::keyClicks(editor, typedMeanwhile);
        f.fake().release();
        QTRY_VERIFY(f.view.errorAlert() && f.view.errorAlert()->isVisible());
        QCOMPARE(editor->text(), prompt);
        // Typing goes on where it was.
        f.view.errorAlert()->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!f.view.errorAlert());
        QTest::keyClicks(editor, "!");
        QCOMPARE(editor->text(), prompt + "!");
    }

    // A refused send leaves the prompt as it was before Return, undo history and all: Ctrl+Z
    // takes back the user's last edits one by one, as it would have without the send, and redo
    // brings them again. A long pasted line, held in pieces, comes back in its pieces.
    void refusedSendKeepsTheUndoHistory_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("pasted");
        QString longLine;
        // The long line reaches at least three times pieceLength, so the editor holds it in
        // several pieces.
        while (longLine.size() < 3 * PromptEditor::pieceLength)
            longLine += QStringLiteral("a pasted log line without a break ");
        QTest::newRow("typed") << QStringLiteral("first line") << QString();
        QTest::newRow("typed, then pasted") << QStringLiteral("Look: ") << QStringLiteral("pasted");
        QTest::newRow("typed, then a long line pasted") << QStringLiteral("Look: ") << longLine;
    }
    void refusedSendKeepsTheUndoHistory() {
        QFETCH(QString, typed);
        QFETCH(QString, pasted);
        Fixture f;
        f.fake().refuseMessage = std::make_exception_ptr(AppError("Context limit is too small"));
        PromptEditor *editor = f.view.promptBar()->editor();
        QTest::keyClicks(editor, typed);
        QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(editor, QStringLiteral("Hi"));
        if (!pasted.isEmpty())
            editor->insertText(pasted);
        const QString written = editor->text();
        const int blocks = editor->document()->blockCount();
        // What undo steps back through before any send.
        QStringList undone;
        // Records each state undo passes through before any send, then redoes everything back to
        // the written text. This gives a baseline for after the refusal.
        while (editor->document()->isUndoAvailable()) {
            QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
            undone.append(editor->text());
        }
        while (editor->document()->isRedoAvailable())
            QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(editor->text(), written);
        QVERIFY(!undone.isEmpty());

        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(f.view.errorAlert() && f.view.errorAlert()->isVisible());
        f.view.errorAlert()->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!f.view.errorAlert());
        // After the refusal the text and block count are as written and the cursor is at the end.
        // The end is characterCount() − 1 because the document counts a final paragraph separator.
        // Nothing is left to redo.
        QCOMPARE(editor->text(), written);
        QCOMPARE(editor->document()->blockCount(), blocks);
        QCOMPARE(editor->textCursor().position(), editor->document()->characterCount() - 1);
        QVERIFY(!editor->document()->isRedoAvailable());
        QStringList undoneAfter;
        // Undoes exactly as many steps as before the send; the states must match and no further
        // undo may remain.
        for (qsizetype i = 0; i < undone.size(); ++i) {
            QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
            undoneAfter.append(editor->text());
        }
        QCOMPARE(undoneAfter, undone);
        QVERIFY(!editor->document()->isUndoAvailable());
        while (editor->document()->isRedoAvailable())
            QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(editor->text(), written);
        QCOMPARE(editor->document()->blockCount(), blocks);
    }

    // Text from outside shows as written: markup and links in an error body are only text.
    void errorAlertShowsPlainText() {
        Fixture f;
        // The body holds markup and a link. Both the alert and its qt_msgbox_label must use
        // PlainText and show the body character for character.
        const QString body = R"(<b>x</b><a href="file:///etc/passwd">y</a>)";
        f.fake().sendError = std::make_exception_ptr(AppError(body));
        QTest::keyClicks(f.view.promptBar()->editor(), "Hi");
        QTest::keyClick(f.view.promptBar()->editor(), Qt::Key_Return);
        QTRY_VERIFY(f.view.errorAlert() && f.view.errorAlert()->isVisible());
        QCOMPARE(f.view.errorAlert()->textFormat(), Qt::PlainText);
        QCOMPARE(f.view.errorAlert()->text(), body);
        auto *label = f.view.errorAlert()->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), body);
        f.view.errorAlert()->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!f.view.errorAlert());
    }

    // Confirming the regenerate alert with its default "OK" asks once for a new reply; the old
    // reply (and its row) stays until the new one comes, and the alert goes after the click has
    // returned.
    void regenerateConfirmedWithOk() {
        Fixture f;
        // Setting the flag to false makes the regenerate button ask through an alert first.
        UserDefaultsFlag::named(AssistantMessageView::dontShowAlertKey).setValue(false);
        f.fake().holdSends = true;
        f.chat->setMessages({std::make_shared<ChatMessage>("u1", ChatRole::user, "q"),
                             std::make_shared<ChatMessage>("a1", ChatRole::assistant, "a")});
        QTRY_VERIFY(f.view.messageList()->row("a1"));
        auto *reply =
            qobject_cast<AssistantMessageView *>(f.view.messageList()->row("a1")->content());
        QVERIFY(reply);
        reply->hoverMenu()->button(QStringLiteral("arrow.triangle.2.circlepath"))->click();
        QPointer<QMessageBox> alert = reply->regenerateAlert();
        QVERIFY(alert);
        QTRY_VERIFY(alert->isVisible());
        QAbstractButton *ok = nullptr;
        // The OK button is found by its text among the alert's buttons.
        for (QAbstractButton *button : alert->buttons()) {
            if (button->text() == QStringLiteral("OK"))
                ok = button;
        }
        QVERIFY(ok);
        // Guards the old reply's view, so its later deletion can be observed.
        QPointer<AssistantMessageView> row(reply);
        QTest::mouseClick(ok, Qt::LeftButton);
        QTRY_COMPARE(f.fake().regenerations.size(), 1);
        QTRY_VERIFY(!alert);
        QVERIFY(f.view.messageList()->row("a1"));
        QCOMPARE(f.chat->messages().size(), 2);
        // After a short wait there is still exactly one regeneration and no send: the click did
        // not ask twice. The "don't show" flag is left unset.
        QTest::qWait(50);
        QCOMPARE(f.fake().regenerations.size(), 1);
        QVERIFY(f.fake().sends.isEmpty());
        QVERIFY(!UserDefaultsFlag::named(AssistantMessageView::dontShowAlertKey).value());
        f.fake().release();
        QTRY_VERIFY(!f.view.viewModel()->isChatLoading());
        // Once the held reply is released, the old a1 row goes, and the chat again holds two
        // messages.
        QTRY_VERIFY(!row);
        QVERIFY(!f.view.messageList()->row("a1"));
        QCOMPARE(f.chat->messages().size(), 2);
    }

    // A message going away while one of its buttons has the keyboard leaves the keyboard in the
    // prompt, not on whatever button of another message follows in the chain.
    // While a reply streams too: the prompt takes typing then, so it takes the keyboard, not the
    // stop button.
    void keyboardGoesToThePromptWhenItsMessageGoes_data() {
        QTest::addColumn<QString>("focused");
        QTest::addColumn<bool>("streaming");
        QTest::newRow("a reply deleted") << QString("a1") << false;
        QTest::newRow("a question deleted") << QString("u1") << false;
        QTest::newRow("the last reply deleted") << QString("a2") << false;
        QTest::newRow("a reply deleted while a reply streams") << QString("a1") << true;
        QTest::newRow("the last reply regenerated") << QString("a2") << true;
    }
    void keyboardGoesToThePromptWhenItsMessageGoes() {
        QFETCH(QString, focused);
        QFETCH(bool, streaming);
        Fixture f;
        // Keyboard focus can only be checked once the window is active.
        QVERIFY(QTest::qWaitForWindowActive(&f.view));
        Chat::MessageList messages;
        for (const char *id : {"u1", "a1", "u2", "a2"})
            messages.append(std::make_shared<ChatMessage>(
                id, id[0] == 'u' ? ChatRole::user : ChatRole::assistant,
                QString("text %1").arg(id)));
        f.chat->setMessages(messages);
        f.fake().holdSends = true;
        // In streaming rows, a2 is regenerated and held, so a reply is running while a message
        // goes away.
        if (streaming)
            f.view.viewModel()->regenerate(QString("a2"));
        for (const auto &message : messages)
            QTRY_VERIFY(f.view.messageList()->row(message->id()));
        // Gives tab focus to the first button in the message's buttons menu, as keyboard
        // navigation would.
        auto *buttons = f.view.messageList()->row(focused)->findChild<MessageButtonsMenu *>();
        QVERIFY(buttons);
        auto *button = buttons->findChild<QAbstractButton *>();
        QVERIFY(button);
        button->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(button));
        // Removes the focused message from the list and sets the chat again. Once its row is gone,
        // focus must be in the prompt editor, and loading must be unchanged.
        messages.removeIf([&](const auto &message) { return message->id() == focused; });
        f.chat->setMessages(messages);
        QTRY_VERIFY(!f.view.messageList()->row(focused));
        QCOMPARE(f.view.viewModel()->isChatLoading(), streaming);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.view.promptBar()->editor()));
        f.fake().release();
        QTRY_VERIFY(!f.view.viewModel()->isChatLoading());
    }

    // Keys typed while a reply streams go into the prompt: none stops the reply or is lost, and
    // Return sends only once the reply has ended.
    void typingWhileAReplyStreams() {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.view));
        f.fake().holdSends = true;
        // Keys go to whatever widget has focus, so the test follows focus as a user typing would.
        const auto press = [](int key) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        };
        f.view.promptBar()->editor()->setFocus();
        QTest::keyClicks(QApplication::focusWidget(), "hi");
        press(Qt::Key_Return);
        // held counts sends the fake is holding, so the reply is streaming before the follow-up is
        // typed.
        QTRY_COMPARE(f.fake().held, 1);
        QTest::keyClicks(QApplication::focusWidget(), "follow up");
        // Return during the stream must neither send a second time nor cancel the running reply.
        press(Qt::Key_Return);
        QCOMPARE(f.fake().sends.size(), 1);
        QCOMPARE(f.fake().toolCallCancels, 0);
        QVERIFY(f.view.viewModel()->isChatLoading());
        f.fake().release();
        QTRY_VERIFY(!f.view.viewModel()->isChatLoading());
        // After release the last message is the fake's reply, and the typed follow-up is still in
        // the prompt, which keeps focus.
        QCOMPARE(f.chat->messages().last()->content(), std::optional<QString>("reply"));
        QCOMPARE(f.view.promptBar()->text(), QString("follow up"));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.view.promptBar()->editor()));
        // Now Return sends the follow-up as the second send.
        press(Qt::Key_Return);
        QCOMPARE(f.fake().sends.size(), 2);
        QCOMPARE(f.fake().sends[1].text, std::optional<QString>("follow up"));
    }

    // Once an "Error" alert closes, the keyboard is back in the prompt: after a failed send,
    // the first time as every time after, and when the alert took the keyboard while a reply
    // streamed (a failed title) and the reply ended under it.
    void keyboardReturnsToThePromptAfterAnAlert_data() {
        QTest::addColumn<bool>("alertWhileStreaming");
        QTest::newRow("failed sends") << false;
        QTest::newRow("an alert over a streaming reply") << true;
    }
    void keyboardReturnsToThePromptAfterAnAlert() {
        QFETCH(bool, alertWhileStreaming);
        Fixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.view));
        QPlainTextEdit *editor = f.view.promptBar()->editor();
        editor->setFocus();
        // Waits until the alert is active and loading has ended, presses Return to hit OK, and
        // waits for the alert to go. It then reactivates the view and expects the editor to have
        // focus.
        const auto closeAlertByKey = [&f, editor] {
            QTRY_VERIFY(f.view.errorAlert() && f.view.errorAlert()->isActiveWindow());
            QTRY_VERIFY(!f.view.viewModel()->isChatLoading());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // the alert's OK
            QTRY_VERIFY(!f.view.errorAlert());
            // Without a window manager nothing gives the window the keyboard back by itself.
            f.view.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&f.view));
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor));
        };
        if (alertWhileStreaming) {
            f.fake().holdSends = true;
            // With the send held, titleError makes the title request fail, so the alert appears
            // while the reply is still streaming.
            f.fake().titleError = std::make_exception_ptr(AppError("No title"));
            QTest::keyClicks(QApplication::focusWidget(), "hi");
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            f.view.viewModel()->generateTitle();
            QTRY_VERIFY(f.view.errorAlert() && f.view.errorAlert()->isActiveWindow());
            QVERIFY(f.view.viewModel()->isChatLoading());
            f.fake().release();
            closeAlertByKey();
        } else {
            f.fake().sendError = std::make_exception_ptr(AppError("Unsupported model gpt-9"));
            // Two failed sends in a row check the first alert and a later one.
            for (const QString &prompt : {QString("first"), QString("second")}) {
                QTest::keyClicks(QApplication::focusWidget(), prompt);
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                closeAlertByKey();
            }
        }
        QTest::keyClicks(QApplication::focusWidget(), "typed");
        QCOMPARE(f.view.promptBar()->text(), QString("typed"));
    }

    void dropOfTwoLocalFilesShowsTheBar() {
        Fixture f;
        QTemporaryDir dir;
        QVERIFY(!f.view.attachedFilesBar()->isVisible());
        // Two local file URLs: drag-enter must show the drop overlay, and the drop must hide it
        // and attach both files. The bar must show, its height kept within maximumFilesBarHeight.
        // The editor itself does not take drops.
        QMimeData mime;
        mime.setUrls({writeFile(dir, "a.txt"), writeFile(dir, "b.md")});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&f.view, &enter);
        QVERIFY(f.view.dropOverlay()->isVisible());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&f.view, &drop);
        QVERIFY(!f.view.dropOverlay()->isVisible());
        QCOMPARE(f.view.dropFilesModel()->attachments().size(), 2);
        QVERIFY(f.view.attachedFilesBar()->isVisible());
        QVERIFY(f.view.attachedFilesBar()->height() <= ChatView::maximumFilesBarHeight);
        QCOMPARE(f.view.attachedFilesBar()->items().size(), 2);
        QVERIFY(!f.view.promptBar()->editor()->acceptDrops());

        // Sending takes the files along and empties the bar.
        QTest::keyClicks(f.view.promptBar()->editor(), "Compare these");
        QTest::keyClick(f.view.promptBar()->editor(), Qt::Key_Return);
        QCOMPARE(f.fake().sends[0].attachments.size(), 2);
        QTRY_VERIFY(!f.view.attachedFilesBar()->isVisible());
    }

    void pickedFilesFollowThePresentOne() {
        Fixture f;
        QTemporaryDir dir;
        // One attachment is already present when the attachment button opens the picker. The
        // picker must offer images. Picked files are added after the present one in the order
        // given, and an empty completion changes nothing.
        const auto present = FileAttachment::create(writeFile(dir, "present.txt"));
        f.view.dropFilesModel()->setAttachments({present});
        f.view.promptBar()->attachmentButton()->click();
        QCOMPARE(f.picker->opened, 1);
        QVERIFY(f.picker->offeredTypes.contains(FileType::image()));
        f.picker->pending({writeFile(dir, "one.txt"), writeFile(dir, "two.txt")});
        const auto attachments = f.view.dropFilesModel()->attachments();
        QCOMPARE(attachments.size(), 3);
        QCOMPARE(attachments[0], present);
        QCOMPARE(attachments[1]->url().fileName(), QString("one.txt"));
        QCOMPARE(attachments[2]->url().fileName(), QString("two.txt"));
        f.picker->pending({}); // dismissed: nothing changes
        QCOMPARE(f.view.dropFilesModel()->attachments().size(), 3);
    }

    void notifications_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("object");
        QTest::addColumn<QStringList>("remaining");
        QTest::addColumn<int>("sends");
        // Each row posts a notification with a message id. It gives the ids expected to remain and
        // the expected total of sends and regenerations. A non-string object (7) must be ignored.
        QTest::newRow("regenerate") // the old reply stays while the new one is held
            << "assistantMessage-regenerate" << QVariant("a1") << QStringList{"u1", "a1"} << 1;
        QTest::newRow("delete assistant")
            << "assistantMessage-delete" << QVariant("a1") << QStringList{"u1"} << 0;
        QTest::newRow("delete user")
            << "userMessage-delete" << QVariant("u1") << QStringList{"a1"} << 0;
        QTest::newRow("object not text")
            << "userMessage-delete" << QVariant(7) << QStringList{"u1", "a1"} << 0;
    }
    void notifications() {
        QFETCH(QString, name);
        QFETCH(QVariant, object);
        QFETCH(QStringList, remaining);
        QFETCH(int, sends);
        Fixture f;
        f.fake().holdSends = true; // the regenerated reply stays out of the list
        f.chat->setMessages({std::make_shared<ChatMessage>("u1", ChatRole::user, "q"),
                             std::make_shared<ChatMessage>("a1", ChatRole::assistant, "a")});
        NotificationCenter::defaultCenter().post(name, object);
        QStringList ids;
        for (const auto &m : f.chat->messages())
            ids.append(m->id());
        QCOMPARE(ids, remaining);
        // Sends and regenerations are counted together, since only the regenerate row should
        // produce one.
        QCOMPARE(f.fake().sends.size() + f.fake().regenerations.size(), sends);
        f.fake().release();
        QTRY_VERIFY(!f.view.viewModel()->isChatLoading());
    }

    // Every window hears every notification: only the one whose chat holds the message acts,
    // so another window's running reply is neither stopped nor answered twice.
    void notificationsActOnlyInTheWindowHoldingTheMessage_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("holderMessages"); // while the holder's exchange is held
        // Regenerating leaves two messages while the new reply is held; deleting leaves one.
        QTest::newRow("regenerate") << "assistantMessage-regenerate" << 2;
        QTest::newRow("delete") << "assistantMessage-delete" << 1;
    }
    void notificationsActOnlyInTheWindowHoldingTheMessage() {
        QFETCH(QString, name);
        QFETCH(int, holderMessages);
        Fixture holder;
        Fixture other;
        holder.fake().holdSends = true;
        other.fake().holdSends = true;
        holder.chat->setMessages({std::make_shared<ChatMessage>("u1", ChatRole::user, "q"),
                                  std::make_shared<ChatMessage>("a1", ChatRole::assistant, "a")});
        // The other window starts its own held send, and its messagesChanged signals are counted,
        // so any reaction to the notification would show.
        other.view.viewModel()->send(QStringLiteral("running"), other.view.dropFilesModel());
        QTRY_COMPARE(other.fake().sends.size(), 1);
        QSignalSpy otherMessages(other.chat.get(), &Chat::messagesChanged);
        NotificationCenter::defaultCenter().post(name, QVariant("a1"));
        QVERIFY(other.view.viewModel()->isChatLoading()); // its reply goes on
        QCOMPARE(other.fake().sends.size(), 1);
        QCOMPARE(otherMessages.count(), 0);
        QCOMPARE(holder.chat->messages().size(), holderMessages);
        holder.fake().release();
        other.fake().release();
        QTRY_VERIFY(!other.view.viewModel()->isChatLoading());
        QTRY_VERIFY(!holder.view.viewModel()->isChatLoading());
    }

    // Two windows can show one stored chat, each holding its own copy of the messages under the
    // same ids: a button pressed under a message acts in the window it was pressed in, and the
    // other window neither asks for a second reply, nor deletes from its copy, nor scrolls. The
    // regenerate alert, when it asks first, answers for the window it sits over.
    void messageButtonsActOnlyInTheirWindow_data() {
        QTest::addColumn<QString>("messageId");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("removed"); // from the chat of the window pressed in
        QTest::addColumn<int>("regenerations");
        QTest::addColumn<bool>("scrolls");
        QTest::addColumn<bool>("askFirst");
        const QString regenerate = QStringLiteral("arrow.triangle.2.circlepath");
        const QString trash = QStringLiteral("trash.fill");
        const QString top = QStringLiteral("arrowshape.up.fill");
        QTest::newRow("regenerate") << "a5" << regenerate << QString() << 1 << false << false;
        QTest::newRow("regenerate, confirmed")
            << "a5" << regenerate << QString() << 1 << false << true;
        QTest::newRow("delete assistant") << "a5" << trash << "a5" << 0 << false << false;
        QTest::newRow("delete user") << "u5" << trash << "u5" << 0 << false << false;
        QTest::newRow("scroll to top") << "a0" << top << QString() << 0 << true << false;
    }
    void messageButtonsActOnlyInTheirWindow() {
        QFETCH(QString, messageId);
        QFETCH(QString, symbol);
        QFETCH(QString, removed);
        QFETCH(int, regenerations);
        QFETCH(bool, scrolls);
        QFETCH(bool, askFirst);
        // The flag is set so the alert appears only in askFirst rows. The scope guard sets it back
        // to false on every exit, including an early return from a failed check.
        UserDefaultsFlag::named(AssistantMessageView::dontShowAlertKey).setValue(!askFirst);
        const auto askAgain = qScopeGuard([] {
            UserDefaultsFlag::named(AssistantMessageView::dontShowAlertKey).setValue(false);
        });
        Fixture pressed;
        Fixture other;
        // Both windows get fresh messages under the same ids from sixExchanges.
        for (Fixture *f : {&pressed, &other}) {
            f->fake().holdSends = true; // a regenerated reply stays out of the list
            f->chat->setMessages(sixExchanges());
        }
        // A reply's blocks are parsed off the GUI thread and its text laid out from the event
        // loop, the list following its bottom as the rows grow: both lists hold still before the
        // press, at the bottom of the same height.
        for (Fixture *f : {&pressed, &other}) {
            QTRY_VERIFY(f->view.messageList()->loadingCover()->isHidden());
            for (const auto &m : f->chat->messages()) {
                QTRY_VERIFY(f->view.messageList()->row(m->id()));
                if (const auto *reply = qobject_cast<AssistantMessageView *>(
                        f->view.messageList()->row(m->id())->content()))
                    QTRY_VERIFY(reply->blocksView()->blockCount() > 0);
            }
            for (MarkdownTextView *text : f->view.findChildren<MarkdownTextView *>())
                QTRY_VERIFY(!text->isLayingOut());
            QTRY_VERIFY(rowsHoldTheirText(*f->view.messageList()));
        }
        // The two views must be in separate top-level windows for the check to mean anything.
        QVERIFY(pressed.view.window() != other.view.window());
        QScrollBar *pressedBar = pressed.view.messageList()->scrollArea()->verticalScrollBar();
        QScrollBar *otherBar = other.view.messageList()->scrollArea()->verticalScrollBar();
        // Both lists must scroll, have the same height, and rest at the bottom before the press.
        // This makes scroll positions comparable.
        QVERIFY(otherBar->maximum() > 0);
        QCOMPARE(otherBar->maximum(), pressedBar->maximum());
        QTRY_COMPARE(pressedBar->value(), pressedBar->maximum());
        QTRY_COMPARE(otherBar->value(), otherBar->maximum());
        const int pressedAt = pressedBar->value();
        const int otherAt = otherBar->value();
        const QStringList all = idsOf(*other.chat);
        QSignalSpy otherMessages(other.chat.get(), &Chat::messagesChanged);

        // The hover menu comes from the reply view or the question view, depending on the
        // message's role.
        QWidget *content = pressed.view.messageList()->row(messageId)->content();
        auto *reply = qobject_cast<AssistantMessageView *>(content);
        MessageButtonsMenu *menu = nullptr;
        if (reply)
            menu = reply->hoverMenu();
        else if (auto *question = qobject_cast<UserMessageView *>(content))
            menu = question->hoverMenu();
        QVERIFY(menu && menu->button(symbol));
        QTest::mouseClick(menu->button(symbol), Qt::LeftButton);
        // In confirmed rows the click opens the alert; OK is pressed, and the alert must close.
        if (askFirst) {
            QVERIFY(reply && reply->regenerateAlert());
            QPointer<QMessageBox> alert = reply->regenerateAlert();
            QAbstractButton *ok = nullptr;
            for (QAbstractButton *button : alert->buttons())
                if (button->text() == QStringLiteral("OK"))
                    ok = button;
            QVERIFY(ok);
            QTest::mouseClick(ok, Qt::LeftButton);
            QTRY_VERIFY(!alert);
        }

        // An empty removed id removes nothing, since every message has a non-empty id.
        QStringList remaining = all;
        remaining.removeAll(removed);
        QTRY_COMPARE(idsOf(*pressed.chat), remaining);
        QTRY_COMPARE(pressed.fake().regenerations.size(), regenerations);
        // Scrolling to the top brings the bar to the y of the row's parent, which differs from
        // where the bar stood.
        if (scrolls) {
            QTRY_COMPARE(pressedBar->value(),
                         pressed.view.messageList()->row(messageId)->parentWidget()->y());
            QVERIFY(pressedBar->value() != pressedAt);
        }
        // The other window keeps every message, emits no messagesChanged, asks for no
        // regeneration, stays idle and does not scroll.
        QCOMPARE(idsOf(*other.chat), all);
        QCOMPARE(otherMessages.count(), 0);
        QVERIFY(other.fake().regenerations.isEmpty());
        QVERIFY(!other.view.viewModel()->isChatLoading());
        QCOMPARE(otherBar->value(), otherAt);
        // Releases the held regeneration so the pressed window can finish before the fixtures are
        // destroyed.
        pressed.fake().release();
        QTRY_VERIFY(!pressed.view.viewModel()->isChatLoading());
    }
};

QTEST_MAIN(tst_ChatView)
#include "tst_ChatView.moc"
