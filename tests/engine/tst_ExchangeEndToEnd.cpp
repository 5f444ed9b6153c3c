/*
 * Runs whole exchanges through ChatServiceCoordinator with the real OpenAI chat service pointed at
 * a FakeHttpServer, which replays scripted server-sent-event bodies cut into pieces of a given
 * size and spacing. Helpers build those events: the assistant opening, text deltas, tool-call
 * openings and argument parts, finish reasons, the usage event and the closing marker.
 * LoopbackChat ties one chat, one coordinator and one server together and can stop an exchange the
 * way the chat window does. Two test tools, registered once in initTestCase, report through
 * globals that init resets: one blocks until cancelled, the other counts its runs. Each test then
 * checks the chat's messages, usage and tool results, and the JSON of every request the server
 * received.
 */
#include "support/AwaitTask.h"
#include "support/FakeHttpServer.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"

#include "ChatCompletionStream.h"
#include "EngineFixture.h"
#include "core/service/AIServiceError.h"
#include "engine/Sleep.h"
#include "providers/openai/OpenAIChatService.h"
#include "tools/GPTTools.h"
#include "tools/GPTToolsManger.h"
#include "tools/ToolCallsHandler.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

// Whole exchanges with the real OpenAI chat service, aimed at a server on the loopback interface
// that answers with scripted event streams: the bytes on the wire, the tool rounds in between and
// the stop, as the chat window drives them.
namespace {

using namespace std::chrono_literals;

// Set by WaitForStop as it starts; stopDuringAToolRound polls it to know when to stop.
bool g_toolStarted = false;
int g_countedRuns = 0;
// Built once in initTestCase and handed to every LoopbackChat's coordinator.
std::shared_ptr<const ToolEnvironment> g_tools; // the app's tools and the test tools

// Runs until the exchange is stopped.
class WaitForStop final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "WaitForStop";

    // The 30 s sleep follows the tool context's cancellation, so a stop throws out of sleepFor and
    // "woke up" comes back only if nothing stops the tool first.
    QCoro::Task<Result> execute(QString, ToolContext context) override {
        g_toolStarted = true;
        co_await sleepFor(30s, context.cancellation());
        co_return Result{QStringLiteral("woke up")};
    }
};

// Counts its runs.
class CountRuns final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "CountRuns";

    QCoro::Task<Result> execute(QString, ToolContext) override {
        ++g_countedRuns;
        co_return Result{QStringLiteral("counted")};
    }
};

