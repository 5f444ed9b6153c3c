#include "support/TestMain.h"

#include "StoreFixture.h"
#include "core/chat/Chat.h"
#include "store/LiveChats.h"

#include <QCoroTask>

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
    // next prompt would go out without it. Once the file has taken them it may go.
    void aChatWithUnsavedChangesStaysLoaded() {
        StoreFixture f;
        LiveChats &live = f.store().liveChats();
        const PersistentIdentifier id{result(f.store().createChat())};
        {
            const auto chat = live.adopt(id, QCoro::waitFor(f.store().openChat(id)));
            QVERIFY(chat);
            fillTheDisk(f.store());
            chat->appendMessage(std::make_shared<ChatMessage>(std::nullopt, ChatRole::user,
                                                              QString(20000, u'x'), false, at(1)));
            f.store().drain();
            QCoreApplication::processEvents(); // the store tells while the window shows it
        }
        std::shared_ptr<Chat> held = live.find(id);
        QVERIFY(held);
        QCOMPARE(held->messages().size(), 1);

        freeSpace(f.store());
        f.store().drain();
        QCoreApplication::processEvents();
        QCOMPARE(f.store().unsaved().changes, 0);
        const std::weak_ptr<Chat> weak = held;
        held.reset();
        QVERIFY(weak.expired());
        QVERIFY(!live.find(id));
    }
};

QTEST_GUILESS_MAIN(tst_LiveChats)
#include "tst_LiveChats.moc"
