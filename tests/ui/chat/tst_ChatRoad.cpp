/*
 * End-to-end tests of the chat window. A ChatView is built on a ChatViewModel whose sending goes
 * through CoordinatorSending to chat services pointed at a FakeHttpServer on loopback. Keystrokes
 * go into the prompt editor, and the tests check what the view shows, what the server received,
 * what the Chat holds and, after reopening, what the ChatStore kept on disk. Refused sends take
 * several paths: an HTTP error or dropped stream, the context limit, client checks before any
 * request, and a window closed mid-send while HeldPool holds the background pool. API keys live in
 * the shared AppSettings, so tests that set them clear them again through scope guards.
 */
#include "support/AwaitTask.h"
#include "support/FakeHttpServer.h"
#include "support/HeldPool.h"
#include "support/LoopbackProviders.h"
#include "support/TestMain.h"

#include "app/StoreChats.h"
#include "core/chat/Chat.h"
#include "core/service/AIServiceCatalogue.h"
#include "core/service/AIServiceProviderKeys.h"
#include "core/settings/AppSettings.h"
#include "core/tokens/TokenCounter.h"
#include "core/util/BackgroundPool.h"
#include "engine/ChatServiceCoordinator.h"
#include "knowledge/DropFilesModel.h"
#include "markdown/Markdown.h"
#include "providers/anthropic/AnthropicChatService.h"
#include "providers/google/GoogleChatService.h"
#include "providers/groq/GroqChatService.h"
#include "providers/openai/OpenAIChatService.h"
#include "store/ChatStore.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatViewModel.h"
#include "ui/chat/CoordinatorSending.h"
#include "ui/chat/FilePicker.h"
#include "ui/chat/PromptBarView.h"
#include "ui/markdown/MarkdownBlocksView.h"
#include "ui/messages/AssistantMessageView.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>

// Lets a FakeHttpServer::Reply be a QTest data column in
// emptyPromptAsksAgainAfterARefusedSend_data.
Q_DECLARE_METATYPE(FakeHttpServer::Reply)

namespace {

// The four content deltas of streamedReply joined: "Hello", " there,", "
// **friend**!\n\n```cpp\nint" and " answer = 42;\n```\n".
const QString expectedReply =
    QStringLiteral("Hello there, **friend**!\n\n```cpp\nint answer = 42;\n```\n");

// A server-sent event: the "data: " prefix and a blank line to end it.
QByteArray event(const QByteArray &json) {
    return "data: " + json + "\n\n";
}

// A reply streamed the way the provider sends it: text deltas, then usage, then the end mark.
QByteArray streamedReply() {
    // Besides the text deltas, the usage event carries no choices and gives 12 prompt and 5
    // completion tokens, which the test expects as ChatUsage{12, 5}. "[DONE]" closes the stream.
    return event(R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Hello"}}]})") +
           event(R"({"choices":[{"index":0,"delta":{"content":" there,"}}]})") +
           event(R"({"choices":[{"index":0,"delta":{"content":" **friend**!\n\n```cpp\nint"}}]})") +
           event(R"({"choices":[{"index":0,"delta":{"content":" answer = 42;\n```\n"}}]})") +
           event(R"({"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":5}})") +
           "data: [DONE]\n\n";
}

// The service lookup for tests whose models span several providers, all aimed at the one server
// URL.
ChatServiceLookup servicesAt(const QUrl &url) {
    return providersAt(url);
}

// A file to attach: a picture for a path ending in ".png", else a text.
bool writeAttachable(const QString &path) {
    // QImage::save picks the format from the ".png" suffix. A failed save returns false, which the
    // caller's QVERIFY catches.
    if (path.endsWith(QStringLiteral(".png"))) {
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        return picture.save(path);
    }
    QFile notes(path);
    // True only if the file opened and at least one byte was written.
    return notes.open(QIODevice::WriteOnly) && notes.write("My private notes.") > 0;
}

// Joins the segment text of every markdown block in every assistant message view, which is the
// reply as the window shows it.
QString shownText(const ChatView &view) {
    QString text;
    for (auto *reply : view.findChildren<AssistantMessageView *>())
        for (const MarkdownBlockPtr &block : reply->blocksView()->blocks())
            text += block->segment().text;
    return text;
}

} // namespace

