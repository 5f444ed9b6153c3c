#include "support/AwaitTask.h"
#include "support/FakeChatServices.h"
#include "support/FakeHttpServer.h"
#include "support/TestMain.h"

#include "EngineFixture.h"
#include "engine/Sleep.h"
#include "providers/anthropic/AnthropicChatService.h"
#include "providers/google/GoogleChatService.h"
#include "providers/groq/GroqChatService.h"
#include "providers/openai/OpenAIChatService.h"
#include "store/StoreFixture.h"
#include "tools/GPTTools.h"
#include "tools/GPTToolsManger.h"
#include "tools/ToolCallsHandler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

// A reply's calls that never run (the user stopped it while the first of its two tools ran, or
// while its calls still streamed in, or it asked for a tool round over the limit), then the
// next message. Each such call must reach each provider as a call that did not run, in words,
// never as an empty answer, also when the chat comes back from the store.
namespace {

using namespace std::chrono_literals;

bool g_toolStarted = false;
bool g_toolEnded = false;
std::shared_ptr<const ToolEnvironment> g_tools;

// Runs until the exchange is stopped.
class WaitForStop final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "WaitForStop";

    QCoro::Task<Result> execute(QString, ToolContext context) override {
        g_toolStarted = true;
        const auto ended = qScopeGuard([] { g_toolEnded = true; }); // also when the stop throws
        co_await sleepFor(30s, context.cancellation());
        co_return Result{QStringLiteral("woke up")};
    }
};

// Answers at once.
class AnswerAtOnce final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "AnswerAtOnce";

    QCoro::Task<Result> execute(QString, ToolContext) override {
        co_return Result{QStringLiteral("at once")};
    }
};

AIService::Tool offered(const QString &name) {
    return AIService::Tool{QStringLiteral("function"),
                           AIService::ToolFunction{name, {}, std::nullopt}};
}

FakeChatService::Chunk callPiece(const QString &id, int index, const QString &name,
                                 const QString &arguments) {
    FakeChatService::Chunk chunk;
    chunk.toolCall = FakeChatService::Chunk::ToolCall{id, index, name, arguments};
    return chunk;
}

std::unique_ptr<AIChatService> providerService(const QString &provider, const QString &model,
                                               const QUrl &url) {
    if (provider == u"openai")
        return std::make_unique<OpenAI::ChatService>("sk-test", model, AIService::Config{}, url);
    if (provider == u"groq")
        return std::make_unique<Groq::ChatService>("gsk-test", model, AIService::Config{}, url);
    if (provider == u"anthropic")
        return std::make_unique<Anthropic::ChatService>("sk-ant-test", model, AIService::Config{},
                                                        url);
    return std::make_unique<Google::ChatService>(model, "AIza-test", AIService::Config{}, url);
}

// The text of a message or block as the provider carries it: a string, a list of parts with
// text, or a block holding either.
QString carriedText(const QJsonValue &value) {
    if (value.isString())
        return value.toString();
    if (value.isArray()) {
        QString text;
        for (const QJsonValue &part : value.toArray())
            text += carriedText(part);
        return text;
    }
    const QJsonObject object = value.toObject();
    return carriedText(object.contains(u"text") ? object.value(u"text") : object.value(u"content"));
}

// Every answer to a call named `name` (Gemini) or with the id `id` (the others) in a request
// body, wherever the provider puts it.
QStringList sentAnswers(const QJsonValue &value, const QString &id, const QString &name) {
    QStringList answers;
    if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            answers += sentAnswers(item, id, name);
        return answers;
    }
    if (!value.isObject())
        return answers;
    const QJsonObject object = value.toObject();
    const QJsonObject response = object.value(u"functionResponse").toObject();
    if (object.value(u"tool_call_id").toString() == id ||
        object.value(u"tool_use_id").toString() == id) {
        answers.append(carriedText(object.value(u"content")));
        return answers;
    }
    if (response.value(u"name").toString() == name) {
        answers.append(carriedText(response.value(u"response").toObject().value(u"content")));
        return answers;
    }
    for (const QJsonValue &member : object)
        answers += sentAnswers(member, id, name);
    return answers;
}

} // namespace

