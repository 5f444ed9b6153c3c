#include "support/AwaitTask.h"
#include "support/FakeHttpServer.h"
#include "support/TestMain.h"

#include "ChatCompletionStream.h"
#include "EngineFixture.h"
#include "core/service/AIServiceError.h"
#include "providers/openai/OpenAIChatService.h"
#include "store/StoreFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// A send or a regenerate that fails before any of the reply arrived, with the real OpenAI service
// aimed at the loopback server and a stored chat: what reaches the store file is the chat as it
// was before, never an empty reply row, and the error says why.
namespace {

QByteArray textReply(const QString &text) {
    return sseEvent({{"role", "assistant"}, {"content", ""}}) + sseEvent({{"content", text}}) +
           "data: [DONE]\n\n";
}

struct StoredRow {
    std::optional<QString> role;
    std::optional<QString> content;
    bool operator==(const StoredRow &) const = default;
};

} // namespace

Q_DECLARE_METATYPE(StoredRow)

namespace QTest {
template<> inline char *toString(const QList<StoredRow> &rows) {
    QStringList parts;
    for (const StoredRow &row : rows)
        parts.append(row.role.value_or("<none>") + ":" + row.content.value_or("<none>"));
    return qstrdup(qPrintable(parts.join(" | ")));
}
} // namespace QTest

