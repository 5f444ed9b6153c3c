#include "app/ContentView.h"
#include "app/MainWindow.h"
#include "app/TavrinApp.h"
#include "app/UserDefaults.h"
#include "core/chat/Chat.h"
#include "core/service/AIServiceCatalogue.h"
#include "core/service/AIServiceProviderKeys.h"
#include "core/settings/AppSettings.h"
#include "engine/ChatCompletionStream.h"
#include "providers/openai/OpenAIChatService.h"
#include "store/ChatStore.h"
#include "support/AwaitTask.h"
#include "support/FakeHttpServer.h"
#include "support/LivingProcesses.h"
#include "support/TestMain.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatViewModel.h"
#include "ui/chat/PromptBarView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

// The whole app quit while the model's command still runs: the real app object with its menus,
// store and tools, the OpenAI client served from loopback.
namespace {

// A reply that asks for the terminal tool to run `command`.
QByteArray runCommandReply(const QString &command) {
    const QJsonObject arguments{{"commands", QJsonArray{command}}};
    const QJsonObject call{
        {"index", 0},
        {"id", "call_1"},
        {"type", "function"},
        {"function",
         QJsonObject{{"name", "run_terminal_command"},
                     {"arguments", QString::fromUtf8(QJsonDocument(arguments).toJson())}}}};
    return sseEvent({{"role", "assistant"}, {"content", QJsonValue::Null}}) +
           sseEvent({{"tool_calls", QJsonArray{call}}}) + sseEvent({}, "tool_calls") +
           "data: [DONE]\n\n";
}

ServiceLookup openAIAt(const QUrl &url) {
    ServiceLookup lookup;
    lookup.chat = [url](const QString &identifier,
                        const AIService::Config &config) -> std::unique_ptr<AIChatService> {
        const AIService::ChatModel model = AIService::chatModel(identifier);
        const QString key = AIService::ProviderKeys::current().key(model.serviceType);
        if (key.isEmpty() || model.serviceType != AIService::ServiceType::openAI)
            return nullptr;
        return std::make_unique<OpenAI::ChatService>(key, model.model, config, url);
    };
    return lookup;
}

void shoot(const QString &name) {
    // For looking at the road by eye: TAVRIN_SCREENSHOTS=<folder>, under a real display.
    if (const QString folder = qEnvironmentVariable("TAVRIN_SCREENSHOTS"); !folder.isEmpty())
        QGuiApplication::primaryScreen()->grabWindow(0).save(folder + u'/' + name + ".png");
}

} // namespace

class tst_QuitWithACommandRunning final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        awaitTask(AppSettings::shared().loadApiKeys());
        AppSettings::shared().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI,
                                               QStringLiteral("sk-user"));
        UserDefaults::setBoolValue(MainWindow::welcomeKey, false);
    }

    // The model runs `sleep 20; echo done > file`; a few seconds in, the user presses Ctrl+Q.
    // When the app has quit, no process of the command is left, and the reply asking for it is
    // kept.
    void ctrlQEndsTheCommand() {
        const QString storePath = m_dir.filePath(QStringLiteral("tavrin_database.store"));
        const QString pidFile = m_dir.filePath(QStringLiteral("pid"));
        const QString doneFile = m_dir.filePath(QStringLiteral("done"));
        FakeHttpServer server;
        QVERIFY(server.listen());
        // The chat's title is asked on a request of its own, in whatever order.
        server.setResponder([](const FakeHttpServer::Request &request) {
            return request.body.contains("Generate only 1 chat title")
                       ? std::optional(FakeHttpServer::Reply::body(
                             200, R"({"choices":[{"index":0,"message":{"role":"assistant",)"
                                  R"("content":"A title"}}]})"))
                       : std::nullopt;
        });
        server.enqueue(FakeHttpServer::Reply::stream(
            runCommandReply(QStringLiteral("echo $$ > '%1'; sleep 20; echo done > '%2'")
                                .arg(pidFile, doneFile)),
            1024));
        auto store = std::make_unique<ChatStore>();
        store->open(storePath);
        auto app = std::make_unique<TavrinApp>(std::move(store), AppSettings::shared(),
                                               openAIAt(server.url()));
        auto *window = qobject_cast<MainWindow *>(app->windows().open(TavrinApp::mainWindowID));
        QVERIFY(window);
        // The window goes before the app that owns its store, also when a check fails.
        const QPointer<MainWindow> shown(window);
        const auto closeWindow = qScopeGuard([&shown] { delete shown.data(); });
        QVERIFY(QTest::qWaitForWindowActive(window));

        // Ctrl+Shift+N: a new chat, its prompt taking the keys.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window,
                        Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        ContentView *content = window->contentView();
        QTRY_VERIFY(content->chatView() && content->chatView()->isVisible());
        ChatView *view = content->chatView();
        QPlainTextEdit *editor = view->promptBar()->editor();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor));
        QTest::keyClicks(editor, QStringLiteral("Wait a bit, then note it"));
        QTest::keyClick(editor, Qt::Key_Return);

        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 20000);
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        const qint64 group = pid.readAll().trimmed().toLongLong();
        QVERIFY(group > 0);
        QVERIFY(!livingMembers(group).isEmpty());
        shoot(QStringLiteral("command-running"));

        const std::weak_ptr<Chat> live = view->viewModel()->chat();
        // Ctrl+Q from the running app's event loop, as the user presses it.
        QTimer::singleShot(0, window,
                           [window] { QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier); });
        QApplication::exec();

        QCOMPARE(livingMembers(group), QStringList());
        QVERIFY(!QFile::exists(doneFile));
        // Unlike the app's process, the test goes on: the exchange, its tool round ended, asks
        // the server again and ends, and with it goes the last hold on the chat; only then the
        // app object goes.
        server.enqueue(FakeHttpServer::Reply::stream(
            sseEvent({{"role", "assistant"}, {"content", "Stopped."}}) + sseEvent({}, "stop") +
                "data: [DONE]\n\n",
            1024));
        delete shown.data();
        QTRY_VERIFY_WITH_TIMEOUT(live.expired(), 20000);
        app.reset();

        ChatStore reopened;
        reopened.open(storePath);
        const QList<ChatListEntry> chats = reopened.chatList().result();
        QCOMPARE(chats.size(), 1);
        const std::optional<PersistantChat> chat =
            reopened.loadChat(chats.first().storeID).result();
        QVERIFY(chat);
        QCOMPARE(chat->sortedMessages.size(), 2);
        QCOMPARE(chat->sortedMessages[0].content,
                 std::optional<QString>(QStringLiteral("Wait a bit, then note it")));
        QCOMPARE(chat->sortedMessages[1].toolCalls.size(), 1);
        QCOMPARE(chat->sortedMessages[1].toolCalls[0].functionName,
                 std::optional<QString>(QStringLiteral("run_terminal_command")));
    }
};

QTEST_MAIN(tst_QuitWithACommandRunning)
#include "tst_QuitWithACommandRunning.moc"
