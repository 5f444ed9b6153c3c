#include "app/ContentViewModel.h"
#include "app/UserDefaults.h"
#include "core/chat/Chat.h"
#include "core/chat/ChatDocument.h"
#include "core/chat/ChatMessage.h"
#include "store/ChatStore.h"
#include "store/StoreFixture.h"
#include "support/AwaitTask.h"
#include "support/TestMain.h"

#include <QCoroFuture>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

// The main window's selection rules over a real store file.
class tst_ContentViewModel final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<ChatStore> m_store;

    qint64 newStoredChat() { return awaitTask(waitFuture(m_store->createChat())); }
    template<typename T> static QCoro::Task<T> waitFuture(QFuture<T> future) {
        const T value = co_await future;
        co_return value;
    }
    bool exists(qint64 chatId) {
        return awaitTask(waitFuture(m_store->loadChat(chatId))).has_value();
    }
    static void waitLoaded(ContentViewModel &model) { QTRY_VERIFY(!model.isLoading()); }
    static void waitChecks(ContentViewModel &model) { QTRY_COMPARE(model.pendingChecks(), 0); }
    static std::optional<QJsonValue> remembered() {
        return UserDefaults::jsonValue(ContentViewModel::lastSelectedChatKey);
    }

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void init() {
        UserDefaults::standard()->clear();
        m_store = std::make_unique<ChatStore>();
        m_store->open(
            m_dir.filePath(QStringLiteral("store-%1").arg(QRandomGenerator::global()->generate())));
    }
    void cleanup() { m_store.reset(); }

    void firstLaunchSelectsNothing() {
        ContentViewModel model;
        model.restoreLastSelectedChat(m_store.get());
        QVERIFY(!model.selectedChat());
        QVERIFY(!model.chat());
        QVERIFY(!model.isLoading());
    }

    void temporarySelectionIsAFreshChatEachTime() {
        ContentViewModel model;
        model.restoreLastSelectedChat(m_store.get());
        model.setSelectedChat(ChatSelection{});
        const auto first = model.chat();
        QVERIFY(first);
        QVERIFY(first->messages().isEmpty());
        model.setSelectedChat(ChatSelection{});
        QVERIFY(model.chat());
        QVERIFY(model.chat() != first);
        QVERIFY(!remembered()); // the temporary chat is never remembered
    }

    void storedSelectionLoadsAndIsRemembered() {
        const qint64 id = newStoredChat();
        ContentViewModel model;
        model.restoreLastSelectedChat(m_store.get());
        // The store may answer before the selection returns, so the loading state is watched.
        QSignalSpy loading(&model, &ContentViewModel::isLoadingChanged);
        model.setSelectedChat(ChatSelection{PersistentIdentifier{id}});
        waitLoaded(model);
        QCOMPARE(loading.count(), 2); // on, then off
        QVERIFY(model.chat());
        QCOMPARE(remembered(), QJsonValue(id));

        // The next launch restores it.
        ContentViewModel next;
        next.restoreLastSelectedChat(m_store.get());
        QCOMPARE(next.selectedChat(), ChatSelection{PersistentIdentifier{id}});
        waitLoaded(next);
        QVERIFY(next.chat());
    }

    void clearingOrTemporaryForgetsTheSelection_data() {
        QTest::addColumn<bool>("temporary");
        QTest::newRow("nothing") << false;
        QTest::newRow("temporary") << true;
    }
    void clearingOrTemporaryForgetsTheSelection() {
        QFETCH(bool, temporary);
        const qint64 id = newStoredChat();
        ContentViewModel model;
        model.restoreLastSelectedChat(m_store.get());
        model.setSelectedChat(ChatSelection{PersistentIdentifier{id}});
        QVERIFY(remembered());
        model.setSelectedChat(temporary ? std::optional(ChatSelection{}) : std::nullopt);
        QVERIFY(!remembered());
        ContentViewModel next;
        next.restoreLastSelectedChat(m_store.get());
        QVERIFY(!next.selectedChat());
    }

    void staleRememberedIdSelectsNothing_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("deleted chat") << QStringLiteral("deleted");
        QTest::newRow("never existed") << QStringLiteral("987654");
        QTest::newRow("not an identifier") << QStringLiteral("\"abc\"");
        QTest::newRow("not JSON") << QStringLiteral("{");
    }
    void staleRememberedIdSelectsNothing() {
        QFETCH(QString, stored);
        if (stored == QLatin1String("deleted")) {
            const qint64 id = newStoredChat();
            awaitTask(waitFuture(m_store->deleteChat(id)));
            stored = QString::number(id);
        }
        UserDefaults::standard()->setValue(ContentViewModel::lastSelectedChatKey, stored);
        ContentViewModel model;
        model.restoreLastSelectedChat(m_store.get());
        waitLoaded(model);
        QVERIFY(!model.selectedChat());
        QVERIFY(!model.chat());
        // No identifier is remembered (an entry that does not decode may stay; it reads as none).
        QVERIFY(!remembered() || !PersistentIdentifier::fromJson(*remembered()));
    }

    // A remembered chat that is gone (a store file replaced since) is let go of without a
    // look at its number: a chat made meanwhile under that number, empty as a new chat is, is
    // the user's new chat and stays.
    void aGoneRememberedChatTakesNoNewChatWithIt() {
        const qint64 next = newStoredChat() + 1; // the number the next chat gets
        UserDefaults::standard()->setValue(ContentViewModel::lastSelectedChatKey,
                                           QString::number(next));
        ContentViewModel model;
        model.restoreLastSelectedChat(m_store.get());
        // Made once the restore's look-up has read the store and found nothing, and before the
        // model hears of that.
        m_store->readAside([](StoreConnection &) {}).waitForFinished();
        QFuture<qint64> made = m_store->createChat();
        made.waitForFinished();
        waitLoaded(model);
        waitChecks(model);
        QCOMPARE(made.result(), next);
        QVERIFY(exists(next));
    }

    // A chat deleted elsewhere is let go of here; what is remembered for the next start is
    // forgotten only when it names that chat, not when another window has picked one since.
    void aDeletedChatLetGoForgetsOnlyItself_data() {
        QTest::addColumn<bool>("otherPickedSince");
        QTest::newRow("another window picked a chat since") << true;
        QTest::newRow("the deleted chat is remembered") << false;
    }
    void aDeletedChatLetGoForgetsOnlyItself() {
        QFETCH(bool, otherPickedSince);
        const qint64 shown = newStoredChat(), picked = newStoredChat();
        ContentViewModel deleting;
        ContentViewModel showing;
        deleting.restoreLastSelectedChat(m_store.get());
        showing.restoreLastSelectedChat(m_store.get());
        showing.setSelectedChat(ChatSelection{PersistentIdentifier{shown}});
        waitLoaded(showing);
        if (otherPickedSince) {
            deleting.setSelectedChat(ChatSelection{PersistentIdentifier{picked}});
            waitLoaded(deleting);
        }
        awaitTask(waitFuture(m_store->deleteChat(shown)));
        QTRY_VERIFY(!showing.selectedChat());
        QVERIFY(!showing.chat());
        const std::optional<QJsonValue> expected =
            otherPickedSince ? std::optional<QJsonValue>(picked) : std::nullopt;
        QCOMPARE(remembered(), expected);
        ContentViewModel next;
        next.restoreLastSelectedChat(m_store.get());
        QCOMPARE(next.selectedChat() ? next.selectedChat()->identifier : std::nullopt,
                 otherPickedSince ? std::optional(PersistentIdentifier{picked}) : std::nullopt);
    }

    void aThenBThenAIsRememberedAsA() {
        const qint64 a = newStoredChat(), b = newStoredChat();
        ContentViewModel model;
        model.restoreLastSelectedChat(m_store.get());
        for (qint64 id : {a, b, a})
            model.setSelectedChat(ChatSelection{PersistentIdentifier{id}});
        QCOMPARE(remembered(), QJsonValue(a));
    }

    void cancelledLoadPublishesNothing() {
        const qint64 id = newStoredChat();
        ContentViewModel model;
        model.restoreLastSelectedChat(m_store.get());
        model.setSelectedChat(ChatSelection{PersistentIdentifier{id}});
        model.setSelectedChat(ChatSelection{}); // before the load ends
        const auto temporary = model.chat();
        QTest::qWait(100);
        QCOMPARE(model.chat(), temporary);
        QVERIFY(!model.isLoading());
    }

    void newChatTwiceLeavesOnlyTheSecond() {
        ContentViewModel model;
        model.restoreLastSelectedChat(m_store.get());
        model.newChat(std::nullopt);
        QTRY_VERIFY(model.selectedChat() && model.selectedChat()->identifier);
        const qint64 first = model.selectedChat()->identifier->rowID;
        model.newChat(false);
        QTRY_VERIFY(model.selectedChat()->identifier->rowID != first);
        const qint64 second = model.selectedChat()->identifier->rowID;
        waitChecks(model);
        QVERIFY(!exists(first));
        QVERIFY(exists(second));
    }

    void newTemporaryChat() {
        ContentViewModel model;
        model.restoreLastSelectedChat(m_store.get());
        model.newChat(true);
        QCOMPARE(model.selectedChat(), ChatSelection{});
        QVERIFY(model.chat());
    }

    // A temporary chat gives way to another only with nothing of the user's in it: it is stored
    // nowhere, and what it holds would go with it. Work the window holds for it counts too.
    void temporaryChatGivesWayOnlyWhenEmpty_data() {
        QTest::addColumn<QString>("holds");
        QTest::addColumn<bool>("givesWay");
        QTest::newRow("nothing") << "" << true;
        QTest::newRow("a message") << "message" << false;
        QTest::newRow("a system prompt") << "system prompt" << false;
        QTest::newRow("a system prompt emptied") << "empty system prompt" << true;
        QTest::newRow("a knowledge file") << "document" << false;
        QTest::newRow("work in the window") << "window" << false;
    }
    void temporaryChatGivesWayOnlyWhenEmpty() {
        QFETCH(QString, holds);
        QFETCH(bool, givesWay);
        ContentViewModel model;
        model.restoreLastSelectedChat(m_store.get());
        const Chat *asked = nullptr;
        model.setHoldsUnsentWork([&](const Chat &chat) {
            asked = &chat;
            return holds == QLatin1String("window");
        });
        model.newChat(true);
        const std::shared_ptr<Chat> chat = model.chat();
        QVERIFY(chat);
        if (holds == QLatin1String("message"))
            chat->appendMessage(std::make_shared<ChatMessage>(std::nullopt, ChatRole::user,
                                                              QStringLiteral("Hello"), false,
                                                              QDateTime::currentDateTimeUtc()));
        else if (holds == QLatin1String("system prompt"))
            chat->setUserSystemMessage(QStringLiteral("Answer briefly."));
        else if (holds == QLatin1String("empty system prompt"))
            chat->setUserSystemMessage(QString());
        else if (holds == QLatin1String("document"))
            chat->setDocuments({std::make_shared<ChatDocument>(QStringLiteral("/notes.txt"),
                                                               QList<ChatDocument::Embedding>{})});
        QCOMPARE(model.canGiveWay(), givesWay);
        if (holds.isEmpty() || holds == QLatin1String("window"))
            QCOMPARE(asked, chat.get());
    }

    // A first message handed to the store just before moving away keeps the chat: the check
    // counts only after the chat's queued writes. A first message the file refused (a full disk)
    // waits for it, and keeps the chat too: the file alone holds no message of it.
    void messageStillBeingWrittenKeepsTheChat_data() {
        QTest::addColumn<bool>("diskFull");
        QTest::newRow("written") << false;
        QTest::newRow("waiting for a full disk") << true;
    }
    void messageStillBeingWrittenKeepsTheChat() {
        QFETCH(bool, diskFull);
        const qint64 id = newStoredChat();
        ContentViewModel model;
        model.restoreLastSelectedChat(m_store.get());
        model.setSelectedChat(ChatSelection{PersistentIdentifier{id}});
        waitLoaded(model);
        QTRY_VERIFY(model.chat()->persistantBacking());
        if (diskFull)
            fillTheDisk(*m_store);
        // Longer than a page: on the full disk it needs a page the file cannot get.
        const QString prompt = diskFull ? QString(20000, u'x') : QStringLiteral("hello");
        model.chat()->appendMessage(
            std::make_shared<ChatMessage>(std::nullopt, ChatRole::user, prompt));
        QSignalSpy checked(&model, &ContentViewModel::emptyChatChecked);
        model.setSelectedChat(ChatSelection{}); // at once, while the write is queued
        QTRY_COMPARE(checked.count(), 1);       // the store may answer before the selection returns
        QCOMPARE(checked.first().at(1).toBool(), false);
        if (diskFull) {
            QCOMPARE(m_store->unsaved().chatIds, QList<qint64>{id});
            freeSpace(*m_store);
            m_store->drain();
        }
        QVERIFY(exists(id));
        const std::optional<PersistantChat> stored = awaitTask(waitFuture(m_store->loadChat(id)));
        QCOMPARE(stored->sortedMessages.size(), 1);
        QCOMPARE(stored->sortedMessages.first().content, prompt);
    }

    void selectedChatIsNeverDeleted() {
        const qint64 id = newStoredChat();
        ContentViewModel model;
        model.restoreLastSelectedChat(m_store.get());
        model.setSelectedChat(ChatSelection{PersistentIdentifier{id}});
        // Assigning the same selection again checks the previous (equal) selection.
        model.setSelectedChat(ChatSelection{PersistentIdentifier{id}});
        waitChecks(model);
        waitLoaded(model);
        QVERIFY(exists(id));
        QVERIFY(model.chat());
    }

    void chatSelectedAgainBeforeTheCheckEndsIsKept() {
        const qint64 id = newStoredChat();
        ContentViewModel model;
        model.restoreLastSelectedChat(m_store.get());
        // The store thread waits at the gate, so the count cannot answer before the chat is
        // selected again (an idle store may answer within the selection call itself).
        QSemaphore gate;
        const auto open = qScopeGuard([&gate] { gate.release(); });
        m_store->enqueue([&gate](StoreConnection &) { gate.acquire(); });
        model.setSelectedChat(ChatSelection{PersistentIdentifier{id}});
        model.setSelectedChat(ChatSelection{});
        QCOMPARE(model.pendingChecks(), 1);
        model.setSelectedChat(ChatSelection{PersistentIdentifier{id}}); // back before the count
        gate.release();
        waitChecks(model);
        QVERIFY(exists(id));
    }

    void selectingTheShownChatAgainKeepsItsLiveChat() {
        const qint64 id = newStoredChat();
        ContentViewModel model;
        model.restoreLastSelectedChat(m_store.get());
        model.setSelectedChat(ChatSelection{PersistentIdentifier{id}});
        waitLoaded(model);
        const auto shown = model.chat();
        QSignalSpy chatChanges(&model, &ContentViewModel::chatChanged);
        // The list hands a selection of the same stored chat again.
        model.setSelectedChat(ChatSelection{PersistentIdentifier{id}});
        QVERIFY(!model.isLoading());
        QCOMPARE(model.chat(), shown);
        QCOMPARE(chatChanges.count(), 0);
        waitChecks(model);
        QVERIFY(exists(id));
    }

    void emptyChatShownInAnotherWindowIsKept() {
        const qint64 id = newStoredChat();
        ContentViewModel first;
        ContentViewModel second;
        first.restoreLastSelectedChat(m_store.get());
        second.restoreLastSelectedChat(m_store.get());
        first.setSelectedChat(ChatSelection{PersistentIdentifier{id}});
        second.setSelectedChat(ChatSelection{PersistentIdentifier{id}});
        waitLoaded(first);
        waitLoaded(second);
        first.setSelectedChat(ChatSelection{});
        waitChecks(first);
        QVERIFY(exists(id));
        // Once no window shows it, moving away removes it.
        second.setSelectedChat(std::nullopt);
        waitChecks(second);
        QTRY_VERIFY(!exists(id));
    }

    // Which windows show a chat is known per store: a chat of another store with the same
    // number, shown in another window, keeps nothing here.
    void emptyChatOfAnotherStoreIsRemoved() {
        ChatStore otherStore;
        otherStore.open(
            m_dir.filePath(QStringLiteral("other-%1").arg(QRandomGenerator::global()->generate())));
        const qint64 id = newStoredChat();
        const qint64 otherId = awaitTask(waitFuture(otherStore.createChat()));
        QCOMPARE(otherId, id);
        ContentViewModel here;
        ContentViewModel elsewhere;
        here.restoreLastSelectedChat(m_store.get());
        elsewhere.restoreLastSelectedChat(&otherStore);
        here.setSelectedChat(ChatSelection{PersistentIdentifier{id}});
        elsewhere.setSelectedChat(ChatSelection{PersistentIdentifier{otherId}});
        waitLoaded(here);
        waitLoaded(elsewhere);
        here.setSelectedChat(std::nullopt);
        waitChecks(here);
        QTRY_VERIFY(!exists(id));
        QVERIFY(awaitTask(waitFuture(otherStore.loadChat(otherId))).has_value());
    }

    // The temporary chat shown, kept, is the stored chat itself: the window goes on with it.
    void keptTemporaryChatIsShownAsTheStoredChat() {
        ContentViewModel model;
        model.restoreLastSelectedChat(m_store.get());
        model.setSelectedChat(ChatSelection{});
        const auto temporary = model.chat();
        temporary->appendMessage(
            std::make_shared<ChatMessage>(std::nullopt, ChatRole::user, QStringLiteral("keep me")));
        model.createNewChat(temporary);
        QTRY_VERIFY(model.selectedChat()->identifier);
        waitLoaded(model);
        QCOMPARE(model.chat(), temporary);
        QVERIFY(temporary->persistantBacking());
        const std::optional<PersistantChat> stored =
            awaitTask(waitFuture(m_store->loadChat(model.selectedChat()->identifier->rowID)));
        QVERIFY(stored);
        QCOMPARE(stored->sortedMessages.size(), 1);
        QCOMPARE(stored->sortedMessages.first().content, QStringLiteral("keep me"));
    }
};

QTEST_GUILESS_MAIN(tst_ContentViewModel)
#include "tst_ContentViewModel.moc"
