/*
 * Checks how OpenAI::ChatService turns neutral AIService messages, tools and config into a
 * chat-completions request, and how it decodes a whole reply into a neutral message or a
 * user-facing error. Wire-level slots point the service at a listening FakeHttpServer with one
 * queued reply, then inspect the single request it recorded. Body slots call encodeRequest
 * directly and need no server. Data-driven slots pair a _data function that fills rows with a body
 * that fetches each column and compares parsed JSON objects, so key order and whitespace never
 * matter. Error slots also capture printed output and count its lines.
 */
#include "support/FakeHttpServer.h"
#include "support/TestMain.h"

#include "providers/ProviderTestSupport.h"

#include "core/service/HttpExchange.h"
#include "core/util/DecodingError.h"
#include "providers/openai/OpenAIChatService.h"

#include <QJsonArray>

using namespace ProviderTest;

// Registers Config as a metatype so QTest can hold it in a data column; requestBody_data needs
// this for its config column.
Q_DECLARE_METATYPE(AIService::Config)

namespace {

// Builds the optional tool list that encodeRequest takes. An empty byte array means no list at all
// (nullopt), while "[]" gives a present but empty list; the "empty tool list is left out" row
// relies on this difference.
std::optional<QList<AIService::Tool>> tools(const QByteArray &json) {
    if (json.isEmpty())
        return std::nullopt;
    QList<AIService::Tool> result;
    // Each array element is read as an object and passed to Tool::fromJson; toObject turns a
    // non-object element into an empty object.
    for (const QJsonValue &value : array(json))
        result.append(AIService::Tool::fromJson(value.toObject()));
    return result;
}

} // namespace

