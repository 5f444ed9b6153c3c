#include "app/AppLifecycle.h"
#include "app/ContentView.h"
#include "app/MainWindow.h"
#include "app/QuitSignals.h"
#include "app/SingleInstance.h"
#include "app/TavrinApp.h"
#include "app/UserDefaults.h"
#include "core/chat/Chat.h"
#include "core/service/AIServiceCatalogue.h"
#include "core/service/AIServiceProviderKeys.h"
#include "core/settings/AppSettings.h"
#include "core/util/BackgroundPool.h"
#include "engine/ChatCompletionStream.h"
#include "knowledge/DropFilesModel.h"
#include "knowledge/FileAttachment.h"
#include "providers/openai/OpenAIChatService.h"
#include "store/ChatStore.h"
#include "support/AwaitTask.h"
#include "support/FakeEmbeddings.h"
#include "support/FakeHttpServer.h"
#include "support/HeldPool.h"
#include "support/LivingProcesses.h"
#include "support/TestMain.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatViewModel.h"
#include "ui/chat/PromptBarView.h"
#include "ui/knowledge/ChatKnowledgeViewModel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent>

#include <csignal>
#include <unistd.h>

using namespace std::chrono_literals;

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

// Answers each box the quit shows with OK, once it takes a click, and keeps what each said.
class BoxAnswerer final {
public:
    BoxAnswerer() {
        m_answering.callOnTimeout([this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->button(QMessageBox::Ok)->isEnabled())
                return;
            m_told.append(box->text());
            box->button(QMessageBox::Ok)->click();
        });
        m_answering.start(10);
    }
    // What the boxes said.
    QStringList stop() {
        m_answering.stop();
        return m_told;
    }

private:
    QTimer m_answering;
    QStringList m_told;
};

// Runs `react` when the widget it watches is hidden, before the widget's own hiding does.
class OnHide final : public QObject {
public:
    OnHide(QWidget *watched, std::function<void()> react)
        : m_react(std::move(react)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Hide)
            m_react();
        return false;
    }

private:
    std::function<void()> m_react;
};

