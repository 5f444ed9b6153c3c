#include "core/chat/Chat.h"
#include "support/InMemoryChatStore.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"
#include "tools/AddToContext.h"
#include "tools/GPTTools.h"
#include "tools/GPTToolsManger.h"
#include "tools/GenerateImageAssistant.h"
#include "tools/ToolCallsHandler.h"
#include "tools/VerbosePipe.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>

// The round on its own: test tools answer from their arguments, and the follow-up send is
// recorded instead of made.
namespace {

int g_started = 0;                              // tool runs begun, across the test tools
int g_stubborn = 0;                             // stubborn runs that answered
int g_stubbornBegun = 0;                        // stubborn runs begun
std::shared_ptr<const ToolEnvironment> g_tools; // the app's tools and the test tools

// {"in":120,"out":5,"content":"x","image":"...","directory":"..."}: answers with what it is told.
class ScriptedTool final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "ScriptedTool";

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override {
        ++g_started;
        VerbosePipe *pipe = context.verbosePipe();
        const QJsonObject object = QJsonDocument::fromJson(arguments.toUtf8()).object();
        Result result;
        result.content = object.value("content").toString();
        if (object.contains("in"))
            result.inputTokens = object.value("in").toInteger();
        if (object.contains("out"))
            result.outputTokens = object.value("out").toInteger();
        if (object.contains("image"))
            result.output = GenerateImageAssistant_Output(object.value("image").toString());
        if (object.contains("directory"))
            result.output = Output{QUrl::fromLocalFile(object.value("directory").toString())};
        if (pipe) {
            for (const QJsonValue &chunk : object.value("verbose").toArray())
                pipe->write(QByteArrayView(QByteArray::fromHex(chunk.toString().toLatin1())));
        }
        co_return result;
    }

private:
    static GPTToolFunction::GenerateImageAssistant::Output
    GenerateImageAssistant_Output(const QString &b64) {
        return {b64, std::nullopt};
    }
};

// Waits until stopped, then answers anyway: a tool that does not watch the cancellation.
class StubbornTool final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "StubbornTool";

    QCoro::Task<Result> execute(QString, ToolContext) override {
        ++g_started;
        ++g_stubbornBegun;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1500));
        ++g_stubborn;
        co_return Result{QStringLiteral("late")};
    }
};

bool g_heldBegun = false;
bool g_heldReleased = false;
bool g_heldEnded = false;

// Writes progress, then waits for the test's release whatever the stop, and writes the rest: a
// stopped command whose tail and note come after the stop.
class HeldTool final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "HeldTool";

    QCoro::Task<Result> execute(QString, ToolContext context) override {
        g_heldBegun = true;
        context.writeVerbose(QStringLiteral("begun "));
        while (!g_heldReleased)
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        context.writeVerbose(QStringLiteral("tail"));
        g_heldEnded = true;
        co_return Result{QStringLiteral("late")};
    }
};

AIService::Tool offered(const QString &name) {
    return AIService::Tool{QStringLiteral("function"),
                           AIService::ToolFunction{name, {}, std::nullopt}};
}

const QList<AIService::Tool> allOffered{offered("scripted"), offered("stubborn"),
                                        offered("add_to_context")};

std::shared_ptr<ChatToolCall> call(const QString &id, const std::optional<QString> &name,
                                   const std::optional<QString> &arguments, bool loading = false) {
    return std::make_shared<ChatToolCall>(id, name, arguments, std::nullopt, std::nullopt, loading);
}

// A chat whose last message is an assistant reply with these calls, keyed "0", "1", ...
std::shared_ptr<Chat> chatWithCalls(const QList<std::shared_ptr<ChatToolCall>> &calls) {
    auto chat = std::make_shared<Chat>();
    ChatToolCallMap map;
    for (qsizetype i = 0; i < calls.size(); ++i)
        map.emplace(QString::number(i), calls[i]);
    auto reply = std::make_shared<ChatMessage>(std::nullopt, ChatRole::assistant);
    reply->setToolCalls(map);
    chat->setMessages(
        {std::make_shared<ChatMessage>(std::nullopt, ChatRole::user, QStringLiteral("hi")), reply});
    return chat;
}