class tst_OpenAIChatService : public QObject {
    Q_OBJECT
private slots:
    // Runs the project's common test initialisation before the first slot.
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // The streamed request of a conversation with a system message and a user message carrying
    // a file and an image, as it reaches the server.
    void streamedRequestOnTheWire() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        // The stream holds only the end marker, sent in 64-byte pieces, so the drain finishes at
        // once and only the outgoing request matters.
        server.enqueue(FakeHttpServer::Reply::stream("data: [DONE]\n\n", 64));
        // The fake server's URL replaces the default host; the path checked below must still be
        // /v1/chat/completions.
        OpenAI::ChatService service("sk-test", "gpt-4o", {}, server.url());
        const QList<AIService::Message> conversation = messages(R"([
            {"role": "system", "content": "You are helpful.", "attachments": []},
            {"role": "user", "content": "Look", "attachments": [
                {"type": "file", "filename": "notes.txt", "fileContent": "abc"},
                {"type": "image", "data": "SlBFR0RBVEE="}]}])");

        // The sequence is lazy: drain iterates it to the end inside waitFor, and that iteration is
        // what sends the request. The 100 passed here must appear as max_tokens in the body.
        const Drained drained =
            QCoro::waitFor(drain(service.sendMessageStream(conversation, std::nullopt, 100)));
        QVERIFY(!drained.error);

        // headerCount makes sure each header is sent exactly once, not just that it is present.
        QCOMPARE(server.requests().size(), 1);
        const FakeHttpServer::Request &request = server.requests().first();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.path, "/v1/chat/completions");
        QCOMPARE(request.headerCount("Authorization"), 1);
        QCOMPARE(request.header("Authorization"), "Bearer sk-test");
        QCOMPARE(request.headerCount("Content-Type"), 1);
        QCOMPARE(request.header("Content-Type"), "application/json");
        // The parsed comparison below ignores formatting, so the indentation of the raw body is
        // checked here on its own.
        QVERIFY2(request.body.contains("\n    "), "the body is pretty-printed");
        // In the user message the text part comes first, then the image as a base64 JPEG data URL,
        // then the file as a text part headed "Attached file notes.txt:". The system message also
        // becomes a one-part text array, and include_usage is requested because stream is true.
        QCOMPARE(object(request.body), object(R"({
            "model": "gpt-4o",
            "messages": [
                {"role": "system", "content": [{"type": "text", "text": "You are helpful."}]},
                {"role": "user", "content": [
                    {"type": "text", "text": "Look"},
                    {"type": "image_url", "image_url": {"url": "data:image/jpeg;base64,SlBFR0RBVEE="}},
                    {"type": "text", "text": "Attached file notes.txt:\nabc"}]}],
            "stream": true,
            "max_tokens": 100,
            "stream_options": {"include_usage": true}})"));
    }

    // Each row gives messages and tools as JSON, the stream flag, the config, and the body
    // encodeRequest must produce.
    void requestBody_data() {
        QTest::addColumn<QByteArray>("messages");
        QTest::addColumn<QByteArray>("tools"); // empty: absent
        QTest::addColumn<bool>("stream");
        QTest::addColumn<AIService::Config>("config");
        QTest::addColumn<QByteArray>("expected");

        // A default Config adds no sampling keys, as the first rows show.
        const AIService::Config none;
        // A tool message sends only its result and tool_call_id; the toolCalls it carries are not
        // echoed back.
        QTest::newRow("tool message drops its echoed call")
            << QByteArray(R"([{"role": "tool", "content": "42", "toolCallID": "C",
                 "toolCalls": [{"id": "C", "type": "function", "function": {"name": "f"}}],
                 "attachments": []}])")
            << QByteArray() << false << none
            << QByteArray(R"({"model": "gpt-4o", "stream": false, "messages": [
                 {"role": "tool", "content": [{"type": "text", "text": "42"}],
                  "tool_call_id": "C"}]})");
        // An assistant turn with no content still gets a text part, without a text key, and each
        // call is sent as given, including b with no type or arguments.
        QTest::newRow("assistant keeps its calls, text part without content")
            << QByteArray(R"([{"role": "assistant", "toolCalls": [
                 {"id": "a", "type": "function", "function": {"name": "f", "arguments": "{}"}},
                 {"id": "b", "function": {"name": "g"}}], "attachments": []}])")
            << QByteArray() << false << none
            << QByteArray(R"({"model": "gpt-4o", "stream": false, "messages": [
                 {"role": "assistant", "content": [{"type": "text"}], "tool_calls": [
                   {"id": "a", "type": "function", "function": {"name": "f", "arguments": "{}"}},
                   {"id": "b", "function": {"name": "g"}}]}]})");
        // Attachments lacking their payload (image data, file content) add no parts, leaving only
        // the empty text part.
        QTest::newRow("image without data and file without text add nothing")
            << QByteArray(R"([{"role": "user", "content": "", "attachments": [
                 {"type": "image"}, {"type": "file", "filename": "a.txt"}]}])")
            << QByteArray() << false << none
            << QByteArray(R"({"model": "gpt-4o", "stream": false, "messages": [
                 {"role": "user", "content": [{"type": "text", "text": ""}]}]})");
        // A present but empty tool list gives no tools key, the same as no list.
        QTest::newRow("empty tool list is left out")
            << QByteArray("[]") << QByteArray("[]") << false << none
            << QByteArray(R"({"model": "gpt-4o",
                 "stream": false, "messages": []})");
        // Both camelCase and snake_case parameter names must survive, so the schema goes out
        // without any key conversion.
        QTest::newRow("tool property names pass unchanged")
            << QByteArray("[]")
            << QByteArray(R"([{"type": "function", "function": {"name": "search",
                 "description": "d", "parameters": {"type": "object", "properties": {
                   "vectorQuery": {"type": "string", "description": "q"},
                   "file_name": {"type": "string", "description": "f"}},
                 "required": ["vectorQuery"]}}}])")
            << false << none << QByteArray(R"({"model": "gpt-4o", "stream": false, "messages": [],
                 "tools": [{"type": "function", "function": {"name": "search",
                 "description": "d", "parameters": {"type": "object", "properties": {
                   "vectorQuery": {"type": "string", "description": "q"},
                   "file_name": {"type": "string", "description": "f"}},
                 "required": ["vectorQuery"]}}}]})");
        // visionPreserveInContext is set but must leave no trace in the body. Only temperature and
        // presence_penalty appear, and stream true adds stream_options.
        AIService::Config tuned;
        tuned.temperature = 0.7f;
        tuned.presencePenalty = -0.5f;
        tuned.visionPreserveInContext = true;
        QTest::newRow("temperature and presence penalty from the config")
            << QByteArray("[]") << QByteArray() << true << tuned
            << QByteArray(R"({"model": "gpt-4o", "stream": true, "messages": [],
                 "stream_options": {"include_usage": true},
                 "temperature": 0.7, "presence_penalty": -0.5})");
    }

    // Encodes the row without any network traffic and checks the body, the default endpoint used
    // when no base URL is given, and the transfer timeout.
    void requestBody() {
        QFETCH(QByteArray, messages);
        QFETCH(QByteArray, tools);
        QFETCH(bool, stream);
        QFETCH(AIService::Config, config);
        QFETCH(QByteArray, expected);
        const OpenAI::ChatService service("k", "gpt-4o", config);
        const HttpExchange::Request request =
            service.encodeRequest(::messages(messages), ::tools(tools), stream, std::nullopt);
        QCOMPARE(object(request.body), object(expected));
        QCOMPARE(request.request.url().toString(), "https://api.openai.com/v1/chat/completions");
        // The timeout is in milliseconds, so 120'000 is two minutes.
        QCOMPARE(request.request.transferTimeout(), 120'000);
    }

    // Every tool result follows the assistant turn that holds its call: all calls go out,
    // offered or not, so every result keeps its call.
    void everyToolResultFollowsItsCall() {
        // Per the counts below, the conversation goes out as 13 messages, and the second one
        // carries all 9 calls. An empty string from resultWithoutItsCall means no tool result
        // lacks its earlier call.
        const OpenAI::ChatService service("k", "gpt-4o", {});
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

    // Each row gives the HTTP status, the reply body, the neutral reply as JSON (empty when an
    // error is expected), the error text the user sees, and the number of printed lines.
    void wholeReply_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("expected"); // the neutral reply, when it decodes
        QTest::addColumn<QString>("errorText");   // what the user sees otherwise
        QTest::addColumn<int>("printedLines");

        // These are the user-facing texts of two decoding failures: a value of the wrong shape,
        // and an absent required key.
        const QString unreadable =
            "The data couldn’t be read because it isn’t in the correct format.";
        const QString missing = "The data couldn’t be read because it is missing.";
        // prompt_tokens and completion_tokens become inputTokens and outputTokens. total_tokens
        // and id are dropped, and the message gains an empty attachments list.
        QTest::newRow("reply with usage")
            << 200
            << QByteArray(R"({"id": "x", "choices": [{"index": 0, "message": {"role": "assistant",
                 "content": "Hi"}}], "usage": {"prompt_tokens": 12, "completion_tokens": 5,
                 "total_tokens": 17}})")
            << QByteArray(R"({"message": {"role": "assistant", "content": "Hi",
                 "attachments": []}, "inputTokens": 12, "outputTokens": 5})")
            << QString() << 0;
        // An empty choices array still decodes, giving a reply with neither a message nor token
        // counts.
        QTest::newRow("no choices, no usage")
            << 200 << QByteArray(R"({"choices": []})") << QByteArray("{}") << QString() << 0;
        // Only the first choice is kept, and usage with only prompt_tokens sets only inputTokens.
        QTest::newRow("first of two choices, prompt tokens only")
            << 200 << QByteArray(R"({"choices": [
                 {"index": 0, "message": {"role": "assistant", "content": "one"}},
                 {"index": 1, "message": {"role": "assistant", "content": "two"}}],
                 "usage": {"prompt_tokens": 12}})")
            << QByteArray(R"({"message": {"role": "assistant", "content": "one",
                 "attachments": []}, "inputTokens": 12})")
            << QString() << 0;
        // A null role drops the message without failing the decode.
        QTest::newRow("message without role gives no message")
            << 200 << QByteArray(R"({"choices": [{"index": 0, "message": {"role": null,
                 "content": "x"}}]})")
            << QByteArray("{}") << QString() << 0;
        // Null content becomes no content key. The snake_case tool_call_id is ignored, while
        // tool_calls are kept as sent, even with empty arguments.
        QTest::newRow("tool calls without content; tool_call_id is not toolCallID")
            << 200 << QByteArray(R"({"choices": [{"index": 0, "message": {"role": "assistant",
                 "content": null, "tool_call_id": "t", "tool_calls": [
                 {"id": "a", "type": "function", "function": {"name": "f", "arguments": "{}"}},
                 {"id": "b", "type": "function", "function": {"name": "g", "arguments": ""}}
                 ]}}]})")
            << QByteArray(R"({"message": {"role": "assistant", "attachments": [], "toolCalls": [
                 {"id": "a", "type": "function", "function": {"name": "f", "arguments": "{}"}},
                 {"id": "b", "type": "function", "function": {"name": "g", "arguments": ""}}
                 ]}})")
            << QString() << 0;
        // The camelCase toolCallID key, by contrast, is read from the reply.
        QTest::newRow("literal toolCallID key")
            << 200 << QByteArray(R"({"choices": [{"index": 0, "message": {"role": "tool",
                 "content": "r", "toolCallID": "t"}}]})")
            << QByteArray(R"({"message": {"role": "tool", "content": "r", "toolCallID": "t",
                 "attachments": []}})")
            << QString() << 0;
        // The status is not checked first: a decodable reply body under 500 comes back as a
        // success.
        QTest::newRow("a reply under an error status is a reply")
            << 500 << QByteArray(R"({"choices": [{"index": 0, "message": {"role": "assistant",
                 "content": "ok"}}]})")
            << QByteArray(R"({"message": {"role": "assistant", "content": "ok",
                 "attachments": []}})")
            << QString() << 0;
        // An error body is shown as "type: <type>", a blank line, then the message, and one line
        // is printed.
        QTest::newRow("error body under 400")
            << 400 << QByteArray(R"({"error": {"message": "m", "type": "t", "param": "p"}})")
            << QByteArray() << QString("type: t\n\nm") << 1;
        // The error body wins even under status 200, and an absent type shows as Unknown.
        QTest::newRow("error body under 200") << 200 << QByteArray(R"({"error": {"message": "m"}})")
                                              << QByteArray() << QString("type: Unknown\n\nm") << 1;
        // Both an empty error object and null members fall back to type Unknown and the "Unknown
        // API Error :/" text.
        QTest::newRow("empty error object")
            << 401 << QByteArray(R"({"error": {}})") << QByteArray()
            << QString("type: Unknown\n\nUnknown API Error :/") << 1;
        QTest::newRow("null error members")
            << 401 << QByteArray(R"({"error": {"message": null, "type": null}})") << QByteArray()
            << QString("type: Unknown\n\nUnknown API Error :/") << 1;
        // A body that is neither a reply nor error JSON gives a status text with the reason phrase
        // and the page text, tags stripped, in curly quotes.
        QTest::newRow("HTML page")
            << 502 << QByteArray("<html><body>Bad gateway</body></html>") << QByteArray()
            << QString("The server answered with status 502 Bad Gateway "
                       "and no reply: \u201cBad gateway\u201d")
            << 1;
        // Valid JSON with neither choices nor error is reported as missing data, not with the
        // status text.
        QTest::newRow("neither reply nor error body")
            << 200 << QByteArray(R"({"message": "m"})") << QByteArray() << missing << 1;
        // Roles are matched case-sensitively, and an unknown role fails the whole reply as
        // unreadable, unlike the null role above.
        QTest::newRow("upper-case role fails the reply")
            << 200 << QByteArray(R"({"choices": [{"index": 0, "message": {"role": "Assistant"}}]})")
            << QByteArray() << unreadable << 1;
        // Each choice must have an index; without it the decode reports missing data.
        QTest::newRow("choice without index")
            << 200 << QByteArray(R"({"choices": [{"message": {"role": "assistant"}}]})")
            << QByteArray() << missing << 1;
    }

    // Sends one non-streamed user message and checks the error text, the decoded reply when one is
    // expected, and the printed line count. The request must have stream false and, with no limit
    // given, no max_tokens.
    void wholeReply() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expected);
        QFETCH(QString, errorText);
        QFETCH(int, printedLines);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeHttpServer::Reply::body(status, body));
        OpenAI::ChatService service("sk-test", "gpt-4o", {}, server.url());

        OutputCapture capture;
        const auto reply = wait(service.sendMessage(
            messages(R"([{"role": "user", "content": "hi", "attachments": []}])"), std::nullopt,
            std::nullopt));
        // Output is taken right after the call, so only what the send and decode printed is
        // counted.
        const QByteArray printed = capture.take();

        QCOMPARE(shownText(reply.error), errorText);
        // value() is read only on rows that expect a reply; on error rows it holds nothing.
        if (!expected.isEmpty())
            QCOMPARE(toJson(reply.value.value()), object(expected));
        QCOMPARE(printed.count('\n'), printedLines);
        // QList::value(0) gives an empty Request if nothing arrived, so these checks fail by
        // comparison instead of indexing out of range.
        QVERIFY(!object(server.requests().value(0).body).contains("max_tokens"));
        QCOMPARE(object(server.requests().value(0).body).value("stream"), false);
    }

    // The error keeps its concrete ErrorMessage type, so a caller can read fields such as param
    // that the shown text leaves out.
    void errorBodyIsThrownAsItself() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeHttpServer::Reply::body(
            400, R"({"error": {"message": "m", "type": "t", "param": "p"}})"));
        OpenAI::ChatService service("sk-test", "gpt-4o", {}, server.url());
        // The capture keeps the printed error line out of the test log.
        OutputCapture capture;
        // An empty conversation is enough, because only the reply matters here.
        const auto reply = wait(service.sendMessage({}, std::nullopt, std::nullopt));
        const auto error = errorAs<OpenAI::ErrorMessage>(reply.error);
        QVERIFY(error);
        QCOMPARE(error->errorText(), "type: t\n\nm");
        QCOMPARE(error->error.param.value_or(QString()), "p");
    }

    // Without a reply there is nothing to decode: the transport's failure is thrown.
    void unreachableServerIsATransportError() {
        // Listening and then closing gives a local URL that refuses connections.
        FakeHttpServer server;
        QVERIFY(server.listen());
        // The URL is taken before close, while the server still holds its port.
        const QUrl closed = server.url();
        server.close();
        OpenAI::ChatService service("sk-test", "gpt-4o", {}, closed);
        const auto reply = wait(service.sendMessage({}, std::nullopt, std::nullopt));
        const auto error = errorAs<HttpExchange::TransportError>(reply.error);
        QVERIFY(error);
        // The transport error exposes the Qt network error code and a non-empty description.
        QCOMPARE(error->code(), QNetworkReply::ConnectionRefusedError);
        QVERIFY(!error->localizedDescription().isEmpty());
    }
};

// Runs the slots without a GUI application; the moc include supplies the Q_OBJECT code for a class
// declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_OpenAIChatService)
#include "tst_OpenAIChatService.moc"
