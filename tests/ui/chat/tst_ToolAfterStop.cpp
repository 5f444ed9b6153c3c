#include "support/FakeChatServices.h"
#include "support/TestMain.h"

#include "core/chat/Chat.h"
#include "tools/GPTTools.h"
#include "tools/GPTToolsManger.h"
#include "tools/ToolCallsHandler.h"
#include "ui/chat/ChatViewModel.h"
#include "ui/chat/CoordinatorSending.h"
#include "ui/messages/AssistantMessageView.h"
#include "ui/messages/ToolCallsView.h"

#include <QCoroTimer>

// A tool that ignores the stop outlives the exchange that started it: the user stops the reply
// and moves to another chat, which frees that chat's coordinator. The tool must find everything
// it refers to still there when it wakes, and what it answers must never reach the chat; the
// progress text it writes until it ends still shows on its call.
namespace {

using namespace std::chrono_literals;

bool g_started = false;
bool g_finished = false;
QString g_sawModel;

class SlowTool final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "SlowTool";

    QCoro::Task<Result> execute(QString, ToolContext context) override {
        g_started = true;
        co_await QCoro::sleepFor(300ms);
        // Everything the context refers to is still alive after the stop.
        g_sawModel = context.chat() ? context.chat()->config().chat.model : QString();
        context.writeVerbose(QStringLiteral("late"));
        Result result;
        result.content = QStringLiteral("late answer");
        result.output = ToolOutput::Memory{QStringLiteral("remember me")};
        g_finished = true;
        co_return result;
    }
};

AIService::NewChatResponseChunk callPiece(const QString &id = QStringLiteral("call_1"),
                                          int index = 0,
                                          const QString &name = QStringLiteral("slow_tool")) {
    AIService::NewChatResponseChunk chunk;
    chunk.toolCall =
        AIService::NewChatResponseChunk::ToolCall{id, index, name, QStringLiteral("{}")};
    return chunk;
}

AIService::Tool offered(const char *name) {
    return AIService::Tool{QStringLiteral("function"),
                           AIService::ToolFunction{QString::fromLatin1(name), {}, std::nullopt}};
}

} // namespace

