#include "support/FakeHttpServer.h"
#include "support/TestMain.h"

#include "core/util/DecodingError.h"
#include "providers/AIServiceFactory.h"
#include "providers/ProviderTestSupport.h"
#include "providers/anthropic/AnthropicChatService.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

using AIService::Message;
using AIService::Role;

namespace {

const QString key = QStringLiteral("sk-ant-secret");

Message message(Role role, const QString &content) {
    Message result;
    result.role = role;
    result.content = content;
    return result;
}

QByteArray fixture(const QString &name) {
    QFile file(QStringLiteral(TAVRIN_TEST_DATA "/anthropic/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The Anthropic chat service against a fake messages API on loopback.
class tst_AnthropicChatService : public QObject {
    Q_OBJECT

    FakeHttpServer m_server;

    Anthropic::ChatService service(std::optional<float> temperature = {}) {
        AIService::Config config;
        config.temperature = temperature;
        return Anthropic::ChatService(key, QStringLiteral("claude-3-5-sonnet-20240620"), config,
                                      m_server.url());
    }

    ProviderTest::Settled<AIService::ChatResponse> sendWhole(const QList<Message> &messages,
                                                             std::optional<qint64> maxTokens = {}) {
        return ProviderTest::wait(service(0.5f).sendMessage(messages, std::nullopt, maxTokens));
    }

    ProviderTest::Drained stream(Cancellation cancellation = Cancellation::none()) {
        return QCoro::waitFor(ProviderTest::drain(service().sendMessageStream(
            {message(Role::user, "Weather?")}, std::nullopt, std::nullopt, cancellation)));
    }

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        QVERIFY(m_server.listen());
    }

    // The request: POST /v1/messages with exactly the key, version, beta and JSON headers, and
    // the body built from the conversation, pretty-printed.
    void requestHeadersAndBody() {
        m_server.enqueue(FakeHttpServer::Reply::body(200, fixture("whole_text_and_tool.json")));
        const auto settled =
            sendWhole({message(Role::system, "Be brief"), message(Role::assistant, "dropped"),
                       message(Role::user, "Hi")});
        QVERIFY(settled.value);
        const FakeHttpServer::Request request = m_server.requests().last();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/v1/messages"));
        QVERIFY(request.query.isEmpty());
        QCOMPARE(request.header("x-api-key"), key.toUtf8());
        QCOMPARE(request.header("anthropic-version"), QByteArray("2023-06-01"));
        QCOMPARE(request.header("anthropic-beta"), QByteArray("tools-2024-05-16"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        for (const char *name :
             {"x-api-key", "anthropic-version", "anthropic-beta", "Content-Type"})
            QCOMPARE(request.headerCount(name), 1);
        QCOMPARE(request.headerCount("Authorization"), 0);
        QVERIFY(request.body.contains('\n'));
        QVERIFY(!request.body.contains(key.toUtf8()));
        const QJsonObject body = ProviderTest::object(request.body);
        QCOMPARE(body,
                 (QJsonObject{
                     {"model", "claude-3-5-sonnet-20240620"},
                     {"system", "Be brief"},
                     {"messages",
                      QJsonArray{QJsonObject{
                          {"role", "user"},
                          {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "Hi"}}}}}}},
                     {"stream", false},
                     {"max_tokens", 8192},
                     {"temperature", 0.5}}));
    }

    // A whole reply: texts joined, tool input as pretty JSON, counts.
    void wholeReply() {
        m_server.enqueue(FakeHttpServer::Reply::body(200, fixture("whole_text_and_tool.json")));
        const auto settled = sendWhole({message(Role::user, "Hi")}, 300);
        QVERIFY(!settled.error);
        const AIService::ChatResponse &response = *settled.value;
        QCOMPARE(response.message->content, QStringLiteral("I'll look that up.\n\nOne moment."));
        QCOMPARE(response.message->toolCalls->size(), 2);
        QCOMPARE(response.inputTokens, 2095);
        QCOMPARE(ProviderTest::object(m_server.requests().last().body).value("max_tokens"),
                 QJsonValue(300));
    }

    void wholeReplyErrors_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("errorBody");
        QTest::newRow("error body")
            << 401
            << QByteArray(
                   R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})")
            << "type: authentication_error\n\ninvalid x-api-key" << true;
        QTest::newRow("error body under 200")
            << 200
            << QByteArray(
                   R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})")
            << "type: overloaded_error\n\nOverloaded" << true;
        QTest::newRow("empty object is a reply") << 500 << QByteArray("{}") << "" << false;
    }

    // An error body is thrown as one, whatever the status; a body that is a reply is a reply.
    void wholeReplyErrors() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        QFETCH(bool, errorBody);
        m_server.enqueue(FakeHttpServer::Reply::body(status, body));
        ProviderTest::OutputCapture output;
        const auto settled = sendWhole({message(Role::user, "Hi")});
        const QByteArray printed = output.take();
        QCOMPARE(ProviderTest::shownText(settled.error), shown);
        QCOMPARE(bool(ProviderTest::errorAs<Anthropic::ErrorMessage>(settled.error)), errorBody);
        QVERIFY(!printed.contains(key.toUtf8()));
        if (!errorBody)
            QCOMPARE(settled.value->message->role, Role::assistant);
    }

    // A body that is no JSON: what came back, after one printed line (the decoding error).
    void wholeReplyNotJson() {
        m_server.enqueue(FakeHttpServer::Reply::body(502, "<html>Bad Gateway</html>", "text/html"));
        ProviderTest::OutputCapture output;
        const auto settled = sendWhole({message(Role::user, "Hi")});
        QCOMPARE(output.take().count('\n'), 1);
        QVERIFY(ProviderTest::errorAs<HttpExchange::NoReplyError>(settled.error));
        QCOMPARE(ProviderTest::shownText(settled.error),
                 "The server answered with status 502 Bad Gateway and no reply: \u201cBad "
                 "Gateway\u201d");
    }

    void streamedReply_data() {
        QTest::addColumn<int>("pieceSize");
        QTest::newRow("whole") << (1 << 20);
        QTest::newRow("byte by byte") << 1;
    }

    // The recorded stream gives its chunks in order, whole or byte by byte, over the network.
    void streamedReply() {
        QFETCH(int, pieceSize);
        m_server.enqueue(
            FakeHttpServer::Reply::stream(fixture("stream_text_and_tool.sse"), pieceSize));
        const ProviderTest::Drained drained = stream();
        QVERIFY(!drained.error);
        QCOMPARE(ProviderTest::object(m_server.requests().last().body).value("stream"),
                 QJsonValue(true));
        QCOMPARE(drained.chunks.size(), 9);
        QCOMPARE(drained.chunks.first().toObject(),
                 (QJsonObject{{"role", "assistant"}, {"inputTokens", 472}, {"outputTokens", 2}}));
        QCOMPARE(drained.chunks[4].toObject(),
                 (QJsonObject{{"toolCall", QJsonObject{{"id", "toolu_01T1x1fJ34qAmk2tNTrN7Up6"},
                                                       {"index", 1},
                                                       {"name", "get_weather"}}}}));
        QCOMPARE(drained.chunks.last().toObject(), (QJsonObject{{"outputTokens", 89}}));
    }

    // An error event inside the stream, or an error body in its place, ends it with that error.
    void streamErrors() {
        const QByteArray events =
            fixture("stream_text_and_tool.sse").left(500) +
            "\n\nevent: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\","
            "\"message\":\"Overloaded\"}}\n\n";
        m_server.enqueue(FakeHttpServer::Reply::stream(events, 16));
        ProviderTest::Drained drained = stream();
        QCOMPARE(ProviderTest::shownText(drained.error),
                 QStringLiteral("type: overloaded_error\n\nOverloaded"));
        QVERIFY(!drained.chunks.isEmpty());

        m_server.enqueue(FakeHttpServer::Reply::body(
            400, R"({"type":"error","error":{"type":"invalid_request_error","message":"bad"}})"));
        drained = stream();
        QCOMPARE(drained.chunks.size(), 0);
        QCOMPARE(ProviderTest::shownText(drained.error),
                 QStringLiteral("type: invalid_request_error\n\nbad"));
    }

    // Nothing is sent before the stream is first advanced.
    void streamIsLazy() {
        const qsizetype before = m_server.requests().size();
        {
            AIServiceResponeSequence unused = service().sendMessageStream(
                {message(Role::user, "Hi")}, std::nullopt, std::nullopt);
        }
        QTest::qWait(50);
        QCOMPARE(m_server.requests().size(), before);
    }

    // Cancelling aborts the reply at once and ends the stream with a cancellation.
    void cancelStream() {
        m_server.enqueue(
            FakeHttpServer::Reply::stream(fixture("stream_text_and_tool.sse"), 60, 40));
        const int abortsBefore = m_server.clientAborts();
        Cancellation cancellation;
        QTimer::singleShot(100, [cancellation] { cancellation.cancel(); });
        const ProviderTest::Drained drained = stream(cancellation);
        QVERIFY(ProviderTest::errorAs<CancelledError>(drained.error));
        QVERIFY(drained.chunks.size() < 9);
        QTRY_COMPARE(m_server.clientAborts(), abortsBefore + 1);
    }

    void factoryMakesAnthropicService() {
        AIService::Config config;
        config.temperature = 0.2f;
        const auto made = AIService::chatService(AIService::ProviderKeys{"", "", "", "sk-ant"},
                                                 "claude-3-haiku-20240307", config);
        const auto *anthropic = dynamic_cast<const Anthropic::ChatService *>(made.get());
        QVERIFY(anthropic);
        QCOMPARE(anthropic->model(), QStringLiteral("claude-3-haiku-20240307"));
        QCOMPARE(anthropic->apiKey(), QStringLiteral("sk-ant"));
        QCOMPARE(anthropic->serviceConfig().temperature, 0.2f);
        QCOMPARE(anthropic->baseUrl(), Anthropic::ChatService::defaultBaseUrl());
    }
};

QTEST_GUILESS_MAIN(tst_AnthropicChatService)
#include "tst_AnthropicChatService.moc"
