#include "support/TestMain.h"

#include "core/chat/Chat.h"
#include "core/settings/NotificationCenter.h"
#include "support/StdoutCapture.h"
#include "ui/messages/AssistantMessageView.h"
#include "ui/messages/MessageNotification.h"
#include "ui/messages/MessageView.h"
#include "ui/quickprompt/ChatMessagesView.h"
#include "ui/quickprompt/ChatMessagesViewModel2.h"

#include <QScrollArea>
#include <QScrollBar>

namespace {

std::shared_ptr<ChatMessage> message(int i) {
    return std::make_shared<ChatMessage>(
        QString::number(i), i % 2 ? ChatRole::user : ChatRole::assistant,
        QString("Message number %1, long enough to take a line or two of the list.").arg(i));
}

std::shared_ptr<Chat> chatOf(int count, const QString &id = {}) {
    auto chat = std::make_shared<Chat>(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
    Chat::MessageList messages;
    for (int i = 1; i <= count; ++i)
        messages.append(message(i));
    chat->setMessages(messages);
    return chat;
}

QScrollBar *bar(ChatMessagesView &list) {
    return list.scrollArea()->verticalScrollBar();
}

} // namespace

class tst_QuickPromptMessageList : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // The first chat is taken as it is; the same id changes nothing; another id starts laying
    // out again.
    void modelFollowsChatChanges() {
        ChatMessagesViewModel2 model;
        auto chat = chatOf(2, "A");
        QVERIFY(!model.showChat(chat));
        QCOMPARE(model.chat(), chat);
        QVERIFY(model.rowAppeared("1"));
        QVERIFY(!model.loaded());
        model.rowAppeared("2");
        QVERIFY(model.loaded());
        model.setBottomVisible(false);
        QVERIFY(!model.rowAppeared("1")); // counted, but no scroll while away from the bottom
        QCOMPARE(model.loadedMessageCounter(), 3);
        QVERIFY(!model.showChat(chatOf(5, "A")));
        QCOMPARE(model.chat(), chat);
        QVERIFY(model.showChat(chatOf(1, "B")));
        QCOMPARE(model.loadedMessageCounter(), 0);
        QVERIFY(!model.loaded());
        QVERIFY(model.scrollToBottom());
    }

    void emptyChatStaysCovered() {
        ChatMessagesViewModel2 model;
        model.showChat(chatOf(0));
        model.rowAppeared("x");
        QVERIFY(!model.loaded());
    }

    void markerStandsAboveTheRightMessage_data() {
        QTest::addColumn<std::optional<QString>>("marker");
        QTest::addColumn<std::optional<QString>>("shown");
        using O = std::optional<QString>;
        QTest::newRow("third") << O("3") << O("3");
        QTest::newRow("none") << O() << O();
        QTest::newRow("unknown id") << O("99") << O();
    }

    void markerStandsAboveTheRightMessage() {
        QFETCH(std::optional<QString>, marker);
        QFETCH(std::optional<QString>, shown);
        ChatMessagesView list;
        list.resize(600, 400);
        list.setInputs(chatOf(5), marker);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QCOMPARE(list.markerMessageId(), shown);
        QCOMPARE(list.marker()->isVisible(), bool(shown));
        if (shown) {
            QTRY_VERIFY(list.marker()->geometry().bottom() <= list.row("3")->parentWidget()->y());
            QVERIFY(list.marker()->y() > list.row("2")->parentWidget()->geometry().bottom());
        }
    }

    // Laid out behind the cover, scrolled to the end; the cover goes once the last row is seen.
    void opensAtTheBottomAndUncovers() {
        ChatMessagesView list;
        list.resize(500, 300);
        auto chat = chatOf(30);
        list.setInputs(chat, std::nullopt);
        StdoutCapture out;
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QTRY_VERIFY(list.viewModel2()->loaded());
        QTRY_COMPARE(bar(list)->value(), bar(list)->maximum());
        QVERIFY(bar(list)->maximum() > 0);
        QTRY_COMPARE(list.coverOpacity(), 0.0);
        QTRY_VERIFY(
            out.lines().contains(QString::number(list.viewModel2()->loadedMessageCounter())));
    }

