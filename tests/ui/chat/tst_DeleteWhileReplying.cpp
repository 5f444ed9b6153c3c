#include "support/AwaitTask.h"
#include "support/FakeHttpServer.h"
#include "support/HeldPool.h"
#include "support/TestMain.h"

#include "core/chat/Chat.h"
#include "core/tokens/TokenCounter.h"
#include "core/util/BackgroundPool.h"
#include "providers/openai/OpenAIChatService.h"
#include "store/ChatStore.h"
#include "tools/GPTTools.h"
#include "tools/GPTToolsManger.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatViewModel.h"
#include "ui/chat/CoordinatorSending.h"
#include "ui/chat/FilePicker.h"
#include "ui/chat/PromptBarView.h"
#include "ui/kit/Buttons.h"
#include "ui/markdown/MarkdownBlocksView.h"
#include "ui/messages/AssistantMessageView.h"
#include "ui/messages/ChatMessagesViewNew.h"
#include "ui/messages/HoverMenus.h"
#include "ui/messages/MessageView.h"
#include "ui/messages/UserDefaultsFlag.h"
#include "ui/messages/UserMessageView.h"

#include <QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QTemporaryDir>

// A message deleted while a reply streams, in the chat window on a real coordinator, the
// OpenAI client on a loopback server and a real store: an older message goes at once and the
// reply still arrives whole and in its place; the reply itself, or the reply whose tool calls
// run, stops the exchange first, and nothing of it stays. The stored chat holds what the window
// shows, read back after the store is reopened.
namespace {

using namespace std::chrono_literals;

int g_noteRuns = 0;
int g_holdStarts = 0;
bool g_holdReleased = false;
bool g_holdFinished = false;

// Writes a file: its text becomes a fragment message that the reply names as related.
class NoteTool final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "NoteTool";

    QCoro::Task<Result> execute(QString, ToolContext) override {
        ++g_noteRuns;
        Result result;
        result.content = QStringLiteral("noted");
        result.output = ToolOutput::File{QStringLiteral("note.txt"), QStringLiteral("A note.")};
        co_return result;
    }
};

// Runs until the test lets it go, whatever the stop says, as a command that ignores it.
class HoldTool final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "HoldTool";

    QCoro::Task<Result> execute(QString, ToolContext) override {
        ++g_holdStarts;
        while (!g_holdReleased)
            co_await QCoro::sleepFor(5ms);
        g_holdFinished = true;
        Result result;
        result.content = QStringLiteral("held answer");
        result.output = ToolOutput::Memory{QStringLiteral("remember me")};
        co_return result;
    }
};

// A text too long to be counted on the GUI thread: a context that holds it is built only once
// the thread pool has counted it.
const QString longText = QStringLiteral("many words ").repeated(7000);

int g_longStarts = 0;
bool g_longReleased = false;

// Answers at length once the test lets it go.
class LongTool final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "LongTool";

    QCoro::Task<Result> execute(QString, ToolContext) override {
        ++g_longStarts;
        while (!g_longReleased)
            co_await QCoro::sleepFor(5ms);
        Result result;
        result.content = longText;
        co_return result;
    }
};