class tst_ToolAfterStop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }
    void init() { g_started = g_finished = false; }

    void toolOutlivesTheStopAndTheChatSwitch() {
        GPTToolsManger manager;
        manager.allTools().registerFunction(
            QStringLiteral("slow_tool"),
            {QStringLiteral("test.slow"), &GPTToolFunction::type<SlowTool>(), {}, {}});
        auto environment =
            std::make_shared<ToolEnvironment>(ToolEnvironment{manager.allToolsPointer(), {}, {}});

        auto script = std::make_shared<FakeChatService::Script>();
        script->steps = {FakeChatService::step(callPiece())};
        const ChatServiceLookup lookup = [script](const QString &, const AIService::Config &) {
            return std::make_unique<FakeChatService>(script);
        };
        const ChatSending::Tools offered = QList<AIService::Tool>{AIService::Tool{
            QStringLiteral("function"), AIService::ToolFunction{"slow_tool", {}, std::nullopt}}};

        auto model =
            std::make_unique<ChatViewModel>(CoordinatorSending::factory(lookup, environment),
                                            [offered](const Chat &) { return offered; });
        auto first = std::make_shared<Chat>();
        const QString firstModel = first->config().chat.model;
        model->setChat(first);
        std::weak_ptr<ChatSending> firstCoordinator = model->coordinator();

        model->send(QStringLiteral("Run the slow tool"), nullptr);
        QTRY_VERIFY(g_started);
        model->stopGenerating();
        QTRY_VERIFY(!model->isChatLoading());
        model->setChat(std::make_shared<Chat>());
        // The stopped exchange has let go of its coordinator while the tool still sleeps.
        QTRY_VERIFY(firstCoordinator.expired());
        QVERIFY(!g_finished);

        QTRY_VERIFY_WITH_TIMEOUT(g_finished, 3000);
        QCoreApplication::processEvents();
        QCOMPARE(g_sawModel, firstModel);
        QCOMPARE(first->memoryMessages(), QStringList());
        const auto reply = first->messages().last();
        QCOMPARE(reply->toolCalls().size(), size_t(1));
        const auto call = reply->toolCalls().begin()->second;
        QVERIFY(!call->result());
        QVERIFY(!call->isLoading());
        // Its progress text still lands on its call (a stopped command's tail and note do);
        // its answer and its output never do.
        QCOMPARE(call->verboseOutput(), QStringLiteral("late"));
        QVERIFY(!model->errorMessage());
        // Only the first request went out: no follow-up after the stop.
        QCOMPARE(script->calls.size(), 1);
    }

    // Stopped while the first of two tools runs, as the user sees it: the row of the call whose
    // tool never started turns from waiting to not run, with a tooltip that says why, and the
    // row of the call the stop cut short ends as it always did.
    void unstartedCallShowsItDidNotRun() {
        GPTToolsManger manager;
        manager.allTools().registerFunction(
            QStringLiteral("slow_tool"),
            {QStringLiteral("test.slow"), &GPTToolFunction::type<SlowTool>(), {}, {}});
        auto environment =
            std::make_shared<ToolEnvironment>(ToolEnvironment{manager.allToolsPointer(), {}, {}});
        auto script = std::make_shared<FakeChatService::Script>();
        script->steps = {FakeChatService::step(callPiece()),
                         FakeChatService::step(
                             callPiece(QStringLiteral("call_2"), 1, QStringLiteral("read_file")))};
        const ChatServiceLookup lookup = [script](const QString &, const AIService::Config &) {
            return std::make_unique<FakeChatService>(script);
        };
        const ChatSending::Tools tools = QList{offered("slow_tool"), offered("read_file")};
        auto model =
            std::make_unique<ChatViewModel>(CoordinatorSending::factory(lookup, environment),
                                            [tools](const Chat &) { return tools; });
        auto chat = std::make_shared<Chat>();
        model->setChat(chat);

        model->send(QStringLiteral("Run both"), nullptr);
        QTRY_VERIFY(g_started);
        AssistantMessageView view(chat->messages().last(), new AssistantMessageViewModel);
        view.show();
        ToolCallsView *rows = view.toolCallsView();
        QCOMPARE(rows->rowCount(), 2);
        QCOMPARE(rows->statusSymbol(0), QString()); // its spinner
        model->stopGenerating();
        QTRY_VERIFY(!model->isChatLoading());

        QCOMPARE(rows->statusSymbol(0), QStringLiteral("checkmark.circle.fill"));
        QCOMPARE(rows->row(0)->toolTip(), QString());
        QCOMPARE(rows->statusSymbol(1), QStringLiteral("minus.circle"));
        QCOMPARE(rows->row(1)->toolTip(),
                 QStringLiteral("Did not run: the reply was stopped before this tool started"));
        const auto reply = chat->messages().last();
        QCOMPARE(reply->toolCalls().at(QStringLiteral("1"))->result(),
                 ChatToolCall::notRunResult());
        // The tool the stop cut short ends on its own; its answer changes no row.
        QTRY_VERIFY_WITH_TIMEOUT(g_finished, 3000);
        QCoreApplication::processEvents();
        QCOMPARE(rows->statusSymbol(0), QStringLiteral("checkmark.circle.fill"));
        QCOMPARE(rows->statusSymbol(1), QStringLiteral("minus.circle"));
    }

    // A row says on hover why its call did not run; a call that ran shows its check mark and
    // says nothing.
    void rowTellsWhyItsCallDidNotRun_data() {
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("tip");
        QTest::newRow("ran") << QStringLiteral("Done") << QStringLiteral("checkmark.circle.fill")
                             << QString();
        QTest::newRow("stopped before it started")
            << ChatToolCall::notRunResult(ChatToolCall::NotRun::stopped)
            << QStringLiteral("minus.circle")
            << QStringLiteral("Did not run: the reply was stopped before this tool started");
        QTest::newRow("over the limit of tool rounds")
            << ChatToolCall::notRunResult(ChatToolCall::NotRun::roundLimit)
            << QStringLiteral("minus.circle")
            << QStringLiteral("Did not run: the reply asked for more tool rounds in a row than "
                              "Tavrin allows");
    }
    void rowTellsWhyItsCallDidNotRun() {
        QFETCH(QString, result);
        QFETCH(QString, symbol);
        QFETCH(QString, tip);
        auto call = std::make_shared<ChatToolCall>(
            QStringLiteral("call_1"), QStringLiteral("read_file"), QStringLiteral("{}"), result);
        auto reply = std::make_shared<ChatMessage>(std::nullopt, Chat::Role::assistant,
                                                   std::nullopt, false, std::nullopt,
                                                   ChatToolCallMap{{QStringLiteral("0"), call}});
        AssistantMessageView view(reply, new AssistantMessageViewModel);
        view.show();
        ToolCallsView *rows = view.toolCallsView();
        QCOMPARE(rows->rowCount(), 1);
        QCOMPARE(rows->statusSymbol(0), symbol);
        QCOMPARE(rows->row(0)->toolTip(), tip);
    }
};

QTEST_MAIN(tst_ToolAfterStop)
#include "tst_ToolAfterStop.moc"
