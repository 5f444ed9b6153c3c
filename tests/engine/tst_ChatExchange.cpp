#include "support/AwaitTask.h"
#include "support/HeldPool.h"
#include "support/InMemoryChatStore.h"
#include "support/TestMain.h"

#include "EngineFixture.h"
#include "core/settings/AppSettings.h"
#include "core/tokens/TokenCounter.h"
#include "core/util/AppError.h"
#include "core/util/BackgroundPool.h"
#include "core/util/UnsupportedFunctionError.h"
#include "engine/ChatContextRequest.h"
#include "engine/PromptBeingRead.h"
#include "engine/Sleep.h"
#include "tools/GPTTools.h"
#include "tools/ToolCallsHandler.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

using namespace std::chrono_literals;
using Chunk = AIService::NewChatResponseChunk;

namespace {

QString errorText(const std::function<void()> &run) {
    try {
        run();
    } catch (const std::exception &error) {
        return localizedDescription(error);
    }
    return QStringLiteral("<no error>");
}

Chunk piece(qint64 index, std::optional<QString> id, std::optional<QString> name,
            std::optional<QString> arguments) {
    Chunk c;
    c.toolCall = Chunk::ToolCall{std::move(id), index, std::move(name), std::move(arguments)};
    return c;
}

Chunk usage(std::optional<qint64> input, std::optional<qint64> output) {
    Chunk c;
    c.inputTokens = input;
    c.outputTokens = output;
    return c;
}

// A whole reply that asks for one call of `name` with no arguments.
AIService::ChatResponse askingFor(const QString &callID, const QString &name) {
    AIService::Message reply;
    reply.role = AIService::Role::assistant;
    AIService::ToolCall call;
    call.id = callID;
    call.function = {name, QStringLiteral("{}")};
    reply.toolCalls = QList<AIService::ToolCall>{call};
    return AIService::ChatResponse{reply, std::nullopt, 1, 1};
}

QString failedSend(ChatServiceCoordinator &coordinator, const QString &text) {
    return errorText([&] { awaitTask(coordinator.send(text, std::nullopt, {}, Cancellation())); });
}

// Answers with the numbers 1 to 1000, one a line, as `seq 1 1000` prints them: far more than a
// small window holds.
class PrintNumbers final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "PrintNumbers";

    QCoro::Task<Result> execute(QString, ToolContext) override {
        QStringList lines;
        for (int i = 1; i <= 1000; ++i)
            lines.append(QString::number(i));
        co_return Result{lines.join(QLatin1Char('\n'))};
    }
};

// Answers with the numbers 1 to 20,000, too long a text to be counted on the spot, and holds the
// app's pool as it answers: the follow-up's count of its output waits until the test lets the
// pool go.
std::unique_ptr<HeldPool> g_heldPool;
class PrintManyNumbersHoldingThePool final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "PrintManyNumbersHoldingThePool";

    QCoro::Task<Result> execute(QString, ToolContext) override {
        QStringList lines;
        for (int i = 1; i <= 20000; ++i)
            lines.append(QString::number(i));
        g_heldPool = std::make_unique<HeldPool>(BackgroundPool::instance());
        co_return Result{lines.join(QLatin1Char('\n'))};
    }
};

// Counts its runs; the first begins the app's quit while it runs, as a Ctrl+Q pressed then.
int g_quittingRuns = 0;
class NoteRunAndQuit final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "NoteRunAndQuit";

    QCoro::Task<Result> execute(QString, ToolContext) override {
        if (++g_quittingRuns == 1)
            ChatServiceCoordinator::setStartsExchanges(false);
        co_return Result{QStringLiteral("noted")};
    }
};

// The request alone: the reply's tool calls stay as the model gave them.
class WithoutToolRounds final : public ChatServiceCoordinator {
public:
    using ChatServiceCoordinator::ChatServiceCoordinator;

protected:
    QCoro::Task<> handleToolCalls(Tools, Cancellation) override { co_return; }
};

} // namespace

// One exchange end to end against fake services: whole and streamed replies, failures, stops.
class tst_ChatExchange : public QObject {
    Q_OBJECT

    EngineFixture m_fixture;