QByteArray sseEvent(const QJsonObject &delta) {
    const QJsonObject choice{{"index", 0}, {"delta", delta}};
    const QJsonObject chunk{{"choices", QJsonArray{choice}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

const QString wholeReply = QStringLiteral("The first half, and the second half.");

// The reply's first half at once; the rest waits for FakeHttpServer::release().
FakeHttpServer::Reply replyHeldHalfway() {
    FakeHttpServer::Reply reply = FakeHttpServer::Reply::stream(
        sseEvent({{"role", "assistant"}, {"content", "The first half,"}}), 4096);
    reply.pieces.append({sseEvent({{"content", " and the second half."}}), 0, true});
    reply.pieces.append({"data: [DONE]\n\n", 0, true});
    return reply;
}

QJsonObject call(int index, const QString &name) {
    return {{"index", index},
            {"id", QStringLiteral("call_%1").arg(index + 1)},
            {"type", "function"},
            {"function", QJsonObject{{"name", name}, {"arguments", "{}"}}}};
}

// A reply that asks for the tools, one call per event: by default a note, then the held tool
// twice.
FakeHttpServer::Reply replyWithToolCalls(const QStringList &tools = {"make_note", "hold_tool",
                                                                     "hold_tool"}) {
    QByteArray body = sseEvent({{"role", "assistant"}, {"content", "Let me work."}});
    for (int i = 0; i < tools.size(); ++i)
        body += sseEvent({{"tool_calls", QJsonArray{call(i, tools[i])}}});
    return FakeHttpServer::Reply::stream(body + "data: [DONE]\n\n", 4096);
}

QString shownText(const ChatView &view) {
    QString text;
    for (auto *reply : view.findChildren<AssistantMessageView *>())
        for (const MarkdownBlockPtr &block : reply->blocksView()->blocks())
            text += block->segment().text;
    return text;
}

// Each message as "role: text".
QStringList lines(const Chat &chat) {
    QStringList out;
    for (const auto &m : chat.messages())
        out.append((m->role() ? chatRoleRawValue(*m->role()) : QString()) + QStringLiteral(": ") +
                   m->content().value_or(QString()));
    return out;
}

QStringList lines(const PersistantChat &stored) {
    QStringList out;
    for (const auto &m : stored.sortedMessages)
        out.append(m.role.value_or(QString()) + QStringLiteral(": ") +
                   m.content.value_or(QString()));
    return out;
}

QStringList ids(const Chat &chat) {
    QStringList out;
    for (const auto &m : chat.messages())
        out.append(m->id());
    return out;
}

QStringList ids(const PersistantChat &stored) {
    QStringList out;
    for (const auto &m : stored.sortedMessages)
        out.append(m.id);
    return out;
}

// The exchange running when its reply is deleted.
enum class Exchange { streaming, toolRound, regenerating };

// The message deleted while an exchange builds the context of its request.
enum class WhileBuilding { replacedReply, roundReply, roundNote };

} // namespace

Q_DECLARE_METATYPE(Exchange)
Q_DECLARE_METATYPE(WhileBuilding)

class tst_DeleteWhileReplying : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<ChatStore> m_store;
    std::unique_ptr<FakeHttpServer> m_server;
    std::shared_ptr<Chat> m_chat;
    qint64 m_chatId = 0;
    GPTToolsManger m_tools;
    std::unique_ptr<ChatView> m_view;

    // A stored chat that holds an earlier exchange, shown in a chat window whose model may call
    // the two test tools.
    void openChat() {
        m_store = std::make_unique<ChatStore>();
        m_store->open(m_path);
        m_chatId = m_store->createChat().result();
        m_chat = awaitTask(m_store->openChat(PersistentIdentifier{m_chatId}));
        QVERIFY(m_chat);
        ChatConfig config = m_chat->config();
        config.chat.model = QStringLiteral("gpt-4o");
        m_chat->setConfig(config);
        // A titled chat asks for no title, so the server sees the exchange's requests only.
        m_chat->setTitle(QStringLiteral("Earlier"));
        m_chat->setMessages(
            {std::make_shared<ChatMessage>(std::nullopt, ChatRole::user, QStringLiteral("Hi")),
             std::make_shared<ChatMessage>(std::nullopt, ChatRole::assistant,
                                           QStringLiteral("Hello."))});

        const QUrl url = m_server->url();
        auto lookup = [url](const QString &model, const AIService::Config &serviceConfig) {
            return std::unique_ptr<AIChatService>(
                new OpenAI::ChatService(QStringLiteral("sk-test"), model, serviceConfig, url));
        };
        auto environment =
            std::make_shared<ToolEnvironment>(ToolEnvironment{m_tools.allToolsPointer(), {}, {}});
        const ChatSending::Tools offered = QList<AIService::Tool>{
            AIService::Tool{QStringLiteral("function"),
                            AIService::ToolFunction{"make_note", {}, std::nullopt}},
            AIService::Tool{QStringLiteral("function"),
                            AIService::ToolFunction{"hold_tool", {}, std::nullopt}},
            AIService::Tool{QStringLiteral("function"),
                            AIService::ToolFunction{"long_answer", {}, std::nullopt}}};
        m_view = std::make_unique<ChatView>(
            new ChatViewModel(CoordinatorSending::factory(lookup, environment),
                              [offered](const Chat &) { return offered; }));
        m_view->resize(900, 700);
        m_view->setChat(m_chat);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    }

    void send(const QString &prompt) {
        QPlainTextEdit *editor = m_view->promptBar()->editor();
        editor->setFocus();
        QTest::keyClicks(editor, prompt);
        QTest::keyClick(editor, Qt::Key_Return);
    }

    // The trash button under a message, as the pointer over it shows it.
    bool clickTrash(const QString &messageID) {
        MessageView *row = m_view->messageList()->row(messageID);
        if (!row)
            return false;
        MessageButtonsMenu *menu = nullptr;
        if (auto *reply = qobject_cast<AssistantMessageView *>(row->content()))
            menu = reply->hoverMenu();
        else if (auto *prompt = qobject_cast<UserMessageView *>(row->content()))
            menu = prompt->hoverMenu();
        if (!menu)
            return false;
        IconButton *trash = menu->button(QStringLiteral("trash.fill"));
        if (!trash || !trash->isEnabled())
            return false;
        trash->click();
        return true;
    }

    // The chat as stored, read back after the store is reopened.
    std::optional<PersistantChat> reopened() {
        m_view.reset();
        m_chat.reset();
        m_store->close();
        m_store = std::make_unique<ChatStore>();
        m_store->open(m_path);
        return m_store->loadChat(m_chatId).result();
    }

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        TokenCounter::countTokens(u"warm");
        m_tools.allTools().registerFunction(
            QStringLiteral("make_note"),
            {QStringLiteral("test.note"), &GPTToolFunction::type<NoteTool>(), {}, {}});
        m_tools.allTools().registerFunction(
            QStringLiteral("hold_tool"),
            {QStringLiteral("test.hold"), &GPTToolFunction::type<HoldTool>(), {}, {}});
        m_tools.allTools().registerFunction(
            QStringLiteral("long_answer"),
            {QStringLiteral("test.long"), &GPTToolFunction::type<LongTool>(), {}, {}});
    }

    void init() {
        g_noteRuns = 0;
        g_holdStarts = 0;
        g_holdReleased = false;
        g_holdFinished = false;
        g_longStarts = 0;
        g_longReleased = false;
        m_path = m_dir.filePath(QStringLiteral("store-%1").arg(QTest::currentDataTag()));
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->listen());
    }

    void cleanup() {
        UserDefaultsFlag::named(AssistantMessageView::dontShowAlertKey).setValue(false);
        g_holdReleased = true;
        g_longReleased = true;
        QTRY_VERIFY(g_holdStarts == 0 || g_holdFinished);
        m_view.reset();
        m_chat.reset();
        m_store.reset();
        m_server.reset();
    }

    // An older message, or the prompt the reply answers, deleted from its hover menu while the
    // reply streams: it leaves the window, the chat and the store at once, the reply goes on and
    // arrives whole after the messages that stay.
    void olderMessageGoesAndTheReplyArrivesWhole_data() {
        QTest::addColumn<int>("deleted"); // index in the chat once the reply streams
        QTest::addColumn<QStringList>("left");
        QTest::newRow("the earlier prompt")
            << 0 << QStringList{"assistant: Hello.", "user: Go on", "assistant: " + wholeReply};
        QTest::newRow("the earlier reply")
            << 1 << QStringList{"user: Hi", "user: Go on", "assistant: " + wholeReply};
        QTest::newRow("the prompt it answers")
            << 2 << QStringList{"user: Hi", "assistant: Hello.", "assistant: " + wholeReply};
    }
    void olderMessageGoesAndTheReplyArrivesWhole() {
        QFETCH(int, deleted);
        QFETCH(QStringList, left);
        m_server->enqueue(replyHeldHalfway());
        openChat();
        send(QStringLiteral("Go on"));
        QTRY_VERIFY_WITH_TIMEOUT(shownText(*m_view).contains(QStringLiteral("first half")), 10000);
        QVERIFY(m_view->viewModel()->isChatLoading());
        QCOMPARE(m_chat->messages().size(), 4);
        const QString id = m_chat->messages().at(deleted)->id();

        QVERIFY(clickTrash(id));
        QTRY_VERIFY(!ids(*m_chat).contains(id));
        QVERIFY(!m_view->messageList()->row(id));
        QVERIFY(m_view->viewModel()->isChatLoading());
        m_store->drain();
        const std::optional<PersistantChat> meanwhile = m_store->loadChat(m_chatId).result();
        QVERIFY(meanwhile);
        QCOMPARE(ids(*meanwhile), ids(*m_chat));

        m_server->release();
        QTRY_VERIFY_WITH_TIMEOUT(!m_view->viewModel()->isChatLoading(), 10000);
        QVERIFY(!m_view->errorAlert());
        QTRY_COMPARE(shownText(*m_view).trimmed(),
                     deleted == 1 ? wholeReply : QStringLiteral("Hello.") + wholeReply);
        QCOMPARE(lines(*m_chat), left);
        const QStringList shown = ids(*m_chat);
        QCOMPARE(m_server->requests().size(), 1);

        const std::optional<PersistantChat> stored = reopened();
        QVERIFY(stored);
        QCOMPARE(ids(*stored), shown);
        QCOMPARE(lines(*stored), left);
    }

    // The reply deleted while it streams, while the tool calls it made run, or while a
    // regenerate waits for the new reply to take its place: the exchange stops first, as the
    // stop button stops it, without an alert. Nothing of the reply stays (nor the note its round
    // added), no further tool starts, the model is not asked again, and what the tool in flight
    // answers once it ends, or the held rest of the stream, goes nowhere.
    void deletedReplyStopsTheExchange_data() {
        QTest::addColumn<Exchange>("exchange");
        QTest::newRow("while it streams") << Exchange::streaming;
        QTest::newRow("while its tool calls run") << Exchange::toolRound;
        QTest::newRow("while a regenerate waits for its new reply") << Exchange::regenerating;
    }
    void deletedReplyStopsTheExchange() {
        QFETCH(Exchange, exchange);
        const bool toolRound = exchange == Exchange::toolRound;
        FakeHttpServer::Reply first = toolRound ? replyWithToolCalls() : replyHeldHalfway();
        if (exchange == Exchange::regenerating)
            first.pieces.first().held = true; // nothing of the new reply comes
        m_server->enqueue(first);
        m_server->enqueue(FakeHttpServer::Reply::stream(
            sseEvent({{"content", "Done."}}) + "data: [DONE]\n\n", 4096));
        openChat();
        QStringList left{"user: Hi"};
        std::shared_ptr<ChatMessage> reply;
        if (exchange == Exchange::regenerating) {
            reply = m_chat->messages().at(1);
            UserDefaultsFlag::named(AssistantMessageView::dontShowAlertKey).setValue(true);
            auto *row = qobject_cast<AssistantMessageView *>(
                m_view->messageList()->row(reply->id())->content());
            QVERIFY(row);
            row->hoverMenu()->button(QStringLiteral("arrow.triangle.2.circlepath"))->click();
            QTRY_VERIFY_WITH_TIMEOUT(m_server->requests().size() == 1, 10000);
        } else {
            send(QStringLiteral("Go on"));
            if (toolRound)
                QTRY_VERIFY_WITH_TIMEOUT(g_holdStarts == 1, 10000);
            else
                QTRY_VERIFY_WITH_TIMEOUT(shownText(*m_view).contains(QStringLiteral("first half")),
                                         10000);
            reply = m_chat->messages().at(3);
            left += QStringList{"assistant: Hello.", "user: Go on"};
        }
        QVERIFY(m_view->viewModel()->isChatLoading());
        QCOMPARE(reply->role(), ChatRole::assistant);
        if (toolRound) {
            QCOMPARE(g_noteRuns, 1);
            QCOMPARE(m_chat->messages().size(), 5); // the note's fragment follows the reply
        }

        QVERIFY(clickTrash(reply->id()));
        QTRY_VERIFY(!m_view->viewModel()->isChatLoading());
        QCOMPARE(lines(*m_chat), left);
        QVERIFY(!m_view->messageList()->row(reply->id()));

        // The tool in flight ends and the held rest of the stream comes: neither lands.
        g_holdReleased = true;
        m_server->release();
        if (toolRound)
            QTRY_VERIFY(g_holdFinished);
        QCoreApplication::processEvents();
        QCOMPARE(g_holdStarts, toolRound ? 1 : 0);
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(lines(*m_chat), left);
        QVERIFY(m_chat->memoryMessages().isEmpty());
        QVERIFY(!m_view->errorAlert());
        QVERIFY(!m_view->viewModel()->errorMessage());
        QVERIFY(!shownText(*m_view).contains(QStringLiteral("half")));
        const QStringList shown = ids(*m_chat);

        const std::optional<PersistantChat> stored = reopened();
        QVERIFY(stored);
        QCOMPARE(ids(*stored), shown);
        QCOMPARE(lines(*stored), left);
    }

    // A message deleted while the exchange builds the context of its request, before anything of
    // its reply is in the chat: the reply a regenerate is to replace, or a tool round's reply or
    // the note its tool added while the round's follow-up is built. The exchange stops as for a
    // reply deleted later: no request goes out, no reply lands anywhere in the chat, and the
    // store holds what the window shows. (The context waits for the thread pool to count a long
    // message: the earlier prompt, or the round's long tool answer.)
    void deletedWhileTheContextIsBuiltStopsTheExchange_data() {
        QTest::addColumn<WhileBuilding>("deleted");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("the reply a regenerate replaces")
            << WhileBuilding::replacedReply
            << QStringList{"user: " + longText, "user: And?", "assistant: Yes."};
        QTest::newRow("the reply of the round a follow-up answers")
            << WhileBuilding::roundReply
            << QStringList{"user: Hi", "assistant: Hello.", "user: Go on"};
        QTest::newRow("the note its tool added")
            << WhileBuilding::roundNote
            << QStringList{"user: Hi", "assistant: Hello.", "user: Go on",
                           "assistant: Let me work."};
    }
    void deletedWhileTheContextIsBuiltStopsTheExchange() {
        QFETCH(WhileBuilding, deleted);
        QFETCH(QStringList, left);
        const bool regenerating = deleted == WhileBuilding::replacedReply;
        if (!regenerating)
            m_server->enqueue(replyWithToolCalls({"make_note", "long_answer"}));
        m_server->enqueue(FakeHttpServer::Reply::stream(
            sseEvent({{"role", "assistant"}, {"content", "Done."}}) + "data: [DONE]\n\n", 4096));
        openChat();
        // Room for the long message: the context that holds it goes out.
        ChatConfig config = m_chat->config();
        config.chat.contextWindow = 100000;
        m_chat->setConfig(config);
        std::unique_ptr<HeldPool> pool;
        QString deletedID;
        if (regenerating) {
            auto first = std::make_shared<ChatMessage>(std::nullopt, ChatRole::user, longText);
            auto replaced =
                std::make_shared<ChatMessage>(std::nullopt, ChatRole::assistant, "Hello.");
            m_chat->setMessages({first, replaced,
                                 std::make_shared<ChatMessage>(std::nullopt, ChatRole::user,
                                                               QStringLiteral("And?")),
                                 std::make_shared<ChatMessage>(std::nullopt, ChatRole::assistant,
                                                               QStringLiteral("Yes."))});
            QTRY_VERIFY(m_view->messageList()->row(replaced->id()));
            first->setTokenCost(std::nullopt); // counted anew when the context is built
            deletedID = replaced->id();
            UserDefaultsFlag::named(AssistantMessageView::dontShowAlertKey).setValue(true);
            auto *row = qobject_cast<AssistantMessageView *>(
                m_view->messageList()->row(deletedID)->content());
            QVERIFY(row);
            pool = std::make_unique<HeldPool>(BackgroundPool::instance());
            QVERIFY(pool->isHeld());
            row->hoverMenu()->button(QStringLiteral("arrow.triangle.2.circlepath"))->click();
        } else {
            send(QStringLiteral("Go on"));
            QTRY_VERIFY_WITH_TIMEOUT(m_chat->messages().size() == 5, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(g_longStarts == 1, 10000);
            const std::shared_ptr<ChatMessage> reply = m_chat->messages().at(3);
            QCOMPARE(reply->content(), std::optional<QString>(QStringLiteral("Let me work.")));
            // The long answer comes while the pool is held: the round's follow-up waits for it
            // to be counted.
            pool = std::make_unique<HeldPool>(BackgroundPool::instance());
            QVERIFY(pool->isHeld());
            g_longReleased = true;
            QTRY_VERIFY(std::all_of(reply->toolCalls().cbegin(), reply->toolCalls().cend(),
                                    [](const auto &entry) { return entry.second->result(); }));
            deletedID =
                deleted == WhileBuilding::roundReply ? reply->id() : m_chat->messages().at(4)->id();
        }
        // The exchange waits for the pool, inside the context's build.
        QTRY_VERIFY(m_view->viewModel()->isChatLoading());
        QCoreApplication::processEvents();
        QVERIFY(m_view->viewModel()->isChatLoading());
        QCOMPARE(m_server->requests().size(), regenerating ? 0 : 1);

        m_view->viewModel()->deleteMessage(deletedID);
        QVERIFY(!ids(*m_chat).contains(deletedID));
        pool->release();
        QTRY_VERIFY_WITH_TIMEOUT(!m_view->viewModel()->isChatLoading(), 10000);
        QCoreApplication::processEvents();
        QCOMPARE(lines(*m_chat), left);
        QCOMPARE(m_server->requests().size(), regenerating ? 0 : 1);
        QVERIFY(!m_view->errorAlert());
        QVERIFY(!m_view->viewModel()->errorMessage());
        const QStringList shown = ids(*m_chat);

        const std::optional<PersistantChat> stored = reopened();
        QVERIFY(stored);
        QCOMPARE(ids(*stored), shown);
        QCOMPARE(lines(*stored), left);
    }
};

QTEST_MAIN(tst_DeleteWhileReplying)
#include "tst_DeleteWhileReplying.moc"