QByteArray contentsOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_QuitWithACommandRunning final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Run as Qt emits aboutToQuit, before any handler of the app's own.
    std::function<void()> m_atLoopEnd;

    // The app as Tavrin runs it, its commands answered by `server`, holding the data folder.
    struct Running {
        std::unique_ptr<TavrinApp> app;
        std::unique_ptr<SingleInstance> instance;
        std::unique_ptr<AppLifecycle> lifecycle;
        QPointer<MainWindow> window;
        ~Running() {
            // The window goes before the app that owns its store, also when a check fails.
            delete window.data();
        }
    };

    QString storePath() const { return m_dir.filePath(QStringLiteral("tavrin_database.store")); }
    QString dataFolder() const { return m_dir.filePath(QStringLiteral("data")); }

    void startApp(Running &running, FakeHttpServer &server) {
        QVERIFY(server.listen());
        // The chat's title is asked on a request of its own, in whatever order.
        server.setResponder([](const FakeHttpServer::Request &request) {
            return request.body.contains("Generate only 1 chat title")
                       ? std::optional(FakeHttpServer::Reply::body(
                             200, R"({"choices":[{"index":0,"message":{"role":"assistant",)"
                                  R"("content":"A title"}}]})"))
                       : std::nullopt;
        });
        auto store = std::make_unique<ChatStore>();
        store->open(storePath());
        running.app = std::make_unique<TavrinApp>(std::move(store), AppSettings::shared(),
                                                  openAIAt(server.url()));
        running.instance = std::make_unique<SingleInstance>(dataFolder());
        QCOMPARE(running.instance->claim(), SingleInstance::Claim::running);
        running.lifecycle = std::make_unique<AppLifecycle>(*running.app, running.instance.get());
        running.window =
            qobject_cast<MainWindow *>(running.app->windows().open(TavrinApp::mainWindowID));
        QVERIFY(running.window);
        QVERIFY(QTest::qWaitForWindowActive(running.window));
    }

    // A new chat in the window (Ctrl+Shift+N), its prompt taking the keys; none when it did not
    // show in time.
    static QPlainTextEdit *openNewChat(Running &running) {
        MainWindow *window = running.window;
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window,
                        Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        ContentView *content = window->contentView();
        // A loaded machine (a sanitizer build beside other tests) takes its time to show it.
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(content->chatView() && content->chatView()->isVisible(),
                                     20000);
        }();
        if (QTest::currentTestFailed())
            return nullptr;
        QPlainTextEdit *editor = content->chatView()->promptBar()->editor();
        [&] {
            QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget *>(editor),
                                      20000);
        }();
        return QTest::currentTestFailed() ? nullptr : editor;
    }

    // Sends `prompt` in a new chat of the window; the model answers with `command` to run.
    // Returns the command's process group once it runs.
    qint64 runCommand(Running &running, FakeHttpServer &server, const QString &command) {
        const QString pidFile = m_dir.filePath(QStringLiteral("pid"));
        QFile::remove(pidFile);
        server.enqueue(FakeHttpServer::Reply::stream(
            runCommandReply(QStringLiteral("echo $$ > '%1'; %2").arg(pidFile, command)), 1024));
        QPlainTextEdit *editor = openNewChat(running);
        if (!editor)
            return 0;
        QTest::keyClicks(editor, QStringLiteral("Wait a bit, then note it"));
        QTest::keyClick(editor, Qt::Key_Return);
        [&] { QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 20000); }();
        QFile pid(pidFile);
        if (!pid.open(QIODevice::ReadOnly))
            return 0;
        return pid.readAll().trimmed().toLongLong();
    }

    // The one chat of the store, as stored.
    static std::optional<PersistantChat> storedChat(const QString &path) {
        ChatStore reopened;
        reopened.open(path);
        const QList<ChatListEntry> chats = reopened.chatList().result();
        if (chats.size() != 1)
            return std::nullopt;
        return reopened.loadChat(chats.first().storeID).result();
    }

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        // Connected before the settings are made, whose sync hangs on aboutToQuit too.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            if (m_atLoopEnd)
                m_atLoopEnd();
        });
        awaitTask(AppSettings::shared().loadApiKeys());
        AppSettings::shared().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI,
                                               QStringLiteral("sk-user"));
        UserDefaults::setBoolValue(MainWindow::welcomeKey, false);
    }
    void cleanup() { QFile::remove(storePath()); }

    // The model runs a command that prints a line and would go on for 20 s; the user quits
    // Tavrin by one of its roads. When the app has quit, no process of the command is left, and
    // the stored call holds what the command printed, as a stop leaves it.
    void quittingEndsTheCommand_data() {
        QTest::addColumn<QString>("road");
        QTest::newRow("Ctrl+Q") << "Ctrl+Q";
        QTest::newRow("the last window closed") << "close";
        QTest::newRow("SIGTERM, as at a logout") << "SIGTERM";
        QTest::newRow("SIGINT, as Ctrl+C in a terminal") << "SIGINT";
        QTest::newRow("SIGHUP, as the terminal closed") << "SIGHUP";
    }
    void quittingEndsTheCommand() {
        QFETCH(QString, road);
        const QString doneFile = m_dir.filePath(QStringLiteral("done"));
        const QuitSignals quitSignals;
        FakeHttpServer server;
        Running running;
        startApp(running, server);
        if (QTest::currentTestFailed())
            return;
        const qint64 group = runCommand(
            running, server,
            QStringLiteral("echo partial-output; sleep 20; echo done > '%1'").arg(doneFile));
        QVERIFY(group > 0);
        QVERIFY(!livingMembers(group).isEmpty());
        // What the command printed shows on its call before the user quits.
        const std::weak_ptr<Chat> live =
            running.window->contentView()->chatView()->viewModel()->chat();
        QTRY_VERIFY_WITH_TIMEOUT(!live.expired() && !live.lock()->messages().isEmpty() &&
                                     live.lock()->messages().last()->toolCalls().size() == 1 &&
                                     live.lock()
                                         ->messages()
                                         .last()
                                         ->toolCalls()
                                         .begin()
                                         ->second->verboseOutput()
                                         .contains(QStringLiteral("partial-output")),
                                 20000);
        shoot(QStringLiteral("command-running"));

        // From the running app's event loop, as the user or the system does it.
        MainWindow *window = running.window;
        QTimer::singleShot(0, window, [window, road] {
            if (road == u"Ctrl+Q")
                QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
            else if (road == u"close")
                window->close();
            else
                ::kill(::getpid(), road == u"SIGTERM"  ? SIGTERM
                                   : road == u"SIGINT" ? SIGINT
                                                       : SIGHUP);
        });
        QCOMPARE(QApplication::exec(), 0);

        QCOMPARE(livingMembers(group), QStringList());
        QVERIFY(!QFile::exists(doneFile));
        // The quit let the data folder go: a start now runs.
        QCOMPARE(SingleInstance(dataFolder()).claim(0ms), SingleInstance::Claim::running);
        delete running.window.data();
        // Unlike the app's process, the test goes on: the last hold on the chat goes with the
        // stopped exchange; only then the app object goes.
        QTRY_VERIFY_WITH_TIMEOUT(live.expired(), 20000);
        running.lifecycle.reset();
        running.app.reset();

        const std::optional<PersistantChat> chat = storedChat(storePath());
        QVERIFY(chat);
        QCOMPARE(chat->sortedMessages.size(), 2);
        QCOMPARE(chat->sortedMessages[0].content,
                 std::optional<QString>(QStringLiteral("Wait a bit, then note it")));
        QCOMPARE(chat->sortedMessages[1].toolCalls.size(), 1);
        const auto &call = chat->sortedMessages[1].toolCalls[0];
        QCOMPARE(call.functionName, std::optional<QString>(QStringLiteral("run_terminal_command")));
        QVERIFY2(call.verboseOutput.contains(QStringLiteral("partial-output")),
                 qPrintable(call.verboseOutput));
        QVERIFY2(call.verboseOutput.endsWith(QStringLiteral("\n\nProcess was terminated!")),
                 qPrintable(call.verboseOutput));
    }

    // Ctrl+Q while the file attached to the prompt is still being read: nothing goes out, and
    // the prompt is not lost with its field: the store holds it in its chat, unsent; the file it
    // goes without is named by the quit's box.
    void aPromptWhoseFileIsReadAtTheQuitIsKept() {
        const QString notes = m_dir.filePath(QStringLiteral("notes.txt"));
        QFile file(notes);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("What the file says");
        file.close();
        FakeHttpServer server;
        Running running;
        startApp(running, server);
        if (QTest::currentTestFailed())
            return;
        QPlainTextEdit *editor = openNewChat(running);
        QVERIFY(editor);
        ChatView *chatView = running.window->contentView()->chatView();
        const std::weak_ptr<Chat> live = chatView->viewModel()->chat();
        chatView->dropFilesModel()->appendAttachments(
            {FileAttachment::create(QUrl::fromLocalFile(notes))});
        QTest::keyClicks(editor, QStringLiteral("What does the file say?"));
        // The file's reading waits for the app's pool, still busy as the user quits.
        auto held = std::make_unique<HeldPool>(BackgroundPool::instance());
        QVERIFY(held->isHeld());
        QTest::keyClick(editor, Qt::Key_Return);
        BoxAnswerer boxes;
        MainWindow *window = running.window;
        QTimer::singleShot(0, window,
                           [window] { QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier); });
        QCOMPARE(QApplication::exec(), 0);
        const QStringList told = boxes.stop();
        QVERIFY(!running.app->store()->isOpen());
        QCOMPARE(told, QStringList{QStringLiteral(
                           "Not attached: the file \u201cnotes.txt\u201d of \u201cNew Chat\u201d, "
                           "still being read when Tavrin quit.\n\nIts prompt is kept in its chat, "
                           "unsent, without it; attach it again there.")});
        held.reset();
        delete running.window.data();
        QTRY_VERIFY_WITH_TIMEOUT(live.expired(), 20000);
        running.lifecycle.reset();
        running.app.reset();
        QCOMPARE(server.requests().size(), 0);

        const std::optional<PersistantChat> chat = storedChat(storePath());
        QVERIFY(chat);
        QCOMPARE(chat->sortedMessages.size(), 1);
        QCOMPARE(chat->sortedMessages[0].content,
                 std::optional<QString>(QStringLiteral("What does the file say?")));
    }

    // Ctrl+Q while a knowledge file is still being added (its pieces on their way to the
    // embeddings service): the quit does not wait for the service. It stops the file as its stop
    // button would, nothing more is sent, and the quit's box names the file with its chat as not
    // added; a temporary chat's file goes with the chat, unnamed.
    void aKnowledgeFileStillBeingAddedAtTheQuitIsNamed_data() {
        QTest::addColumn<bool>("stored");
        QTest::newRow("a stored chat") << true;
        QTest::newRow("a temporary chat") << false;
    }
    void aKnowledgeFileStillBeingAddedAtTheQuitIsNamed() {
        QFETCH(bool, stored);
        const QString notes = m_dir.filePath(QStringLiteral("garden notes.txt"));
        {
            QFile file(notes);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("Roses want sun. Tomatoes want more.");
        }
        FakeHttpServer server;
        Running running;
        startApp(running, server);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(openNewChat(running));
        ContentView *content = running.window->contentView();
        if (!stored) {
            content->viewModel().newChat(true);
            QTRY_VERIFY(content->chatView()->chat() &&
                        !content->chatView()->chat()->persistantBacking());
        }
        const std::shared_ptr<Chat> chat = content->chatView()->chat();
        QCOMPARE(bool(chat->persistantBacking()), stored);
        chat->setTitle(QStringLiteral("Garden"));
        // The service answers nothing for as long as the test runs.
        FakeEmbeddings embeddings;
        embeddings.state->delayMs = 600000;
        ChatKnowledgeViewModel knowledge(chat, embeddings.lookup());
        knowledge.ingestPaths({notes});
        QTRY_VERIFY(embeddings.state->inFlight > 0);
        const int requests = embeddings.state->requests;

        BoxAnswerer boxes;
        MainWindow *window = running.window;
        QTimer::singleShot(0, window,
                           [window] { QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier); });
        QCOMPARE(QApplication::exec(), 0);
        const QStringList told = boxes.stop();

        if (stored)
            QCOMPARE(told, QStringList{QStringLiteral(
                               "Not added: the knowledge file \u201cgarden notes.txt\u201d of "
                               "\u201cGarden\u201d, still being added when Tavrin quit.\n\nIt is "
                               "not in its chat; add it again in Chat Knowledge.")});
        else
            QCOMPARE(told, QStringList());
        // Stopped: nothing more goes to the service, and nothing is added.
        QTRY_COMPARE(embeddings.state->inFlight, 0);
        QCOMPARE(embeddings.state->requests, requests);
        QVERIFY(chat->documents().isEmpty());
        QTRY_VERIFY(knowledge.loadingFiles().isEmpty());
        delete running.window.data();
        running.lifecycle.reset();
        running.app.reset();
    }

    // Writes the store still queues when the user quits reach its file before the app ends.
    void quittingCommitsWhatTheStoreStillQueues() {
        FakeHttpServer server;
        Running running;
        startApp(running, server);
        if (QTest::currentTestFailed())
            return;
        ChatStore *store = running.app->store();
        for (int i = 0; i < 50; ++i)
            (void)store->createChat(); // no waiting on any of them
        QTimer::singleShot(0, running.window, [window = running.window] { window->close(); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!store->isOpen());
        delete running.window.data();
        running.lifecycle.reset();
        running.app.reset();
        ChatStore reopened;
        reopened.open(storePath());
        QCOMPARE(reopened.chatList().result().size(), 50);
    }

    // A key typed just before the quit goes to the keyring with the quit, not lost with the
    // typing pause that had not come yet.
    void aKeyTypedJustBeforeTheQuitIsKept() {
        FakeHttpServer server;
        Running running;
        startApp(running, server);
        if (QTest::currentTestFailed())
            return;
        AppSettings::APIKeys &keys = AppSettings::shared().apiKeys();
        const auto forget = qScopeGuard(
            [&keys] { awaitTask(keys.saveKey(AppSettings::APIKeys::Provider::groq, QString())); });
        keys.editKey(AppSettings::APIKeys::Provider::groq, QStringLiteral("gsk-typed-last"));
        QVERIFY(!keys.isSaved(AppSettings::APIKeys::Provider::groq));
        QTimer::singleShot(0, running.window, [window = running.window] { window->close(); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(keys.isSaved(AppSettings::APIKeys::Provider::groq));
    }

    // The quit writes the settings, and the data folder goes only after everything that still
    // runs once the loop has returned (aboutToQuit: the settings' sync, the chat settings pane's
    // carry): a start waiting for it finds what this run wrote, and nothing writes after it.
    void theDataFolderGoesLast() {
        FakeHttpServer server;
        Running running;
        startApp(running, server);
        if (QTest::currentTestFailed())
            return;
        // The chat window closed to the tray, and a view that hands its edits to the settings as
        // it is hidden, which the quit does.
        QApplication::setQuitOnLastWindowClosed(false);
        const auto restore = qScopeGuard([] { QApplication::setQuitOnLastWindowClosed(true); });
        running.window->close();
        QWidget view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const qint64 handedOver = AppSettings::shared().chatConfig().maxOutput() + 24601;
        const OnHide handsOver(
            &view, [handedOver] { AppSettings::shared().chatConfig().setMaxOutput(handedOver); });
        const QString settingsFile = UserDefaults::standard()->fileName();

        QByteArray settingsAtLoopEnd;
        std::optional<SingleInstance::Claim> startAtLoopEnd;
        m_atLoopEnd = [&] {
            settingsAtLoopEnd = contentsOf(settingsFile);
            startAtLoopEnd = SingleInstance(dataFolder()).claim(0ms);
        };
        const auto forget = qScopeGuard([this] { m_atLoopEnd = nullptr; });
        // As the tray's Quit does it.
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        QCOMPARE(QApplication::exec(), 0);

        QCOMPARE(startAtLoopEnd, std::optional(SingleInstance::Claim::unanswered));
        // The settings file's line for the key, however its value is written.
        const QByteArrayList lines = settingsAtLoopEnd.split('\n');
        const auto line = std::find_if(lines.cbegin(), lines.cend(), [](const QByteArray &line) {
            return line.startsWith("appConfigChat-maxOutput=");
        });
        QVERIFY2(line != lines.cend() && line->contains(QByteArray::number(handedOver)),
                 settingsAtLoopEnd.constData());
        QCOMPARE(SingleInstance(dataFolder()).claim(0ms), SingleInstance::Claim::running);
    }

    // A second quit asked for while the quit waits for a command deaf to SIGTERM (Ctrl+Q again,
    // a logout's signal) is that same quit: the loop ends only once it is done.
    void aSecondQuitJoinsTheQuit_data() {
        QTest::addColumn<QString>("second");
        QTest::newRow("Ctrl+Q") << "Ctrl+Q";
        QTest::newRow("SIGTERM") << "SIGTERM";
    }
    void aSecondQuitJoinsTheQuit() {
        QFETCH(QString, second);
        const QuitSignals quitSignals;
        FakeHttpServer server;
        Running running;
        startApp(running, server);
        if (QTest::currentTestFailed())
            return;
        const qint64 group = runCommand(running, server, QStringLiteral("trap '' TERM; sleep 20"));
        QVERIFY(group > 0);

        MainWindow *window = running.window;
        QTimer::singleShot(0, window, [window, second] {
            QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
            // The quit now waits for the command; the second one comes meanwhile.
            QTimer::singleShot(0, window, [window, second] {
                if (second == u"Ctrl+Q")
                    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
                else
                    ::kill(::getpid(), SIGTERM);
            });
        });
        QCOMPARE(QApplication::exec(), 0);
        QCOMPARE(livingMembers(group), QStringList());
        QVERIFY(!running.app->store()->isOpen());
        QCOMPARE(SingleInstance(dataFolder()).claim(0ms), SingleInstance::Claim::running);
    }

    // A start made while Tavrin quits, its quit held open by a command deaf to SIGTERM: the
    // start is not taken by the Tavrin that goes, waits for the data folder, and runs.
    void aStartDuringTheQuitRuns() {
        FakeHttpServer server;
        Running running;
        startApp(running, server);
        if (QTest::currentTestFailed())
            return;
        const qint64 group = runCommand(running, server, QStringLiteral("trap '' TERM; sleep 20"));
        QVERIFY(group > 0);

        QFuture<SingleInstance::Claim> later;
        MainWindow *window = running.window;
        QTimer::singleShot(0, window, [window, &later, folder = dataFolder()] {
            QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
            // The quit has begun; it waits for the command meanwhile.
            later = QtConcurrent::run([folder] {
                SingleInstance start(folder);
                return start.claim(20s);
            });
        });
        QCOMPARE(QApplication::exec(), 0);
        QCOMPARE(later.result(), SingleInstance::Claim::running);
        QCOMPARE(livingMembers(group), QStringList());
    }

    // A later start brings back the chat window of the running Tavrin, also when the user has
    // closed every window (with a tray, Tavrin runs on).
    void aHandOverShowsTheChatWindow() {
        FakeHttpServer server;
        Running running;
        startApp(running, server);
        if (QTest::currentTestFailed())
            return;
        QApplication::setQuitOnLastWindowClosed(false);
        const auto restore = qScopeGuard([] { QApplication::setQuitOnLastWindowClosed(true); });
        running.window->close();
        QVERIFY(!running.window->isVisible());

        QFuture<SingleInstance::Claim> later = QtConcurrent::run(
            [folder = dataFolder()] { return SingleInstance(folder).claim(20s); });
        QTRY_VERIFY_WITH_TIMEOUT(later.isFinished(), 30000);
        QCOMPARE(later.result(), SingleInstance::Claim::handedOver);
        const auto chatWindowShown = [] {
            const QList<QWidget *> chats = WindowRegistry::find(QStringLiteral("Chat"));
            return std::any_of(chats.cbegin(), chats.cend(),
                               [](QWidget *window) { return window->isVisible(); });
        };
        QTRY_VERIFY(chatWindowShown());
    }
};

QTEST_MAIN(tst_QuitWithACommandRunning)
#include "tst_QuitWithACommandRunning.moc"
