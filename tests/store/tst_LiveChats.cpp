#include "support/TestMain.h"

#include "StoreFixture.h"
#include "core/chat/Chat.h"
#include "store/LiveChats.h"

#include <QCoroTask>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

// The live chats of a store over a long session: a chat every window has let go leaves the
// registry, whether it is still stored or was deleted while shown.
class tst_LiveChats : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void chatsLetGoLeaveIt_data() {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("still stored") << false;
        QTest::newRow("deleted while shown") << true;
    }
    void chatsLetGoLeaveIt() {
        QFETCH(bool, deleted);
        StoreFixture f;
        LiveChats &live = f.store().liveChats();
        for (int i = 0; i < 20; ++i) {
            const PersistentIdentifier id{result(f.store().createChat())};
            const auto chat = std::make_shared<Chat>();
            QCOMPARE(live.adopt(id, chat), chat);
            live.show(id);
            if (deleted) {
                result(f.store().deleteChat(id.rowID));
                QTRY_VERIFY(!live.find(id)); // held by the window still, but no longer stored
            }
            live.hide(id);
        }
        const PersistentIdentifier keptId{result(f.store().createChat())};
        const auto kept = std::make_shared<Chat>();
        live.adopt(keptId, kept);
        QCOMPARE(live.size(), 1);
        QCOMPARE(live.find(keptId), kept);
    }

    // A chat whose changes the file has not taken (its disk full) stays loaded when the window
    // that showed it lets it go: loaded again from the file it would lack the exchange, and the
    // next prompt would go out without it. Once the file has taken them it may go, also when a
    // later copy of a record took the place of the one that waited.
    void aChatWithUnsavedChangesStaysLoaded_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("a message") << "message";
        QTest::newRow("a title set twice") << "title";
    }
    void aChatWithUnsavedChangesStaysLoaded() {
        QFETCH(QString, change);
        StoreFixture f;
        LiveChats &live = f.store().liveChats();
        const PersistentIdentifier id{result(f.store().createChat())};
        // Longer than a page: it needs pages the full disk does not give.
        const QString longText(20000, u'x');
        {
            const auto chat = live.adopt(id, QCoro::waitFor(f.store().openChat(id)));
            QVERIFY(chat);
            fillTheDisk(f.store());
            if (change == QLatin1String("message")) {
                chat->appendMessage(std::make_shared<ChatMessage>(std::nullopt, ChatRole::user,
                                                                  longText, false, at(1)));
            } else {
                chat->setTitle(QStringLiteral("First ") + longText);
                f.store().drain();
                chat->setTitle(QStringLiteral("Second ") + longText);
            }
            f.store().drain();
            QCOMPARE(f.store().unsaved().changes, 1);
            QCoreApplication::processEvents(); // the store tells while the window shows it
        }
        std::shared_ptr<Chat> held = live.find(id);
        QVERIFY(held);

        freeSpace(f.store());
        f.store().drain();
        QCoreApplication::processEvents();
        QCOMPARE(f.store().unsaved().changes, 0);
        const std::weak_ptr<Chat> weak = held;
        held.reset();
        QVERIFY(weak.expired());
        QVERIFY(!live.find(id));
        const std::optional<PersistantChat> stored = result(f.store().loadChat(id.rowID));
        QVERIFY(stored);
        if (change == QLatin1String("message"))
            QCOMPARE(stored->sortedMessages.size(), 1);
        else
            QCOMPARE(stored->title, std::optional<QString>(QStringLiteral("Second ") + longText));
    }

    // The user renames a chat or sends its first prompt while another program holds the
    // store's write lock, and leaves the chat before the store has told that the file refused
    // the change: the change still queued behind other work, or being tried in the lock's wait.
    // The chat stays loaded as the user left it: opened again from the file it would lack the
    // change, and a prompt sent again would be stored twice. The file takes the change once,
    // when the lock ends, and then the chat may go.
    void aChatLeftWhileItsChangeIsOnItsWayStaysAsLeft_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("queued");
        QTest::newRow("a rename being tried") << "rename" << false;
        QTest::newRow("a rename queued") << "rename" << true;
        QTest::newRow("a first prompt being tried") << "prompt" << false;
        QTest::newRow("a first prompt queued") << "prompt" << true;
    }
    void aChatLeftWhileItsChangeIsOnItsWayStaysAsLeft() {
        QFETCH(QString, change);
        QFETCH(bool, queued);
        constexpr int busyWaitMs = 1000;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tavrin/tavrin_database.store"));
        ChatStore store;
        store.open(path, busyWaitMs);
        LiveChats &live = store.liveChats();
        const PersistentIdentifier id{result(store.createChat())};
        const QString name = QStringLiteral("other-program");
        std::weak_ptr<Chat> left;
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            other.setDatabaseName(path);
            QVERIFY(other.open());
            QSqlQuery lock(other);
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));

            std::shared_ptr<Chat> chat = live.adopt(id, QCoro::waitFor(store.openChat(id)));
            QVERIFY(chat);
            // The store thread busy with the work before, until the window has let go.
            QSemaphore go;
            if (queued)
                store.enqueueRead([&go](StoreConnection &) { go.acquire(); });
            if (change == QLatin1String("rename"))
                chat->setTitle(QStringLiteral("Renamed"));
            else
                chat->appendMessage(std::make_shared<ChatMessage>(
                    std::nullopt, ChatRole::user, QStringLiteral("First prompt"), false, at(1)));
            left = chat;
            chat.reset(); // the window shows another chat
            go.release();
            // Told of the refusal, and with the lock still held, the chat is the one left.
            QTRY_VERIFY_WITH_TIMEOUT(store.unsaved().chatIds.contains(id.rowID), 4 * busyWaitMs);
            QCoreApplication::processEvents();
            const std::shared_ptr<Chat> again = live.find(id);
            QVERIFY(again);
            QCOMPARE(again, left.lock());
            if (change == QLatin1String("rename"))
                QCOMPARE(again->title(), std::optional<QString>("Renamed"));
            else
                QCOMPARE(again->messages().size(), 1);
            QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        }
        QSqlDatabase::removeDatabase(name);
        store.drain();
        QCOMPARE(store.unsaved().changes, 0);
        QTRY_VERIFY(left.expired());
        const std::optional<PersistantChat> stored = result(store.loadChat(id.rowID));
        QVERIFY(stored);
        if (change == QLatin1String("rename"))
            QCOMPARE(stored->title, std::optional<QString>("Renamed"));
        else
            QCOMPARE(ids(*stored).size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_LiveChats)
#include "tst_LiveChats.moc"