// A chunk with an empty choices array and a usage object, as the stream sends once include_usage
// is requested; for example, 120 and 30 give a total of 150.
QByteArray usageEvent(int prompt, int completion) {
    const QJsonObject usage{{"prompt_tokens", prompt},
                            {"completion_tokens", completion},
                            {"total_tokens", prompt + completion}};
    const QJsonObject chunk{
        {"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"}, {"created", 1},
        {"model", "gpt-4o"},  {"choices", QJsonArray()},           {"usage", usage}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

// The marker that closes an event stream.
const QByteArray done = "data: [DONE]\n\n";

// The first delta of a reply: role plus content, where content is null for a reply that opens with
// tool calls and an empty string for a text reply.
QByteArray assistantOpening(const QJsonValue &content) {
    return sseEvent({{"role", "assistant"}, {"content", content}});
}

// A complete text reply: an opening with empty text, one delta per piece, a delta with finish
// reason "stop", then usage and the closing marker.
QByteArray textReply(const QStringList &pieces, int prompt, int completion) {
    QByteArray body = assistantOpening(QString());
    for (const QString &piece : pieces)
        body += sseEvent({{"content", piece}});
    return body + sseEvent({}, "stop") + usageEvent(prompt, completion) + done;
}

// One piece of a tool call: its opening (with id and name) or a part of its argument text.
QByteArray toolCallPiece(const QJsonObject &call) {
    return sseEvent({{"tool_calls", QJsonArray{call}}});
}
// Only the opening carries the id, type and name, with empty arguments; later pieces of the same
// index carry just argument text and are joined by index.
QByteArray callOpening(int index, const QString &id, const QString &name) {
    return toolCallPiece({{"index", index},
                          {"id", id},
                          {"type", "function"},
                          {"function", QJsonObject{{"name", name}, {"arguments", ""}}}});
}
QByteArray callArguments(int index, const QString &part) {
    return toolCallPiece({{"index", index}, {"function", QJsonObject{{"arguments", part}}}});
}

QJsonObject body(const FakeHttpServer::Request &request) {
    return QJsonDocument::fromJson(request.body).object();
}

// The text parts of a message on the wire, joined.
QString wireText(const QJsonValue &message) {
    QString text;
    for (const QJsonValue &part : message[QStringLiteral("content")].toArray())
        text += part[QStringLiteral("text")].toString();
    return text;
}

QStringList toolNames(const QJsonObject &request) {
    QStringList names;
    for (const QJsonValue &tool : request[QStringLiteral("tools")].toArray())
        names.append(tool[QStringLiteral("function")][QStringLiteral("name")].toString());
    return names;
}

// Tests use this to check that no call is left marked as running after an exchange ends or is
// stopped.
bool anyLoading(const Chat &chat) {
    for (const auto &message : chat.messages())
        for (const auto &[key, call] : message->toolCalls())
            if (call->isLoading())
                return true;
    return false;
}

// A chat whose model is served by OpenAI's service at the loopback server.
struct LoopbackChat {
    FakeHttpServer server;
    // The 1000 passed here shows up as max_tokens 1000 in the request body.
    std::shared_ptr<Chat> chat = EngineFixture::makeChat(100000, 1000);
    ChatServiceCoordinator coordinator;

    // The factory builds an OpenAI service for whatever model the coordinator asks for, with the
    // key "sk-test" and the loopback server's URL, so every request lands on the scripted server.
    explicit LoopbackChat(bool stream = true)
        : coordinator(
              chat, stream,
              [this](const QString &model, const AIService::Config &config) {
                  return std::make_unique<OpenAI::ChatService>(QStringLiteral("sk-test"), model,
                                                               config, server.url());
              },
              g_tools) {
        server.listen();
    }

    // Returns the failure instead of throwing, so a test can inspect it with shown(); nullptr
    // means the exchange finished without error.
    std::exception_ptr send(const QString &text, ChatServiceCoordinator::Tools tools,
                            Cancellation cancellation = Cancellation()) {
        try {
            awaitTask(coordinator.send(text, std::move(tools), {}, std::move(cancellation)));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    struct Stopped {
        std::exception_ptr error;
        qint64 msAfterStop = -1; // -1: the stop never came
    };

    // Sends and, once `ready` holds, stops the exchange as the chat window's stop action does:
    // first the round's cancel, then the exchange's cancellation.
    Stopped sendAndStopWhen(const QString &text, ChatServiceCoordinator::Tools tools,
                            std::function<bool()> ready) {
        // The timer checks `ready` every 5 ms while send runs the event loop; the handler's cancel
        // goes first and the exchange's token second, the same order as the stop action.
        const Cancellation stop;
        QElapsedTimer sinceStop;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!ready())
                return;
            poll.stop();
            sinceStop.start();
            if (const auto &handler = coordinator.toolCallsHandler())
                handler->cancel();
            stop.cancel();
        });
        poll.start();
        Stopped stopped;
        stopped.error = send(text, std::move(tools), stop);
        // sinceStop is started only if `ready` held, so msAfterStop stays -1 when no stop
        // happened.
        if (sinceStop.isValid())
            stopped.msAfterStop = sinceStop.elapsed();
        return stopped;
    }
};

} // namespace

class tst_ExchangeEndToEnd : public QObject {
    Q_OBJECT

