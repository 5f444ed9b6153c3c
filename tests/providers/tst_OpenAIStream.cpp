/*
 * Checks how OpenAI::ChatService reads a streamed chat reply: data lines become neutral chunks,
 * error bodies end the stream, and the connection has a defined lifetime. stream() serves each
 * row's body twice, whole and one byte at a time, so lines split across pieces are covered. The
 * other slots use a reply with a delayed second piece. They check that chunks arrive early, that
 * nothing is sent before the first advance, and that cancelling or dropping the stream aborts the
 * connection. Every service here gets the same one-message conversation.
 */
#include "support/FakeHttpServer.h"
#include "support/TestMain.h"

#include "providers/ProviderTestSupport.h"

#include "core/service/HttpExchange.h"
#include "core/util/Cancellation.h"
#include "providers/openai/OpenAIChatService.h"

#include <QJsonArray>
#include <QTimer>

using namespace ProviderTest;

namespace {

// One user turn saying "hi", with its other members left empty.
const QList<AIService::Message> kConversation{
    {std::nullopt, AIService::Role::user, "hi", {}, {}, {}}};

// Streams `body` from a fresh server in pieces of `pieceSize` bytes and drains the reply.
Drained streamed(const QByteArray &body, int pieceSize, QByteArray *printed = nullptr) {
    // A failed listen returns an empty Drained, so the caller's comparisons fail instead of the
    // helper stopping the test.
    FakeHttpServer server;
    if (!server.listen())
        return {};
    server.enqueue(FakeHttpServer::Reply::stream(body, pieceSize));
    OpenAI::ChatService service("sk-test", "gpt-4o", {}, server.url());
    // The capture spans the whole drain, so lines printed for skipped or failing data lines are
    // counted.
    OutputCapture capture;
    Drained drained =
        QCoro::waitFor(drain(service.sendMessageStream(kConversation, std::nullopt, std::nullopt)));
    const QByteArray output = capture.take();
    // printed may be null when the caller does not need the output.
    if (printed)
        *printed = output;
    return drained;
}

// Chunk "a" at once, chunk "b" after `delayMs`.
FakeHttpServer::Reply slowSecondChunk(int delayMs) {
    // 1 << 20 bytes exceeds the chunk, so the chunk goes out as a single piece; the piece appended
    // next pairs chunk "b" with delayMs.
    FakeHttpServer::Reply reply = FakeHttpServer::Reply::stream(
        "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n", 1 << 20);
    reply.pieces.append({"data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n\n", delayMs});
    return reply;
}

// The first chunk of the stream (empty when it has none or fails), leaving the stream open.
QJsonObject firstChunk(AIServiceResponeSequence &stream) {
    // Only begin is awaited, so the stream stays open after the first chunk, and the caller can
    // keep it or drop it.
    return QCoro::waitFor([&]() -> QCoro::Task<QJsonObject> {
        try {
            auto it = co_await stream.begin();
            // begin equal to end means the stream ended without any chunk.
            co_return it == stream.end() ? QJsonObject() : (*it).toJson();
        } catch (...) {
            co_return QJsonObject(); // waitFor would never return from a throwing task
        }
    }());
}

} // namespace