    // Scrolled up, a growing reply and new messages leave the list where it is; back at the
    // bottom it follows again. The list is moved the moment the cover lifts, while the opening's
    // delayed scrolls may still be due, and content arrives before the event loop runs again:
    // following stops as soon as the list leaves the bottom.
    void noJumpWhileScrolledUp() {
        ChatMessagesView list;
        list.resize(500, 300);
        auto chat = chatOf(30);
        list.setInputs(chat, std::nullopt);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QTRY_VERIFY(list.viewModel2()->loaded());
        bar(list)->setValue(0);
        QVERIFY(!list.viewModel2()->scrollToBottom());
        chat->messages().last()->setContent(QString("grown ").repeated(200));
        chat->appendMessage(message(31));
        QTest::qWait(400);
        QCOMPARE(bar(list)->value(), 0);

        bar(list)->setValue(bar(list)->maximum());
        QVERIFY(list.viewModel2()->scrollToBottom());
        chat->appendMessage(message(32));
        QTRY_COMPARE(bar(list)->value(), bar(list)->maximum());
        QTRY_VERIFY(list.row("32")->parentWidget()->geometry().bottom() <=
                    bar(list)->value() + list.scrollArea()->viewport()->height());
    }

    // Asked once the list is shown (the cover gone), so the rows above have their final heights.
    void scrollToTopOnRequest() {
        ChatMessagesView list;
        list.resize(500, 300);
        list.setInputs(chatOf(30), std::nullopt);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QTRY_COMPARE(list.coverOpacity(), 0.0);
        NotificationCenter::defaultCenter().post(AssistantMessageView::scrollToTopNotification,
                                                 QString("5"));
        QTRY_COMPARE(bar(list)->value(), list.row("5")->parentWidget()->y());
        // Not text, or no such row: nothing moves.
        const int at = bar(list)->value();
        NotificationCenter::defaultCenter().post(AssistantMessageView::scrollToTopNotification, 5);
        NotificationCenter::defaultCenter().post(AssistantMessageView::scrollToTopNotification,
                                                 QString("nope"));
        QTest::qWait(300);
        QCOMPARE(bar(list)->value(), at);
    }

    // The chat can show in another window as well: a press there scrolls that window alone.
    void scrollToTopOnlyInTheWindowAsked() {
        ChatMessagesView list;
        list.resize(500, 300);
        list.setInputs(chatOf(30), std::nullopt);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QTRY_COMPARE(list.coverOpacity(), 0.0);
        const int at = bar(list)->value();
        QVERIFY(at != list.row("5")->parentWidget()->y());
        QWidget elsewhere;
        NotificationCenter::defaultCenter().post(AssistantMessageView::scrollToTopNotification,
                                                 MessageNotification::object("5", &elsewhere));
        QTest::qWait(300);
        QCOMPARE(bar(list)->value(), at);
        NotificationCenter::defaultCenter().post(AssistantMessageView::scrollToTopNotification,
                                                 MessageNotification::object("5", &list));
        QTRY_COMPARE(bar(list)->value(), list.row("5")->parentWidget()->y());
    }

    void anotherChatCoversAgain() {
        ChatMessagesView list;
        list.resize(500, 300);
        list.setInputs(chatOf(3, "A"), std::nullopt);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QTRY_COMPARE(list.coverOpacity(), 0.0);
        list.setInputs(chatOf(3, "A"), std::nullopt); // same id: nothing changes
        QVERIFY(list.viewModel2()->loaded());
        list.setInputs(chatOf(4, "B"), std::nullopt);
        QVERIFY(list.row("4"));
        QTRY_VERIFY(list.viewModel2()->loaded());
        QVERIFY(list.row("1"));
    }
};

QTEST_MAIN(tst_QuickPromptMessageList)
#include "tst_QuickPromptMessageList.moc"