class tst_UnrunCallsOnTheWire : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        static GPTToolsManger manager;
        manager.allTools().registerFunction(
            QStringLiteral("wait_for_stop"),
            {QStringLiteral("test.waitForStop"), &GPTToolFunction::type<WaitForStop>(), {}, {}});
        manager.allTools().registerFunction(
            QStringLiteral("answer_at_once"),
            {QStringLiteral("test.answerAtOnce"), &GPTToolFunction::type<AnswerAtOnce>(), {}, {}});
        g_tools =
            std::make_shared<ToolEnvironment>(ToolEnvironment{manager.allToolsPointer(), {}, {}});
    }

    void init() { g_toolStarted = g_toolEnded = false; }

    void unrunCallIsToldAsNotRun_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("reloaded");
        QTest::addColumn<QString>("when"); // "round", "stream" or "limit"
        const QList<std::pair<const char *, const char *>> providers{
            {"openai", "gpt-4o"},
            {"groq", "llama3-70b-8192"},
            {"anthropic", "claude-3-5-sonnet-20240620"},
            {"google", "gemini-1.5-pro"}};
        const QList<std::pair<const char *, const char *>> whens{
            {"round", "stopped in the round"},
            {"stream", "stopped as the calls stream in"},
            {"limit", "over the round limit"}};
        for (const auto &[provider, model] : providers) {
            for (const auto &[when, told] : whens) {
                for (const bool reloaded : {false, true})
                    QTest::addRow("%s, %s, %s", provider, told,
                                  reloaded ? "from the store" : "kept open")
                        << QString::fromLatin1(provider) << QString::fromLatin1(model) << reloaded
                        << QString::fromLatin1(when);
            }
        }
    }
    void unrunCallIsToldAsNotRun() {
        QFETCH(QString, provider);
        QFETCH(QString, model);
        QFETCH(bool, reloaded);
        QFETCH(QString, when);
        const QList<AIService::Tool> tools{offered(QStringLiteral("wait_for_stop")),
                                           offered(QStringLiteral("answer_at_once")),
                                           offered(QStringLiteral("read_file"))};

        StoreFixture store;
        const qint64 id = result(store.store().keep(*EngineFixture::makeChat(100000, 1000, model)));
        std::shared_ptr<Chat> chat =
            QCoro::waitFor(store.store().openChat(PersistentIdentifier{id}));
        QVERIFY(chat);

        // The reply asks for the waiting tool, then for a file; the stop comes while it waits,
        // or, while the reply still streams, once both calls are in: then neither runs. Over
        // the limit, every reply asks for a tool that answers at once, and the last one's call
        // is refused.
        {
            auto script = std::make_shared<FakeChatService::Script>();
            if (when == u"limit") {
                script->steps = {
                    FakeChatService::step(callPiece("call_2", 0, "answer_at_once", "{}"))};
                script->everyCall = true;
            } else {
                script->steps = {
                    FakeChatService::step(callPiece("call_1", 0, "wait_for_stop", "{}")),
                    FakeChatService::step(callPiece(
                        "call_2", 1, "read_file",
                        R"({"file_name":"missing.txt","source":"activeDirectoryFiles"})"))};
            }
            if (when == u"stream") {
                FakeChatService::Step hang;
                hang.hang = true;
                script->steps.append(hang);
            }
            ChatServiceCoordinator asking(
                chat, true,
                [script](const QString &, const AIService::Config &) {
                    return std::make_unique<FakeChatService>(script);
                },
                g_tools);
            const Cancellation stop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
                const auto messages = chat->messages();
                const bool bothIn =
                    messages.size() == 2 && messages.last()->toolCalls().size() == 2 &&
                    messages.last()->toolCalls().rbegin()->second->functionArguments();
                if (when == u"stream" ? !bothIn : !g_toolStarted)
                    return;
                poll.stop();
                if (const auto &handler = asking.toolCallsHandler())
                    handler->cancel();
                stop.cancel();
            });
            if (when != u"limit")
                poll.start(5);
            StdoutCapture quiet;
            QVERIFY_THROWS_EXCEPTION(
                std::exception,
                awaitTask(asking.send(QStringLiteral("Read missing.txt"), tools, {}, stop)));
        }
        if (when == u"round")
            QTRY_VERIFY(g_toolEnded);
        else
            QVERIFY(!g_toolStarted);
        QCoreApplication::processEvents();
        // The prompt and its reply; over the limit, a reply for each round and the last one.
        const qsizetype rounds = ChatServiceCoordinator::maxToolRounds;
        const qsizetype kept = when == u"limit" ? 1 + rounds + 1 : 2;
        QCOMPARE(chat->messages().size(), kept);

        if (reloaded) {
            chat.reset();
            store.store().drain();
            store.reopen();
            chat = QCoro::waitFor(store.store().openChat(PersistentIdentifier{id}));
            QVERIFY(chat);
            QCOMPARE(chat->messages().size(), kept);
        }

        // The next message goes to the provider; only what the request says matters here.
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeHttpServer::Reply::body(
            400, R"({"error":{"type":"invalid_request_error","message":"seen"}})"));
        ChatServiceCoordinator next(
            chat, false,
            [&](const QString &asked, const AIService::Config &) {
                return providerService(provider, asked, server.url());
            },
            g_tools);
        {
            StdoutCapture quiet;
            QVERIFY_THROWS_EXCEPTION(
                std::exception,
                awaitTask(next.send(QStringLiteral("Go on"), tools, {}, Cancellation())));
        }

        QCOMPARE(server.requests().size(), 1);
        const QJsonValue sent = QJsonDocument::fromJson(server.requests().first().body).object();
        if (when == u"limit") {
            // Each round's call got its answer; the last reply's did not run.
            QStringList answers =
                sentAnswers(sent, QStringLiteral("call_2"), QStringLiteral("answer_at_once"));
            QCOMPARE(answers.size(), ChatServiceCoordinator::maxToolRounds + 1);
            QCOMPARE(answers.takeLast(),
                     ChatToolCall::notRunResult(ChatToolCall::NotRun::roundLimit));
            answers.removeDuplicates();
            QCOMPARE(answers, QStringList{QStringLiteral("at once")});
            return;
        }
        QCOMPARE(sentAnswers(sent, QStringLiteral("call_2"), QStringLiteral("read_file")),
                 QStringList{ChatToolCall::notRunResult()});
        if (when == u"stream")
            QCOMPARE(sentAnswers(sent, QStringLiteral("call_1"), QStringLiteral("wait_for_stop")),
                     QStringList{ChatToolCall::notRunResult()});
    }
};

QTEST_GUILESS_MAIN(tst_UnrunCallsOnTheWire)
#include "tst_UnrunCallsOnTheWire.moc"