    ChatServiceCoordinator::Tools m_tools;

private slots:
    // The test tools go into the all-tools registry that g_tools runs from, while m_tools holds
    // the shared registry's definitions, so tests that need a test tool append its definition
    // themselves.
    void initTestCase() {
        TAVRIN_TEST_INIT();
        static GPTToolsManger manager;
        manager.allTools().registerFunction(
            QStringLiteral("wait_for_stop"),
            {QStringLiteral("test.waitForStop"), &GPTToolFunction::type<WaitForStop>(), {}, {}});
        manager.allTools().registerFunction(
            QStringLiteral("count_runs"),
            {QStringLiteral("test.countRuns"), &GPTToolFunction::type<CountRuns>(), {}, {}});
        g_tools =
            std::make_shared<ToolEnvironment>(ToolEnvironment{manager.allToolsPointer(), {}, {}});
        // What a chat with every tool on offers: the main registry's definitions.
        m_tools = manager.shared().toolDefinitions({});
    }

    // Both globals are reset so one test's tool runs cannot leak into the next.
    void init() {
        g_toolStarted = false;
        g_countedRuns = 0;
    }

    void streamedTextReply_data() {
        QTest::addColumn<int>("pieceSize");
        QTest::addColumn<int>("delayMs");
        // A piece of 1 << 20 bytes sends the whole body in one write; 7-byte pieces split JSON and
        // the two-byte é across writes; one byte per write is the most cut-up case.
        QTest::newRow("whole body at once") << (1 << 20) << 0;
        QTest::newRow("pieces of 7 bytes, 3 ms apart") << 7 << 3;
        QTest::newRow("one byte per write") << 1 << 0;
    }