class tst_OpenAIStream : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void stream_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("chunks"); // the neutral chunks, as a JSON array
        QTest::addColumn<QString>("errorText"); // what the user sees of the error ending it
        QTest::addColumn<int>("printedLines");

        // A [DONE] line yields no chunk, and reading goes on, so the chunk after it still arrives.
        QTest::newRow("[DONE] does not stop reading")
            << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"
                          "data: [DONE]\n\n"
                          "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n\n")
            << QByteArray(R"([{"messageContent": "a"}, {"messageContent": "b"}])") << QString()
            << 0;
        // The space after "data:" is optional, spaces around the value are ignored, and a single
        // newline ends a line.
        QTest::newRow("no space after the colon, spaces around the value")
            << QByteArray("data:{\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"
                          "data:   {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}   \n")
            << QByteArray(R"([{"messageContent": "a"}, {"messageContent": "b"}])") << QString()
            << 0;
        // Both CR LF and a lone CR end a line.
        QTest::newRow("CR LF and lone CR line ends")
            << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\n"
                          "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\r\r")
            << QByteArray(R"([{"messageContent": "a"}, {"messageContent": "b"}])") << QString()
            << 0;
        // Field names are matched exactly, so neither line counts as data. The body is then
        // reported as no reply, with its lines joined by a space.
        QTest::newRow("a field with a leading space or a capital is no data line")
            << QByteArray(" data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"
                          "Data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n")
            << QByteArray("[]")
            << QString("The server answered with status 200 OK and no reply: \u201cdata: "
                       "{\"choices\":[{\"delta\":{\"content\":\"a\"}}]} Data: "
                       "{\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\u201d")
            << 0;
        // Per the row name, the bare field is passed over, while the blank value is the one line
        // that fails to decode and is printed; the event field and the colon-less line are
        // ignored, and the stream ends without error.
        QTest::newRow("bare data field; blank value fails to decode")
            << QByteArray("data:\ndata:   \nevent: x\n\nno colon\n") << QByteArray("[]")
            << QString() << 1;
        // A chunk with empty choices still yields its token counts.
        QTest::newRow("usage-only chunk")
            << QByteArray("data: {\"choices\":[],\"usage\":{\"prompt_tokens\":9,"
                          "\"completion_tokens\":3,\"total_tokens\":12}}\n\n")
            << QByteArray(R"([{"inputTokens": 9, "outputTokens": 3}])") << QString() << 0;
        // An unknown role is dropped from the chunk while its content is kept, and empty content
        // stays as an empty string.
        QTest::newRow("role with empty content; unknown role")
            << QByteArray(
                   "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n"
                   "data: {\"choices\":[{\"delta\":{\"role\":\"Robot\",\"content\":\"x\"}}]}\n")
            << QByteArray(R"([{"role": "assistant", "messageContent": ""},
                             {"messageContent": "x"}])")
            << QString() << 0;
        // Each tool-call delta becomes a toolCall with its index and the arguments so far as
        // partialArguments. Only the first entry of a delta's tool_calls is read, so call_2 never
        // appears, and a delta with only index and id yields an empty chunk.
        QTest::newRow("tool-call pieces")
            << QByteArray("data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":"
                          "\"call_1\",\"type\":\"function\",\"function\":{\"name\":\"read_file\","
                          "\"arguments\":\"\"}},{\"index\":1,\"id\":\"call_2\",\"function\":"
                          "{\"name\":\"other\"}}]}}]}\n"
                          "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,"
                          "\"function\":{\"arguments\":\"{\\\"file_name\\\"\"}}]}}]}\n"
                          "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,"
                          "\"id\":\"call_1\"}]}}]}\n")
            // (moc misreads escaped quotes inside raw strings, so a plain literal here)
            << QByteArray("[{\"toolCall\": {\"id\": \"call_1\", \"index\": 0, "
                          "\"name\": \"read_file\", \"partialArguments\": \"\"}},"
                          " {\"toolCall\": {\"index\": 0, "
                          "\"partialArguments\": \"{\\\"file_name\\\"\"}}, {}]")
            << QString() << 0;
        // An error body that is not on data lines is gathered across its lines and thrown when the
        // body ends, printing nothing.
        QTest::newRow("error body over several lines, thrown at the end")
            << QByteArray("{\n  \"error\": {\n    \"message\": \"Incorrect API key provided.\",\n"
                          "    \"type\": \"invalid_request_error\",\n    \"param\": null\n  }\n}\n")
            << QByteArray("[]")
            << QString("type: invalid_request_error\n\nIncorrect API key provided.") << 0;
        // Chunks read before the error are kept, and a missing type shows as Unknown.
        QTest::newRow("error body after a chunk")
            << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"
                          "{\"error\":\n{\"message\": \"overloaded\"}}\n")
            << QByteArray(R"([{"messageContent": "a"}])") << QString("type: Unknown\n\noverloaded")
            << 0;
        // When the message holds the text "LINE:", the body is not read as an error. It falls back
        // to the no-reply text, with its newline shown as a space.
        QTest::newRow("error text with LINE: is no JSON")
            << QByteArray("{\"error\": {\n\"message\": \"bad LINE: 3\"}}\n") << QByteArray("[]")
            << QString("The server answered with status 200 OK and no reply: \u201c{\"error\": { "
                       "\"message\": \"bad LINE: 3\"}}\u201d")
            << 0;
        // An error object on a data line ends the stream at once, so the chunk after it is never
        // read, and one line is printed.
        QTest::newRow("error object on a data line is thrown")
            << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"
                          "data: {\"error\":{\"message\":\"server_error\",\"type\":\"x\"}}\n"
                          "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n")
            << QByteArray(R"([{"messageContent": "a"}])") << QString("type: x\n\nserver_error")
            << 1;
        // A data line that fails to decode prints one line and is skipped, and the stream goes on
        // to the next chunk.
        QTest::newRow("undecodable data line is skipped")
            << QByteArray("data: {\"choices\":[{}]}\n"
                          "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n")
            << QByteArray(R"([{"messageContent": "b"}])") << QString() << 1;
        // An empty 200 body is its own error, not an empty stream.
        QTest::newRow("empty body")
            << QByteArray() << QByteArray("[]")
            << QString("The server answered with status 200 OK and an empty body instead of a "
                       "reply.")
            << 0;
    }

    // Each stream gives the same chunks whether the body arrives whole or one byte at a time.
    void stream() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, chunks);
        QFETCH(QString, errorText);
        QFETCH(int, printedLines);
        // 1 << 20 sends the body in one piece, while 1 splits it byte by byte, so every line
        // boundary falls between pieces.
        for (int pieceSize : {1 << 20, 1}) {
            QByteArray printed;
            const Drained drained = streamed(body, pieceSize, &printed);
            QCOMPARE(drained.chunks, array(chunks));
            QCOMPARE(shownText(drained.error), errorText);
            QCOMPARE(printed.count('\n'), printedLines);
        }
    }

    // Chunks are handed on as their lines arrive, not when the body ends.
    void chunksArriveBeforeTheBodyEnds() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        // The second chunk is held back 5 s, so getting the first chunk within 4 s shows it was
        // handed on before the body ended.
        server.enqueue(slowSecondChunk(5000));
        OpenAI::ChatService service("sk-test", "gpt-4o", {}, server.url());
        auto stream = service.sendMessageStream(kConversation, std::nullopt, std::nullopt);
        QElapsedTimer clock;
        clock.start();
        const QJsonObject first = firstChunk(stream);
        QCOMPARE(first, object(R"({"messageContent": "a"})"));
        QVERIFY2(clock.elapsed() < 4000, "the first chunk waited for the rest of the body");
    }

    void droppedConnectionGivesChunksThenTransportError() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        // The body ends partway through a third data line; with drop set, the two complete chunks
        // still arrive before the stream ends with a transport error.
        FakeHttpServer::Reply reply = FakeHttpServer::Reply::stream(
            "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"
            "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n\ndata: {\"choi",
            20, 5);
        reply.drop = true;
        server.enqueue(reply);
        OpenAI::ChatService service("sk-test", "gpt-4o", {}, server.url());
        const Drained drained = QCoro::waitFor(
            drain(service.sendMessageStream(kConversation, std::nullopt, std::nullopt)));
        QCOMPARE(drained.chunks, array(R"([{"messageContent": "a"}, {"messageContent": "b"}])"));
        QVERIFY(errorAs<HttpExchange::TransportError>(drained.error));
    }

    // Nothing goes out before the stream is first advanced, so an unreachable host surfaces
    // only from the stream.
    void nothingIsSentBeforeTheFirstAdvance() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeHttpServer::Reply::stream(
            "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n", 64));
        OpenAI::ChatService service("sk-test", "gpt-4o", {}, server.url());
        AIServiceResponeSequence stream =
            service.sendMessageStream(kConversation, std::nullopt, std::nullopt);
        // Waiting 200 ms gives the event loop time to send anything already queued; no request may
        // have gone out yet.
        QTest::qWait(200);
        QCOMPARE(server.requests().size(), 0);
        const Drained drained = QCoro::waitFor(drain(std::move(stream)));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(drained.chunks.size(), 1);

        // The closed server's URL shows that a connection failure is thrown from the drain, not
        // from sendMessageStream.
        const QUrl closed = server.url();
        server.close();
        OpenAI::ChatService unreachable("sk-test", "gpt-4o", {}, closed);
        AIServiceResponeSequence failing =
            unreachable.sendMessageStream(kConversation, std::nullopt, std::nullopt);
        const Drained failed = QCoro::waitFor(drain(std::move(failing)));
        QVERIFY(errorAs<HttpExchange::TransportError>(failed.error));
    }

    // Cancelling mid-stream ends it with CancelledError and closes the connection at once,
    // without waiting for the server's next piece.
    void cancellationAbortsTheReply() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(slowSecondChunk(10000));
        OpenAI::ChatService service("sk-test", "gpt-4o", {}, server.url());
        // The timer lambda below captures a copy of this Cancellation, and the test relies on
        // cancel through that copy reaching the stream.
        const Cancellation cancellation;
        AIServiceResponeSequence stream =
            service.sendMessageStream(kConversation, std::nullopt, std::nullopt, cancellation);

        QElapsedTimer clock;
        clock.start();
        const auto outcome = QCoro::waitFor([&]() -> QCoro::Task<Drained> {
            Drained result;
            try {
                // Each chunk schedules a cancel 50 ms later; the second chunk is 10 s away, so the
                // cancel lands while the stream waits for it.
                QCORO_FOREACH(const AIService::NewChatResponseChunk &chunk, stream) {
                    result.chunks.append(chunk.toJson());
                    QTimer::singleShot(50, [cancellation] { cancellation.cancel(); });
                }
            } catch (...) {
                result.error = std::current_exception();
            }
            co_return result;
        }());
        QCOMPARE(outcome.chunks.size(), 1);
        QVERIFY(errorAs<CancelledError>(outcome.error));
        // Finishing well before the 10 s delay shows the wait was cut short.
        QVERIFY(clock.elapsed() < 5000);
        // The server must see the client abort within 2 s.
        QTRY_COMPARE_WITH_TIMEOUT(server.clientAborts(), 1, 2000);
    }

    // Dropping a stream midway (the consumer stops iterating) closes its connection.
    void droppingTheStreamClosesTheConnection() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(slowSecondChunk(10000));
        OpenAI::ChatService service("sk-test", "gpt-4o", {}, server.url());
        {
            // The inner scope destroys the stream right after its first chunk, while the server is
            // still holding back the second.
            AIServiceResponeSequence stream =
                service.sendMessageStream(kConversation, std::nullopt, std::nullopt);
            QCOMPARE(firstChunk(stream), object(R"({"messageContent": "a"})"));
        }
        // The abort is polled for up to 2 s after the stream is gone.
        QTRY_COMPARE_WITH_TIMEOUT(server.clientAborts(), 1, 2000);
    }
};

// Runs the slots without a GUI application, as in the other test files.
QTEST_GUILESS_MAIN(tst_OpenAIStream)
#include "tst_OpenAIStream.moc"