// The chat window's whole road: a prompt typed into a chat view on a real coordinator, the reply
// streamed from a loopback server, and the stored chat read back after the store is reopened.
class tst_ChatRoad : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        // Loaded as a shown chat's marker loads it: from then on a prompt of up to 64 K
        // characters is counted at once, and a send it does not fit in is refused before it
        // ever waits.
        TokenCounter::countTokens(u"warm");
    }

    // The server queues one streamed reply. The store is opened on a path it is later reopened
    // from.
    void typedPromptStreamsIntoTheViewAndTheStore() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeHttpServer::Reply::stream(streamedReply(), 23, 30));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("store"));

        auto store = std::make_unique<ChatStore>();
        store->open(path);
        const qint64 chatId = store->createChat().result();
        std::shared_ptr<Chat> chat = awaitTask(store->openChat(PersistentIdentifier{chatId}));
        QVERIFY(chat);
        ChatConfig config = chat->config();
        // The model name goes into the request body, and the test checks it there.
        config.chat.model = QStringLiteral("gpt-4o");
        chat->setConfig(config);

        const QUrl url = server.url();
        // The lookup ignores which provider the model names: every service is an OpenAI one with a
        // fixed key, aimed at the loopback server.
        auto lookup = [url](const QString &model, const AIService::Config &serviceConfig) {
            return std::unique_ptr<AIChatService>(
                new OpenAI::ChatService(QStringLiteral("sk-test"), model, serviceConfig, url));
        };
        {
            // The view gets the model through a raw new. The tools callback gives every chat an
            // empty tool set.
            ChatView view(new ChatViewModel(CoordinatorSending::factory(lookup, nullptr),
                                            [](const Chat &) { return ChatSending::Tools(); }));
            view.resize(900, 700);
            view.setChat(chat);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));

            QPlainTextEdit *editor = view.promptBar()->editor();
            editor->setFocus();
            QTest::keyClicks(editor, QStringLiteral("Say hello"));
            QTest::keyClick(editor, Qt::Key_Return);
            // The editor empties as soon as Return sends.
            QVERIFY(editor->toPlainText().isEmpty());
            // Loading is first seen to start and then waited on to end, so the test does not pass
            // by checking before the send begins.
            QTRY_VERIFY(view.viewModel()->isChatLoading());

            QTRY_VERIFY_WITH_TIMEOUT(!view.viewModel()->isChatLoading(), 10000);
            QVERIFY(!view.errorAlert());
            QTRY_COMPARE(shownText(view), expectedReply.trimmed()); // a blank tail shows no block
            // For looking at the road by eye: TAVRIN_SCREENSHOTS=<folder> under a real display.
            if (const QString folder = qEnvironmentVariable("TAVRIN_SCREENSHOTS");
                !folder.isEmpty())
                view.grab().save(folder + QStringLiteral("/chat-road.png"));
        }

        // The view is gone by now, so these checks see what stays after the window closed. Exactly
        // one request reached the server.
        QCOMPARE(server.requests().size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(server.requests().first().body).object();
        QCOMPARE(body.value("model").toString(), QStringLiteral("gpt-4o"));
        QVERIFY(body.value("stream").toBool());
        const QJsonArray sent = body.value("messages").toArray();
        QCOMPARE(sent.last().toObject().value("role").toString(), QStringLiteral("user"));
        // The whole user message is turned into JSON text and searched, so the check holds however
        // its content is structured.
        QVERIFY(QJsonDocument(sent.last().toObject()).toJson().contains("Say hello"));

        // Two messages: the prompt and the streamed reply, whose usage comes from the usage event.
        QCOMPARE(chat->messages().size(), 2);
        const auto reply = chat->messages().last();
        QCOMPARE(reply->content(), expectedReply);
        QCOMPARE(reply->usage(), (ChatUsage{12, 5}));

        // Closing and reopening on the same path shows the messages were written to the file, not
        // just held in memory.
        store->close();
        store = std::make_unique<ChatStore>();
        store->open(path);
        const std::optional<PersistantChat> stored = store->loadChat(chatId).result();
        QVERIFY(stored);
        QCOMPARE(stored->sortedMessages.size(), 2);
        QCOMPARE(stored->sortedMessages[0].role, QStringLiteral("user"));
        QCOMPARE(stored->sortedMessages[0].content, QStringLiteral("Say hello"));
        QCOMPARE(stored->sortedMessages[1].role, QStringLiteral("assistant"));
        QCOMPARE(stored->sortedMessages[1].content, expectedReply);
        // The reply records the model that produced it.
        QCOMPARE(stored->sortedMessages[1].generatedByModel, QStringLiteral("gpt-4o"));
    }

    // A prompt the provider refused stays in the chat without a reply; Return in the empty
    // prompt asks for that reply, and the chat and its store hold the prompt once.
    void emptyPromptAsksAgainAfterARefusedSend_data() {
        QTest::addColumn<FakeHttpServer::Reply>("refusal");
        // A 401 with an error body is one refusal; a stream cut off mid-event is the other.
        QTest::newRow("a bad key") << FakeHttpServer::Reply::body(
            401, R"({"error":{"message":"Incorrect API key provided.","code":"invalid_api_key"}})");
        // Paced, so the client is reading the reply when the connection drops (Qt sends a
        // request again whose connection closes before it reads the reply).
        FakeHttpServer::Reply dropped =
            FakeHttpServer::Reply::stream("data: {\"choices\":[{\"ind", 6, 10);
        // The server drops the connection instead of finishing the stream.
        dropped.drop = true;
        QTest::newRow("a dropped connection") << dropped;
    }
    void emptyPromptAsksAgainAfterARefusedSend() {
        QFETCH(FakeHttpServer::Reply, refusal);
        FakeHttpServer server;
        QVERIFY(server.listen());
        // The first request gets the refusal and the second the full stream.
        server.enqueue(refusal);
        server.enqueue(FakeHttpServer::Reply::stream(streamedReply(), 23, 30));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("store"));

        auto store = std::make_unique<ChatStore>();
        store->open(path);
        const qint64 chatId = store->createChat().result();
        std::shared_ptr<Chat> chat = awaitTask(store->openChat(PersistentIdentifier{chatId}));
        QVERIFY(chat);
        ChatConfig config = chat->config();
        config.chat.model = QStringLiteral("gpt-4o");
        chat->setConfig(config);
        // A titled chat asks for no title, so the server sees the chat's own requests only.
        chat->setTitle(QStringLiteral("Greetings"));

        const QUrl url = server.url();
        auto lookup = [url](const QString &model, const AIService::Config &serviceConfig) {
            return std::unique_ptr<AIChatService>(
                new OpenAI::ChatService(QStringLiteral("sk-test"), model, serviceConfig, url));
        };
        {
            ChatView view(new ChatViewModel(CoordinatorSending::factory(lookup, nullptr),
                                            [](const Chat &) { return ChatSending::Tools(); }));
            view.resize(900, 700);
            view.setChat(chat);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));

            PromptEditor *editor = view.promptBar()->editor();
            editor->setFocus();
            QTest::keyClicks(editor, QStringLiteral("Say hello"));
            QTest::keyClick(editor, Qt::Key_Return);
            // The refusal surfaces as an alert, dismissed with its OK button.
            QTRY_VERIFY_WITH_TIMEOUT(view.errorAlert() && view.errorAlert()->isVisible(), 10000);
            view.errorAlert()->button(QMessageBox::Ok)->click();
            QTRY_VERIFY(!view.viewModel()->isChatLoading());
            // The prompt stayed in the chat without a reply, so the prompt bar is empty.
            QCOMPARE(chat->messages().size(), 1);
            QVERIFY(view.promptBar()->text().isEmpty());

            // Return on the empty prompt asks again for the reply to the prompt already in the
            // chat.
            QTest::keyClick(editor, Qt::Key_Return);
            QTRY_VERIFY(view.viewModel()->isChatLoading());
            QTRY_VERIFY_WITH_TIMEOUT(!view.viewModel()->isChatLoading(), 10000);
            QVERIFY(!view.errorAlert());
            QTRY_COMPARE(shownText(view), expectedReply.trimmed());
        }

        // In the second request, exactly one user message: the prompt was not added twice.
        QCOMPARE(server.requests().size(), 2);
        const QJsonArray sent = QJsonDocument::fromJson(server.requests().last().body)
                                    .object()
                                    .value("messages")
                                    .toArray();
        const QJsonObject last = sent.last().toObject();
        QCOMPARE(last.value("role").toString(), QStringLiteral("user"));
        QVERIFY(QJsonDocument(last).toJson().contains("Say hello"));
        QCOMPARE(std::count_if(sent.begin(), sent.end(),
                               [](const QJsonValue &m) {
                                   return m.toObject().value("role").toString() == "user";
                               }),
                 1);

        // The chat ends with the prompt once and the reply.
        QCOMPARE(chat->messages().size(), 2);
        QCOMPARE(chat->messages().first()->content(), std::optional<QString>("Say hello"));
        QCOMPARE(chat->messages().last()->content(), std::optional<QString>(expectedReply));

        store->close();
        store = std::make_unique<ChatStore>();
        store->open(path);
        const std::optional<PersistantChat> stored = store->loadChat(chatId).result();
        QVERIFY(stored);
        QCOMPARE(stored->sortedMessages.size(), 2);
        QCOMPARE(stored->sortedMessages[0].content, QStringLiteral("Say hello"));
        QCOMPARE(stored->sortedMessages[1].content, expectedReply);
    }

    // A prompt that does not fit the context window is refused with the alert, and after "OK"
    // the prompt holds it again, as do the bar its files, whatever the chat holds: nothing is
    // sent and nothing joins the chat.
    void refusedSendKeepsThePrompt_data() {
        // contextWindow sets the chat's limit. messagesBefore takes the first 0, 1 or 2 of the
        // preset messages. A file may be attached, and the prompt is pasted or typed.
        QTest::addColumn<qint64>("contextWindow");
        QTest::addColumn<int>("messagesBefore");
        QTest::addColumn<bool>("withAttachment");
        QTest::addColumn<bool>("pasted"); // else typed
        QTest::newRow("35 KB pasted, a chat with messages") << qint64(4000) << 2 << false << true;
        QTest::newRow("35 KB pasted, an empty chat") << qint64(4000) << 0 << false << true;
        QTest::newRow("35 KB pasted with a file, a chat with messages")
            << qint64(4000) << 2 << true << true;
        QTest::newRow("250 words typed, a window of 300") << qint64(300) << 2 << false << false;
        // The refused message briefly makes the second message of an untitled chat: its text
        // must not go out in a title request either.
        QTest::newRow("250 words typed, a window of 300, a chat of one message")
            << qint64(300) << 1 << false << false;
    }
    void refusedSendKeepsThePrompt() {
        QFETCH(qint64, contextWindow);
        QFETCH(int, messagesBefore);
        QFETCH(bool, withAttachment);
        QFETCH(bool, pasted);
        FakeHttpServer server;
        QVERIFY(server.listen());
        const QUrl url = server.url();
        auto lookup = [url](const QString &model, const AIService::Config &serviceConfig) {
            return std::unique_ptr<AIChatService>(
                new OpenAI::ChatService(QStringLiteral("sk-test"), model, serviceConfig, url));
        };
        // The chat has no store id, so nothing here is written to disk.
        ChatConfig config = ChatConfig::defaultConfig();
        config.chat.model = QStringLiteral("gpt-4o");
        config.chat.contextWindow = contextWindow;
        auto chat = std::make_shared<Chat>(std::nullopt, config);
        const Chat::MessageList before = {
            std::make_shared<ChatMessage>(std::nullopt, ChatRole::user, "Hello"),
            std::make_shared<ChatMessage>(std::nullopt, ChatRole::assistant, "Hi there.")};
        // mid(0, n) keeps the first n messages: none, the user's "Hello", or both.
        chat->setMessages(before.mid(0, messagesBefore));
        // A title would be asked of a model with a key, here the loopback server.
        AppSettings::shared().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI,
                                               QStringLiteral("sk-test"));
        QTemporaryDir dir;
        ChatView view(new ChatViewModel(CoordinatorSending::factory(lookup, nullptr),
                                        [](const Chat &) { return ChatSending::Tools(); }));
        view.resize(900, 700);
        view.setChat(chat);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        FileAttachmentList files;
        if (withAttachment) {
            QFile notes(dir.filePath(QStringLiteral("notes.txt")));
            QVERIFY(notes.open(QIODevice::WriteOnly));
            notes.write("Some notes.");
            notes.close();
            files = {FileAttachment::create(QUrl::fromLocalFile(notes.fileName()))};
            view.dropFilesModel()->setAttachments(files);
        }

        QString prompt;
        PromptEditor *editor = view.promptBar()->editor();
        editor->setFocus();
        if (pasted) {
            // The phrase is 32 characters long, and 35 × 1024 = 35840 is 1120 of them exactly, so
            // the prompt ends at 35840 characters.
            while (prompt.size() < 35 * 1024)
                prompt += QStringLiteral("pasted text that goes on and on ");
            QGuiApplication::clipboard()->setText(prompt);
            // Ctrl+V pastes the clipboard into the editor.
            QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
        } else {
            QStringList words;
            for (int i = 0; i < 250; ++i)
                words.append(QStringLiteral("w%1").arg(i));
            // 250 words, "w0" to "w249", joined by single spaces.
            prompt = words.join(u' ');
            QTest::keyClicks(editor, prompt);
        }
        // The editor holds exactly the prompt before the send, so the comparison after the refusal
        // is meaningful.
        QCOMPARE(view.promptBar()->text(), prompt);
        QTest::keyClick(editor, Qt::Key_Return);

        QTRY_VERIFY(view.errorAlert() && view.errorAlert()->isVisible());
        // The alert shows the coordinator's context-limit text.
        QCOMPARE(view.errorAlert()->text(), ChatServiceCoordinator::contextLimitError);
        view.errorAlert()->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!view.errorAlert());
        QTRY_VERIFY(!view.viewModel()->isChatLoading());
        // After OK, the prompt and the files are back as they were, the chat is unchanged, no
        // title was asked and no request went out.
        QCOMPARE(view.promptBar()->text(), prompt);
        QCOMPARE(view.dropFilesModel()->attachments(), files);
        QCOMPARE(chat->messages().size(), messagesBefore);
        QVERIFY(!chat->automaticTitleAsked());
        QVERIFY(server.requests().isEmpty());
    }

    // A send the client refuses before its request goes out, in a new chat with a key set for
    // every provider (so a title could be asked of Groq): nothing reaches any server, no title
    // is asked, the chat stays empty, and the prompt and its file stay in their fields.
    void sendRefusedBeforeItGoesOut_data() {
        // The model picks the provider, and the file is optional. The OpenAI and Anthropic keys
        // vary by row, and error is the alert text expected.
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("file"); // attached: a picture (.png) or a text
        QTest::addColumn<QString>("openAIKey");
        QTest::addColumn<QString>("anthropicKey");
        QTest::addColumn<QString>("error"); // as shown, trimmed
        const QString files = QStringLiteral("This model doesn't support files");
        QTest::newRow("a picture for a model without files") << "gemini-1.0-pro"
                                                             << "picture.png"
                                                             << "sk-o"
                                                             << "sk-ant" << files;
        QTest::newRow("a text file for a Groq model") << "llama3-8b-8192"
                                                      << "notes.txt"
                                                      << "sk-o"
                                                      << "sk-ant"
                                                      << "Files are not supported";
        QTest::newRow("no key for the model's provider")
            << "claude-3-haiku-20240307" << QString() << "sk-o" << QString()
            << "Unsupported model claude-3-haiku-20240307";
        QTest::newRow("a key that cannot be sent")
            << "gpt-4o" << QString() << "sk-o\npasted"
            << "sk-ant"
            << "The API key contains a line break, so it was not sent. Paste the key again in "
               "Settings, API Keys, without the line break.";
    }
    void sendRefusedBeforeItGoesOut() {
        QFETCH(QString, model);
        QFETCH(QString, file);
        QFETCH(QString, openAIKey);
        QFETCH(QString, anthropicKey);
        QFETCH(QString, error);
        FakeHttpServer server;
        QVERIFY(server.listen());
        // Whatever comes is answered, a title request too, so a leak shows as a title.
        server.setResponder([](const FakeHttpServer::Request &) {
            return FakeHttpServer::Reply::body(
                200, R"({"choices":[{"index":0,"message":{"role":"assistant",)"
                     R"("content":"Leaked"}}]})");
        });
        using Provider = AppSettings::APIKeys::Provider;
        auto &keys = AppSettings::shared().apiKeys();
        keys.setKey(Provider::openAI, openAIKey);
        keys.setKey(Provider::groq, QStringLiteral("gsk-g"));
        keys.setKey(Provider::google, QStringLiteral("AIza"));
        keys.setKey(Provider::anthropic, anthropicKey);
        // AppSettings is shared across tests, so every provider's key is cleared on leaving the
        // test, even when a check fails.
        const auto clearKeys = qScopeGuard([&keys] {
            for (const Provider provider : AppSettings::APIKeys::providers)
                keys.setKey(provider, QString());
        });
        // A title model is available, so an unasked title shows the refusal stopped it and not a
        // missing key.
        QVERIFY(ChatServiceCoordinator::titleModel(AIService::ProviderKeys::current()));

        ChatConfig config = ChatConfig::defaultConfig();
        config.chat.model = model;
        auto chat = std::make_shared<Chat>(std::nullopt, config);
        ChatView view(
            new ChatViewModel(CoordinatorSending::factory(servicesAt(server.url()), nullptr),
                              [](const Chat &) { return ChatSending::Tools(); }));
        view.resize(900, 700);
        view.setChat(chat);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTemporaryDir dir;
        FileAttachmentList files;
        if (!file.isEmpty()) {
            const QString path = dir.filePath(file);
            QVERIFY(writeAttachable(path));
            files = {FileAttachment::create(QUrl::fromLocalFile(path))};
            // The file is attached only after it has finished loading, so the refusal comes from
            // the send and not from a file still being read.
            QTRY_VERIFY(!files.first()->isLoading());
            view.dropFilesModel()->setAttachments(files);
        }

        const QString prompt = QStringLiteral("Describe this in detail please");
        PromptEditor *editor = view.promptBar()->editor();
        editor->setFocus();
        QTest::keyClicks(editor, prompt);
        QTest::keyClick(editor, Qt::Key_Return);

        QTRY_VERIFY(view.errorAlert() && view.errorAlert()->isVisible());
        QCOMPARE(view.errorAlert()->text().trimmed(), error);
        view.errorAlert()->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!view.errorAlert());
        QTRY_VERIFY(!view.viewModel()->isChatLoading());
        // Title loading is waited on too, in case a title request was started.
        QTRY_VERIFY(!view.viewModel()->isTitleLoading());
        QCOMPARE(view.promptBar()->text(), prompt);
        QCOMPARE(view.dropFilesModel()->attachments(), files);
        QVERIFY(chat->messages().isEmpty());
        // The chat stays untitled and empty, and the server heard nothing.
        QCOMPARE(chat->title(), std::nullopt);
        QVERIFY(!chat->automaticTitleAsked());
        QCOMPARE(server.requests().size(), 0);
    }

    // A send whose window closes while its file is read (Ctrl+W at once), then refused before it
    // goes out or stopped from elsewhere: there is no field to give the prompt back to, so it
    // stays in its stored chat, unsent, with its file, as at a quit. The window that shows the
    // chat next (reopened from the store) says why, once; nothing reached any server.
    void aSendRefusedAfterItsWindowClosedStaysInItsChat_data() {
        // contextWindow 0 is used for rows not refused by length. stopped means another window's
        // stop, and error is empty for the stop.
        QTest::addColumn<QString>("model");
        QTest::addColumn<qint64>("contextWindow");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("openAIKey");
        QTest::addColumn<bool>("stopped");  // by another window's stop, while the file is read
        QTest::addColumn<QString>("error"); // as shown; none for the stop
        QTest::newRow("no key for the model's provider")
            << "claude-3-haiku-20240307" << qint64(0) << "notes.txt"
            << "sk-o" << false << "Unsupported model claude-3-haiku-20240307";
        QTest::newRow("a picture for a model without files")
            << "gemini-1.0-pro" << qint64(0) << "picture.png"
            << "sk-o" << false << "This model doesn't support files";
        QTest::newRow("a key that cannot be sent")
            << "gpt-4o" << qint64(0) << "notes.txt"
            << "sk-o\npasted" << false
            << "The API key contains a line break, so it was not sent. Paste the key again in "
               "Settings, API Keys, without the line break.";
        QTest::newRow("too long for the window")
            << "gpt-4o" << qint64(300) << "notes.txt"
            << "sk-o" << false << ChatServiceCoordinator::contextLimitError;
        QTest::newRow("stopped from another window") << "gpt-4o" << qint64(0) << "notes.txt"
                                                     << "sk-o" << true << QString();
    }
    void aSendRefusedAfterItsWindowClosedStaysInItsChat() {
        QFETCH(QString, model);
        QFETCH(qint64, contextWindow);
        QFETCH(QString, file);
        QFETCH(QString, openAIKey);
        QFETCH(bool, stopped);
        QFETCH(QString, error);
        FakeHttpServer server;
        QVERIFY(server.listen());
        using Provider = AppSettings::APIKeys::Provider;
        auto &keys = AppSettings::shared().apiKeys();
        // Google gets a key for the Gemini row. Anthropic gets none, which gives the "no key" row.
        keys.setKey(Provider::openAI, openAIKey);
        keys.setKey(Provider::google, QStringLiteral("AIza"));
        const auto clearKeys = qScopeGuard([&keys] {
            for (const Provider provider : AppSettings::APIKeys::providers)
                keys.setKey(provider, QString());
        });
        QTemporaryDir dir;
        auto store = std::make_unique<ChatStore>();
        store->open(dir.filePath(QStringLiteral("store")));
        const qint64 chatId = store->createChat().result();
        std::shared_ptr<Chat> chat =
            awaitTask(StoreChats(store.get()).openChat(PersistentIdentifier{chatId}));
        QVERIFY(chat);
        ChatConfig config = chat->config();
        config.chat.model = model;
        config.chat.contextWindow = contextWindow;
        chat->setConfig(config);
        // A titled chat asks for no title: the server would hear of nothing but the send.
        chat->setTitle(QStringLiteral("Notes"));
        const QString path = dir.filePath(file);
        QVERIFY(writeAttachable(path));
        const auto attached = FileAttachment::create(QUrl::fromLocalFile(path));
        // The file is fully read before it is attached.
        QTRY_VERIFY(!attached->isLoading());
        QStringList words;
        for (int i = 0; i < 250; ++i)
            words.append(QStringLiteral("w%1").arg(i));
        const QString prompt = words.join(u' ');
        // Each call builds a fresh, unshown view on the same server; the server is captured by
        // reference and outlives every view.
        const auto makeView = [&server] {
            auto view = std::make_unique<ChatView>(
                new ChatViewModel(CoordinatorSending::factory(servicesAt(server.url()), nullptr),
                                  [](const Chat &) { return ChatSending::Tools(); }));
            view->resize(900, 700);
            return view;
        };

        auto view = makeView();
        view->setChat(chat);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        // The file and prompt are set directly, without typing.
        view->dropFilesModel()->setAttachments({attached});
        view->promptBar()->editor()->setPlainText(prompt);
        {
            // The file is read on the pool, which waits until the window has gone.
            HeldPool held(BackgroundPool::instance());
            QVERIFY(held.isHeld());
            view->promptBar()->editor()->setFocus();
            QTest::keyClick(view->promptBar()->editor(), Qt::Key_Return);
            // Return started the send, and the chat is responding while the file waits on the held
            // pool.
            QVERIFY(chat->isResponding());
            // The window closes while the send is still reading its file.
            view.reset();
            if (stopped)
                chat->stopResponding();
        }
        // The test drops its own reference and then waits until the chat is either freed or no
        // longer responding, whichever the send's end leaves.
        const std::weak_ptr<Chat> sent = chat;
        chat.reset();
        QTRY_VERIFY(!sent.lock() || !sent.lock()->isResponding());
        QVERIFY(server.requests().isEmpty());

        // Waits for the store's queued writes before loading the chat back.
        store->drain();
        const std::optional<PersistantChat> stored = store->loadChat(chatId).result();
        QVERIFY(stored);
        // One message: the prompt, unsent, with its one file.
        QCOMPARE(stored->sortedMessages.size(), 1);
        const PersistantChat::Message &kept = stored->sortedMessages.first();
        QCOMPARE(kept.role, QStringLiteral("user"));
        QCOMPARE(kept.content, prompt);
        QCOMPARE(kept.attachments.value_or(QList<PersistantChat::Attachment>()).size(), 1);

        // Opened again, as a window opens it: the chat, its prompt unsent, and the reason.
        std::shared_ptr<Chat> opened =
            awaitTask(StoreChats(store.get()).openChat(PersistentIdentifier{chatId}));
        QVERIFY(opened);
        QCOMPARE(opened->messages().size(), 1);
        QCOMPARE(opened->messages().first()->content(), std::optional<QString>(prompt));
        auto again = makeView();
        again->setChat(opened);
        again->show();
        QVERIFY(QTest::qWaitForWindowExposed(again.get()));
        // A stop gives no reason, so after pending events run there must be no alert.
        if (error.isEmpty()) {
            QCoreApplication::processEvents();
            QVERIFY(!again->errorAlert());
        } else {
            QTRY_VERIFY(again->errorAlert() && again->errorAlert()->isVisible());
            QCOMPARE(again->errorAlert()->text().trimmed(), error);
            again->errorAlert()->button(QMessageBox::Ok)->click();
            QTRY_VERIFY(!again->errorAlert());
        }
        // Said once.
        auto third = makeView();
        third->setChat(opened);
        QCoreApplication::processEvents();
        QCOMPARE(third->viewModel()->errorMessage(), std::nullopt);
        QVERIFY(server.requests().isEmpty());
    }
};

// Needs a full application, since the tests show widgets, use the clipboard and wait for exposed
// windows.
QTEST_MAIN(tst_ChatRoad)
#include "tst_ChatRoad.moc"