    // The reply is the chunks joined, however the bytes were cut up on the way.
    void streamedTextReply() {
        QFETCH(int, pieceSize);
        QFETCH(int, delayMs);
        LoopbackChat loopback;
        loopback.server.enqueue(FakeHttpServer::Reply::stream(
            textReply({"Hel", "lo, w", "orld", "! é\n", "\"ok\""}, 25, 9), pieceSize, delayMs));

        // With no tools given, the request must not contain a "tools" key at all.
        QVERIFY(!loopback.send(QStringLiteral("Say hello"), std::nullopt));

        const auto messages = loopback.chat->messages();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0]->content(), QStringLiteral("Say hello"));
        const auto reply = messages[1];
        QCOMPARE(reply->role(), ChatRole::assistant);
        // The five pieces join as "Hel" + "lo, w" + "orld" + "! é\n" + "\"ok\"", so no byte is
        // lost or doubled whatever the cut.
        QCOMPARE(reply->content(), QStringLiteral("Hello, world! é\n\"ok\""));
        QCOMPARE(reply->usage(), (ChatUsage{25, 9}));
        QVERIFY(reply->toolCalls().empty());

        QCOMPARE(loopback.server.requests().size(), 1);
        const FakeHttpServer::Request &request = loopback.server.requests().first();
        QCOMPARE(request.path, "/v1/chat/completions");
        QCOMPARE(request.header("Authorization"), "Bearer sk-test");
        const QJsonObject sent = body(request);
        QCOMPARE(sent["model"].toString(), "gpt-4o");
        QCOMPARE(sent["stream"].toBool(), true);
        QCOMPARE(sent["stream_options"]["include_usage"].toBool(), true);
        QCOMPARE(sent["max_tokens"].toInt(), 1000);
        QVERIFY(!sent.contains("tools"));
        const QJsonArray wire = sent["messages"].toArray();
        QCOMPARE(wire.size(), 2);
        QCOMPARE(wire[0]["role"].toString(), "system");
        // The system message is the internal prompt followed by a current date/time line; the user
        // message follows it unchanged.
        QVERIFY2(wireText(wire[0]).startsWith("Internal prompt.\n"), qPrintable(wireText(wire[0])));
        QVERIFY(wireText(wire[0]).contains("\nCurrent Date/Time: "));
        QCOMPARE(wire[1]["role"].toString(), "user");
        QCOMPARE(wireText(wire[1]), "Say hello");
    }

    // The model asks for two tools in one streamed reply; the round runs both through the
    // registry, the results go back as tool messages, and the second reply ends the exchange.
    void toolRoundThroughTheWire() {
        LoopbackChat loopback;
        // Index 0's arguments arrive in three parts, with index 1's opening wedged before the last
        // one; joined by index they give {"text": "Hello world"}, and the finish reason
        // "tool_calls" asks for a round.
        const QByteArray askForTools =
            assistantOpening(QJsonValue::Null) + callOpening(0, "call_1", "add_to_context") +
            callArguments(0, "{\"te") + callArguments(0, "xt\": \"Hello ") +
            callOpening(1, "call_2", "list_files") + callArguments(0, "world\"}") +
            callArguments(1, "{}") + sseEvent({}, "tool_calls") + usageEvent(120, 30) + done;
        // 11-byte pieces 1 ms apart also cut the events themselves across reads.
        loopback.server.enqueue(FakeHttpServer::Reply::stream(askForTools, 11, 1));
        loopback.server.enqueue(
            FakeHttpServer::Reply::stream(textReply({"Noted", "."}, 200, 5), 9));

        StdoutCapture capture;
        QVERIFY(!loopback.send(QStringLiteral("Remember: Hello world"), m_tools));
        const QStringList lines = capture.lines();

        QCOMPARE(loopback.server.requests().size(), 2);
        const Chat &chat = *loopback.chat;
        // add_to_context stores its text as a memory line of the chat.
        QCOMPARE(chat.memoryMessages(), QStringList{"Hello world"});
        const auto messages = chat.messages();
        QCOMPARE(messages.size(), 3);
        const auto asking = messages[1];
        // Calls are keyed by their stream index as text, "0" and "1", not by their ids call_1 and
        // call_2.
        QCOMPARE(EngineFixture::keys(asking->toolCalls()), (QStringList{"0", "1"}));
        const auto memorize = EngineFixture::call(*asking, "0");
        const auto list = EngineFixture::call(*asking, "1");
        QCOMPARE(memorize->id(), "call_1");
        QCOMPARE(memorize->functionName(), QStringLiteral("add_to_context"));
        QCOMPARE(memorize->functionArguments(), QStringLiteral(R"({"text": "Hello world"})"));
        QCOMPARE(memorize->result(), QStringLiteral("Done"));
        QCOMPARE(list->id(), "call_2");
        // list_files reports empty lists, since this chat has no files.
        QCOMPARE(list->result(), QStringLiteral("Generated Files:  \n Context Knowledge Files: "));
        QVERIFY(!anyLoading(chat));
        // The tools report no tokens: each call counts 0 and 0, added to the reply's own usage.
        QCOMPARE(memorize->usage(), (ChatUsage{0, 0}));
        QCOMPARE(list->usage(), (ChatUsage{0, 0}));
        // The reply's usage stays exactly what the usage event sent, because both tool calls count
        // 0 and 0.
        QCOMPARE(asking->usage(), (ChatUsage{120, 30}));
        const auto answer = messages[2];
        QCOMPARE(answer->content(), QStringLiteral("Noted."));
        QCOMPARE(answer->usage(), (ChatUsage{200, 5}));
        QVERIFY(answer->toolCalls().empty());
        // The handler is gone once the exchange ends, so no round is left active.
        QVERIFY(!loopback.coordinator.toolCallsHandler());

        // Both ids appear in one log line, once, so the two results are sent together in a single
        // follow-up.
        QCOMPARE(lines.count(R"(Submit toolcalls ["call_1", "call_2"] results to GPT)"), 1);

        const QJsonObject first = body(loopback.server.requests()[0]);
        // The follow-up offers the same tool list as the first request.
        QCOMPARE(toolNames(first), toolNames(body(loopback.server.requests()[1])));
        QVERIFY(toolNames(first).contains("add_to_context"));
        QVERIFY(toolNames(first).contains("list_files"));

        // The follow-up carries the memory line in its system text, the reply with its calls
        // and one tool message per call.
        const QJsonArray wire = body(loopback.server.requests()[1])["messages"].toArray();
        // Five messages: system, user, the assistant reply with its calls, and one tool message
        // per call.
        QCOMPARE(wire.size(), 5);
        QVERIFY(wireText(wire[0]).contains("\nHello world\nCurrent Date/Time: "));
        // The memory line appears only in the follow-up, because it was added during the round.
        QVERIFY(!wireText(first["messages"][0]).contains("Hello world"));
        QCOMPARE(wireText(wire[1]), "Remember: Hello world");
        QCOMPARE(wire[2]["role"].toString(), "assistant");
        const QJsonArray calls = wire[2]["tool_calls"].toArray();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0]["id"].toString(), "call_1");
        QCOMPARE(calls[0]["function"]["arguments"].toString(), R"({"text": "Hello world"})");
        QCOMPARE(calls[1]["function"]["name"].toString(), "list_files");
        QCOMPARE(wire[3]["role"].toString(), "tool");
        QCOMPARE(wire[3]["tool_call_id"].toString(), "call_1");
        QCOMPARE(wireText(wire[3]), "Done");
        QCOMPARE(wire[4]["role"].toString(), "tool");
        QCOMPARE(wire[4]["tool_call_id"].toString(), "call_2");
        QCOMPARE(wireText(wire[4]), "Generated Files:  \n Context Knowledge Files: ");
    }

    // The model writes a file into the chat's folder and reads it back in one reply: the file
    // lands inside the folder and the follow-up request carries both results.
    void createThenReadFileThroughTheWire() {
        // The temporary folder is removed when the test ends, together with anything written into
        // it.
        QTemporaryDir folder;
        LoopbackChat loopback;
        Chat::Config config = loopback.chat->config();
        // With the folder as the active directory, create_file resolves "notes/plan.txt" inside
        // it, subfolder included.
        config.tools.activeDirectory = folder.path();
        loopback.chat->setConfig(config);
        const QString created =
            QStringLiteral(R"({"file_name":"notes/plan.txt","content":"step one\nstep two\n"})");
        const QString read =
            QStringLiteral(R"({"file_name":"notes/plan.txt","source":"activeDirectoryFiles"})");
        loopback.server.enqueue(FakeHttpServer::Reply::stream(
            assistantOpening(QJsonValue::Null) + callOpening(0, "call_1", "create_file") +
                callArguments(0, created) + callOpening(1, "call_2", "read_file") +
                callArguments(1, read) + sseEvent({}, "tool_calls") + usageEvent(50, 20) + done,
            13, 1));
        loopback.server.enqueue(FakeHttpServer::Reply::stream(textReply({"Saved."}, 80, 2), 9));

        StdoutCapture capture;
        QVERIFY(!loopback.send(QStringLiteral("Write the plan"), m_tools));

        // The file must exist on disk under the folder with exactly the written text.
        QFile file(folder.filePath(QStringLiteral("notes/plan.txt")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), "step one\nstep two\n");
        QCOMPARE(loopback.server.requests().size(), 2);
        QCOMPARE(loopback.chat->messages().last()->content(), QStringLiteral("Saved."));

        // Tool messages are collected by call id, so the check does not depend on their order in
        // the follow-up.
        QMap<QString, QString> results;
        for (const QJsonValue &message : body(loopback.server.requests()[1])["messages"].toArray())
            if (message["role"].toString() == u"tool")
                results.insert(message["tool_call_id"].toString(), wireText(message));
        QCOMPARE(results.value("call_1"),
                 "Done. Saved as file notes/plan.txt in the active directory");
        QCOMPARE(results.value("call_2"), "step one\nstep two\n");
    }

    // A stop while the server holds the stream open (after a text piece and the opening of a
    // tool call) aborts the connection at once and sends nothing more.
    void stopWhileTheServerHoldsTheStream() {
        LoopbackChat loopback;
        // The first piece, at 1 << 20 bytes, sends the opening text "Let me ", the call opening
        // and the first argument part in one write.
        FakeHttpServer::Reply held = FakeHttpServer::Reply::stream(
            assistantOpening("Let me ") + callOpening(0, "call_1", "add_to_context") +
                callArguments(0, "{\"te"),
            1 << 20);
        // The rest of the arguments and the closing marker are held back with 30'000, far beyond
        // the 1000 ms the stop is allowed to take, so the stream is still open when the stop
        // comes.
        held.pieces.append({callArguments(0, "xt\":\"x\"}") + done, 30'000});
        loopback.server.enqueue(held);
        // This second reply must never be requested; the request count checks that.
        loopback.server.enqueue(FakeHttpServer::Reply::stream(textReply({"never"}, 1, 1), 64));

        const Chat &chat = *loopback.chat;
        // The stop fires once the reply message exists and already holds a tool call, that is,
        // mid-stream.
        const auto stopped = loopback.sendAndStopWhen(QStringLiteral("Hi"), m_tools, [&] {
            const auto messages = chat.messages();
            return messages.size() == 2 && !messages[1]->toolCalls().empty();
        });

        qInfo("stopped %lld ms after the stop", stopped.msAfterStop);
        QCOMPARE(shown(stopped.error), "Cancelled");
        QVERIFY(stopped.msAfterStop >= 0);
        QVERIFY2(stopped.msAfterStop < 1000, qPrintable(QString::number(stopped.msAfterStop)));
        // The client must have dropped the connection; QTRY retries for up to 2 s before failing.
        QTRY_COMPARE_WITH_TIMEOUT(loopback.server.clientAborts(), 1, 2000);
        // The extra 100 ms gives any stray follow-up time to arrive before the requests are
        // counted.
        QTest::qWait(100);
        QCOMPARE(loopback.server.requests().size(), 1);
        const auto messages = chat.messages();
        QCOMPARE(messages.size(), 2);
        // The partial text stays in the chat, and no memory line exists because add_to_context
        // never ran.
        QCOMPARE(messages[1]->content(), QStringLiteral("Let me "));
        QVERIFY(!anyLoading(chat));
        QVERIFY(chat.memoryMessages().isEmpty());
    }

    // A stop while a tool of the round runs: the round ends, its result is not applied, the call
    // after it says it did not run, and no follow-up request goes out.
    void stopDuringAToolRound() {
        LoopbackChat loopback;
        // Here the stream ends with no finish-reason event, only usage and the closing marker;
        // 16-byte pieces.
        loopback.server.enqueue(FakeHttpServer::Reply::stream(
            assistantOpening(QJsonValue::Null) + callOpening(0, "call_1", "wait_for_stop") +
                callArguments(0, "{}") + callOpening(1, "call_2", "list_files") +
                callArguments(1, "{}") + usageEvent(10, 2) + done,
            16));
        loopback.server.enqueue(FakeHttpServer::Reply::stream(textReply({"never"}, 1, 1), 64));
        // m_tools is an optional, so value() takes the definitions out before wait_for_stop is
        // appended.
        QList<AIService::Tool> tools = m_tools.value();
        tools.append(AIService::Tool{
            QStringLiteral("function"),
            AIService::ToolFunction{QStringLiteral("wait_for_stop"), {}, std::nullopt}});

        // The stop comes only after WaitForStop has begun, that is, while the round is running.
        const auto stopped =
            loopback.sendAndStopWhen(QStringLiteral("Hi"), tools, [] { return g_toolStarted; });

        qInfo("stopped %lld ms after the stop", stopped.msAfterStop);
        QCOMPARE(shown(stopped.error), "Cancelled");
        QVERIFY2(stopped.msAfterStop >= 0 && stopped.msAfterStop < 1000,
                 qPrintable(QString::number(stopped.msAfterStop)));
        QTest::qWait(100);
        QCOMPARE(loopback.server.requests().size(), 1);
        // No abort is expected, because the stream had already ended before the tool ran.
        QCOMPARE(loopback.server.clientAborts(), 0);
        const Chat &chat = *loopback.chat;
        QCOMPARE(chat.messages().size(), 2);
        const auto asking = chat.messages()[1];
        // The stopped call gets no result, and the call after it is marked with the not-run
        // result.
        QVERIFY(!EngineFixture::call(*asking, "0")->result());
        QCOMPARE(EngineFixture::call(*asking, "1")->result(), ChatToolCall::notRunResult());
        QVERIFY(!anyLoading(chat));
    }

    // filtered is an opening with empty text followed by finish reason "content_filter"; whole
    // builds a non-streamed completion with the given content and the same finish reason;
    // regenerated is always index 1, so it names "c" in "uc" and "uct" and "t" in "ut" and "utuc".
    void regenerateAnsweredByAnEmptyReply_data() {
        // The chat, one letter a message: u a question, t a text reply, c a reply whose call of
        // count_runs has its result already.
        QTest::addColumn<QString>("chat");
        QTest::addColumn<int>("regenerated");
        QTest::addColumn<bool>("stream");
        QTest::addColumn<QByteArray>("reply");
        const QByteArray filtered =
            assistantOpening(QString()) + sseEvent({}, "content_filter") + done;
        const auto whole = [](const QJsonValue &content) {
            const QJsonObject message{{"role", "assistant"}, {"content", content}};
            const QJsonObject choice{
                {"index", 0}, {"message", message}, {"finish_reason", "content_filter"}};
            return QJsonDocument(QJsonObject{{"id", "chatcmpl-1"},
                                             {"object", "chat.completion"},
                                             {"created", 1},
                                             {"model", "gpt-4o"},
                                             {"choices", QJsonArray{choice}}})
                .toJson(QJsonDocument::Compact);
        };
        const auto row = [](const char *name, const char *chat, int regenerated, bool stream,
                            const QByteArray &reply) {
            QTest::newRow(name) << QString::fromLatin1(chat) << regenerated << stream << reply;
        };
        // done alone is a stream with no events at all before the closing marker.
        row("last reply, answered call, no event", "uc", 1, true, done);
        row("last reply, answered call, filtered stream", "uc", 1, true, filtered);
        // A piece with a name and arguments but no id still counts as an empty reply.
        row("last reply, answered call, a call piece without id", "uc", 1, true,
            assistantOpening(QJsonValue::Null) +
                toolCallPiece(
                    {{"index", 0},
                     {"function", QJsonObject{{"name", "count_runs"}, {"arguments", "{}"}}}}) +
                done);
        row("last reply, answered call, whole reply without text", "uc", 1, false,
            whole(QJsonValue::Null));
        row("text reply before an answered call, filtered stream", "utuc", 1, true, filtered);
        row("text reply before an answered call, whole reply of empty text", "utuc", 1, false,
            whole(QString()));
        row("answered call before its answer, filtered stream", "uct", 1, true, filtered);
        row("answered call before its answer, whole reply without text", "uct", 1, false,
            whole(QJsonValue::Null));
        row("last reply, text, filtered stream", "ut", 1, true, filtered);
        row("last reply, text, whole reply of empty text", "ut", 1, false, whole(QString()));
    }

    // A regenerate answered with neither text nor a tool call keeps the chat as it was, says
    // so, and runs no call again: a call that has its result has run.
    void regenerateAnsweredByAnEmptyReply() {
        QFETCH(QString, chat);
        QFETCH(int, regenerated);
        QFETCH(bool, stream);
        QFETCH(QByteArray, reply);
        LoopbackChat loopback(stream);
        // u makes a user "Question"; t and c make an assistant "Answer"; c then drops the text and
        // holds one count_runs call under key "0" whose result is already "counted".
        for (const QChar kind : chat) {
            auto message = EngineFixture::message(
                kind == u'u' ? Chat::Role::user : Chat::Role::assistant,
                kind == u'u' ? QStringLiteral("Question") : QStringLiteral("Answer"));
            if (kind == u'c') {
                auto call = std::make_shared<ChatToolCall>(
                    QStringLiteral("call_1"), QStringLiteral("count_runs"), QStringLiteral("{}"));
                call->setResult(QStringLiteral("counted"));
                message->setContent(std::nullopt);
                message->setToolCalls({{QStringLiteral("0"), call}});
            }
            EngineFixture::append(*loopback.chat, message);
        }
        // Each message with its text and its call's result.
        const auto describe = [](const Chat::MessageList &messages) {
            QStringList described;
            for (const auto &message : messages) {
                const auto call = EngineFixture::call(*message, QStringLiteral("0"));
                described.append(message->id() + u' ' + message->content().value_or("-") + u' ' +
                                 (call ? call->result().value_or("-") : QString()));
            }
            return described;
        };
        const QStringList before = describe(loopback.chat->messages());
        const QString regeneratedID = loopback.chat->messages()[regenerated]->id();
        // Streamed rows get the events in 64-byte pieces; whole-reply rows get the JSON as a 200
        // body.
        loopback.server.enqueue(stream ? FakeHttpServer::Reply::stream(reply, 64)
                                       : FakeHttpServer::Reply::body(200, reply));
        QList<AIService::Tool> tools = m_tools.value();
        tools.append(AIService::Tool{
            QStringLiteral("function"),
            AIService::ToolFunction{QStringLiteral("count_runs"), {}, std::nullopt}});

        std::exception_ptr error;
        try {
            awaitTask(loopback.coordinator.regenerate(regeneratedID, tools, Cancellation()));
        } catch (...) {
            error = std::current_exception();
        }

        // count_runs was never run again, one request went out, the error names an empty reply,
        // and every message is unchanged.
        QCOMPARE(g_countedRuns, 0);
        QCOMPARE(loopback.server.requests().size(), 1);
        QCOMPARE(shown(error), QStringLiteral("The model sent an empty reply."));
        QCOMPARE(describe(loopback.chat->messages()), before);
        QVERIFY(!anyLoading(*loopback.chat));
    }

    void errorPage_data() {
        QTest::addColumn<bool>("stream");
        QTest::newRow("streamed") << true;
        QTest::newRow("whole reply") << false;
    }

    // An error page from the endpoint reaches the caller as the service words it; the user's
    // message stays in the chat, alone: no empty reply is left behind.
    void errorPage() {
        // Both rows receive the same 401 error body, whether the request asked for a stream or
        // not.
        QFETCH(bool, stream);
        LoopbackChat loopback(stream);
        loopback.server.enqueue(FakeHttpServer::Reply::body(401, R"({
    "error": {
        "message": "Incorrect API key provided: sk-test.",
        "type": "invalid_request_error",
        "param": null,
        "code": "invalid_api_key"
    }
}
)"));
        const std::exception_ptr error = loopback.send(QStringLiteral("Hi"), m_tools);

        // The shown text puts the error type, a blank line, and then the message.
        QCOMPARE(shown(error),
                 "type: invalid_request_error\n\nIncorrect API key provided: sk-test.");
        QCOMPARE(loopback.server.requests().size(), 1);
        const auto messages = loopback.chat->messages();
        QVERIFY(!messages.isEmpty());
        QCOMPARE(messages[0]->role(), ChatRole::user);
        QCOMPARE(messages[0]->content(), QStringLiteral("Hi"));
        // Only the user's message remains; no empty assistant reply is left behind.
        QCOMPARE(messages.size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_ExchangeEndToEnd)
#include "tst_ExchangeEndToEnd.moc"
