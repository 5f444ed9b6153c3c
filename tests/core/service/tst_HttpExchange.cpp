/*
 * Tests HttpExchange against the rules it applies to requests and replies. Endpoint building
 * allows plain http only to loopback hosts, and HttpExchangeJson converts keys between camelCase
 * and snake_case on one level only. Requests get a fixed shape, and send is driven against local
 * servers: error statuses come back as bodies, and cut bodies, redirects, idle timeouts,
 * cancellation, header injection and connection cleanup are each checked. FakeHttpServer serves
 * scripted replies, while SilentServer accepts connections and never answers, so a TLS handshake
 * hangs. Sends are awaited through wait or settle from ProviderTestSupport, and errors are
 * inspected with errorAs. The last test re-runs this executable as a child process to watch what
 * happens when the application ends.
 */
#include "support/FakeHttpServer.h"
#include "support/TestMain.h"

#include "providers/ProviderTestSupport.h"

#include "core/service/HttpExchange.h"
#include "core/service/HttpExchangeJson.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <cstdlib>

using namespace ProviderTest;

namespace {

// Every request carries the key "sk-test" and the body "{}"; requestShape shows the key becoming a
// Bearer header.
HttpExchange::Request post(const QUrl &url) {
    return HttpExchange::jsonPost(url, "sk-test", "{}");
}

// Takes TCP connections, reads what comes and never answers: to a TLS client, a handshake that
// never finishes (a full backlog, a middlebox that swallows connections).
class SilentServer final : public QObject {
public:
    SilentServer() {
        // One newConnection signal can stand for several connections, so the loop drains all
        // pending ones. Each socket counts as accepted, adds its incoming byte count and counts
        // its disconnect.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_accepted;
                connect(socket, &QTcpSocket::readyRead, socket,
                        [this, socket] { m_received += socket->readAll().size(); });
                connect(socket, &QTcpSocket::disconnected, this, [this] { ++m_closed; });
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QUrl url() const {
        // The https scheme makes the client start a TLS handshake that this server never answers.
        return QUrl(QStringLiteral("https://127.0.0.1:%1/v1/x").arg(m_server.serverPort()));
    }
    int accepted() const { return m_accepted; }
    int closed() const { return m_closed; }
    qint64 received() const { return m_received; }

private:
    QTcpServer m_server;
    int m_accepted = 0;
    int m_closed = 0;
    // A positive count shows the client's hello arrived, i.e. the handshake is under way.
    qint64 m_received = 0;
};

} // namespace

class tst_HttpExchange : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void endpoint_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected"); // empty: refused
        QTest::newRow("https host") << "https://api.openai.com"
                                    << "https://api.openai.com/v1/x";
        QTest::newRow("https with slash") << "https://h.example/"
                                          << "https://h.example/v1/x";
        QTest::newRow("http loopback v4") << "http://127.0.0.1:8080"
                                          << "http://127.0.0.1:8080/v1/x";
        QTest::newRow("http localhost") << "http://localhost:9"
                                        << "http://localhost:9/v1/x";
        QTest::newRow("http loopback v6") << "http://[::1]:9"
                                          << "http://[::1]:9/v1/x";
        QTest::newRow("http other host") << "http://api.openai.com" << QString();
        QTest::newRow("http look-alike host") << "http://127.0.0.1.example.com" << QString();
        QTest::newRow("other scheme") << "ftp://127.0.0.1" << QString();
        QTest::newRow("empty") << "" << QString();
    }

    // A key may travel in clear text only to this machine.
    void endpoint() {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        QString url;
        // A refusal is thrown as AppError; mapping it to an empty string lets one comparison cover
        // both outcomes.
        try {
            url = HttpExchange::endpoint(QUrl(base), "/v1/x").toString();
        } catch (const AppError &) {
            url.clear();
        }
        QCOMPARE(url, expected);
    }

    void snakeCase_data() {
        QTest::addColumn<QString>("camel");
        QTest::addColumn<QString>("snake");
        // A run of capitals forms one word (toolCallID gives tool_call_id, URLRequest gives
        // url_request), and a capital after a digit starts a new word.
        QTest::newRow("two words") << "maxTokens"
                                   << "max_tokens";
        QTest::newRow("upper-case run at the end") << "toolCallID"
                                                   << "tool_call_id";
        QTest::newRow("upper-case run at the start") << "URLRequest"
                                                     << "url_request";
        QTest::newRow("after a digit") << "b64Json"
                                       << "b64_json";
        QTest::newRow("one word") << "model"
                                  << "model";
    }

    void snakeCase() {
        QFETCH(QString, camel);
        QFETCH(QString, snake);
        QCOMPARE(HttpExchangeJson::toSnakeCase(camel), snake);
    }

    void camelCase_data() {
        QTest::addColumn<QString>("snake");
        QTest::addColumn<QString>("camel");
        // Text without an underscore comes back unchanged, and outer underscores stay. Words are
        // lower-cased and then capitalised, so TOTAL_TOKENS gives totalTokens. toolCallID becomes
        // tool_call_id and then toolCallId, so the two conversions are not inverses.
        QTest::newRow("two words") << "prompt_tokens"
                                   << "promptTokens";
        QTest::newRow("three words") << "tool_call_id"
                                     << "toolCallId";
        QTest::newRow("no underscore stays as it is") << "toolCallID"
                                                      << "toolCallID";
        QTest::newRow("digit word") << "b64_json"
                                    << "b64Json";
        QTest::newRow("outer underscores stay") << "_private_key_"
                                                << "_privateKey_";
        QTest::newRow("words are capitalised") << "TOTAL_TOKENS"
                                               << "totalTokens";
    }

    void camelCase() {
        QFETCH(QString, snake);
        QFETCH(QString, camel);
        QCOMPARE(HttpExchangeJson::fromSnakeCase(snake), camel);
    }

    // Key conversion touches the keys of one record, never those of what it holds.
    void conversionIsShallow() {
        // Only the top-level maxTokens is renamed; the nested tool property names vectorQuery and
        // file_name come out unchanged.
        const QJsonObject converted = HttpExchangeJson::snakeCaseKeys(
            object(R"({"maxTokens": 1, "properties": {"vectorQuery": {}, "file_name": {}}})"));
        QCOMPARE(converted, object(R"({"max_tokens": 1,
            "properties": {"vectorQuery": {}, "file_name": {}}})"));
    }

    void requestShape() {
        const HttpExchange::Request request = post(QUrl("https://api.openai.com/v1/x"));
        // The default transfer timeout is 120000 ms, and redirects may stay only on the same
        // origin.
        QCOMPARE(request.request.transferTimeout(), 120'000);
        QCOMPARE(request.request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
                 int(QNetworkRequest::SameOriginRedirectPolicy));
        QCOMPARE(request.request.rawHeader("Authorization"), "Bearer sk-test");
        QCOMPARE(request.request.header(QNetworkRequest::ContentTypeHeader).toString(),
                 "application/json");
        QCOMPARE(request.body, "{}");
    }

    // Qt flags 4xx/5xx replies as errors; their bodies still are the server's answer.
    void statusRepliesAreBodies_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("200") << 200;
        QTest::newRow("400") << 400;
        QTest::newRow("401") << 401;
        QTest::newRow("404") << 404;
        QTest::newRow("429") << 429;
        QTest::newRow("500") << 500;
    }

    void statusRepliesAreBodies() {
        QFETCH(int, status);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeHttpServer::Reply::body(status, R"({"error": {}})"));
        // For each status, send returns the body as the value with no error, so callers can read a
        // provider's error JSON themselves.
        const auto reply = wait(HttpExchange::send(post(server.url("/v1/x")), {}));
        QVERIFY(!reply.error);
        QCOMPARE(*reply.value, R"({"error": {}})");
    }

    void bodyCutShortIsATransportError() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        // The partial body is sent after a 20 ms delay and then the connection drops. The result
        // must be a TransportError, not a truncated value.
        FakeHttpServer::Reply cut = FakeHttpServer::Reply::body(200, R"({"choices": [)");
        cut.drop = true;
        cut.pieces.first().delayMs = 20;
        server.enqueue(cut);
        const auto reply = wait(HttpExchange::send(post(server.url("/v1/x")), {}));
        QVERIFY(errorAs<HttpExchange::TransportError>(reply.error));
    }

    // The key follows a redirect on the same origin, never one to another host or port.
    void redirectsStayOnTheSameOrigin() {
        FakeHttpServer server;
        FakeHttpServer elsewhere;
        QVERIFY(server.listen());
        QVERIFY(elsewhere.listen());
        FakeHttpServer::Reply sameOrigin = FakeHttpServer::Reply::body(307, {});
        sameOrigin.headers.append({"Location", server.url("/v2/x").toEncoded()});
        server.enqueue(sameOrigin);
        server.enqueue(FakeHttpServer::Reply::body(200, "moved"));
        const auto followed = wait(HttpExchange::send(post(server.url("/v1/x")), {}));
        QCOMPARE(followed.value.value_or(QByteArray()), "moved");
        // Two requests reach the server, the original and the redirect target, so the 307 was
        // followed with its path.
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.requests().at(1).path, "/v2/x");

        FakeHttpServer::Reply crossOrigin = FakeHttpServer::Reply::body(307, {});
        crossOrigin.headers.append({"Location", elsewhere.url("/v1/x").toEncoded()});
        server.enqueue(crossOrigin);
        // A redirect to another port on the same host is refused as a TransportError. The 50 ms
        // wait gives any stray request time to arrive before checking that the other server saw
        // none.
        const auto refused = wait(HttpExchange::send(post(server.url("/v1/x")), {}));
        QVERIFY(errorAs<HttpExchange::TransportError>(refused.error));
        QTest::qWait(50);
        QCOMPARE(elsewhere.requests().size(), 0);
    }

    // A reply that stays idle past the transfer timeout fails as a timeout, not as a cancel.
    void idleTimeout() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeHttpServer::Reply slow = FakeHttpServer::Reply::body(200, "late");
        // The 10000 ms delay far exceeds the 200 ms timeout set below. The error must carry
        // TimeoutError and its fixed message, not a cancellation.
        slow.pieces.first().delayMs = 10000;
        server.enqueue(slow);
        HttpExchange::Request request = post(server.url("/v1/x"));
        request.request.setTransferTimeout(200);
        const auto reply = wait(HttpExchange::send(request, {}));
        const auto error = errorAs<HttpExchange::TransportError>(reply.error);
        QVERIFY(error);
        QCOMPARE(error->code(), QNetworkReply::TimeoutError);
        QCOMPARE(error->localizedDescription(), "The request timed out.");
    }

    void cancellation() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        const Cancellation before;
        // A token cancelled before send fails at once with CancelledError, and no request reaches
        // the server.
        before.cancel();
        QVERIFY(errorAs<CancelledError>(
            wait(HttpExchange::send(post(server.url("/v1/x")), before)).error));
        QTest::qWait(50);
        QCOMPARE(server.requests().size(), 0);

        FakeHttpServer::Reply slow = FakeHttpServer::Reply::body(200, "late");
        slow.pieces.first().delayMs = 10000;
        server.enqueue(slow);
        const Cancellation during;
        // The cancel fires as soon as the server sees the request. The test expects the copy
        // captured here to stop the send, well before the 10 s reply delay, and the server to see
        // one client abort within 2 s.
        connect(&server, &FakeHttpServer::requestReceived, this, [during] { during.cancel(); });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(errorAs<CancelledError>(
            wait(HttpExchange::send(post(server.url("/v1/x")), during)).error));
        QVERIFY(clock.elapsed() < 5000);
        QTRY_COMPARE_WITH_TIMEOUT(server.clientAborts(), 1, 2000);
    }

    // Whatever sets it, a header value with a line break would end the header early.
    void headerWithLineBreakIsNeverSent() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        HttpExchange::Request request = post(server.url("/v1/x"));
        // The CRLF value would end the header and inject a second one. Send must refuse it with an
        // AppError whose text mentions a line break, before any request reaches the server.
        request.request.setRawHeader("X-Note", "a\r\nX-Injected: yes");
        const auto reply = wait(HttpExchange::send(request, {}));
        QVERIFY(errorAs<AppError>(reply.error));
        QVERIFY2(shownText(reply.error).contains("line break"), qPrintable(shownText(reply.error)));
        QTest::qWait(50);
        QCOMPARE(server.requests().size(), 0);
    }

    // A request given up while its TLS handshake hangs takes its connection with it; the next
    // request to that host opens a new one instead of waiting behind the stuck one.
    void givenUpRequestClosesItsConnection_data() {
        // The stopped row cancels after the hello; the other row relies on a 300 ms transfer
        // timeout.
        QTest::addColumn<bool>("stopped"); // else the transfer timeout gives up
        QTest::newRow("stopped") << true;
        QTest::newRow("timed out") << false;
    }
    void givenUpRequestClosesItsConnection() {
        QFETCH(bool, stopped);
        SilentServer server;
        QVERIFY(server.listen());
        HttpExchange::Request request = post(server.url());
        request.request.setTransferTimeout(stopped ? 60'000 : 300);
        const Cancellation stop;
        QCoro::Task<Settled<QByteArray>> first = settle(HttpExchange::send(request, stop));
        QTRY_VERIFY(server.received() > 0); // the client's hello, never answered
        if (stopped)
            stop.cancel();
        const Settled<QByteArray> ended = QCoro::waitFor(std::move(first));
        QVERIFY(ended.error);
        // After the first request is given up, the server must see its connection close.
        QTRY_COMPARE_WITH_TIMEOUT(server.closed(), 1, 3000);

        request.request.setTransferTimeout(60'000);
        const Cancellation stopSecond;
        QCoro::Task<Settled<QByteArray>> second = settle(HttpExchange::send(request, stopSecond));
        // The second request must open a new connection (two accepted) rather than wait behind the
        // first. It is then cancelled, and its connection must close too.
        QTRY_COMPARE_WITH_TIMEOUT(server.accepted(), 2, 3000);
        stopSecond.cancel();
        QVERIFY(QCoro::waitFor(std::move(second)).error);
        QTRY_COMPARE_WITH_TIMEOUT(server.closed(), 2, 3000);
    }

    // A request given up as the application ends: the manager retired with it goes with the
    // application, not later than it, however few turns of the event loop were left (none here,
    // as on a slow machine): nothing it held (its connection, TLS state, thread) outlives the
    // application. The application ends in a child process: this program, running this function.
    void aRetiredManagerGoesWithTheApplication() {
        // The parent sets this variable, so only the child process runs this branch.
        if (qEnvironmentVariableIsSet("TAVRIN_RETIRED_MANAGER_CHILD")) {
            SilentServer server;
            QVERIFY(server.listen());
            Cancellation::Registration registration;
            // start is called directly to get the reply pointer. Its default Cancellation is never
            // cancelled, so only the reset below gives the request up.
            HttpExchange::detail::ReplyPtr reply =
                HttpExchange::detail::start(post(server.url()), Cancellation(), registration);
            QTRY_VERIFY(server.received() > 0); // the client's hello, never answered
            // The atexit handler is a plain function pointer and cannot capture, hence the static
            // flag.
            static bool deleted = false;
            QObject::connect(reply->manager(), &QObject::destroyed, [] { deleted = true; });
            // The handler runs as the process exits, after main has returned. It prints whether
            // the manager's destroyed signal fired while the application was ending.
            std::atexit([] {
                std::printf("manager deleted: %s\n", deleted ? "yes" : "no");
                std::fflush(stdout);
            });
            // Returning right after the reset leaves the event loop no turns to delete the manager
            // before the application ends.
            reply.reset(); // given up before any answer: its manager retires
            return;
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVRIN_RETIRED_MANAGER_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        // Re-runs this executable with only this test function named, and with the variable set so
        // the child takes the branch above.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("aRetiredManagerGoesWithTheApplication")});
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const QString err = QString::fromUtf8(child.readAllStandardError());
        // The child's stderr is added to the failure message so a failing child shows why.
        QVERIFY2(out.contains(QStringLiteral("manager deleted: yes")), qPrintable(out + err));
        // Under the leak checker, a leak at the end would fail the child.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, qPrintable(out + err));
    }
};

QTEST_GUILESS_MAIN(tst_HttpExchange)
#include "tst_HttpExchange.moc"