class tst_FailedReplyStore : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> m_server;

    // The rows of the stored chat as they reached the file, in chat order.
    static QList<StoredRow> storedRows(StoreFixture &f, qint64 id) {
        f.store().drain();
        const std::optional<PersistantChat> stored = result(f.store().loadChat(id));
        QList<StoredRow> rows;
        if (stored) {
            for (const PersistantChat::Message &m : stored->sortedMessages)
                rows.append({m.role, m.content});
        }
        return rows;
    }

    // A stored chat holding one question and its answer, opened as the app opens it.
    std::shared_ptr<Chat> storedChat(StoreFixture &f, qint64 &id) {
        auto chat = EngineFixture::makeChat(100000, 1000);
        EngineFixture::append(*chat, EngineFixture::message(Chat::Role::user, "Question"));
        EngineFixture::append(*chat, EngineFixture::message(Chat::Role::assistant, "Old answer"));
        id = result(f.store().keep(*chat));
        return QCoro::waitFor(f.store().openChat(PersistentIdentifier{id}));
    }

    ChatServiceLookup lookup() {
        return [url = m_server->url()](const QString &model, const AIService::Config &config) {
            return std::make_unique<OpenAI::ChatService>(QStringLiteral("sk-test"), model, config,
                                                         url);
        };
    }

    // The next request finds no server ("refused"), gets the provider's error body ("error
    // body"), a host's error page ("503 page") or an empty success ("empty").
    void failTheNextRequest(const QString &failure) {
        if (failure == "refused")
            m_server->close();
        else if (failure == "503 page")
            m_server->enqueue(FakeHttpServer::Reply::body(
                503, "<html><body><h1>Service Unavailable</h1></body></html>", "text/html"));
        else if (failure == "empty")
            m_server->enqueue(FakeHttpServer::Reply::body(200, {}, "text/event-stream"));
        else
            m_server->enqueue(FakeHttpServer::Reply::body(
                500, R"({"error":{"message":"The server had an error.","type":"server_error"}})"));
    }

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void init() {
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->listen());
    }

    void failedExchangeLeavesTheStoreAsItWas_data() {
        QTest::addColumn<bool>("regenerate");
        QTest::addColumn<QString>("failure"); // as failTheNextRequest takes it
        QTest::addColumn<QList<StoredRow>>("rows");
        QTest::addColumn<QString>("error");
        const QList<StoredRow> before{{"user", "Question"}, {"assistant", "Old answer"}};
        const QList<StoredRow> asked = before + QList<StoredRow>{{"user", "Again?"}};
        const QString page = "type: server_error\n\nThe server had an error.";
        const QString busy = "The server answered with status 503 Service Unavailable and no "
                             "reply: \u201cService Unavailable\u201d";
        const QString empty =
            "The server answered with status 200 OK and an empty body instead of a reply.";
        QTest::newRow("send, refused") << false << "refused" << asked << QString();
        QTest::newRow("send, error page") << false << "error body" << asked << page;
        QTest::newRow("send, 503 page") << false << "503 page" << asked << busy;
        QTest::newRow("send, empty body") << false << "empty" << asked << empty;
        QTest::newRow("regenerate, refused") << true << "refused" << before << QString();
        QTest::newRow("regenerate, error page") << true << "error body" << before << page;
        QTest::newRow("regenerate, 503 page") << true << "503 page" << before << busy;
        QTest::newRow("regenerate, empty body") << true << "empty" << before << empty;
    }
    void failedExchangeLeavesTheStoreAsItWas() {
        QFETCH(bool, regenerate);
        QFETCH(QString, failure);
        QFETCH(QList<StoredRow>, rows);
        QFETCH(QString, error);
        StoreFixture f;
        qint64 id = 0;
        const std::shared_ptr<Chat> chat = storedChat(f, id);
        QVERIFY(chat);
        failTheNextRequest(failure);
        ChatServiceCoordinator coordinator(chat, true, lookup());
        std::exception_ptr thrown;
        try {
            if (regenerate)
                awaitTask(coordinator.regenerate(chat->messages()[1]->id(), std::nullopt, {}));
            else
                awaitTask(coordinator.send(QStringLiteral("Again?"), std::nullopt, {}, {}));
        } catch (...) {
            thrown = std::current_exception();
        }
        QVERIFY(thrown);
        if (!error.isEmpty())
            QCOMPARE(shown(thrown), error);
        else
            QVERIFY(!shown(thrown).isEmpty());
        QCOMPARE(chat->messages().size(), rows.size());
        QCOMPARE(storedRows(f, id), rows);
        f.reopen();
        QCOMPARE(storedRows(f, id), rows);
    }

    // A tool message that answers no call (here after the reply to ask for again) goes only
    // with the old reply: when the regenerate fails, it is still in the chat and the store, as
    // everything else is.
    void failedRegenerateKeepsAToolMessageWithoutCall_data() {
        QTest::addColumn<bool>("refused"); // else an error page
        QTest::newRow("refused") << true;
        QTest::newRow("error page") << false;
    }
    void failedRegenerateKeepsAToolMessageWithoutCall() {
        QFETCH(bool, refused);
        StoreFixture f;
        qint64 id = 0;
        const std::shared_ptr<Chat> chat = storedChat(f, id);
        EngineFixture::append(*chat, EngineFixture::message(Chat::Role::tool, "Stray"));
        const QList<StoredRow> before{
            {"user", "Question"}, {"assistant", "Old answer"}, {"tool", "Stray"}};
        QCOMPARE(storedRows(f, id), before);
        failTheNextRequest(refused ? "refused" : "error body");
        ChatServiceCoordinator coordinator(chat, true, lookup());
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(coordinator.regenerate(
                                                     chat->messages()[1]->id(), std::nullopt, {})));
        if (!refused) {
            // The system text and the question.
            QCOMPARE(m_server->requests().size(), 1);
            QCOMPARE(
                QJsonDocument::fromJson(m_server->requests()[0].body)["messages"].toArray().size(),
                2);
        }
        QCOMPARE(chat->messages().size(), 3);
        QCOMPARE(storedRows(f, id), before);
    }

    // A regenerate that succeeds replaces the old reply (and what followed it) once the new one
    // arrives; before the first text the old reply is still there.
    void regenerateReplacesTheReplyWhenTheNewOneArrives() {
        StoreFixture f;
        qint64 id = 0;
        const std::shared_ptr<Chat> chat = storedChat(f, id);
        EngineFixture::append(*chat, EngineFixture::message(Chat::Role::user, "Later"));
        const QString oldID = chat->messages()[1]->id();
        FakeHttpServer::Reply reply = FakeHttpServer::Reply::stream(textReply("New answer"), 1000);
        reply.pieces.prepend({QByteArray(), 300});
        m_server->enqueue(reply);
        ChatServiceCoordinator coordinator(chat, true, lookup());
        QCoro::Task<> regenerating = coordinator.regenerate(oldID, std::nullopt, {});
        QTRY_COMPARE(m_server->requests().size(), 1);
        QCOMPARE(chat->messages().size(), 3);
        QCOMPARE(chat->messages()[1]->id(), oldID);
        // The request carried the chat before the old reply only.
        const QJsonArray sent =
            QJsonDocument::fromJson(m_server->requests()[0].body)["messages"].toArray();
        QCOMPARE(sent.size(), 2); // the system message and the question
        awaitTask(std::move(regenerating));
        QCOMPARE(storedRows(f, id),
                 (QList<StoredRow>{{"user", "Question"}, {"assistant", "New answer"}}));
    }
};

QTEST_GUILESS_MAIN(tst_FailedReplyStore)
#include "tst_FailedReplyStore.moc"
