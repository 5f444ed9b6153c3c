/*
 * Tests how Groq::ChatService turns conversations into Groq chat-completion requests and how it
 * reads the replies. Some tests call encodeRequest directly and compare the JSON body, URL and
 * timeout. Others drive the service against a FakeHttpServer to check what is sent on the wire.
 * The data-driven rows pin down how messages are translated: which fields are renamed, which are
 * dropped, and when attachments disappear. The remaining tests check that attachments on the last
 * message are refused before any request is sent, that whole replies carry no token usage, and how
 * an error reply is shown.
 */
#include "support/FakeHttpServer.h"
#include "support/TestMain.h"

#include "providers/ProviderTestSupport.h"

#include "core/util/UnsupportedFunctionError.h"
#include "providers/groq/GroqChatService.h"

using namespace ProviderTest;

// Registers Config as a metatype so that requestBody_data can store it in a QTest data column.
Q_DECLARE_METATYPE(AIService::Config)

namespace {

// These final-message payloads carry one image or one file attachment; requestBody and the refusal
// tests share them.
const QByteArray kImageLast = R"([{"role": "user", "content": "see", "attachments": [
    {"type": "image", "data": "SlBFRw=="}]}])";
const QByteArray kFileLast = R"([{"role": "user", "content": "see", "attachments": [
    {"type": "file", "filename": "a.txt", "fileContent": "x"}]}])";

} // namespace

