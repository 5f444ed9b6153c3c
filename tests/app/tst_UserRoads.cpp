#include "app/AppMenus.h"
#include "app/AppServices.h"
#include "app/ChatListModel.h"
#include "app/ChatListView.h"
#include "app/ContentView.h"
#include "app/ContentViewModel.h"
#include "app/MainWindow.h"
#include "app/UserDefaults.h"
#include "core/chat/Chat.h"
#include "core/service/AIServiceCatalogue.h"
#include "core/service/AIServiceProviderKeys.h"
#include "core/settings/AppSettings.h"
#include "providers/anthropic/AnthropicChatService.h"
#include "providers/google/GoogleChatService.h"
#include "providers/groq/GroqChatService.h"
#include "providers/openai/OpenAIChatService.h"
#include "store/ChatStore.h"
#include "support/AwaitTask.h"
#include "support/FakeHttpServer.h"
#include "support/LoopbackProviders.h"
#include "support/TestMain.h"
#include "tools/GPTTools.h"
#include "ui/chat/ChatToolDefinitions.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatViewModel.h"
#include "ui/chat/ChatWindowToolbar.h"
#include "ui/chat/CoordinatorSending.h"
#include "ui/chat/PromptBarView.h"
#include "ui/chat/SlideSplitGeometry.h"
#include "ui/kit/Buttons.h"
#include "ui/markdown/MarkdownBlocksView.h"
#include "ui/messages/AssistantMessageView.h"
#include "ui/messages/ChatMessagesViewNew.h"
#include "ui/messages/HoverMenus.h"
#include "ui/messages/MessageView.h"
#include "ui/messages/UserDefaultsFlag.h"
#include "ui/quickprompt/QuickCompactView.h"
#include "ui/quickprompt/QuickExapndedView.h"
#include "ui/quickprompt/QuickPromptView.h"
#include "ui/quickprompt/QuickPromptViewModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>

namespace {

using Provider = AppSettings::APIKeys::Provider;

QByteArray sse(const QByteArray &json) {
    return "data: " + json + "\n\n";
}

QByteArray openAIReply(const QByteArray &text) {
    return sse(R"({"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})") +
           sse(R"({"choices":[{"index":0,"delta":{"content":")" + text + R"("}}]})") +
           sse(R"({"choices":[],"usage":{"prompt_tokens":9,"completion_tokens":3}})") +
           "data: [DONE]\n\n";
}

// A reply streamed word by word, one event `delayMs` after the other.
FakeHttpServer::Reply openAIWords(const QByteArray &text, int delayMs) {
    FakeHttpServer::Reply reply = FakeHttpServer::Reply::stream(
        sse(R"({"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})"), 1024);
    for (const QByteArray &word : text.split(' '))
        reply.pieces.append(
            {sse(R"({"choices":[{"index":0,"delta":{"content":")" + word + R"( "}}]})"), delayMs});
    reply.pieces.append({"data: [DONE]\n\n", delayMs});
    return reply;
}

QByteArray anthropicReply(const QByteArray &text) {
    auto event = [](const QByteArray &name, const QByteArray &json) {
        return "event: " + name + "\ndata: " + json + "\n\n";
    };
    return event(
               "message_start",
               R"({"type":"message_start","message":{"id":"msg_1","type":"message",)"
               R"("role":"assistant","model":"claude-3-5-sonnet-20240620","content":[],"stop_reason":null,)"
               R"("stop_sequence":null,"usage":{"input_tokens":9,"output_tokens":1}}})") +
           event(
               "content_block_start",
               R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
           event(
               "content_block_delta",
               R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
                   text + R"("}})") +
           event("content_block_stop", R"({"type":"content_block_stop","index":0})") +
           event(
               "message_delta",
               R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":3}})") +
           event("message_stop", R"({"type":"message_stop"})");
}

QByteArray geminiReply(const QByteArray &parts) {
    return sse(R"({"candidates":[{"content":{"parts":)" + parts +
               R"(,"role":"model"},"finishReason":"STOP","index":0}],)"
               R"("usageMetadata":{"promptTokenCount":9,"candidatesTokenCount":3}})");
}

// The real provider clients, each pointed at the loopback server, behind the keys the user set.
ServiceLookup servicesAt(const QUrl &url) {
    ServiceLookup lookup;
    lookup.chat = providersAt(url);
    return lookup;
}

QString shownText(ChatView &view) {
    QString text;
    for (auto *reply : view.findChildren<AssistantMessageView *>())
        for (const MarkdownBlockPtr &block : reply->blocksView()->blocks())
            text += block->segment().text;
    return text;
}

// Each chat asks for a title on its own request, in the provider's whole-reply format; its order
// against the chat's own requests is not fixed, so it is answered apart and kept off the record.
std::optional<FakeHttpServer::Reply> titleReply(const FakeHttpServer::Request &request) {
    if (!request.body.contains("Generate only 1 chat title"))
        return std::nullopt;
    QByteArray body;
    if (request.path.endsWith("/chat/completions"))
        body = R"({"choices":[{"index":0,"message":{"role":"assistant","content":"A title"}}]})";
    else if (request.path == "/v1/messages")
        body = R"({"id":"msg_t","type":"message","role":"assistant","content":[{"type":"text",)"
               R"("text":"A title"}],"stop_reason":"end_turn","usage":{"input_tokens":1,)"
               R"("output_tokens":2}})";
    else
        body = R"({"candidates":[{"content":{"parts":[{"text":"A title"}],"role":"model"},)"
               R"("finishReason":"STOP","index":0}]})";
    return FakeHttpServer::Reply::body(200, body);
}

