/*
 * Checks how ChatMessagesViewModel shows a chat. It keeps the newest 20 messages and pages 20
 * older ones in on each loadMore. The update calls merge the ids that left or joined between one
 * message list and the next. The helpers build chats whose ids are "1" up to the count, and they
 * summarise a window as "first..last/size".
 */
#include "support/TestMain.h"

#include "core/chat/ChatMessage.h"
#include "ui/messages/ChatMessagesViewModel.h"

namespace {

// Builds a chat of `count` user messages with ids "1".."count" in order, so ids in a window show
// directly which slice is loaded; zero gives an empty chat.
std::shared_ptr<Chat> chatOf(int count) {
    auto chat = std::make_shared<Chat>();
    Chat::MessageList messages;
    for (int i = 1; i <= count; ++i)
        messages.append(std::make_shared<ChatMessage>(QString::number(i), ChatRole::user,
                                                      QString("message %1").arg(i)));
    chat->setMessages(messages);
    return chat;
}

// Returns "first..last/size" for a window, e.g. "26..45/20", and an empty string for an empty
// list, so one comparison checks both ends and the length.
QString ids(const Chat::MessageList &messages) {
    if (messages.isEmpty())
        return QString();
    return QStringLiteral("%1..%2/%3")
        .arg(messages.first()->id(), messages.last()->id())
        .arg(messages.size());
}

} // namespace

class tst_ChatMessagesViewModel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void pagesThroughALongChat() {
        auto chat = chatOf(45);
        ChatMessagesViewModel model;
        model.load(chat);
        // 45 messages with a page of 20 leaves the newest 20, ids 26 to 45, and no earlier top
        // item yet.
        QCOMPARE(ids(model.messages()), QString("26..45/20"));
        QCOMPARE(model.page(), 1);
        QCOMPARE(model.lastItemToLoad(), QString("45"));
        QVERIFY(!model.lastTopItemID());
        // One more page of 20: 6..45, 40 messages, with 26 remembered as the top before the batch
        // and 25 as the last item the batch loads.
        model.loadMore();
        QCOMPARE(ids(model.messages()), QString("6..45/40"));
        QCOMPARE(model.page(), 2);
        QCOMPARE(model.lastTopItemID(), QString("26"));
        QCOMPARE(model.lastItemToLoad(), QString("25"));
        // Only 5 older messages remain, so this page adds 1..5 rather than a full 20.
        model.loadMore();
        QCOMPARE(ids(model.messages()), QString("1..45/45"));
        QCOMPARE(model.page(), 3);
        QCOMPARE(model.lastItemToLoad(), QString("5"));
    }

    void shortAndEmptyChats() {
        ChatMessagesViewModel model;
        model.load(chatOf(20));
        QCOMPARE(ids(model.messages()), QString("1..20/20"));
        // A second load replaces the window rather than adding to it; an empty chat leaves no item
        // to load.
        model.load(chatOf(0));
        QVERIFY(model.messages().isEmpty());
        QVERIFY(!model.lastItemToLoad());
    }

    // With an empty window there is no previous top; the batch still has an end, so the list
    // never stays in its loading state.
    void loadMoreOnAnEmptyWindowEndsItsBatch() {
        auto chat = chatOf(30);
        ChatMessagesViewModel model;
        model.load(chat);
        // Passing an empty current list takes every message out of the window while the chat still
        // holds 30.
        model.update(chat->messages(), Chat::MessageList{}); // everything removed from the window
        QVERIFY(model.messages().isEmpty());
        model.loadMore();
        // loadMore on the emptied window starts again from the newest 20 of 30, ids 11 to 30.
        QCOMPARE(ids(model.messages()), QString("11..30/20"));
        QCOMPARE(model.lastItemToLoad(), QString("30"));
    }

    void mergesAddedAndRemovedMessages() {
        auto chat = chatOf(3);
        ChatMessagesViewModel model;
        model.load(chat);
        const Chat::MessageList old = chat->messages();
        Chat::MessageList current = old;
        current.removeAt(1);
        current.append(std::make_shared<ChatMessage>(QString("u"), ChatRole::user, QString("q")));
        current.append(std::make_shared<ChatMessage>(QString("a"), ChatRole::assistant));
        // "2" left the list, and "u" and "a" arrive at the end in the order they were appended.
        model.update(old, current);
        QStringList order;
        for (const auto &m : model.messages())
            order.append(m->id());
        QCOMPARE(order, (QStringList{"1", "3", "u", "a"}));
        // A missing new list is ignored rather than read as an empty one, which would clear the
        // window.
        model.update(current, std::nullopt); // no new list: nothing happens
        QCOMPARE(model.messages().size(), 4);
    }

    // Each update compares with the list of the one before; ids that occur twice count as held
    // while any copy remains.
    void followsAChainOfChanges() {
        auto chat = chatOf(3);
        ChatMessagesViewModel model;
        model.load(chat);
        auto make = [](const QString &id) {
            return std::make_shared<ChatMessage>(id, ChatRole::user, QString());
        };
        const Chat::MessageList first = chat->messages();
        Chat::MessageList second = first;
        second.append(make("4"));
        second.append(make("1")); // a second object with a held id: not shown again
        model.update(first, second);
        QStringList order;
        for (const auto &m : model.messages())
            order.append(m->id());
        // The later copy of "1" adds nothing; only "4" is new.
        QCOMPARE(order, (QStringList{"1", "2", "3", "4"}));

        Chat::MessageList third = second;
        third.removeFirst(); // "1" stays held by its later copy
        third.removeAt(1);   // "3" goes
        third.append(make("5"));
        model.update(second, third);
        order.clear();
        for (const auto &m : model.messages())
            order.append(m->id());
        // "1" keeps its place at the front, "3" is gone and "5" is appended.
        QCOMPARE(order, (QStringList{"1", "2", "4", "5"}));

        Chat::MessageList fourth = third;
        fourth.removeLast(); // "5"
        fourth.removeAt(2);  // the copy of "1": now it leaves for good
        model.update(third, fourth);
        order.clear();
        for (const auto &m : model.messages())
            order.append(m->id());
        // With its last copy removed, "1" leaves along with "5".
        QCOMPARE(order, (QStringList{"2", "4"}));
    }
};

QTEST_GUILESS_MAIN(tst_ChatMessagesViewModel)
#include "tst_ChatMessagesViewModel.moc"