class tst_GroqChatService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void streamedRequestOnTheWire() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        // The stream holds one SSE event with content "hi", then the [DONE] terminator, so the
        // drained output should be exactly one messageContent chunk.
        server.enqueue(FakeHttpServer::Reply::stream(
            "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\ndata: [DONE]\n\n", 16));
        AIService::Config config;
        config.temperature = 0.5f;
        config.presencePenalty = 1.0f;
        // The last argument points the service at the fake server; requestBody omits it and gets
        // the public Groq URL.
        Groq::ChatService service("gsk-test", "llama3-70b-8192", config, server.url());
        const Drained drained = QCoro::waitFor(drain(service.sendMessageStream(
            messages(R"([{"role": "user", "content": "hi", "attachments": []}])"),
            QList<AIService::Tool>(), 50)));
        QVERIFY(!drained.error);
        QCOMPARE(drained.chunks, array(R"([{"messageContent": "hi"}])"));

        QCOMPARE(server.requests().size(), 1);
        const FakeHttpServer::Request &request = server.requests().first();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.path, "/openai/v1/chat/completions");
        QCOMPARE(request.header("Authorization"), "Bearer gsk-test");
        QCOMPARE(request.header("Content-Type"), "application/json");
        // The config sets presencePenalty to 1.0, yet only temperature reaches the body.
        // max_tokens is the 50 passed above, and the empty tool list is still sent as "tools": [].
        QCOMPARE(object(request.body), object(R"({"model": "llama3-70b-8192", "stream": true,
            "messages": [{"role": "user", "content": "hi"}], "tools": [], "max_tokens": 50,
            "temperature": 0.5})"));
    }

    void requestBody_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("messages");
        QTest::addColumn<bool>("withTools"); // an empty tool list, else none
        QTest::addColumn<AIService::Config>("config");
        QTest::addColumn<QByteArray>("expected");

        // A default Config adds neither temperature nor penalty keys, so these bodies hold only
        // model, stream, messages and any tools.
        const AIService::Config none;
        // Only the tool message keeps a link to its call: toolCallID is renamed to tool_call_id,
        // and the toolCalls on both the user and the tool message are not sent.
        QTest::newRow("tool message; user message drops its tool calls")
            << "llama3-8b-8192" << QByteArray(R"([
                {"role": "user", "content": "q", "toolCalls": [
                   {"id": "c", "function": {"name": "f"}}], "attachments": []},
                {"role": "tool", "content": "r", "toolCallID": "c", "toolCalls": [
                   {"id": "c", "function": {"name": "f"}}], "attachments": []}])")
            << false << none
            << QByteArray(R"({"model": "llama3-8b-8192", "stream": false, "messages": [
                {"role": "user", "content": "q"},
                {"role": "tool", "content": "r", "tool_call_id": "c"}]})");
        // An assistant message with no content gets no content key, and its calls go out unchanged
        // under tool_calls.
        QTest::newRow("assistant with calls and no content")
            << "llama3-8b-8192" << QByteArray(R"([{"role": "assistant", "toolCalls": [
                   {"id": "c", "type": "function", "function": {"name": "f",
                    "arguments": "{}"}}], "attachments": []}])")
            << false << none
            << QByteArray(R"({"model": "llama3-8b-8192", "stream": false, "messages": [
                {"role": "assistant", "tool_calls": [{"id": "c", "type": "function",
                 "function": {"name": "f", "arguments": "{}"}}]}]})");
        AIService::Config penaltyOnly;
        penaltyOnly.presencePenalty = 0.5f;
        QTest::newRow("presence penalty is never sent, empty tools are")
            << "gemma2-9b-it" << QByteArray("[]") << true << penaltyOnly
            << QByteArray(R"({"model": "gemma2-9b-it", "stream": false, "messages": [],
                "tools": []})");
        // With a model name the service does not recognise, the image on the last message is
        // quietly dropped. The refusal tests show that llama3-70b-8192 rejects the same payload
        // instead.
        QTest::newRow("attachment with a model Groq does not list is left out")
            << "some-other-model" << kImageLast << false << none
            << QByteArray(R"({"model": "some-other-model", "stream": false, "messages": [
                {"role": "user", "content": "see"}]})");
        // Only the last message's attachments are checked: a file on an earlier message is
        // stripped without error, even for a model that refuses files.
        QTest::newRow("attachments of earlier messages are dropped")
            << "llama3-70b-8192"
            << QByteArray(R"([{"role": "user", "content": "see", "attachments": [
                   {"type": "file", "filename": "a.txt", "fileContent": "x"}]},
                {"role": "user", "content": "and?", "attachments": []}])")
            << false << none
            << QByteArray(R"({"model": "llama3-70b-8192", "stream": false, "messages": [
                {"role": "user", "content": "see"}, {"role": "user", "content": "and?"}]})");
    }

    void requestBody() {
        QFETCH(QString, model);
        QFETCH(QByteArray, messages);
        QFETCH(bool, withTools);
        QFETCH(AIService::Config, config);
        QFETCH(QByteArray, expected);
        const Groq::ChatService service("k", model, config);
        // true gives an empty list, which is encoded as "tools": []; nullopt leaves the tools key
        // out.
        const auto tools = withTools ? std::optional(QList<AIService::Tool>()) : std::nullopt;
        const HttpExchange::Request request =
            service.encodeRequest(::messages(messages), tools, false, std::nullopt);
        QCOMPARE(object(request.body), object(expected));
        QCOMPARE(request.request.url().toString(),
                 "https://api.groq.com/openai/v1/chat/completions");
        // Expects a transfer timeout of 120000 ms, that is, two minutes.
        QCOMPARE(request.request.transferTimeout(), 120'000);
    }

    // Every tool result follows the assistant turn that holds its call: all calls go out,
    // offered or not, so every result keeps its call.
    void everyToolResultFollowsItsCall() {
        // Thirteen messages survive, and the one at index 1 carries 9 calls, including ones for
        // tools that were not offered. An empty string from resultWithoutItsCall means no tool
        // result is orphaned.
        const Groq::ChatService service("k", "llama3-70b-8192", {});
        const QJsonArray sent =
            object(
                service.encodeRequest(turnWithUnofferedCalls(), offeredTools(), false, std::nullopt)
                    .body)
                .value("messages")
                .toArray();
        QCOMPARE(sent.size(), 13);
        QCOMPARE(sent[1]["tool_calls"].toArray().size(), 9);
        QCOMPARE(resultWithoutItsCall(sent), QString());
    }

    void filesAreRefusedBeforeAnyTraffic_data() {
        QTest::addColumn<QByteArray>("messages");
        QTest::addColumn<bool>("stream");
        QTest::newRow("image, whole reply") << kImageLast << false;
        QTest::newRow("file, whole reply") << kFileLast << false;
        QTest::newRow("image, stream") << kImageLast << true;
        QTest::newRow("file, stream") << kFileLast << true;
    }

    void filesAreRefusedBeforeAnyTraffic() {
        QFETCH(QByteArray, messages);
        QFETCH(bool, stream);
        FakeHttpServer server;
        QVERIFY(server.listen());
        Groq::ChatService service("gsk-test", "llama3-70b-8192", {}, server.url());
        std::exception_ptr error;
        // sendMessageStream refuses by throwing at the call itself, while sendMessage reports the
        // refusal through its awaited result, so the two paths collect the error differently.
        if (stream) {
            try {
                service.sendMessageStream(::messages(messages), std::nullopt, std::nullopt);
            } catch (...) {
                error = std::current_exception();
            }
        } else {
            error =
                wait(service.sendMessage(::messages(messages), std::nullopt, std::nullopt)).error;
        }
        const auto refusal = errorAs<UnsupportedFunctionError>(error);
        QVERIFY(refusal);
        QCOMPARE(refusal->message(), "Files are not supported");
        QCOMPARE(refusal->localizedDescription(), "Files are not supported");
        // The refusal asks for the offending message to be removed.
        QVERIFY(refusal->removeMessage());
        // Waiting gives any stray request time to arrive before the count is checked, so a request
        // sent late would still fail the test.
        QTest::qWait(50);
        QCOMPARE(server.requests().size(), 0);
    }

    // Groq's whole replies carry no token counts, even when the body has "usage".
    void wholeReplyHasNoTokenCounts() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        // The body includes usage counts of 12 and 5, yet the expected decoded reply has no usage
        // at all.
        server.enqueue(FakeHttpServer::Reply::body(
            200, R"({"choices": [{"index": 0, "message": {"role": "assistant", "content": "Hi"}}],
                     "usage": {"prompt_tokens": 12, "completion_tokens": 5}})"));
        // This reply is served to the second sendMessage below, because queued replies are used in
        // order.
        server.enqueue(FakeHttpServer::Reply::body(401, R"({"error": {"message": "bad key"}})"));
        Groq::ChatService service("gsk-test", "llama3-70b-8192", {}, server.url());
        const auto reply = wait(service.sendMessage({}, std::nullopt, std::nullopt));
        QVERIFY(reply.value);
        QCOMPARE(toJson(*reply.value), object(R"({"message": {"role": "assistant",
            "content": "Hi", "attachments": []}})"));

        OutputCapture capture;
        const auto failed = wait(service.sendMessage({}, std::nullopt, std::nullopt));
        // The 401 is shown with type Unknown followed by the server's error message.
        QCOMPARE(shownText(failed.error), "type: Unknown\n\nbad key");
    }
};

// Uses QTEST_GUILESS_MAIN because no test here needs widgets.
QTEST_GUILESS_MAIN(tst_GroqChatService)
#include "tst_GroqChatService.moc"