    std::shared_ptr<Chat::Message> lastMessage(const Chat &chat) { return chat.messages().last(); }

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }
    void init() { m_fixture = EngineFixture(); }

    void oneShotReplyFillsTheResponse() {
        AIService::Message reply;
        reply.role = AIService::Role::assistant;
        reply.content = QStringLiteral("Hi there");
        AIService::ToolCall listFiles;
        listFiles.id = QStringLiteral("call_a");
        listFiles.function = {QStringLiteral("list_files"), QStringLiteral("{}")};
        AIService::ToolCall addToContext;
        addToContext.id = QStringLiteral("call_b");
        addToContext.function = {QStringLiteral("add_to_context"), std::nullopt};
        reply.toolCalls = QList<AIService::ToolCall>{listFiles, addToContext};
        m_fixture.script->reply = AIService::ChatResponse{reply, std::nullopt, 12, std::nullopt};
        const auto chat = EngineFixture::makeChat(10000, 256);
        WithoutToolRounds coordinator(chat, false, m_fixture.lookup());
        awaitTask(coordinator.send(QStringLiteral("Hello"), std::nullopt, {}, Cancellation()));

        QCOMPARE(chat->messages().size(), 2);
        QCOMPARE(chat->messages()[0]->role(), std::optional(Chat::Role::user));
        const auto response = lastMessage(*chat);
        QCOMPARE(response->role(), std::optional(Chat::Role::assistant));
        QCOMPARE(response->content(), std::optional<QString>(QStringLiteral("Hi there")));
        QCOMPARE(response->generatedByModel(), std::optional<QString>(QStringLiteral("gpt-4o")));
        QCOMPARE(response->usage()->inputTokens, std::optional<qint64>(12));
        QCOMPARE(response->usage()->outputTokens, std::optional<qint64>(0));
        QCOMPARE(EngineFixture::keys(response->toolCalls()), (QStringList{"0", "1"}));
        const auto first = EngineFixture::call(*response, QStringLiteral("0"));
        const auto second = EngineFixture::call(*response, QStringLiteral("1"));
        QCOMPARE(first->id(), QStringLiteral("call_a"));
        QCOMPARE(first->functionArguments(), std::optional<QString>(QStringLiteral("{}")));
        QCOMPARE(second->functionName(), std::optional<QString>(QStringLiteral("add_to_context")));
        QCOMPARE(second->functionArguments(), std::nullopt);
        QVERIFY(!first->isLoading());
        QCOMPARE(first->result(), std::nullopt);
        QVERIFY(coordinator.chatRequest() == nullptr);

        // The request: system text, the user message, the output limit of the configuration.
        QCOMPARE(m_fixture.script->calls.size(), 1);
        const auto &call = m_fixture.script->calls.first();
        QCOMPARE(call.messages.size(), 2);
        QCOMPARE(call.messages[1].content, std::optional<QString>(QStringLiteral("Hello")));
        QCOMPARE(call.maxTokens, std::optional<qint64>(256));
        QVERIFY(!call.streamed);
    }

    // A reply that asks for a tool goes to the tool round, which answers the call and sends the
    // conversation again, without new text.
    void toolCallsGoToARoundAndAFollowUp() {
        m_fixture.script->reply = askingFor(QStringLiteral("call_1"), QStringLiteral("list_files"));
        const auto chat = EngineFixture::makeChat(10000);
        ChatServiceCoordinator coordinator(chat, false, m_fixture.lookup());
        awaitTask(coordinator.send(QStringLiteral("Hello"), std::nullopt, {}, Cancellation()));

        QCOMPARE(m_fixture.script->calls.size(), 2);
        const auto asked = EngineFixture::call(*chat->messages()[1], QStringLiteral("0"));
        // No tools were offered in this request, so the call is refused, not run.
        QCOMPARE(asked->result(), std::optional<QString>(QStringLiteral(
                                      "Error: this Tool Call is disabled by the user")));
        const auto &followUp = m_fixture.script->calls[1].messages;
        QCOMPARE(followUp.last().role, AIService::Role::tool);
        QCOMPARE(followUp.last().toolCallID, std::optional<QString>(QStringLiteral("call_1")));
        QCOMPARE(chat->messages().size(), 3);
        QVERIFY(coordinator.toolCallsHandler() == nullptr);
    }

    // The model is named: where its provider has no key, the window's model box is empty and
    // the text is all the user has to go by.
    void unsupportedModel_data() {
        QTest::addColumn<bool>("stream");
        QTest::addColumn<QString>("model");
        QTest::newRow("one-shot") << false << "gpt-4o";
        QTest::newRow("streaming") << true << "claude-3-haiku-20240307";
    }
    void unsupportedModel() {
        QFETCH(bool, stream);
        QFETCH(QString, model);
        m_fixture.serviceAvailable = false;
        const auto chat = EngineFixture::makeChat(10000, 0, model);
        ChatServiceCoordinator coordinator(chat, stream, m_fixture.lookup());
        QCOMPARE(failedSend(coordinator, QStringLiteral("Hi")),
                 QStringLiteral("Unsupported model ") + model);
        // Nothing went out: the chat is left as it was, the prompt goes back to its field.
        QVERIFY(chat->messages().isEmpty());
    }

    void replyErrorWithoutMessageIsUnknownError() {
        m_fixture.script->reply.error = AIService::ErrorMessage{};
        const auto chat = EngineFixture::makeChat(10000);
        ChatServiceCoordinator coordinator(chat, false, m_fixture.lookup());
        QCOMPARE(failedSend(coordinator, QStringLiteral("Hi")), QStringLiteral("Unknown Error"));
        QCOMPARE(lastMessage(*chat)->usage(), std::nullopt);
        QVERIFY(coordinator.chatRequest() != nullptr);
    }

    void newMessageThatCannotFit() {
        const qint64 cost = TokenCounter::countContextTokens({QStringLiteral("Hello there")});
        const auto chat = EngineFixture::makeChat(cost - 1);
        const auto earlier = EngineFixture::message(Chat::Role::user, QStringLiteral("x"), 1);
        EngineFixture::append(*chat, earlier);
        ChatServiceCoordinator coordinator(chat, true, m_fixture.lookup());
        QCOMPARE(failedSend(coordinator, QStringLiteral("Hello there")),
                 QStringLiteral("Context limit is too small for the current message. Increase "
                                "context limit."));
        QCOMPARE(chat->messages().size(), 1);
        QCOMPARE(chat->messages().first()->id(), earlier->id());
        QVERIFY(m_fixture.script->calls.isEmpty());
    }

    // A round without new text continues from a message: the tool results it hands back, or the
    // user message a regenerate answers again. Past the window, that message would not go: the
    // request would carry the system text alone and the model answer what it was never asked.
    // Nothing is sent instead, and the chat keeps what it holds.
    void roundPastTheWindowSendsNothing_data() {
        QTest::addColumn<bool>("regenerate");
        QTest::newRow("a tool result past the window") << false;
        QTest::newRow("a regenerate whose user message alone is past it") << true;
    }
    void roundPastTheWindowSendsNothing() {
        QFETCH(bool, regenerate);
        const qint64 window = 200;
        const auto chat = EngineFixture::makeChat(window);
        auto registry = std::make_shared<GPTTools>();
        registry->registerFunction(
            QStringLiteral("print_numbers"),
            {QStringLiteral("test.printNumbers"), &GPTToolFunction::type<PrintNumbers>(), {}, {}});
        const QList<AIService::Tool> offered{
            {QStringLiteral("function"),
             AIService::ToolFunction{QStringLiteral("print_numbers"), {}, std::nullopt}}};
        ChatServiceCoordinator coordinator(
            chat, false, m_fixture.lookup(),
            std::make_shared<ToolEnvironment>(ToolEnvironment{registry, {}, {}}));

        QStringList before;
        QString error;
        if (regenerate) {
            EngineFixture::append(*chat, EngineFixture::message(Chat::Role::user,
                                                                QStringLiteral("A long question"),
                                                                window + 1));
            EngineFixture::append(*chat, EngineFixture::message(Chat::Role::assistant,
                                                                QStringLiteral("Old answer"), 5));
            for (const auto &message : chat->messages())
                before.append(message->content().value_or(QString()));
            error = errorText([&] {
                awaitTask(coordinator.regenerate(chat->messages().last()->id(), offered, {}));
            });
        } else {
            m_fixture.script->reply =
                askingFor(QStringLiteral("call_seq"), QStringLiteral("print_numbers"));
            error = errorText([&] {
                awaitTask(coordinator.send(QStringLiteral("Count to 1000"), offered, {}, {}));
            });
            before = {QStringLiteral("Count to 1000"), QString()};
        }

        QCOMPARE(error, ChatServiceCoordinator::contextLimitError);
        QCOMPARE(error, QStringLiteral("Context limit is too small for the current message. "
                                       "Increase context limit."));
        // Only the request that asked for the tool went out.
        QCOMPARE(m_fixture.script->calls.size(), regenerate ? 0 : 1);
        QStringList after;
        for (const auto &message : chat->messages())
            after.append(message->content().value_or(QString()));
        QCOMPARE(after, before);
        if (!regenerate) {
            // The call and its result stay, as after any failed round.
            const auto asked = EngineFixture::call(*lastMessage(*chat), QStringLiteral("0"));
            QVERIFY(asked->result()->endsWith(QLatin1String("\n999\n1000")));
            QVERIFY(!asked->isLoading());
        }
    }

    // A stop while the follow-up of a round counts the tool output that will not fit: the
    // exchange ends as stopped, which shows nothing, not as a window too small.
    void aStopWhileTheFollowUpIsBuiltEndsAsStopped_data() {
        QTest::addColumn<bool>("stream");
        QTest::newRow("whole replies") << false;
        QTest::newRow("streamed replies") << true;
    }
    void aStopWhileTheFollowUpIsBuiltEndsAsStopped() {
        QFETCH(bool, stream);
        const auto chat = EngineFixture::makeChat(200);
        auto registry = std::make_shared<GPTTools>();
        registry->registerFunction(QStringLiteral("print_numbers"),
                                   {QStringLiteral("test.printNumbers"),
                                    &GPTToolFunction::type<PrintManyNumbersHoldingThePool>(),
                                    {},
                                    {}});
        const QList<AIService::Tool> offered{
            {QStringLiteral("function"),
             AIService::ToolFunction{QStringLiteral("print_numbers"), {}, std::nullopt}}};
        auto coordinator = std::make_shared<ChatServiceCoordinator>(
            chat, stream, m_fixture.lookup(),
            std::make_shared<ToolEnvironment>(ToolEnvironment{registry, {}, {}}));
        m_fixture.script->reply =
            askingFor(QStringLiteral("call_seq"), QStringLiteral("print_numbers"));
        m_fixture.script->steps = {
            FakeChatService::step(piece(0, "call_seq", "print_numbers", "{}"))};
        // As the stop button does: the chat holds the exchange and stops it with its round.
        Cancellation cancellation;
        const quint64 running = chat->beginResponding(cancellation, [coordinator] {
            if (const std::shared_ptr<ToolCallsHandler> round = coordinator->toolCallsHandler())
                round->cancel();
        });
        // Once the output is on its call, the follow-up counts it on the held pool: the stop
        // comes then.
        QTimer stop;
        QObject::connect(&stop, &QTimer::timeout, &stop, [&] {
            const auto asked = chat->messages().size() == 2
                                   ? EngineFixture::call(*lastMessage(*chat), "0")
                                   : nullptr;
            if (!g_heldPool || !asked || !asked->result())
                return;
            stop.stop();
            chat->stopResponding();
            g_heldPool->release();
        });
        stop.start(10);
        const QString error = errorText([&] {
            awaitTask(
                coordinator->send(QStringLiteral("Count to 20000"), offered, {}, cancellation));
        });
        chat->endResponding(running);
        g_heldPool.reset();
        QCOMPARE(error, QStringLiteral("Cancelled"));
        // Only the request that asked for the tool went out, and the output stays on its call.
        QCOMPARE(m_fixture.script->calls.size(), 1);
        const auto asked = EngineFixture::call(*lastMessage(*chat), QStringLiteral("0"));
        QVERIFY(asked->result()->endsWith(QLatin1String("\n19999\n20000")));
    }

    void newMessageFitsExactlyWithTheSystemTextUncounted() {
        const qint64 cost = TokenCounter::countContextTokens({QStringLiteral("Hello there")});
        const auto chat = EngineFixture::makeChat(cost);
        EngineFixture::append(*chat,
                              EngineFixture::message(Chat::Role::user, QStringLiteral("x"), 1));
        m_fixture.script->steps = {FakeChatService::step(FakeChatService::text("ok"))};
        ChatServiceCoordinator coordinator(chat, true, m_fixture.lookup());
        awaitTask(
            coordinator.send(QStringLiteral("Hello there"), std::nullopt, {}, Cancellation()));
        const auto &sent = m_fixture.script->calls.first().messages;
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].role, AIService::Role::system);
        QCOMPARE(sent[1].content, std::optional<QString>(QStringLiteral("Hello there")));
    }

    void streamAppliesChunks() {
        Chunk first = FakeChatService::text(QStringLiteral("Hel"));
        first.role = AIService::Role::assistant;
        first.inputTokens = 10;
        m_fixture.script->steps = {
            FakeChatService::step(first),
            FakeChatService::step(FakeChatService::text(QStringLiteral("lo")), 120ms),
            FakeChatService::step(
                piece(0, QStringLiteral("call_1"), QStringLiteral("list_files"), std::nullopt)),
            FakeChatService::step(piece(0, std::nullopt, std::nullopt, QStringLiteral("{\"a\""))),
            FakeChatService::step(piece(0, std::nullopt, std::nullopt, QStringLiteral(":1}")),
                                  120ms),
            FakeChatService::step(usage(std::nullopt, 7)),
            FakeChatService::step(usage(11, std::nullopt), 120ms),
        };
        const auto chat = EngineFixture::makeChat(10000);
        WithoutToolRounds coordinator(chat, true, m_fixture.lookup());
        awaitTask(coordinator.send(QStringLiteral("Hi"), std::nullopt, {}, Cancellation()));

        const auto response = lastMessage(*chat);
        QCOMPARE(response->role(), std::optional(Chat::Role::assistant));
        QCOMPARE(response->content(), std::optional<QString>(QStringLiteral("Hello")));
        // Counts replace, never add up.
        QCOMPARE(response->usage()->inputTokens, std::optional<qint64>(11));
        QCOMPARE(response->usage()->outputTokens, std::optional<qint64>(7));
        QCOMPARE(EngineFixture::keys(response->toolCalls()), QStringList{"0"});
        const auto call = EngineFixture::call(*response, QStringLiteral("0"));
        QCOMPARE(call->id(), QStringLiteral("call_1"));
        QCOMPARE(call->functionName(), std::optional<QString>(QStringLiteral("list_files")));
        QCOMPARE(call->functionArguments(), std::optional<QString>(QStringLiteral("{\"a\":1}")));
        QVERIFY(call->isLoading());
        QVERIFY(m_fixture.script->calls.first().streamed);
        QCOMPARE(m_fixture.script->runningStreams, 0);
    }

    // A context built while the reply streams caches the cost of the unfinished reply; the
    // reply's new text must make the next build count it again.
    void costOfAStreamedReplyIsCountedAgainOnceItChanged() {
        Chunk reply = FakeChatService::text(QStringLiteral("A reply long enough to cost tokens."));
        reply.role = AIService::Role::assistant;
        m_fixture.script->steps = {FakeChatService::step(reply, 200ms)};
        const auto chat = EngineFixture::makeChat(10000);
        ChatServiceCoordinator coordinator(chat, true, m_fixture.lookup());
        QCoro::Task<> exchange =
            coordinator.send(QStringLiteral("Hi"), std::nullopt, {}, Cancellation());
        QTRY_COMPARE(chat->messages().size(), 2);
        const auto response = lastMessage(*chat);
        awaitTask(ChatServiceCoordinator::buildChatContext(chat, std::nullopt, false));
        const std::optional<qint64> emptyCost = response->tokenCost();
        QVERIFY(emptyCost);
        awaitTask(std::move(exchange));

        awaitTask(ChatServiceCoordinator::buildChatContext(chat, std::nullopt, false));
        QList<std::optional<QString>> contents;
        for (const AIService::Message &m : response->serviceMessage())
            contents.append(m.content);
        QCOMPARE(response->tokenCost(),
                 std::optional<qint64>(TokenCounter::countContextTokens(contents)));
        QVERIFY(*response->tokenCost() > *emptyCost);
    }

    void streamWithoutChunksLeavesTheResponseEmpty() {
        const auto chat = EngineFixture::makeChat(10000);
        ChatServiceCoordinator coordinator(chat, true, m_fixture.lookup());
        awaitTask(coordinator.send(QStringLiteral("Hi"), std::nullopt, {}, Cancellation()));
        QCOMPARE(lastMessage(*chat)->content(), std::nullopt);
        QCOMPARE(lastMessage(*chat)->usage(), std::nullopt);
    }

    void streamErrorChunkWithoutMessage() {
        Chunk failing;
        failing.error = AIService::ErrorMessage{};
        m_fixture.script->steps = {FakeChatService::step(FakeChatService::text("partial")),
                                   FakeChatService::step(failing, 150ms),
                                   FakeChatService::step(FakeChatService::text("never"), 10s)};
        const auto chat = EngineFixture::makeChat(10000);
        ChatServiceCoordinator coordinator(chat, true, m_fixture.lookup());
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(failedSend(coordinator, QStringLiteral("Hi")), QStringLiteral("Unknown Error"));
        // The reader was stopped instead of waiting for the rest of the stream.
        QVERIFY(elapsed.elapsed() < 5000);
        QCOMPARE(m_fixture.script->runningStreams, 0);
        QCOMPARE(lastMessage(*chat)->content(), std::optional<QString>(QStringLiteral("partial")));
    }

    void streamReadFailureKeepsWhatArrived() {
        FakeChatService::Step broken;
        broken.error = QStringLiteral("connection lost");
        broken.delay = 50ms;
        m_fixture.script->steps = {FakeChatService::step(FakeChatService::text("a")),
                                   FakeChatService::step(FakeChatService::text("b")), broken};
        const auto chat = EngineFixture::makeChat(10000);
        ChatServiceCoordinator coordinator(chat, true, m_fixture.lookup());
        QCOMPARE(failedSend(coordinator, QStringLiteral("Hi")), QStringLiteral("connection lost"));
        // Every chunk read before the failure is in the message when the send fails.
        QCOMPARE(lastMessage(*chat)->content(), std::optional<QString>(QStringLiteral("ab")));
    }

    void streamStartFailure() {
        m_fixture.script->startError = QStringLiteral("bad request");
        const auto chat = EngineFixture::makeChat(10000);
        ChatServiceCoordinator coordinator(chat, true, m_fixture.lookup());
        QCOMPARE(failedSend(coordinator, QStringLiteral("Hi")), QStringLiteral("bad request"));
    }

    void silenceTimesOutAndEndsTheRequest() {
        m_fixture.script->steps = {FakeChatService::step(FakeChatService::text("before")),
                                   FakeChatService::Step{0ms, std::nullopt, std::nullopt, true}};
        const auto chat = EngineFixture::makeChat(10000);
        ChatServiceCoordinator coordinator(chat, true, m_fixture.lookup());
        // Virtual time: each poll moves the clock on by its interval and yields to the loop.
        qint64 virtualMs = 0;
        coordinator.setStreamClock(
            {[&virtualMs] { return double(virtualMs) / 1000.0; },
             [&virtualMs](std::chrono::milliseconds d, Cancellation c) -> QCoro::Task<void> {
                 co_await sleepFor(0ms, c);
                 virtualMs += d.count();
             }});
        QElapsedTimer elapsed;
        elapsed.start();
        try {
            awaitTask(coordinator.send(QStringLiteral("Hi"), std::nullopt, {}, Cancellation()));
            QFAIL("the silent stream did not time out");
        } catch (const ChunkQueueError &error) {
            QCOMPARE(error.code(), ChunkQueueError::Code::timeout);
        }
        QVERIFY(virtualMs > 60'000);
        QVERIFY(elapsed.elapsed() < 10'000);
        // The silent reply was aborted, not left running.
        QCOMPARE(m_fixture.script->cancelledStreams, 1);
        QCOMPARE(m_fixture.script->runningStreams, 0);
        QCOMPARE(lastMessage(*chat)->content(), std::optional<QString>(QStringLiteral("before")));
    }

    void stopDuringStreamReturnsPromptly() {
        for (int i = 0; i < 100; ++i)
            m_fixture.script->steps.append(
                FakeChatService::step(FakeChatService::text(QStringLiteral("w ")), 40ms));
        const auto chat = EngineFixture::makeChat(10000);
        ChatServiceCoordinator coordinator(chat, true, m_fixture.lookup());
        Cancellation stop;
        QElapsedTimer sinceStop;
        QTimer::singleShot(300, [&] {
            sinceStop.start();
            stop.cancel();
        });
        QVERIFY_THROWS_EXCEPTION(
            CancelledError,
            awaitTask(coordinator.send(QStringLiteral("Hi"), std::nullopt, {}, stop)));
        QVERIFY2(sinceStop.elapsed() < 200, qPrintable(QString::number(sinceStop.elapsed())));
        QCOMPARE(m_fixture.script->runningStreams, 0);
        QCOMPARE(m_fixture.script->calls.size(), 1);
        // What streamed before the stop stays.
        QVERIFY(lastMessage(*chat)->content()->startsWith(QLatin1String("w w ")));

        // A stopped exchange sends nothing more.
        QVERIFY_THROWS_EXCEPTION(CancelledError,
                                 awaitTask(coordinator.send(std::nullopt, std::nullopt, {}, stop)));
        QCOMPARE(m_fixture.script->calls.size(), 1);
    }

    void streamCutShortLeavesNoCallLoading_data() {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QStringList>("results"); // "-" for no result
        const QString notRun = ChatToolCall::notRunResult();
        QTest::newRow("stopped") << true << QStringList{"-", notRun};
        QTest::newRow("read failure") << false << QStringList{"-", "-"};
    }
    // Calls from a stream are loading until their round; a reply that ends in a stop or an
    // error gets no round, so its calls must not stay loading. After a stop, each call a round
    // would have run says it did not run; one without arguments stays as a round leaves it.
    void streamCutShortLeavesNoCallLoading() {
        QFETCH(bool, stop);
        QFETCH(QStringList, results);
        FakeChatService::Step end;
        end.delay = 150ms;
        if (stop)
            end.hang = true;
        else
            end.error = QStringLiteral("connection lost");
        m_fixture.script->steps = {
            FakeChatService::step(
                piece(0, QStringLiteral("call_1"), QStringLiteral("list_files"), std::nullopt)),
            FakeChatService::step(piece(1, QStringLiteral("call_2"), QStringLiteral("list_files"),
                                        QStringLiteral("{}"))),
            end};
        const auto chat = EngineFixture::makeChat(10000);
        ChatServiceCoordinator coordinator(chat, true, m_fixture.lookup());
        Cancellation cancellation;
        QTimer::singleShot(300, [cancellation] { cancellation.cancel(); });
        const QString error = errorText([&] {
            awaitTask(coordinator.send(QStringLiteral("Hi"), std::nullopt, {}, cancellation));
        });
        QCOMPARE(error, stop ? QStringLiteral("Cancelled") : QStringLiteral("connection lost"));
        const auto response = lastMessage(*chat);
        QCOMPARE(EngineFixture::keys(response->toolCalls()), (QStringList{"0", "1"}));
        QStringList found;
        for (const auto &[key, call] : response->toolCalls()) {
            QVERIFY2(!call->isLoading(), qPrintable(key));
            found.append(call->result().value_or(QStringLiteral("-")));
        }
        QCOMPARE(found, results);
        QCOMPARE(m_fixture.script->calls.size(), 1);
    }

    void stopDuringOneShotRequest() {
        m_fixture.script->replyDelay = 5s;
        const auto chat = EngineFixture::makeChat(10000);
        ChatServiceCoordinator coordinator(chat, false, m_fixture.lookup());
        Cancellation stop;
        QTimer::singleShot(50, [stop] { stop.cancel(); });
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY_THROWS_EXCEPTION(
            CancelledError,
            awaitTask(coordinator.send(QStringLiteral("Hi"), std::nullopt, {}, stop)));
        QVERIFY(elapsed.elapsed() < 2000);
    }

    // While the app quits, nothing starts: the chat stays as it was and nothing goes out, as
    // the exchange would be lost with the app. Once exchanges start again, a send goes out.
    void noExchangeStartsWhileTheAppQuits_data() {
        QTest::addColumn<QString>("asked");
        QTest::newRow("send") << QStringLiteral("send");
        QTest::newRow("regenerate") << QStringLiteral("regenerate");
        QTest::newRow("title") << QStringLiteral("title");
    }
    void noExchangeStartsWhileTheAppQuits() {
        QFETCH(QString, asked);
        const auto chat = EngineFixture::makeChat(10000);
        EngineFixture::append(*chat, EngineFixture::message(Chat::Role::user, QStringLiteral("Q")));
        const auto answer = EngineFixture::message(Chat::Role::assistant, QStringLiteral("A"));
        EngineFixture::append(*chat, answer);
        const Chat::MessageList before = chat->messages();
        ChatServiceCoordinator coordinator(chat, false, m_fixture.lookup());
        ChatServiceCoordinator::setStartsExchanges(false);
        const auto restore = qScopeGuard([] { ChatServiceCoordinator::setStartsExchanges(true); });
        const auto ask = [&]() -> QCoro::Task<> {
            if (asked == QLatin1String("send"))
                co_await coordinator.send(QStringLiteral("Late"), std::nullopt, {}, Cancellation());
            else if (asked == QLatin1String("regenerate"))
                co_await coordinator.regenerate(answer->id(), std::nullopt, Cancellation());
            else
                co_await coordinator.generateTitle(Cancellation());
        };
        QVERIFY_THROWS_EXCEPTION(CancelledError, awaitTask(ask()));
        QCOMPARE(chat->messages(), before);
        QCOMPARE(m_fixture.script->calls.size(), 0);
        QVERIFY(m_fixture.askedModels.isEmpty());

        ChatServiceCoordinator::setStartsExchanges(true);
        awaitTask(coordinator.send(QStringLiteral("Later"), std::nullopt, {}, Cancellation()));
        QCOMPARE(m_fixture.script->calls.size(), 1);
    }

    // The quit meets an exchange already under way: it stops as a stop would stop it. Nothing
    // goes out once the quit has begun (a prompt whose context is still being counted stays in
    // its chat, unsent, and so does one whose file is still being read), a reply streaming
    // ends with what arrived, and no tool of its calls runs, nor the next call of a round.
    void theQuitStopsTheExchangesUnderWay_data() {
        QTest::addColumn<QString>("underWay");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("toolRuns");
        QTest::addColumn<QStringList>("after"); // the chat's messages, a long prompt as "<long>"
        const QStringList asked{QStringLiteral("<long>"), QStringLiteral("Old answer")};
        QTest::newRow("a send counting its context")
            << QStringLiteral("send") << 0 << 0 << QStringList{QStringLiteral("<long>")};
        QTest::newRow("a send reading its attached file")
            << QStringLiteral("attachment") << 0 << 0
            << QStringList{QStringLiteral("See the file")};
        QTest::newRow("a regenerate counting its context")
            << QStringLiteral("regenerate") << 0 << 0 << asked;
        QTest::newRow("a title counting its context") << QStringLiteral("title") << 0 << 0 << asked;
        QTest::newRow("a streamed reply that goes on to ask for a tool")
            << QStringLiteral("stream") << 1 << 0
            << QStringList{QStringLiteral("Hi"), QStringLiteral("Working")};
        QTest::newRow("a round between its calls")
            << QStringLiteral("round") << 1 << 1 << QStringList{QStringLiteral("Hi"), QString()};
    }
    void theQuitStopsTheExchangesUnderWay() {
        QFETCH(QString, underWay);
        QFETCH(int, requests);
        QFETCH(int, toolRuns);
        QFETCH(QStringList, after);
        const auto restore = qScopeGuard([] {
            ChatServiceCoordinator::setStartsExchanges(true);
            AppSettings::shared().apiKeys().setOpenAiApiKey({});
            g_quittingRuns = 0;
        });
        // Longer than is counted on the spot: its count waits for the app's pool.
        const QString longPrompt = QStringLiteral("word ").repeated(14000);
        const auto chat = EngineFixture::makeChat(100000);
        auto registry = std::make_shared<GPTTools>();
        registry->registerFunction(
            QStringLiteral("note_run"),
            {QStringLiteral("test.noteRun"), &GPTToolFunction::type<NoteRunAndQuit>(), {}, {}});
        const QList<AIService::Tool> offered{
            {QStringLiteral("function"),
             AIService::ToolFunction{QStringLiteral("note_run"), {}, std::nullopt}}};
        ChatServiceCoordinator coordinator(
            chat, underWay == QLatin1String("stream"), m_fixture.lookup(),
            std::make_shared<ToolEnvironment>(ToolEnvironment{registry, {}, {}}));
        const Cancellation cancellation; // the window's, whose stop is never pressed

        if (underWay == QLatin1String("stream") || underWay == QLatin1String("round")) {
            m_fixture.script->steps = {
                FakeChatService::step(FakeChatService::text(QStringLiteral("Working"))),
                FakeChatService::Step{{}, piece(0, "call_1", "note_run", "{}"), {}, false, true}};
            AIService::Message reply;
            reply.role = AIService::Role::assistant;
            for (const QString &id : {QStringLiteral("call_1"), QStringLiteral("call_2")}) {
                AIService::ToolCall call;
                call.id = id;
                call.function = {QStringLiteral("note_run"), QStringLiteral("{}")};
                reply.toolCalls = reply.toolCalls.value_or(QList<AIService::ToolCall>()) << call;
            }
            m_fixture.script->reply = AIService::ChatResponse{reply, std::nullopt, 1, 1};
            // The quit begins once the first words have come; the rest of the stream may follow.
            QTimer quit;
            QObject::connect(&quit, &QTimer::timeout, &quit, [&] {
                if (chat->messages().size() < 2 ||
                    lastMessage(*chat)->content() != QStringLiteral("Working"))
                    return;
                quit.stop();
                ChatServiceCoordinator::setStartsExchanges(false);
                m_fixture.script->released = true;
            });
            if (underWay == QLatin1String("stream"))
                quit.start(5);
            const QString error = errorText([&] {
                awaitTask(coordinator.send(QStringLiteral("Hi"), offered, {}, cancellation));
            });
            QCOMPARE(error, QStringLiteral("Cancelled"));
        } else {
            if (underWay == QLatin1String("regenerate") || underWay == QLatin1String("title")) {
                EngineFixture::append(*chat, EngineFixture::message(Chat::Role::user, longPrompt));
                EngineFixture::append(
                    *chat,
                    EngineFixture::message(Chat::Role::assistant, QStringLiteral("Old answer"), 5));
            }
            AppSettings::shared().apiKeys().setOpenAiApiKey(QStringLiteral("sk-test"));
            HeldPool held(BackgroundPool::instance());
            QVERIFY(held.isHeld());
            const auto start = [&]() -> QCoro::Task<> {
                if (underWay == QLatin1String("send"))
                    return coordinator.send(longPrompt, offered, {}, cancellation);
                if (underWay == QLatin1String("attachment"))
                    return coordinator.send(
                        QStringLiteral("See the file"), offered,
                        {FileAttachment::create(QUrl::fromLocalFile(QStringLiteral("/x.txt")))},
                        cancellation);
                if (underWay == QLatin1String("regenerate"))
                    return coordinator.regenerate(chat->messages().last()->id(), offered,
                                                  cancellation);
                return [](ChatServiceCoordinator &titling, Cancellation stop) -> QCoro::Task<> {
                    co_await titling.generateTitle(stop);
                }(coordinator, cancellation);
            };
            // Started, and waiting for the pool as the quit begins; the store closes meanwhile
            // (its last hook keeps what is under way) and nothing goes in twice.
            QCoro::Task<> started = start();
            ChatServiceCoordinator::setStartsExchanges(false);
            ChatServiceCoordinator::saveRepliesInFlight();
            held.release();
            const QString error = errorText([&] { awaitTask(std::move(started)); });
            QCOMPARE(error, QStringLiteral("Cancelled"));
        }
        QCOMPARE(m_fixture.script->calls.size(), requests);
        QCOMPARE(g_quittingRuns, toolRuns);
        QStringList kept;
        for (const auto &message : chat->messages()) {
            const QString content = message->content().value_or(QString());
            kept.append(content.size() > 1000 ? QStringLiteral("<long>") : content);
            for (const auto &[key, call] : message->toolCalls())
                QVERIFY2(!call->isLoading(), qPrintable(key));
        }
        QCOMPARE(kept, after);
    }

    // A prompt whose file is being read as the app quits joins its chat, unsent, with the file
    // when it was read before the store closed, and without it when the store closes first (the
    // store's last hook keeps it then); it is there once, and reaches the store. A stop is not a
    // quit: the prompt goes back to its field, so the chat does not take it.
    void aPromptBeingReadAtTheQuitStaysInItsChat_data() {
        QTest::addColumn<bool>("quit");
        QTest::addColumn<bool>("closedWhileRead");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("notRead"); // named by the quit's box
        const QStringList prompt{QStringLiteral("See the file")};
        const QStringList notes{QStringLiteral("notes.txt")};
        QTest::newRow("the file read before the store closes")
            << true << false << prompt << notes << QStringList();
        QTest::newRow("the store closing while the file is read")
            << true << true << prompt << QStringList() << notes;
        QTest::newRow("a stop") << false << true << QStringList() << QStringList() << QStringList();
    }
    void aPromptBeingReadAtTheQuitStaysInItsChat() {
        QFETCH(bool, quit);
        QFETCH(bool, closedWhileRead);
        QFETCH(QStringList, after);
        QFETCH(QStringList, files);
        QFETCH(QStringList, notRead);
        const auto restore = qScopeGuard([] { ChatServiceCoordinator::setStartsExchanges(true); });
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile file(folder.filePath(QStringLiteral("notes.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("What the file says");
        file.close();
        InMemoryChatStore store; // outlives the chat bound to it
        const auto chat = EngineFixture::makeChat(100000);
        chat->setPersistantBacking(store.makeChatActor());
        ChatServiceCoordinator coordinator(chat, false, m_fixture.lookup());
        const Cancellation stop;

        auto held = std::make_unique<HeldPool>(BackgroundPool::instance());
        QVERIFY(held->isHeld());
        QCoro::Task<> sending =
            coordinator.send(QStringLiteral("See the file"), std::nullopt,
                             {FileAttachment::create(QUrl::fromLocalFile(file.fileName()))}, stop);
        if (quit)
            ChatServiceCoordinator::setStartsExchanges(false);
        else
            stop.cancel();
        // As the store's close does, before its last writes.
        const auto closeStore = [] { ChatServiceCoordinator::saveRepliesInFlight(); };
        if (closedWhileRead)
            closeStore();
        held.reset();
        QCOMPARE(errorText([&] { awaitTask(std::move(sending)); }), QStringLiteral("Cancelled"));
        closeStore();

        QStringList kept;
        QStringList attached;
        for (const auto &message : chat->messages()) {
            kept.append(message->content().value_or(QString()));
            for (const auto &attachment :
                 message->attachments().value_or(ChatMessage::AttachmentList()))
                attached.append(attachment->filename().value_or(QString()));
        }
        QCOMPARE(kept, after);
        QCOMPARE(attached, files);
        QCOMPARE(m_fixture.script->calls.size(), 0);
        QStringList stored;
        for (const InMemoryChatStore::Operation &write : store.writes())
            for (const PersistantChat::Message &message : write.addedMessages) {
                stored.append(message.content.value_or(QString()));
                // The stored row agrees with itself: it says it has attachments (the list is
                // there) only with the files it holds.
                QStringList storedFiles;
                for (const PersistantChat::Attachment &attachment :
                     message.attachments.value_or(QList<PersistantChat::Attachment>()))
                    storedFiles.append(attachment.filename.value_or(QString()));
                QCOMPARE(message.attachments.has_value(), !files.isEmpty());
                QCOMPARE(storedFiles, files);
            }
        QCOMPARE(stored, after);
        QStringList named;
        for (const PromptBeingRead::FileNotRead &file : PromptBeingRead::takeFilesNotRead()) {
            named.append(file.fileName);
            QCOMPARE(file.chatTitle, chat->title());
        }
        QCOMPARE(named, notRead);
    }

    void emptyTextResendsTheChatAndDropsAttachments() {
        const auto chat = EngineFixture::makeChat(10000);
        EngineFixture::append(*chat, EngineFixture::message(Chat::Role::user, QStringLiteral("Q")));
        ChatServiceCoordinator coordinator(chat, false, m_fixture.lookup());
        auto file = FileAttachment::create(QUrl::fromLocalFile(QStringLiteral("/nonexistent.txt")));
        awaitTask(coordinator.send(QString(), std::nullopt, {file}, Cancellation()));
        QCOMPARE(chat->messages().size(), 2);
        QCOMPARE(m_fixture.script->calls.first().messages.size(), 2);
    }

    // A tool message left without the answered call it belongs to would have the provider refuse
    // every request: a send takes it out of the chat before asking; a regenerate leaves it out of
    // the request, and out of the chat once the new reply takes the old one's place.
    void orphanToolMessageLeavesBeforeTheRequest_data() {
        QTest::addColumn<bool>("regenerate");
        QTest::newRow("send") << false;
        QTest::newRow("regenerate") << true;
    }
    void orphanToolMessageLeavesBeforeTheRequest() {
        QFETCH(bool, regenerate);
        AIService::Message reply;
        reply.role = AIService::Role::assistant;
        reply.content = QStringLiteral("New answer");
        m_fixture.script->reply = AIService::ChatResponse{reply, std::nullopt, 1, 1};
        const auto chat = EngineFixture::makeChat(10000);
        for (const auto &[role, text] :
             QList<std::pair<Chat::Role, QString>>{{Chat::Role::user, "Q1"},
                                                   {Chat::Role::assistant, "A1"},
                                                   {Chat::Role::tool, "orphan"},
                                                   {Chat::Role::user, "Q2"},
                                                   {Chat::Role::assistant, "A2"}})
            EngineFixture::append(*chat, EngineFixture::message(role, text));
        ChatServiceCoordinator coordinator(chat, false, m_fixture.lookup());
        if (regenerate)
            awaitTask(coordinator.regenerate(chat->messages().last()->id(), std::nullopt, {}));
        else
            awaitTask(coordinator.send(QStringLiteral("Q3"), std::nullopt, {}, {}));

        QStringList kept;
        for (const auto &message : chat->messages())
            kept.append(message->content().value_or("-"));
        QCOMPARE(kept, regenerate ? QStringList({"Q1", "A1", "Q2", "New answer"})
                                  : QStringList({"Q1", "A1", "Q2", "A2", "Q3", "New answer"}));
        QCOMPARE(m_fixture.script->calls.size(), 1);
        QStringList sent;
        for (const AIService::Message &message : m_fixture.script->calls.first().messages)
            sent.append(message.content.value_or("-"));
        sent.removeFirst(); // the system text
        QCOMPARE(sent, regenerate ? QStringList({"Q1", "A1", "Q2"})
                                  : QStringList({"Q1", "A1", "Q2", "A2", "Q3"}));
    }

    void refusedFilesRemoveTheExchange_data() {
        QTest::addColumn<bool>("removeMessage");
        QTest::addColumn<int>("remaining");
        QTest::newRow("remove") << true << 1;
        QTest::newRow("keep") << false << 2; // "old" and "Hi"; no empty reply
    }
    // Refused by the provider once the request went out (a refusal before it leaves the chat as
    // it was, whatever the error asks: refusedBeforeSendingLeavesTheChatAsItWas).
    void refusedFilesRemoveTheExchange() {
        QFETCH(bool, removeMessage);
        QFETCH(int, remaining);
        m_fixture.script->replyDelay = std::chrono::milliseconds(1);
        m_fixture.script->replyException = std::make_exception_ptr(
            UnsupportedFunctionError(QStringLiteral("Files are not supported"), removeMessage));
        const auto chat = EngineFixture::makeChat(10000);
        EngineFixture::append(*chat,
                              EngineFixture::message(Chat::Role::user, QStringLiteral("old")));
        ChatServiceCoordinator coordinator(chat, false, m_fixture.lookup());
        QCOMPARE(failedSend(coordinator, QStringLiteral("Hi")),
                 QStringLiteral("Files are not supported"));
        QCOMPARE(chat->messages().size(), remaining);
    }

    // Refused before anything went out: no reply ever joins the chat (a chat that reached two
    // messages so would ask for a title with the prompt), and the prompt leaves it again.
    void refusedBeforeSendingLeavesTheChatAsItWas_data() {
        QTest::addColumn<bool>("stream");
        QTest::addColumn<bool>("serviceAvailable");
        QTest::addColumn<bool>("removeMessage"); // what the refusal asks
        QTest::addColumn<QString>("expected");
        const QString files = QStringLiteral("This model doesn't support files");
        QTest::newRow("no service, whole reply")
            << false << false << false << "Unsupported model gpt-4o";
        QTest::newRow("no service, streamed")
            << true << false << false << "Unsupported model gpt-4o";
        QTest::newRow("files refused, whole reply") << false << true << true << files;
        QTest::newRow("files refused, streamed") << true << true << true << files;
        QTest::newRow("refused, the exchange not asked away") << true << true << false << files;
    }
    void refusedBeforeSendingLeavesTheChatAsItWas() {
        QFETCH(bool, stream);
        QFETCH(bool, serviceAvailable);
        QFETCH(bool, removeMessage);
        QFETCH(QString, expected);
        m_fixture.serviceAvailable = serviceAvailable;
        m_fixture.script->sendException =
            std::make_exception_ptr(UnsupportedFunctionError(expected, removeMessage));
        const auto chat = EngineFixture::makeChat(10000);
        const auto earlier = EngineFixture::message(Chat::Role::user, QStringLiteral("old"));
        EngineFixture::append(*chat, earlier);
        int replies = 0;
        QObject::connect(chat.get(), &Chat::messagesChanged, chat.get(), [&] {
            for (const auto &message : chat->messages())
                replies += message->role() != Chat::Role::user;
        });
        ChatServiceCoordinator coordinator(chat, stream, m_fixture.lookup());
        QCOMPARE(failedSend(coordinator, QStringLiteral("Hi")), expected);
        QCOMPARE(chat->messages().size(), 1);
        QCOMPARE(chat->messages().first()->id(), earlier->id());
        QCOMPARE(replies, 0);
    }

    void refusalWithoutRecentUserMessageRemovesNothing() {
        const auto chat = EngineFixture::makeChat(10000);
        EngineFixture::append(*chat, EngineFixture::message(Chat::Role::user, QStringLiteral("q")));
        for (int i = 0; i < 5; ++i)
            EngineFixture::append(
                *chat, EngineFixture::message(Chat::Role::assistant, QStringLiteral("a%1").arg(i)));
        ChatServiceCoordinator coordinator(chat, false, m_fixture.lookup());
        coordinator.handleRequestError(UnsupportedFunctionError(QStringLiteral("no"), true));
        QCOMPARE(chat->messages().size(), 6);
    }

    void removeMessagesFromAnIndex() {
        const auto chat = EngineFixture::makeChat(10000);
        for (int i = 0; i < 3; ++i)
            EngineFixture::append(*chat,
                                  EngineFixture::message(Chat::Role::user, QString::number(i)));
        ChatServiceCoordinator coordinator(chat, false, m_fixture.lookup());
        coordinator.removeMessages(3);
        QCOMPARE(chat->messages().size(), 3);
        coordinator.removeMessages(1);
        QCOMPARE(chat->messages().size(), 1);
        coordinator.removeMessages(0);
        QVERIFY(chat->messages().isEmpty());
    }

    // A model that asks for a tool in every reply ends after the last allowed round with the
    // alert text; the calls it asked for last are not left spinning, say they did not run (which
    // the model reads with the next message), and the next send of the user counts afresh.
    void endlessToolCallsStopAfterTheLastRound_data() {
        QTest::addColumn<bool>("stream");
        QTest::newRow("whole replies") << false;
        QTest::newRow("streamed replies") << true;
    }
    void endlessToolCallsStopAfterTheLastRound() {
        QFETCH(bool, stream);
        QCOMPARE(ChatServiceCoordinator::maxToolRounds, 20);
        QCOMPARE(ChatServiceCoordinator::toolRoundsLimitError,
                 QStringLiteral("Stopped after 20 tool rounds."));
        m_fixture.script->reply =
            askingFor(QStringLiteral("call_again"), QStringLiteral("list_files"));
        m_fixture.script->steps = {
            FakeChatService::step(piece(0, "call_again", "list_files", "{}"))};
        m_fixture.script->everyCall = true;
        const auto chat = EngineFixture::makeChat(1000000);
        ChatServiceCoordinator coordinator(chat, stream, m_fixture.lookup());

        QCOMPARE(failedSend(coordinator, QStringLiteral("List my files")),
                 ChatServiceCoordinator::toolRoundsLimitError);
        // The first request and one follow-up per round.
        QCOMPARE(m_fixture.script->calls.size(), 1 + ChatServiceCoordinator::maxToolRounds);
        const auto last = EngineFixture::call(*lastMessage(*chat), QStringLiteral("0"));
        QVERIFY(last);
        QVERIFY(!last->isLoading());
        const QString notRun = ChatToolCall::notRunResult(ChatToolCall::NotRun::roundLimit);
        QCOMPARE(last->result(), notRun);

        QCOMPARE(failedSend(coordinator, QStringLiteral("Again")),
                 ChatServiceCoordinator::toolRoundsLimitError);
        QCOMPARE(m_fixture.script->calls.size(), 2 * (1 + ChatServiceCoordinator::maxToolRounds));
        // The first request of the second send answers the unrun call with why it did not run.
        const QList<AIService::Message> told =
            m_fixture.script->calls[1 + ChatServiceCoordinator::maxToolRounds].messages;
        QVERIFY(told.size() >= 3);
        QCOMPARE(told[told.size() - 2].role, AIService::Role::tool);
        QCOMPARE(told[told.size() - 2].content, notRun);
    }

    // Provider text enters the chat as whole characters: a lone surrogate (what a JSON escape of
    // half a pair decodes to) becomes U+FFFD, a pair stays.
    void loneSurrogatesBecomeReplacementCharacters_data() {
        QTest::addColumn<bool>("stream");
        QTest::newRow("whole") << false;
        QTest::newRow("streamed") << true;
    }
    void loneSurrogatesBecomeReplacementCharacters() {
        QFETCH(bool, stream);
        const QString high(QChar(0xD83D));
        const QString low(QChar(0xDE00));
        const QString sent = "| a" + high + " |\n" + low + "x " + high + low + " end" + high;
        const QString shown = "| a\uFFFD |\n\uFFFDx " + high + low + " end\uFFFD";
        AIService::Message reply;
        reply.role = AIService::Role::assistant;
        reply.content = sent;
        m_fixture.script->reply = AIService::ChatResponse{reply, std::nullopt, 1, 1};
        m_fixture.script->steps = {FakeChatService::step(FakeChatService::text(sent.first(4))),
                                   FakeChatService::step(FakeChatService::text(sent.sliced(4)))};
        const auto chat = EngineFixture::makeChat(10000);
        WithoutToolRounds coordinator(chat, stream, m_fixture.lookup());
        awaitTask(coordinator.send(QStringLiteral("Hi"), std::nullopt, {}, Cancellation()));
        QCOMPARE(lastMessage(*chat)->content(), std::optional<QString>(shown));
    }

    // A count taken of a message that changes before the count comes back is of the old text:
    // it is not stored. The next count, of the text as it stands, is.
    void tokenCountOfAChangedMessageIsNotStored() {
        const auto chat = EngineFixture::makeChat(100000);
        const auto message = EngineFixture::message(Chat::Role::assistant, QStringLiteral("Hi"));
        EngineFixture::append(*chat, message);
        QCoro::Task<QList<AIService::Message>> counting =
            ChatServiceCoordinator::buildChatContext(chat, std::nullopt, false);
        // The count is on the thread pool; a streamed piece lands meanwhile.
        message->setContent(QStringLiteral("Hi there, this reply has grown a lot meanwhile."));
        awaitTask(std::move(counting));
        QCOMPARE(message->tokenCost(), std::nullopt);
        awaitTask(ChatServiceCoordinator::buildChatContext(chat, std::nullopt, false));
        QCOMPARE(message->tokenCost(), std::optional<qint64>(TokenCounter::countContextTokens(
                                           QList<std::optional<QString>>{message->content()})));
    }
};

QTEST_GUILESS_MAIN(tst_ChatExchange)
#include "tst_ChatExchange.moc"