struct Round {
    int followUps = 0;
    std::optional<QString> error;
    QStringList lines;
    qint64 elapsed = 0;
};

Round runRound(const std::shared_ptr<Chat> &chat, ToolCallsHandler::Tools tools,
               Cancellation cancellation = Cancellation(),
               std::function<void(ToolCallsHandler &)> during = nullptr) {
    Round round;
    ToolCallsHandler handler(chat, g_tools,
                             [&](ToolCallsHandler::Tools, Cancellation) -> QCoro::Task<> {
                                 ++round.followUps;
                                 co_return;
                             });
    QObject context;
    if (during)
        QTimer::singleShot(50, &context, [&] { during(handler); });
    StdoutCapture capture;
    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            co_await handler.handleToolCalls(tools, cancellation);
        } catch (const std::exception &error) {
            round.error = localizedDescription(error);
        }
    }());
    round.elapsed = timer.elapsed();
    // Verbose text is handed over queued; let it land.
    QCoreApplication::processEvents();
    round.lines = capture.lines();
    return round;
}

} // namespace

class TestToolCallsRound final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        static GPTToolsManger manager;
        manager.allTools().registerFunction(
            QStringLiteral("scripted"),
            {QStringLiteral("test.scripted"), &GPTToolFunction::type<ScriptedTool>(), {}, {}});
        manager.allTools().registerFunction(
            QStringLiteral("stubborn"),
            {QStringLiteral("test.stubborn"), &GPTToolFunction::type<StubbornTool>(), {}, {}});
        manager.allTools().registerFunction(
            QStringLiteral("held"),
            {QStringLiteral("test.held"), &GPTToolFunction::type<HeldTool>(), {}, {}});
        g_tools =
            std::make_shared<ToolEnvironment>(ToolEnvironment{manager.allToolsPointer(), {}, {}});
    }

    void init() {
        g_started = g_stubborn = g_stubbornBegun = 0;
        g_heldBegun = g_heldReleased = g_heldEnded = false;
    }
    // A stopped round leaves its stubborn run sleeping; it must answer within its own test, not
    // in the counts of the next.
    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(g_stubborn, g_stubbornBegun, 10000); }

    void nothingToRun() {
        const auto empty = std::make_shared<Chat>();
        Round round = runRound(empty, allOffered);
        QCOMPARE(round.followUps, 0);
        QCOMPARE(round.lines, QStringList());
        round = runRound(chatWithCalls({}), allOffered);
        QCOMPARE(round.followUps, 0);
        QCOMPARE(round.lines, QStringList());
    }

    void usageAddsUp() {
        auto first = call("call_1", "scripted", R"({"in":120})");
        auto second = call("call_2", "scripted", R"({"in":30,"out":5,"content":"ok"})");
        const auto chat = chatWithCalls({first, second});
        const Round round = runRound(chat, allOffered);
        QCOMPARE(first->result(), "Done");
        QCOMPARE(first->usage(), (ChatUsage{120, 0}));
        QCOMPARE(second->result(), "ok");
        QCOMPARE(second->usage(), (ChatUsage{30, 5}));
        QCOMPARE(chat->messages().last()->usage(), (ChatUsage{150, 5}));
        QCOMPARE(round.followUps, 1);
        QCOMPARE(round.lines.last(), R"(Submit toolcalls ["call_1", "call_2"] results to GPT)");
    }

    void refusedSkippedAndRepeatedCalls() {
        auto notOffered = call("a", "add_to_context", R"({"text":"x"})");
        auto noArguments = call("b", "scripted", std::nullopt, true);
        auto noName = call("c", std::nullopt, "{}");
        auto first = call("d", "scripted", R"({"content":"first"})");
        auto repeated = call("d", "scripted", R"({"content":"second"})");
        const auto chat = chatWithCalls({notOffered, noArguments, noName, first, repeated});
        const Round round = runRound(chat, QList{offered("scripted")});
        QCOMPARE(notOffered->result(), "Error: this Tool Call is disabled by the user");
        QCOMPARE(notOffered->usage(), (ChatUsage{0, 0}));
        QVERIFY(chat->memoryMessages().isEmpty());
        QVERIFY(!noArguments->result());
        QVERIFY(!noArguments->isLoading()); // skipped calls do not stay loading
        QVERIFY(!noName->result());
        QCOMPARE(first->result(), "first");
        QVERIFY(!repeated->result());
        QCOMPARE(g_started, 1);
        QCOMPARE(round.lines.last(),
                 R"(Submit toolcalls ["a", "b", "c", "d", "d"] results to GPT)");
        QCOMPARE(round.followUps, 1);
    }

    // A call that has its result has run: a round never runs it again, and a reply whose every
    // call has one makes no round at all.
    void answeredCallsDoNotRunAgain_data() {
        QTest::addColumn<bool>("withPending");
        QTest::newRow("every call answered") << false;
        QTest::newRow("one of two answered") << true;
    }
    void answeredCallsDoNotRunAgain() {
        QFETCH(bool, withPending);
        auto answered = call("a", "scripted", R"({"content":"again"})");
        answered->setResult(QStringLiteral("first"));
        auto pending = call("b", "scripted", R"({"content":"second"})");
        const Round round = runRound(
            chatWithCalls(withPending ? QList{answered, pending} : QList{answered}), allOffered);
        QCOMPARE(answered->result(), "first");
        QCOMPARE(g_started, withPending ? 1 : 0);
        QCOMPARE(round.followUps, withPending ? 1 : 0);
        if (withPending)
            QCOMPARE(pending->result(), "second");
    }

    void noToolListRefusesEverything() {
        auto memory = call("m", "add_to_context", R"({"text":"x"})");
        const auto chat = chatWithCalls({memory});
        const Round round = runRound(chat, std::nullopt);
        QCOMPARE(memory->result(), "Error: this Tool Call is disabled by the user");
        QVERIFY(chat->memoryMessages().isEmpty());
        QCOMPARE(round.followUps, 1);
    }

    void memoryLineAndDone() {
        auto memory = call("m", "add_to_context", R"({"text":"Hello world"})");
        const auto chat = chatWithCalls({memory});
        chat->setMemoryMessages({QStringLiteral("Hello world")});
        runRound(chat, allOffered);
        // Memorised twice stands twice.
        QCOMPARE(chat->memoryMessages(), (QStringList{"Hello world", "Hello world"}));
        QCOMPARE(memory->result(), "Done");
        QCOMPARE(memory->verboseOutput(), "Add to context:Hello world");
    }

    void imagesBecomeLinkedFragmentMessages() {
        auto first = call("1", "scripted", R"({"image":"aGVsbG8="})");
        auto broken = call("2", "scripted", R"({"image":"aGVsbG8=\n"})");
        auto second = call("3", "scripted", R"({"image":"d29ybGQ="})");
        const auto chat = chatWithCalls({first, broken, second});
        const auto reply = chat->messages().last();
        runRound(chat, allOffered);
        const auto messages = chat->messages();
        QCOMPARE(messages.size(), 4);
        const auto one = messages[2];
        const auto two = messages[3];
        QCOMPARE(one->role(), ChatRole::fragment);
        QCOMPARE(one->fragment()->fragmentType(), ChatFragment::FragmentType::image);
        QCOMPARE(one->fragment()->imageData(), QByteArray("hello"));
        QCOMPARE(two->fragment()->imageData(), QByteArray("world"));
        QCOMPARE(reply->relatedMessageIDs(), QStringList{one->id()});
        QCOMPARE(one->relatedMessageIDs(), QStringList{two->id()});
        QVERIFY(two->relatedMessageIDs().isEmpty());
        QCOMPARE(broken->result(), "Done");
    }

    // The loading marks go from the calls of the reply that ran them, also when a tool added a
    // fragment message after that reply: a skipped call, or calls left by a stop, never spin on.
    void loadingEndsOnTheRepliesCallsAfterAFragment_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("skipped call") << false;
        QTest::newRow("stopped round") << true;
    }
    void loadingEndsOnTheRepliesCallsAfterAFragment() {
        QFETCH(bool, stop);
        auto image = call("1", "scripted", R"({"image":"aGVsbG8="})", true);
        auto skipped = call("2", "scripted", std::nullopt, true);
        auto slow = call("3", "stubborn", "{}", true);
        auto never = call("4", "scripted", "{}", true);
        const auto chat = chatWithCalls({image, skipped, slow, never});
        const auto reply = chat->messages().last();
        Cancellation cancellation;
        std::function<void(ToolCallsHandler &)> during;
        if (stop) {
            during = [&](ToolCallsHandler &handler) {
                handler.cancel();
                cancellation.cancel();
            };
        } else {
            slow->setFunctionName(QStringLiteral("scripted"));
        }
        const Round round = runRound(chat, allOffered, cancellation, during);
        QCOMPARE(chat->messages().size(), 3); // the image's fragment message came after the reply
        QVERIFY(chat->messages().last() != reply);
        for (const auto &[key, value] : reply->toolCalls())
            QVERIFY2(!value->isLoading(), qPrintable(value->id()));
        QCOMPARE(round.followUps, stop ? 0 : 1);
        if (stop) {
            // The stopped tool answers late, still within this test, and its answer reaches
            // nothing (a tool left running would land in a later test and outlive the program).
            QTRY_COMPARE(g_stubborn, 1);
            QCoreApplication::processEvents();
            QVERIFY(!slow->result());
        }
    }

    void directoryWithSpaceIsStoredAsIs() {
        const QString folder = QStringLiteral("/tmp/my project");
        auto pick = call("1", "scripted", QStringLiteral(R"({"directory":"%1"})").arg(folder));
        const auto chat = chatWithCalls({pick});
        runRound(chat, allOffered);
        QCOMPARE(chat->config().tools.activeDirectory, folder);
    }

    void verboseChunksInOrderBadUtf8Dropped() {
        // "ab", an invalid byte, "cd", "é" as one chunk.
        auto talk = call("1", "scripted", R"({"verbose":["6162","ff","6364","c3a9"]})");
        const auto chat = chatWithCalls({talk});
        runRound(chat, allOffered);
        QCOMPARE(talk->verboseOutput(), QStringLiteral("abcdé"));
    }

    void stopDuringARound() {
        auto slow = call("1", "stubborn", "{}");
        auto next = call("2", "scripted", "{}");
        const auto chat = chatWithCalls({slow, next});
        Cancellation cancellation;
        bool loadingWhileRunning = false;
        const Round round =
            runRound(chat, allOffered, cancellation, [&](ToolCallsHandler &handler) {
                loadingWhileRunning = slow->isLoading();
                handler.cancel();
                cancellation.cancel();
            });
        QVERIFY(loadingWhileRunning);
        QVERIFY2(round.elapsed < 1000, qPrintable(QString::number(round.elapsed)));
        QCOMPARE(round.error, "Cancelled");
        QCOMPARE(round.followUps, 0);
        QVERIFY(!slow->isLoading());
        QVERIFY(!next->isLoading());
        QVERIFY(!slow->result());                               // not applied
        QCOMPARE(next->result(), ChatToolCall::notRunResult()); // never started
        QCOMPARE(g_started, 1);
        QCOMPARE(round.lines.last(), R"(Submit toolcalls ["1", "2"] results to GPT)");

        // The tool answers after the round (and its handler) is gone: nothing takes the answer.
        QTRY_COMPARE(g_stubborn, 1);
        QCoreApplication::processEvents();
        QVERIFY(!slow->result());
        QVERIFY(!slow->isLoading());
    }

    // What a stop leaves on each call: the one it cut short keeps no result, each call whose
    // tool never started says it did not run, and answered, skipped and repeated calls stay as
    // they were. "-" stands for no result.
    void stopLeavesUnstartedCallsNotRun_data() {
        QTest::addColumn<QStringList>("names"); // "-" for a call without arguments
        QTest::addColumn<QStringList>("results");
        const QString notRun = ChatToolCall::notRunResult();
        QTest::newRow("stopped in the first of three")
            << QStringList{"stubborn", "scripted", "scripted"} << QStringList{"-", notRun, notRun};
        QTest::newRow("stopped after an answered call")
            << QStringList{"scripted", "stubborn", "scripted"} << QStringList{"Done", "-", notRun};
        QTest::newRow("a refusal after the stop is never reached")
            << QStringList{"stubborn", "unoffered"} << QStringList{"-", notRun};
        QTest::newRow("a refused call before the stop keeps its refusal")
            << QStringList{"unoffered", "stubborn", "scripted"}
            << QStringList{"Error: this Tool Call is disabled by the user", "-", notRun};
        QTest::newRow("a call without arguments is no call to run")
            << QStringList{"stubborn", "-", "scripted"} << QStringList{"-", "-", notRun};
        QTest::newRow("a repeated id answers once")
            << QStringList{"stubborn", "scripted", "scripted#"} << QStringList{"-", notRun, "-"};
    }
    void stopLeavesUnstartedCallsNotRun() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, results);
        QList<std::shared_ptr<ChatToolCall>> calls;
        for (qsizetype i = 0; i < names.size(); ++i) {
            // "name#" repeats the id of the call before it.
            const QString id =
                names[i].endsWith(u'#') ? QString::number(i - 1) : QString::number(i);
            QString name = names[i];
            name.remove(u'#');
            calls.append(name == u"-" ? call(id, QStringLiteral("scripted"), std::nullopt)
                                      : call(id, name, QStringLiteral("{}")));
        }
        const auto chat = chatWithCalls(calls);
        Cancellation cancellation;
        // The stop comes once the stubborn tool runs, however long the calls before it took.
        std::function<void(ToolCallsHandler &)> stopOnceBegun = [&](ToolCallsHandler &handler) {
            if (g_stubbornBegun == 0) {
                QTimer::singleShot(5, [&] { stopOnceBegun(handler); });
                return;
            }
            handler.cancel();
            cancellation.cancel();
        };
        const Round round = runRound(chat, allOffered, cancellation, stopOnceBegun);
        QCOMPARE(round.error, "Cancelled");
        QStringList seen;
        for (const auto &made : calls) {
            seen.append(made->result().value_or(QStringLiteral("-")));
            QVERIFY(!made->isLoading());
        }
        QCOMPARE(seen, results);
        // The answer of the tool the stop cut short never lands on its call either.
        QTRY_COMPARE(g_stubborn, 1);
        QCoreApplication::processEvents();
        QVERIFY(!calls[names.indexOf("stubborn")]->result());
    }

    // A command stopped through the round: the round ends at once, and the tail of the
    // command's output and the note that it was stopped still reach the call's verbose output
    // when the command has ended, and the store with it: the note is there after a restart.
    void stoppedCommandKeepsItsTailAndNote() {
        // What the command prints is not in the command line that opens the output.
        const char *arguments = "{\"commands\":[\"trap 'echo tail-$((6*7)); exit 0' TERM; echo "
                                "started-$((6*7)); sleep 30 & wait\"]}";
        auto command = call("1", "run_terminal_command", QString::fromUtf8(arguments));
        InMemoryChatStore store; // outlives the chat bound to it
        const auto chat = chatWithCalls({command});
        chat->setPersistantBacking(store.makeChatActor());
        const QString replyID = chat->messages().last()->id();
        // The verbose output of the reply's call as the store last received it.
        const auto stored = [&store, &replyID]() -> QString {
            const QList<InMemoryChatStore::Operation> writes = store.writes();
            for (auto it = writes.crbegin(); it != writes.crend(); ++it) {
                if (it->name == u"updateMessage" && it->message->id == replyID &&
                    !it->message->toolCalls.isEmpty())
                    return it->message->toolCalls.first().verboseOutput;
            }
            return QStringLiteral("<not stored>");
        };
        Cancellation cancellation;
        std::optional<QString> error;
        ToolCallsHandler handler(chat, g_tools, [](ToolCallsHandler::Tools, Cancellation) {
            return []() -> QCoro::Task<> { co_return; }();
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            if (!command->verboseOutput().contains(u"started-42"))
                return;
            poll.stop();
            handler.cancel();
            cancellation.cancel();
        });
        poll.start(10);
        StdoutCapture capture;
        // Made outside the coroutine: g++ 12 cannot build a QStringLiteral inside one.
        const QList<AIService::Tool> tools{offered(QStringLiteral("run_terminal_command"))};
        QCoro::waitFor([&]() -> QCoro::Task<> {
            try {
                co_await handler.handleToolCalls(tools, cancellation);
            } catch (const std::exception &caught) {
                error = localizedDescription(caught);
            }
        }());
        QCOMPARE(error, "Cancelled");
        QVERIFY(!command->result());
        QTRY_VERIFY_WITH_TIMEOUT(command->verboseOutput().endsWith(u"\n\nProcess was terminated!"),
                                 10000);
        QVERIFY2(command->verboseOutput().contains(u"started-42\ntail-42\n"),
                 qPrintable(command->verboseOutput()));
        QTRY_COMPARE_WITH_TIMEOUT(stored(), command->verboseOutput(), 10000);
    }

    // What a stopped tool writes after the stop reaches the store with its reply once the tool
    // has ended; but a reply the user deleted in between stays deleted: nothing of it is
    // written back.
    void lateWritesAfterTheStop_data() {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("reply kept") << false;
        QTest::newRow("reply deleted before the tool ends") << true;
    }
    void lateWritesAfterTheStop() {
        QFETCH(bool, deleted);
        auto held = call("1", "held", "{}");
        InMemoryChatStore store; // outlives the chat bound to it
        const auto chat = chatWithCalls({held});
        chat->setPersistantBacking(store.makeChatActor());
        const QString replyID = chat->messages().last()->id();
        Cancellation cancellation;
        std::function<void(ToolCallsHandler &)> stopOnceBegun = [&](ToolCallsHandler &handler) {
            if (!g_heldBegun) {
                QTimer::singleShot(5, [&] { stopOnceBegun(handler); });
                return;
            }
            handler.cancel();
            cancellation.cancel();
        };
        const Round round = runRound(chat, {{offered("held")}}, cancellation, stopOnceBegun);
        QCOMPARE(round.error, "Cancelled");
        QVERIFY(!g_heldEnded);
        if (deleted) {
            chat->setMessages({chat->messages().first()});
            QVERIFY(store.writes().last().removedIDs.contains(replyID));
        }
        const qsizetype before = store.writes().size();

        g_heldReleased = true;
        QTRY_VERIFY(g_heldEnded);
        // Whatever the tool's end handed on is queued before this.
        bool flushed = false;
        QMetaObject::invokeMethod(
            held.get(), [&flushed] { flushed = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(flushed);

        QCOMPARE(held->verboseOutput(), QStringLiteral("begun tail"));
        QStringList written; // the call's output in each write of the reply since
        const QList<InMemoryChatStore::Operation> writes = store.writes();
        for (qsizetype i = before; i < writes.size(); ++i) {
            QList<PersistantChat::Message> messages = writes[i].addedMessages;
            if (writes[i].message)
                messages.append(*writes[i].message);
            for (const PersistantChat::Message &message : messages)
                if (message.id == replyID)
                    written.append(message.toolCalls.value(0).verboseOutput);
        }
        QCOMPARE(written, deleted ? QStringList() : QStringList{"begun tail"});
    }

    void cancelClearsLoadingFlags() {
        const auto chat =
            chatWithCalls({call("1", "scripted", "{}", true), call("2", "x", std::nullopt, true)});
        ToolCallsHandler handler(chat, g_tools, {});
        handler.cancel();
        for (const auto &[key, value] : chat->messages().last()->toolCalls())
            QVERIFY(!value->isLoading());
    }
};

QTEST_GUILESS_MAIN(TestToolCallsRound)
#include "tst_ToolCallsRound.moc"