QJsonObject bodyOf(const FakeHttpServer::Request &request) {
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

// The roads a new user takes through the whole main window: real store, real coordinator, the
// providers' own clients and wire formats, served from a loopback server.
class tst_UserRoads final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<ChatStore> m_store;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<MainWindow> m_window;

    static AppSettings &settings() { return AppSettings::shared(); }

    void useOnlyKey(Provider provider, const QString &key) {
        for (auto each : AppSettings::APIKeys::providers)
            settings().apiKeys().setKey(each, each == provider ? key : QString());
    }

    // A new user's first steps: the window opens on "Select or start a new chat", and the
    // button's menu starts a persistent chat.
    ChatView *openWindowWithNewChat() {
        m_window = std::make_unique<MainWindow>(m_store.get(), settings(), *m_services);
        m_window->resize(1200, 800);
        m_window->show();
        ContentView *content = m_window->contentView();
        auto *button = content->findChild<IconButton *>(QStringLiteral("newChatMenu"));
        if (!button || !QTest::qWaitFor([&] { return button->isVisible(); }))
            return nullptr;
        button->click();
        auto *menu = button->findChild<QMenu *>();
        if (!menu || !QTest::qWaitFor([&] { return menu->isVisible(); }))
            return nullptr;
        for (QAction *action : menu->actions())
            if (action->text() == QStringLiteral("&Persistent"))
                action->trigger();
        menu->close();
        if (!QTest::qWaitFor(
                [&] { return content->chatView() && content->chatView()->isVisible(); }))
            return nullptr;
        return content->chatView();
    }

    // A keyboard user's window: the menus in place, and Ctrl+Shift+N for a new chat, whose
    // prompt then has the keyboard.
    ChatView *openWindowWithNewChatByKeys() {
        m_window = std::make_unique<MainWindow>(m_store.get(), settings(), *m_services);
        AppMenus::populate(*m_window->menuBar(), AppMenus::Actions{});
        m_window->resize(1200, 800);
        m_window->show();
        if (!QTest::qWaitForWindowActive(m_window.get()))
            return nullptr;
        QWidget *target = QApplication::focusWidget();
        QTest::keyClick(target ? target : m_window.get(), Qt::Key_N,
                        Qt::ControlModifier | Qt::ShiftModifier);
        ContentView *content = m_window->contentView();
        if (!QTest::qWaitFor([&] {
                return content->chatView() && content->chatView()->isVisible() &&
                       QApplication::focusWidget() == content->chatView()->promptBar()->editor();
            }))
            return nullptr;
        return content->chatView();
    }

    // Another main window, as "New Chat Window" opens it: on the chat selected last.
    static bool showAnotherWindow(MainWindow &window) {
        AppMenus::populate(*window.menuBar(), AppMenus::Actions{});
        window.resize(1200, 800);
        window.show();
        return QTest::qWaitForWindowActive(&window);
    }

    QList<FakeHttpServer::Request> chatRequests() const {
        QList<FakeHttpServer::Request> chat;
        for (const FakeHttpServer::Request &request : m_server->requests())
            if (!titleReply(request))
                chat.append(request);
        return chat;
    }

    static void send(ChatView &view, const QString &prompt) {
        QPlainTextEdit *editor = view.promptBar()->editor();
        editor->setFocus();
        QTest::keyClicks(editor, prompt);
        QTest::keyClick(editor, Qt::Key_Return);
    }

    void shoot(const QString &name) {
        // For looking at the roads by eye: TAVRIN_SCREENSHOTS=<folder>, under a real display.
        if (const QString folder = qEnvironmentVariable("TAVRIN_SCREENSHOTS"); !folder.isEmpty()) {
            QTest::qWait(50); // keys just pressed show once the window has painted
            // Under a real display the whole screen, so the alerts (windows of their own) show.
            const QPixmap shot = QGuiApplication::platformName() == u"xcb"
                                     ? QGuiApplication::primaryScreen()->grabWindow(0)
                                     : m_window->grab();
            shot.save(folder + u'/' + name + QStringLiteral(".png"));
        }
    }

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        m_store = std::make_unique<ChatStore>();
        m_store->open(m_dir.filePath(QStringLiteral("store")));
        awaitTask(settings().loadApiKeys());
    }
    void init() {
        UserDefaults::standard()->clear();
        UserDefaults::setBoolValue(MainWindow::welcomeKey, false);
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->listen());
        m_server->setResponder(titleReply);
        m_services = std::make_unique<AppServices>(servicesAt(m_server->url()));
        AssistantMessageView::setToolLabelLookup(
            [&tools = m_services->sharedTools()](const QString &name) {
                return tools.functionLabel(name);
            });
    }
    void cleanup() {
        if (m_window && m_window->contentView()->chatView())
            QTRY_VERIFY(!m_window->contentView()->chatView()->viewModel()->isChatLoading());
        m_window.reset();
        AssistantMessageView::setToolLabelLookup({});
        m_services.reset();
        m_server.reset();
    }

    // Someone with nothing but an Anthropic key types a prompt and reads the reply.
    void aUserWithOnlyAnAnthropicKeyChats() {
        useOnlyKey(Provider::anthropic, QStringLiteral("sk-ant-user"));
        m_server->enqueue(
            FakeHttpServer::Reply::stream(anthropicReply("Hello from Claude."), 40, 20));
        ChatView *opened = openWindowWithNewChat();
        QVERIFY(opened);
        ChatView &view = *opened;
        QVERIFY(!m_window->contentView()->showsGate());
        send(view, QStringLiteral("Hi there"));
        QTRY_COMPARE(shownText(view), QStringLiteral("Hello from Claude."));
        shoot(QStringLiteral("anthropic-only"));
        QVERIFY(!view.errorAlert());
        QCOMPARE(chatRequests().size(), 1);
        QCOMPARE(chatRequests().first().path, QByteArray("/v1/messages"));
        const QString model = bodyOf(chatRequests().first()).value("model").toString();
        QCOMPARE(AIService::chatModel(model).serviceType, AIService::ServiceType::anthropic);
    }

    // Someone on Claude 3.5 Sonnet with the window as narrow as it goes reads the reply with its
    // info row, the model's id included: nothing of the conversation runs under the scroll bar.
    void aClaudeReplyInTheNarrowestWindow() {
        useOnlyKey(Provider::anthropic, QStringLiteral("sk-ant-user"));
        const QString model = QStringLiteral("claude-3-5-sonnet-20240620");
        const QString before = settings().chatConfig().model();
        const auto restore = qScopeGuard([before] { settings().chatConfig().setModel(before); });
        settings().chatConfig().setModel(model);
        m_server->enqueue(FakeHttpServer::Reply::stream(
            anthropicReply("Dry and mild on Saturday, rain from Sunday noon."), 40, 20));
        ChatView *opened = openWindowWithNewChat();
        QVERIFY(opened);
        ChatView &view = *opened;
        m_window->resize(1, 800); // held at the window's minimum
        QTRY_COMPARE(view.width(), int(SlideSplitGeometry::minCentreWidth));
        send(view, QStringLiteral("What does the weekend look like for a walk?"));
        QTRY_COMPARE(shownText(view),
                     QStringLiteral("Dry and mild on Saturday, rain from Sunday noon."));
        QTRY_VERIFY(!view.viewModel()->isChatLoading());
        const auto reply = view.viewModel()->chat()->messages().last();
        QCOMPARE(reply->generatedByModel(), std::optional<QString>(model));
        auto *row =
            qobject_cast<AssistantMessageView *>(view.messageList()->row(reply->id())->content());
        QVERIFY(row);
        QCOMPARE(row->hoverMenu()->usageText().section(u' ', -1), model);
        QTest::mouseMove(row, QPoint(row->width() / 2, row->height() / 2));
        QTRY_VERIFY(row->hoverMenu()->isShown());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QWidget *viewport = view.messageList()->scrollArea()->viewport();
        QVERIFY2(view.messageList()->scrollArea()->widget()->width() <= viewport->width(),
                 qPrintable(QStringLiteral("%1 in %2")
                                .arg(view.messageList()->scrollArea()->widget()->width())
                                .arg(viewport->width())));
        const QWidget *menu = row->hoverMenu();
        QVERIFY(menu->mapTo(viewport, QPoint(menu->width(), 0)).x() <= viewport->width());
        shoot(QStringLiteral("claude-narrowest"));
        m_window->resize(1200, 800);
        QTest::mouseMove(row, QPoint(row->width() / 2, row->height() / 2));
        shoot(QStringLiteral("claude-wide"));
    }

    // A new user without a mouse: the welcome sheet, the key gate, a new chat and a send, with
    // key presses alone, each going to whatever has the focus.
    void theFirstStartAndASendFromTheKeyboard() {
        useOnlyKey(Provider::openAI, QString()); // no key at all: the gate shows
        UserDefaults::setBoolValue(MainWindow::welcomeKey, true);
        m_server->enqueue(FakeHttpServer::Reply::stream(openAIReply("Hello by keys."), 30, 20));
        m_window = std::make_unique<MainWindow>(m_store.get(), settings(), *m_services);
        AppMenus::populate(*m_window->menuBar(), AppMenus::Actions{});
        m_window->resize(1200, 800);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        const auto press = [](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QWidget *target = QApplication::focusWidget();
            QVERIFY2(target, "nothing has the focus");
            QTest::keyClick(target, Qt::Key(key), modifiers);
        };

        // The welcome sheet: Return through its three pages.
        QTRY_VERIFY(m_window->welcomeSheet() && m_window->welcomeSheet()->isVisible());
        QTRY_VERIFY(m_window->welcomeSheet()->isAncestorOf(QApplication::focusWidget()));
        for (int page = 0; page < 3 && m_window->welcomeSheet(); ++page) {
            press(Qt::Key_Return);
            QTest::qWait(250); // the button's press shows before it acts
        }
        QTRY_VERIFY(!m_window->welcomeSheet());

        // The key gate: the focus is in the first key field; a key and Return pass it.
        ContentView *content = m_window->contentView();
        QTRY_VERIFY(content->showsGate());
        QTRY_VERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("sk-user"));
        press(Qt::Key_Return);
        QTRY_VERIFY(!content->showsGate());

        // Ctrl+N: a new temporary chat with the focus in its prompt; type and send.
        press(Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY(content->chatView() && content->chatView()->isVisible());
        ChatView &view = *content->chatView();
        QTRY_COMPARE(QApplication::focusWidget(),
                     static_cast<QWidget *>(view.promptBar()->editor()));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Hi there"));
        press(Qt::Key_Return);
        QTRY_COMPARE(shownText(view), QStringLiteral("Hello by keys."));
        QCOMPARE(chatRequests().size(), 1);
        QCOMPARE(chatRequests().first().path, QByteArray("/v1/chat/completions"));
        QCOMPARE(view.viewModel()->chat()->messages().first()->content(),
                 std::optional<QString>(QStringLiteral("Hi there")));
        shoot(QStringLiteral("keyboard-road"));

        // Tab leaves the prompt.
        press(Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != view.promptBar()->editor());
        QVERIFY(!view.promptBar()->editor()->toPlainText().contains(u'\t'));
    }

    // A new user types the four keys into the gate, with Tab between them. Tab from a field
    // reaches its show/hide button first: with a second Tab each key lands in its own field;
    // with one, every other key is typed on a button and goes nowhere, no key is joined to
    // another, and the chat's request carries the OpenAI key as typed.
    void fourKeysTypedIntoTheGate_data() {
        QTest::addColumn<int>("tabs");
        QTest::addColumn<QStringList>("kept"); // OpenAI, Groq, Google, Anthropic
        QTest::newRow("two Tabs after each key")
            << 2 << QStringList{"sk-open", "gsk_groq", "AIza-google", "sk-ant-claude"};
        QTest::newRow("one Tab after each key")
            << 1 << QStringList{"sk-open", "AIza-google", "", ""};
    }
    void fourKeysTypedIntoTheGate() {
        QFETCH(int, tabs);
        QFETCH(QStringList, kept);
        useOnlyKey(Provider::openAI, QString()); // no key at all: the gate shows
        m_server->enqueue(FakeHttpServer::Reply::stream(openAIReply("Hello."), 30, 20));
        m_window = std::make_unique<MainWindow>(m_store.get(), settings(), *m_services);
        AppMenus::populate(*m_window->menuBar(), AppMenus::Actions{});
        m_window->resize(1200, 800);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        ContentView *content = m_window->contentView();
        QTRY_VERIFY(content->showsGate());
        QTRY_VERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
        for (const char *key : {"sk-open", "gsk_groq", "AIza-google", "sk-ant-claude"}) {
            QTest::keyClicks(QApplication::focusWidget(), QLatin1String(key));
            for (int i = 0; i < tabs; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        shoot(QStringLiteral("gate-keys-%1-tabs").arg(tabs));
        const QList<Provider> order{Provider::openAI, Provider::groq, Provider::google,
                                    Provider::anthropic};
        for (qsizetype i = 0; i < order.size(); ++i)
            QCOMPARE(settings().apiKeys().key(order[i]), kept[i]);

        QTest::mouseClick(content->continueButton(), Qt::LeftButton);
        QTRY_VERIFY(!content->showsGate());
        QWidget *focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : m_window.get(), Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY(content->chatView() && content->chatView()->isVisible());
        ChatView &view = *content->chatView();
        send(view, QStringLiteral("Hi there"));
        QTRY_COMPARE(shownText(view), QStringLiteral("Hello."));
        QCOMPARE(chatRequests().size(), 1);
        QCOMPARE(chatRequests().first().header("Authorization"), QByteArray("Bearer sk-open"));
    }

    // The next question typed at once while the reply streams: every key goes into the prompt,
    // none stops the reply, and Return waits for the reply's end.
    void typingWhileTheReplyStreams() {
        useOnlyKey(Provider::openAI, QStringLiteral("sk-user"));
        const QByteArray answer = "I'm unable to look that up, but here is what I know about it: "
                                  "the answer comes word by word, and it takes a while to finish.";
        m_server->enqueue(openAIWords(answer, 60));
        ChatView *opened = openWindowWithNewChatByKeys();
        QVERIFY(opened);
        ChatView &view = *opened;
        const auto type = [](const QString &keys) {
            QTest::keyClicks(QApplication::focusWidget(), keys);
        };
        type(QStringLiteral("hi"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!shownText(view).isEmpty());
        type(QStringLiteral("follow up"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY2(view.viewModel()->isChatLoading(), "the reply ended before the keys were typed");
        shoot(QStringLiteral("typing-while-streaming"));
        QTRY_VERIFY_WITH_TIMEOUT(!view.viewModel()->isChatLoading(), 10000);
        QCOMPARE(view.viewModel()->chat()->messages().last()->content()->trimmed(),
                 QString::fromUtf8(answer));
        // The reply's last words are shown once the view has parsed them, after the reply ended.
        QTRY_COMPARE(shownText(view).trimmed(), QString::fromUtf8(answer));
        QCOMPARE(view.promptBar()->text(), QStringLiteral("follow up"));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view.promptBar()->editor()));
        QCOMPARE(chatRequests().size(), 1);
    }

    // "Keep" in the quick prompt while its reply streams, the main window on another chat: the
    // window shows the kept chat at once, its reply coming in. What the user then types there
    // and sends waits in the prompt until the reply has ended, reaching neither chat; the window
    // stays on the kept chat, which is stored with its whole reply, and the other chat is left
    // as it was.
    void keepFromTheQuickPromptWhileItsReplyStreams() {
        useOnlyKey(Provider::openAI, QStringLiteral("sk-user"));
        m_server->enqueue(FakeHttpServer::Reply::stream(openAIReply("Hello, A."), 30, 20));
        ChatView *opened = openWindowWithNewChatByKeys();
        QVERIFY(opened);
        send(*opened, QStringLiteral("hi"));
        QTRY_COMPARE(shownText(*opened), QStringLiteral("Hello, A."));
        QTRY_VERIFY(!opened->viewModel()->isChatLoading());
        const ContentViewModel &content = m_window->contentView()->viewModel();
        const qint64 chatA = content.selectedChat()->identifier->rowID;

        // The quick prompt's reply: its first words, the rest once the test lets them go.
        const QByteArray story = "Once upon a time there was a story";
        FakeHttpServer::Reply slow = openAIWords(story, 10);
        for (qsizetype piece = 3; piece < slow.pieces.size(); ++piece)
            slow.pieces[piece].held = true;
        m_server->enqueue(slow);
        GPTTools &tools = m_services->sharedTools();
        int closes = 0;
        auto quick = QuickPromptViewModel::create(
            CoordinatorSending::factory(m_services->services().chat, m_services->toolEnvironment()),
            [&tools](const Chat &chat) { return chatToolDefinitions(tools, chat); },
            {[&closes] { ++closes; }, {}});
        auto panel = std::make_unique<QuickPromptView>(quick);
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        QPlainTextEdit *question = panel->compactView()->promptBar()->editor();
        QTest::keyClicks(question, QStringLiteral("Tell me a story"));
        QTest::keyClick(question, Qt::Key_Return);
        const std::shared_ptr<Chat> kept = quick->chat();
        QTRY_VERIFY(kept->messages().size() == 2 &&
                    !kept->messages().last()->content().value_or(QString()).isEmpty());
        QVERIFY(panel->expandedView());
        panel->expandedView()->keepButton()->click();
        QCOMPARE(closes, 1);
        panel.reset();
        quick.reset();

        QTRY_VERIFY(content.chat() == kept && !content.isLoading());
        ChatView &view = *m_window->contentView()->chatView();
        QCOMPARE(view.chat(), kept);
        QVERIFY(view.viewModel()->isChatLoading());
        shoot(QStringLiteral("kept-while-streaming"));
        send(view, QStringLiteral("a question"));
        QCOMPARE(view.promptBar()->text(), QStringLiteral("a question"));
        m_server->release();
        QTRY_VERIFY_WITH_TIMEOUT(!view.viewModel()->isChatLoading(), 10000);
        QCOMPARE(content.chat(), kept);
        QCOMPARE(view.promptBar()->text(), QStringLiteral("a question"));
        QCOMPARE(chatRequests().size(), 2);

        m_store->drain();
        const auto storedTexts = [this](qint64 chatId) {
            QStringList texts;
            if (const std::optional<PersistantChat> chat = m_store->loadChat(chatId).result())
                for (const auto &message : chat->sortedMessages)
                    texts.append(message.content.value_or(QString()).trimmed());
            return texts;
        };
        const qint64 keptId = content.selectedChat()->identifier->rowID;
        QVERIFY(keptId != chatA);
        QCOMPARE(storedTexts(keptId), (QStringList{"Tell me a story", QString::fromUtf8(story)}));
        QCOMPARE(storedTexts(chatA), (QStringList{"hi", "Hello, A."}));
    }

    // "Keep" in the quick prompt after its reply has ended: the window that shows the kept chat
    // asks for its title, whatever the chat it showed before held, with one window open or two.
    void aChatKeptFromTheQuickPromptGetsItsTitle_data() {
        QTest::addColumn<bool>("twoWindows");
        QTest::addColumn<bool>("onAnAnsweredChat");
        QTest::newRow("one window, on an answered chat") << false << true;
        QTest::newRow("two windows, on an answered chat") << true << true;
        QTest::newRow("two windows, on a new chat") << true << false;
        QTest::newRow("one window, on no chat yet") << false << false;
    }
    void aChatKeptFromTheQuickPromptGetsItsTitle() {
        QFETCH(bool, twoWindows);
        QFETCH(bool, onAnAnsweredChat);
        useOnlyKey(Provider::openAI, QStringLiteral("sk-user"));
        ChatView *opened = nullptr;
        if (twoWindows || onAnAnsweredChat) {
            opened = openWindowWithNewChatByKeys();
            QVERIFY(opened);
        } else {
            m_window = std::make_unique<MainWindow>(m_store.get(), settings(), *m_services);
            m_window->show();
            QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        }
        if (onAnAnsweredChat) {
            m_server->enqueue(FakeHttpServer::Reply::stream(openAIReply("Hello, A."), 30, 20));
            send(*opened, QStringLiteral("hi"));
            QTRY_COMPARE(opened->chat()->title(), QStringLiteral("A title"));
        }
        const int titlesBefore = int(m_server->requests().size() - chatRequests().size());
        std::unique_ptr<MainWindow> second;
        if (twoWindows) {
            second = std::make_unique<MainWindow>(m_store.get(), settings(), *m_services);
            QVERIFY(showAnotherWindow(*second));
            QTRY_VERIFY(second->contentView()->viewModel().chat() &&
                        !second->contentView()->viewModel().isLoading());
        }

        m_server->enqueue(FakeHttpServer::Reply::stream(openAIReply("Once upon a time."), 30, 20));
        GPTTools &tools = m_services->sharedTools();
        auto quick = QuickPromptViewModel::create(
            CoordinatorSending::factory(m_services->services().chat, m_services->toolEnvironment()),
            [&tools](const Chat &chat) { return chatToolDefinitions(tools, chat); }, {[] {}, {}});
        quick->submitFromCompact(QStringLiteral("Tell me a story"), {});
        QTRY_VERIFY(!quick->isChatLoading());
        quick->setMakePersistant(true);
        quick.reset();

        const auto showsTheKeptChat = [](MainWindow &window) {
            const std::shared_ptr<Chat> chat = window.contentView()->viewModel().chat();
            return chat && !chat->messages().isEmpty() &&
                   chat->messages().first()->content() == QStringLiteral("Tell me a story");
        };
        QTRY_VERIFY(showsTheKeptChat(*m_window) || (second && showsTheKeptChat(*second)));
        MainWindow &keeper = showsTheKeptChat(*m_window) ? *m_window : *second;
        const std::shared_ptr<Chat> kept = keeper.contentView()->viewModel().chat();
        QTRY_COMPARE(kept->title(), QStringLiteral("A title"));
        QVERIFY(!keeper.contentView()->chatView()->viewModel()->isTitleLoading());
        QCOMPARE(m_server->requests().size() - chatRequests().size(), titlesBefore + 1);
    }

    // "Keep" on a temporary chat of the window while its reply streams: the reply goes on, in
    // the window and into the stored chat, rather than stopping where the press found it.
    void keepATemporaryChatWhileItsReplyStreams() {
        useOnlyKey(Provider::openAI, QStringLiteral("sk-user"));
        const QByteArray story = "Once upon a time there was a story";
        FakeHttpServer::Reply slow = openAIWords(story, 10);
        for (qsizetype piece = 3; piece < slow.pieces.size(); ++piece)
            slow.pieces[piece].held = true;
        m_server->enqueue(slow);
        m_window = std::make_unique<MainWindow>(m_store.get(), settings(), *m_services);
        AppMenus::populate(*m_window->menuBar(), AppMenus::Actions{});
        m_window->resize(1200, 800);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : m_window.get(), Qt::Key_N, Qt::ControlModifier);
        ContentView *content = m_window->contentView();
        QTRY_VERIFY(content->chatView() && content->chatView()->isVisible() &&
                    content->toolbar()->keepButton()->isVisible());
        ChatView &view = *content->chatView();
        const std::shared_ptr<Chat> temporary = content->viewModel().chat();
        send(view, QStringLiteral("Tell me a story"));
        QTRY_VERIFY(temporary->messages().size() == 2 &&
                    !temporary->messages().last()->content().value_or(QString()).isEmpty());

        content->toolbar()->keepButton()->click();
        QTRY_VERIFY(content->viewModel().selectedChat() &&
                    content->viewModel().selectedChat()->identifier &&
                    !content->viewModel().isLoading());
        QCOMPARE(content->viewModel().chat(), temporary);
        QVERIFY(view.viewModel()->isChatLoading());
        QVERIFY(!content->toolbar()->keepButton()->isVisible());
        m_server->release();
        QTRY_VERIFY_WITH_TIMEOUT(!view.viewModel()->isChatLoading(), 10000);
        QTRY_COMPARE(shownText(view).trimmed(), QString::fromUtf8(story));

        m_store->drain();
        const qint64 keptId = content->viewModel().selectedChat()->identifier->rowID;
        const std::optional<PersistantChat> kept = m_store->loadChat(keptId).result();
        QVERIFY(kept);
        QStringList texts;
        for (const auto &message : kept->sortedMessages)
            texts.append(message.content.value_or(QString()).trimmed());
        QCOMPARE(texts, (QStringList{"Tell me a story", QString::fromUtf8(story)}));
    }

    // A second chat window, as "New Chat Window" opens one: on the chat of the first, with its
    // menus. Ctrl+Shift+N there starts one new chat, there; the first window stays on its
    // conversation.
    void aNewChatInASecondWindowLeavesTheFirst() {
        useOnlyKey(Provider::openAI, QStringLiteral("sk-user"));
        m_server->enqueue(FakeHttpServer::Reply::stream(openAIReply("Hello, first."), 30, 20));
        ChatView *opened = openWindowWithNewChatByKeys();
        QVERIFY(opened);
        ChatView &first = *opened;
        send(first, QStringLiteral("hi"));
        QTRY_COMPARE(shownText(first), QStringLiteral("Hello, first."));
        QTRY_VERIFY(!first.viewModel()->isChatLoading());
        const ContentViewModel &firstModel = m_window->contentView()->viewModel();
        const std::shared_ptr<Chat> conversation = firstModel.chat();
        const qint64 chats = m_store->chatCount().result();

        MainWindow second(m_store.get(), settings(), *m_services);
        QVERIFY(showAnotherWindow(second));
        const ContentViewModel &secondModel = second.contentView()->viewModel();
        QTRY_VERIFY(secondModel.chat() && !secondModel.isLoading());
        QCOMPARE(secondModel.selectedChat(), firstModel.selectedChat());
        const std::shared_ptr<Chat> restored = secondModel.chat();
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &second, Qt::Key_N,
                        Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(secondModel.chat() && secondModel.chat() != restored &&
                    !secondModel.isLoading());
        // Queued after whatever the key press asked of the store.
        QCOMPARE(m_store->chatCount().result(), chats + 1);
        QCOMPARE(firstModel.chat(), conversation);
        QCOMPARE(first.chat(), conversation);
        QCOMPARE(shownText(first), QStringLiteral("Hello, first."));
        QCOMPARE(chatRequests().size(), 1);
    }

    // Two windows on one chat: each window's exchange shows in both and is stored in order, and
    // a delete in the first window's list lets the second go; what was typed there is kept.
    void twoWindowsOnOneChatShareItAndLetItGo() {
        useOnlyKey(Provider::openAI, QStringLiteral("sk-user"));
        m_server->enqueue(FakeHttpServer::Reply::stream(openAIReply("Hello, first."), 30, 20));
        ChatView *opened = openWindowWithNewChatByKeys();
        QVERIFY(opened);
        ChatView &first = *opened;
        const ContentViewModel &firstModel = m_window->contentView()->viewModel();
        QTRY_VERIFY(firstModel.selectedChat() && firstModel.selectedChat()->identifier);
        const qint64 chatId = firstModel.selectedChat()->identifier->rowID;

        // "New Chat Window" opens on the chat shown.
        MainWindow second(m_store.get(), settings(), *m_services);
        QVERIFY(showAnotherWindow(second));
        const ContentViewModel &secondModel = second.contentView()->viewModel();
        QTRY_VERIFY(secondModel.chat() && !secondModel.isLoading());
        QCOMPARE(secondModel.selectedChat(), firstModel.selectedChat());
        ChatView &secondView = *second.contentView()->chatView();

        send(first, QStringLiteral("hi"));
        QTRY_COMPARE(shownText(secondView), QStringLiteral("Hello, first."));
        QTRY_VERIFY(!secondView.viewModel()->isChatLoading());
        m_server->enqueue(FakeHttpServer::Reply::stream(openAIReply("Hello, second."), 30, 20));
        send(secondView, QStringLiteral("again"));
        QTRY_COMPARE(shownText(first), QStringLiteral("Hello, first.Hello, second."));
        QTRY_VERIFY(!first.viewModel()->isChatLoading());
        QCOMPARE(chatRequests().size(), 2);
        const QJsonArray context = bodyOf(chatRequests().last()).value("messages").toArray();
        QVERIFY(QJsonDocument(context).toJson().contains("Hello, first."));
        m_store->drain();
        const std::optional<PersistantChat> shared = m_store->loadChat(chatId).result();
        QVERIFY(shared);
        QStringList stored;
        for (const auto &message : shared->sortedMessages)
            stored.append(message.content.value_or(QString()));
        QCOMPARE(stored, (QStringList{"hi", "Hello, first.", "again", "Hello, second."}));

        // Typed in the second window, not sent; then the chat's row, its trash and Space in the
        // first window's list.
        QTest::keyClicks(secondView.promptBar()->editor(), QStringLiteral("keep me"));
        QListView *list = m_window->contentView()->chatList()->listView();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        list->setFocus();
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            if (index.data(ChatListModel::ChatIdRole).toLongLong() == chatId)
                list->setCurrentIndex(index);
        }
        QTest::keyClick(list, Qt::Key_Tab);
        QTest::keyClick(list, Qt::Key_Space);
        QTRY_VERIFY(!firstModel.selectedChat());
        QTRY_VERIFY(!secondModel.selectedChat());
        QVERIFY(!secondModel.chat());
        QVERIFY(!UserDefaults::jsonValue(ContentViewModel::lastSelectedChatKey));
        QVERIFY(!m_store->loadChat(chatId).result());
        QCOMPARE(secondView.promptBar()->editor()->toPlainText(), QStringLiteral("keep me"));

        // A new chat in the second window takes what was typed there.
        m_server->enqueue(FakeHttpServer::Reply::stream(openAIReply("Kept."), 30, 20));
        second.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&second));
        QTest::keyClick(&second, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(secondModel.chat() && !secondModel.isLoading());
        ChatView &fresh = *second.contentView()->chatView();
        QCOMPARE(fresh.promptBar()->editor()->toPlainText(), QStringLiteral("keep me"));
        QTest::keyClick(fresh.promptBar()->editor(), Qt::Key_Return);
        QTRY_COMPARE(shownText(fresh), QStringLiteral("Kept."));
        QTRY_VERIFY(!fresh.viewModel()->isChatLoading());
        m_store->drain();
        const qint64 keptId = secondModel.selectedChat()->identifier->rowID;
        const std::optional<PersistantChat> kept = m_store->loadChat(keptId).result();
        QVERIFY(kept && !kept->sortedMessages.isEmpty());
        QCOMPARE(kept->sortedMessages.first().content, QStringLiteral("keep me"));
    }

    // Two windows on one chat; the one that sent is closed while the reply streams. The other
    // window's stop button ends the reply, and its next prompt goes out.
    void aReplyStoppedInTheWindowLeft() {
        useOnlyKey(Provider::openAI, QStringLiteral("sk-user"));
        // Far longer than the wait for the stop below.
        const QByteArray answer = "Hello" + QByteArray(" word").repeated(60);
        m_server->enqueue(openAIWords(answer, 250));
        ChatView *opened = openWindowWithNewChatByKeys();
        QVERIFY(opened);
        ChatView &first = *opened;
        const ContentViewModel &firstModel = m_window->contentView()->viewModel();
        QTRY_VERIFY(firstModel.selectedChat() && firstModel.selectedChat()->identifier);
        const qint64 chatId = firstModel.selectedChat()->identifier->rowID;
        MainWindow second(m_store.get(), settings(), *m_services);
        QVERIFY(showAnotherWindow(second));
        QTRY_VERIFY(second.contentView()->viewModel().chat() &&
                    !second.contentView()->viewModel().isLoading());
        ChatView &secondView = *second.contentView()->chatView();

        send(first, QStringLiteral("hi"));
        QTRY_VERIFY(shownText(secondView).startsWith(QStringLiteral("Hello")));
        m_window->close();
        m_window.reset();
        IconButton *stop = secondView.promptBar()->sendButton();
        QCOMPARE(stop->symbol(), QStringLiteral("stop.fill"));
        stop->click();
        QTRY_COMPARE(stop->symbol(), QStringLiteral("paperplane.fill"));
        m_store->drain();
        const std::optional<PersistantChat> stopped = m_store->loadChat(chatId).result();
        QVERIFY(stopped && stopped->sortedMessages.size() == 2);
        QVERIFY(stopped->sortedMessages.last().content.value_or(QString()).trimmed() !=
                QString::fromUtf8(answer));

        m_server->enqueue(FakeHttpServer::Reply::stream(openAIReply("Hello again."), 30, 20));
        send(secondView, QStringLiteral("again"));
        QTRY_VERIFY(shownText(secondView).endsWith(QStringLiteral("Hello again.")));
        QTRY_VERIFY(!secondView.viewModel()->isChatLoading());
        QCOMPARE(chatRequests().size(), 2);
    }

    // A send that fails in a new chat: once its "Error" alert is closed by key, the keyboard is
    // back in the prompt, for the first send as for the next.
    void keyboardBackInThePromptAfterAFailedSend() {
        useOnlyKey(Provider::openAI, QStringLiteral("sk-user"));
        const QByteArray error = R"({"error":{"message":"Incorrect API key provided.",)"
                                 R"("type":"invalid_request_error","code":"invalid_api_key"}})";
        m_server->enqueue(FakeHttpServer::Reply::body(401, error));
        m_server->enqueue(FakeHttpServer::Reply::body(401, error));
        ChatView *opened = openWindowWithNewChatByKeys();
        QVERIFY(opened);
        ChatView &view = *opened;
        for (const QString &prompt : {QStringLiteral("hi"), QStringLiteral("again")}) {
            QTest::keyClicks(QApplication::focusWidget(), prompt);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QTRY_VERIFY(view.errorAlert() && view.errorAlert()->isActiveWindow());
            shoot(QStringLiteral("failed-send-alert"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // its "OK"
            QTRY_VERIFY(!view.errorAlert());
            // Offscreen, nothing gives the window the keyboard back by itself.
            m_window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
            QTRY_VERIFY(!view.viewModel()->isChatLoading());
            QCOMPARE(QApplication::focusWidget(),
                     static_cast<QWidget *>(view.promptBar()->editor()));
        }
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed"));
        QCOMPARE(view.promptBar()->text(), QStringLiteral("typed"));
        QCOMPARE(chatRequests().size(), 2);
    }

    // "OK" in the "Regenerate Message" alert streams a new reply in place of the old one.
    void regenerateConfirmedWithOkStreamsAgain() {
        useOnlyKey(Provider::openAI, QStringLiteral("sk-user"));
        UserDefaultsFlag::named(AssistantMessageView::dontShowAlertKey).setValue(false);
        m_server->enqueue(FakeHttpServer::Reply::stream(openAIReply("First answer."), 30, 20));
        m_server->enqueue(FakeHttpServer::Reply::stream(openAIReply("Second answer."), 30, 20));
        ChatView *opened = openWindowWithNewChat();
        QVERIFY(opened);
        ChatView &view = *opened;
        send(view, QStringLiteral("Tell me something"));
        QTRY_COMPARE(shownText(view), QStringLiteral("First answer."));
        QTRY_VERIFY(!view.viewModel()->isChatLoading());

        const auto reply = view.viewModel()->chat()->messages().last();
        auto *row =
            qobject_cast<AssistantMessageView *>(view.messageList()->row(reply->id())->content());
        QVERIFY(row);
        row->hoverMenu()->button(QStringLiteral("arrow.triangle.2.circlepath"))->click();
        QPointer<QMessageBox> alert = row->regenerateAlert();
        QVERIFY(alert);
        QTRY_VERIFY(alert->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(alert));
        shoot(QStringLiteral("regenerate-alert"));
        QAbstractButton *ok = nullptr;
        for (QAbstractButton *button : alert->buttons())
            if (button->text() == QStringLiteral("OK"))
                ok = button;
        QVERIFY(ok);
        QTest::mouseClick(ok, Qt::LeftButton);

        QTRY_COMPARE(shownText(view), QStringLiteral("Second answer."));
        QTRY_VERIFY(!view.viewModel()->isChatLoading());
        shoot(QStringLiteral("regenerated"));
        QCOMPARE(chatRequests().size(), 2);
        const QJsonArray again = bodyOf(chatRequests().last()).value("messages").toArray();
        QCOMPARE(again.last().toObject().value("role").toString(), QStringLiteral("user"));
        const auto messages = view.viewModel()->chat()->messages();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.last()->content(), QStringLiteral("Second answer."));
    }

    void regenerateThatBringsNothingKeepsTheReply_data() {
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("alert"); // empty: any text
        QTest::newRow("network down") << true << QString();
        QTest::newRow("empty reply") << false << QStringLiteral("The model sent an empty reply.");
    }

    // Regenerate with the network down, or answered by a stream with nothing in it: the reply
    // stays as it was, on screen and in the store, and the "Error" alert says why.
    void regenerateThatBringsNothingKeepsTheReply() {
        QFETCH(bool, offline);
        QFETCH(QString, alert);
        useOnlyKey(Provider::openAI, QStringLiteral("sk-user"));
        UserDefaultsFlag::named(AssistantMessageView::dontShowAlertKey).setValue(true);
        m_server->enqueue(FakeHttpServer::Reply::stream(openAIReply("First answer."), 30, 20));
        ChatView *opened = openWindowWithNewChat();
        QVERIFY(opened);
        ChatView &view = *opened;
        send(view, QStringLiteral("Tell me something"));
        QTRY_COMPARE(shownText(view), QStringLiteral("First answer."));
        QTRY_VERIFY(!view.viewModel()->isChatLoading());
        QTRY_VERIFY(!view.viewModel()->isTitleLoading());
        if (offline)
            m_server->close(); // the network goes down
        else
            m_server->enqueue(FakeHttpServer::Reply::stream(
                R"(data: {"choices":[{"index":0,"delta":{"role":"assistant","content":""},)"
                R"("finish_reason":"content_filter"}]})"
                "\n\ndata: [DONE]\n\n",
                30, 20));

        const auto reply = view.viewModel()->chat()->messages().last();
        auto *row =
            qobject_cast<AssistantMessageView *>(view.messageList()->row(reply->id())->content());
        QVERIFY(row);
        row->hoverMenu()->button(QStringLiteral("arrow.triangle.2.circlepath"))->click();
        QTRY_VERIFY(view.errorAlert() && view.errorAlert()->isVisible());
        QVERIFY(!view.errorAlert()->text().isEmpty());
        if (!alert.isEmpty())
            QCOMPARE(view.errorAlert()->text(), alert);
        shoot(offline ? QStringLiteral("regenerate-offline") : QStringLiteral("regenerate-empty"));
        QTRY_VERIFY(!view.viewModel()->isChatLoading());
        QCOMPARE(shownText(view), QStringLiteral("First answer."));
        const auto messages = view.viewModel()->chat()->messages();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.last()->id(), reply->id());
        QCOMPARE(messages.last()->content(), QStringLiteral("First answer."));
        const qint64 id = m_window->contentView()->viewModel().selectedChat()->identifier->rowID;
        m_store->drain();
        const std::optional<PersistantChat> stored = m_store->loadChat(id).result();
        QVERIFY(stored);
        QCOMPARE(stored->sortedMessages.size(), 2);
        QCOMPARE(stored->sortedMessages.last().role, QStringLiteral("assistant"));
        QCOMPARE(stored->sortedMessages.last().content, QStringLiteral("First answer."));
        view.errorAlert()->button(QMessageBox::Ok)->click();
        UserDefaultsFlag::named(AssistantMessageView::dontShowAlertKey).setValue(false);
    }

    // A Gemini reply that calls a tool: the tool runs and the follow-up request holds the model's
    // call before the tool's response, which Gemini requires.
    void geminiToolRoundFollowUpHoldsTheCall() {
        useOnlyKey(Provider::google, QStringLiteral("AIza-user"));
        m_server->enqueue(FakeHttpServer::Reply::stream(
            geminiReply(R"([{"text":"Let me look."},)"
                        R"({"functionCall":{"name":"get_active_directory","args":{}}}])"),
            40, 20));
        m_server->enqueue(FakeHttpServer::Reply::stream(
            geminiReply(R"([{"text":"No folder is set."}])"), 40, 20));
        ChatView *opened = openWindowWithNewChat();
        QVERIFY(opened);
        ChatView &view = *opened;
        send(view, QStringLiteral("Which folder are we in?"));
        QTRY_VERIFY_WITH_TIMEOUT(chatRequests().size() == 2, 10000);
        QTRY_VERIFY(shownText(view).contains(QStringLiteral("No folder is set.")));
        QTRY_VERIFY(!view.viewModel()->isChatLoading());
        shoot(QStringLiteral("gemini-tool-round"));
        QVERIFY(!view.errorAlert());

        QVERIFY(chatRequests().first().path.contains(":streamGenerateContent"));
        const QJsonArray contents = bodyOf(chatRequests().last()).value("contents").toArray();
        QCOMPARE(contents.size(), 3);
        QCOMPARE(contents[0].toObject().value("role").toString(), QStringLiteral("user"));
        const QJsonObject call = contents[1].toObject();
        QCOMPARE(call.value("role").toString(), QStringLiteral("model"));
        const QJsonArray callParts = call.value("parts").toArray();
        QCOMPARE(callParts.size(), 2);
        QCOMPARE(callParts[0].toObject().value("text").toString(), QStringLiteral("Let me look."));
        QCOMPARE(callParts[1].toObject().value("functionCall").toObject().value("name").toString(),
                 QStringLiteral("get_active_directory"));
        const QJsonObject answer = contents[2].toObject();
        QCOMPARE(answer.value("role").toString(), QStringLiteral("function"));
        QCOMPARE(answer.value("parts")
                     .toArray()
                     .first()
                     .toObject()
                     .value("functionResponse")
                     .toObject()
                     .value("name")
                     .toString(),
                 QStringLiteral("get_active_directory"));
    }

    // A chat answered by GPT-4o mini, then Claude 3.5 Sonnet made the default and Tavrin started
    // again: the chat's next message still goes to GPT-4o mini, for a chat made now as for one
    // stored before chats kept their configuration (which keeps it from its next send on).
    void aChatKeepsItsModelAcrossADefaultChangeAndARestart_data() {
        QTest::addColumn<bool>("storedWithoutConfiguration");
        // The configuration as stored: none, or empty data (which holds none either).
        QTest::addColumn<std::optional<QByteArray>>("storedConfiguration");
        QTest::newRow("made with Ctrl+Shift+N") << false << std::optional<QByteArray>();
        QTest::newRow("stored without its configuration") << true << std::optional<QByteArray>();
        QTest::newRow("stored with empty configuration data")
            << true << std::optional<QByteArray>(QByteArray(""));
    }
    void aChatKeepsItsModelAcrossADefaultChangeAndARestart() {
        QFETCH(bool, storedWithoutConfiguration);
        QFETCH(std::optional<QByteArray>, storedConfiguration);
        for (auto each : AppSettings::APIKeys::providers)
            settings().apiKeys().setKey(each, QString());
        settings().apiKeys().setKey(Provider::openAI, QStringLiteral("sk-user"));
        settings().apiKeys().setKey(Provider::anthropic, QStringLiteral("sk-ant-user"));
        const QString before = settings().chatConfig().model();
        const auto restore = qScopeGuard([before] { settings().chatConfig().setModel(before); });
        settings().chatConfig().setModel(QStringLiteral("gpt-4o-mini"));
        m_server->enqueue(FakeHttpServer::Reply::stream(openAIReply("First answer."), 30, 20));
        m_server->enqueue(FakeHttpServer::Reply::stream(openAIReply("Second answer."), 30, 20));

        ChatView *opened = nullptr;
        if (storedWithoutConfiguration) {
            PersistantChat values;
            values.configData = storedConfiguration;
            const qint64 old = m_store->keep(values).result();
            QCOMPARE(m_store->loadChat(old).result()->configData, storedConfiguration);
            UserDefaults::setJSONValue(PersistentIdentifier{old}.toJson(),
                                       ContentViewModel::lastSelectedChatKey);
            m_window = std::make_unique<MainWindow>(m_store.get(), settings(), *m_services);
            m_window->resize(1200, 800);
            m_window->show();
            ContentView *content = m_window->contentView();
            QTRY_VERIFY(content->chatView() && content->chatView()->isVisible() &&
                        content->viewModel().chat());
            opened = content->chatView();
        } else {
            opened = openWindowWithNewChatByKeys();
        }
        QVERIFY(opened);
        const qint64 chatId =
            m_window->contentView()->viewModel().selectedChat()->identifier->rowID;
        send(*opened, QStringLiteral("first"));
        QTRY_COMPARE(shownText(*opened), QStringLiteral("First answer."));
        QTRY_VERIFY(!opened->viewModel()->isChatLoading());

        settings().chatConfig().setModel(QStringLiteral("claude-3-5-sonnet-20240620"));
        // Tavrin ends and starts again: the store is opened afresh and the window comes back on
        // the chat selected last.
        m_window.reset();
        const QString path = m_dir.filePath(QStringLiteral("store"));
        m_store->close();
        m_store = std::make_unique<ChatStore>();
        m_store->open(path);
        const std::optional<PersistantChat> stored = m_store->loadChat(chatId).result();
        QVERIFY(stored && stored->configData && !stored->configData->isEmpty());
        QCOMPARE(ChatConfig::fromJsonData(stored->configData).chat.model,
                 QStringLiteral("gpt-4o-mini"));
        m_window = std::make_unique<MainWindow>(m_store.get(), settings(), *m_services);
        m_window->resize(1200, 800);
        m_window->show();
        ContentView *content = m_window->contentView();
        QTRY_VERIFY(content->chatView() && content->chatView()->isVisible() &&
                    content->viewModel().chat() && !content->viewModel().isLoading());
        QCOMPARE(content->viewModel().selectedChat()->identifier->rowID, chatId);
        send(*content->chatView(), QStringLiteral("second"));
        QTRY_COMPARE(chatRequests().size(), 2);
        QTRY_VERIFY(!content->chatView()->viewModel()->isChatLoading());
        for (const FakeHttpServer::Request &request : chatRequests()) {
            QCOMPARE(request.path, QByteArray("/v1/chat/completions"));
            QCOMPARE(bodyOf(request).value("model").toString(), QStringLiteral("gpt-4o-mini"));
        }
        // The view shows the streamed text a moment after the exchange ends.
        QTRY_VERIFY(shownText(*content->chatView()).endsWith(QStringLiteral("Second answer.")));
    }
};

QTEST_MAIN(tst_UserRoads)
#include "tst_UserRoads.moc"
