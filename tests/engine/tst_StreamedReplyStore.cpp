#include "support/AwaitTask.h"
#include "support/TestMain.h"

#include "EngineFixture.h"
#include "core/chat/Chat.h"
#include "engine/ChatContextStreamRequest.h"
#include "store/StoreFixture.h"

#include <QCoroTask>

using namespace std::chrono_literals;

// A reply streaming into a stored chat reaches the file while it grows, when it ends in any way
// and when the application quits, always as an assistant message.
namespace {

struct StoredReply {
    qsizetype messages = 0;
    std::optional<QString> role;
    std::optional<QString> content;
};

StoredReply storedReply(StoreFixture &f, qint64 id) {
    f.store().drain();
    const std::optional<PersistantChat> stored = result(f.store().loadChat(id));
    if (!stored || stored->sortedMessages.isEmpty())
        return {};
    const PersistantChat::Message &last = stored->sortedMessages.last();
    return {stored->sortedMessages.size(), last.role, last.content};
}

} // namespace

class tst_StreamedReplyStore : public QObject {
    Q_OBJECT

    EngineFixture m_engine;

    // A stored chat, loaded as the app loads it: changes go through its actor.
    std::shared_ptr<Chat> storedChat(StoreFixture &f, qint64 &id) {
        id = result(f.store().keep(*EngineFixture::makeChat(100000)));
        return QCoro::waitFor(f.store().openChat(PersistentIdentifier{id}));
    }

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }
    void init() { m_engine = EngineFixture(); }

    void growingReplyIsStoredWithItsRoleAndOnQuit() {
        StoreFixture f;
        qint64 id = 0;
        const std::shared_ptr<Chat> chat = storedChat(f, id);
        QVERIFY(chat);
        m_engine.script->steps = {
            FakeChatService::step(FakeChatService::text("Hello "), 300ms),
            FakeChatService::step(FakeChatService::text("world")),
            FakeChatService::step(FakeChatService::text("!"), 3000ms),
            FakeChatService::Step{0ms, std::nullopt, std::nullopt, true},
        };
        ChatServiceCoordinator coordinator(chat, true, m_engine.lookup());
        Cancellation stop;
        QCoro::Task<> sending = coordinator.send(QStringLiteral("Hi"), std::nullopt, {}, stop);

        // Before any text the reply is there, and it is an assistant's.
        QTRY_COMPARE(chat->messages().size(), 2);
        StoredReply stored = storedReply(f, id);
        QCOMPARE(stored.messages, 2);
        QCOMPARE(stored.role, std::optional<QString>("assistant"));

        // While the stream goes on, what arrived reaches the file within about a second.
        QTRY_COMPARE(chat->messages().last()->content(), std::optional<QString>("Hello world"));
        QTRY_COMPARE_WITH_TIMEOUT(storedReply(f, id).content, std::optional<QString>("Hello world"),
                                  2500); // the wait allows for a busy machine

        // Quitting: the store closes, and the text that came since the last save goes first.
        f.store().setBeforeClose([] { ChatServiceCoordinator::saveRepliesInFlight(); });
        QTRY_COMPARE(chat->messages().last()->content(), std::optional<QString>("Hello world!"));
        f.store().close();
        f.reopen();
        stored = storedReply(f, id);
        QCOMPARE(stored.messages, 2);
        QCOMPARE(stored.role, std::optional<QString>("assistant"));
        QCOMPARE(stored.content, std::optional<QString>("Hello world!"));

        stop.cancel();
        QVERIFY_THROWS_EXCEPTION(CancelledError, awaitTask(std::move(sending)));
    }

    // A stopped or failed reply keeps what had arrived, stored at once.
    void stoppedOrFailedReplyIsStored_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("stopped") << false;
        QTest::newRow("failed") << true;
    }
    void stoppedOrFailedReplyIsStored() {
        QFETCH(bool, fails);
        StoreFixture f;
        qint64 id = 0;
        const std::shared_ptr<Chat> chat = storedChat(f, id);
        FakeChatService::Step end{0ms, std::nullopt, std::nullopt, true};
        if (fails)
            end = FakeChatService::Step{50ms, std::nullopt, QStringLiteral("Overloaded"), false};
        m_engine.script->steps = {FakeChatService::step(FakeChatService::text("Partial")), end};
        ChatServiceCoordinator coordinator(chat, true, m_engine.lookup());
        Cancellation stop;
        QCoro::Task<> sending = coordinator.send(QStringLiteral("Hi"), std::nullopt, {}, stop);
        QTRY_COMPARE(chat->messages().size(), 2);
        QTRY_COMPARE(chat->messages().last()->content(), std::optional<QString>("Partial"));
        if (!fails)
            stop.cancel();
        try {
            awaitTask(std::move(sending));
            QFAIL("the exchange ended without an error");
        } catch (const std::exception &) {
        }
        // Straight after the end: no wait for the next save.
        const StoredReply stored = storedReply(f, id);
        QCOMPARE(stored.role, std::optional<QString>("assistant"));
        QCOMPARE(stored.content, std::optional<QString>("Partial"));
    }
};

QTEST_GUILESS_MAIN(tst_StreamedReplyStore)
#include "tst_StreamedReplyStore.moc"
