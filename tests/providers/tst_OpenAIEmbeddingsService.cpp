/*
 * Checks OpenAI::EmbeddingsService against a FakeHttpServer: the request it sends for one input
 * string, and how each reply body becomes a list of vectors or a user-facing error. replies_data
 * rows give the status, body, expected vectors, error text and printed line count. replies()
 * serves each body, calls embeddings, and compares the outcome.
 */
#include "support/FakeHttpServer.h"
#include "support/TestMain.h"

#include "providers/ProviderTestSupport.h"

#include "providers/openai/OpenAIEmbeddingsService.h"

using namespace ProviderTest;

using Vectors = QList<QList<double>>;

class tst_OpenAIEmbeddingsService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void requestOnTheWire() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeHttpServer::Reply::body(
            200, R"({"data": [], "usage": {"prompt_tokens": 1, "total_tokens": 1}})"));
        // The service takes a key, a model and a base URL, with no config.
        OpenAI::EmbeddingsService service("sk-test", "text-embedding-3-small", server.url());
        QVERIFY(!wait(service.embeddings("abc")).error);

        QCOMPARE(server.requests().size(), 1);
        const FakeHttpServer::Request &request = server.requests().first();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.path, "/v1/embeddings");
        QCOMPARE(request.headerCount("Authorization"), 1);
        QCOMPARE(request.header("Authorization"), "Bearer sk-test");
        QCOMPARE(request.headerCount("Content-Type"), 1);
        QCOMPARE(request.header("Content-Type"), "application/json");
        // Unlike the chat body, this body is compact and contains no newline at all.
        QVERIFY(!request.body.contains('\n'));
        QCOMPARE(object(request.body), object(R"({"input": "abc",
            "model": "text-embedding-3-small", "encoding_format": "float"})"));
        // makeRequest builds a request from a given body without sending it; here it is used only
        // to read the two-minute timeout.
        QCOMPARE(service.makeRequest("{}").request.transferTimeout(), 120'000);
    }

    void replies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Vectors>("vectors");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<int>("printedLines");

        // Vectors come back in the order of the data array, and index is not used to reorder them,
        // so the index 1 entry comes first.
        QTest::newRow("reply order, not index order")
            << 200 << QByteArray(R"({"object": "list", "data": [
                {"object": "embedding", "index": 1, "embedding": [0.5, -1]},
                {"object": "embedding", "index": 0, "embedding": [0.25, 2e-3]}],
                "model": "text-embedding-3-small",
                "usage": {"prompt_tokens": 3, "total_tokens": 3}})")
            << Vectors{{0.5, -1}, {0.25, 0.002}} << QString() << 0;
        // An empty data array is a success with no vectors.
        QTest::newRow("empty data")
            << 200
            << QByteArray(R"({"data": [], "usage": {"prompt_tokens": 0, "total_tokens": 0}})")
            << Vectors{} << QString() << 0;
        // usage must contain prompt_tokens even when the vectors are present; without it the whole
        // reply fails as missing data.
        QTest::newRow("usage without prompt_tokens")
            << 200 << QByteArray(R"({"data": [{"index": 0, "embedding": [1]}],
                "usage": {"total_tokens": 1}})")
            << Vectors{} << "The data couldn’t be read because it is missing." << 1;
        // The provider error reads the same as in the chat service, and one line is printed.
        QTest::newRow("provider error body")
            << 401 << QByteArray(R"({"error": {"message": "Incorrect API key provided",
                "type": "invalid_request_error", "param": null, "code": "invalid_api_key"}})")
            << Vectors{} << "type: invalid_request_error\n\nIncorrect API key provided" << 1;
        QTest::newRow("HTML page")
            << 503 << QByteArray("<html>Service Unavailable</html>") << Vectors{}
            << "The server answered with status 503 Service Unavailable and no reply: "
               "\u201cService Unavailable\u201d"
            << 1;
    }

    void replies() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(Vectors, vectors);
        QFETCH(QString, errorText);
        QFETCH(int, printedLines);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeHttpServer::Reply::body(status, body));
        OpenAI::EmbeddingsService service("sk-test", "text-embedding-3-small", server.url());
        OutputCapture capture;
        const auto reply = wait(service.embeddings("abc"));
        const QByteArray printed = capture.take();
        QCOMPARE(shownText(reply.error), errorText);
        // Vectors are compared only on success rows, where value() holds a list.
        if (errorText.isEmpty())
            QCOMPARE(reply.value.value(), vectors);
        QCOMPARE(printed.count('\n'), printedLines);
    }
};

QTEST_GUILESS_MAIN(tst_OpenAIEmbeddingsService)
#include "tst_OpenAIEmbeddingsService.moc"
