#include "app/ContentViewModel.h"
#include "app/UserDefaults.h"
#include "core/chat/Chat.h"
#include "core/settings/AppSettings.h"
#include "core/util/BackgroundPool.h"
#include "providers/openai/OpenAIChatService.h"
#include "providers/openai/OpenAIEmbeddingsService.h"
#include "store/ChatStore.h"
#include "support/FakeEmbeddings.h"
#include "support/FakeHttpServer.h"
#include "support/HeldPool.h"
#include "support/TestMain.h"
#include "ui/chat/ChatViewModel.h"
#include "ui/chat/CoordinatorSending.h"
#include "ui/chat/SystemPromptDialog.h"
#include "ui/kit/Buttons.h"
#include "ui/knowledge/ChatKnowledgeViewModel.h"
#include "ui/settings/ContextMemoryForm.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCursor>

#include <algorithm>

namespace {

QByteArray sse(const QByteArray &json) {
    return "data: " + json + "\n\n";
}

QString lastUserText(const QJsonObject &body) {
    const QJsonArray messages = body.value("messages").toArray();
    for (qsizetype i = messages.size() - 1; i >= 0; --i)
        if (messages[i].toObject().value("role").toString() == QLatin1String("user")) {
            const QJsonValue content = messages[i].toObject().value("content");
            if (content.isString())
                return content.toString();
            for (const QJsonValue &part : content.toArray())
                if (part.toObject().value("type").toString() == QLatin1String("text"))
                    return part.toObject().value("text").toString();
        }
    return QString();
}

QStringList sentTexts(const QJsonObject &body) {
    QStringList texts;
    for (const QJsonValue &message : body.value("messages").toArray()) {
        const QJsonValue content = message.toObject().value("content");
        if (content.isString())
            texts.append(content.toString());
        for (const QJsonValue &part : content.toArray())
            texts.append(part.toObject().value("text").toString());
    }
    return texts;
}

bool isTitleRequest(const FakeHttpServer::Request &request) {
    return request.body.contains("Generate only 1 chat title");
}

FakeHttpServer::Reply titleReply() {
    return FakeHttpServer::Reply::body(
        200, R"({"choices":[{"index":0,"message":{"role":"assistant","content":"A title"}}]})");
}

// The text a word at a time, each `delayMs` after the one before.
FakeHttpServer::Reply streamedReply(const QString &text, int delayMs) {
    FakeHttpServer::Reply reply = FakeHttpServer::Reply::stream(
        sse(R"({"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})"), 1024);
    const QStringList words = text.split(QLatin1Char(' '));
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString word = words[i] + (i + 1 < words.size() ? QStringLiteral(" ") : QString());
        QJsonObject delta{{"content", word}};
        QJsonObject choice{{"index", 0}, {"delta", delta}};
        QJsonObject event{{"choices", QJsonArray{choice}}};
        reply.pieces.append({sse(QJsonDocument(event).toJson(QJsonDocument::Compact)), delayMs});
    }
    reply.pieces.append({"data: [DONE]\n\n", delayMs});
    return reply;
}

// One main window's view models: the root one, and the chat pane's that shows its chat.
struct Window {
    ContentViewModel content;
    ChatViewModel view;
    QStringList givenBack;
    bool follows = true;

    Window(ChatStore *store, ChatSendingFactory coordinators)
        : content(store)
        , view(std::move(coordinators), [](const Chat &) { return ChatSending::Tools(); }) {
        // As the chat pane does: a change to no chat is not passed on.
        QObject::connect(&content, &ContentViewModel::chatChanged, &view, [this] {
            if (follows && content.chat())
                view.setChat(content.chat());
        });
        QObject::connect(&view, &ChatViewModel::textNotSent, &view,
                         [this](const QString &text) { givenBack.append(text); });
    }

    bool open(qint64 chatId) {
        content.setSelectedChat(ChatSelection{PersistentIdentifier{chatId}});
        return QTest::qWaitFor([this] { return !content.isLoading() && content.chat(); });
    }
    bool idle() {
        return QTest::qWaitFor([this] { return !view.isChatLoading() && !view.isTitleLoading(); },
                               10000);
    }
    std::shared_ptr<Chat> chat() const { return content.chat(); }
};

enum class Case {
    deleteInOne,
    sendsFromBoth,
    sendWaitsForTheOther,
    stopInTheOther,
    settingsFromBoth,
    memoryToolAndSheet,
    systemPromptSavedUntouched,
    renamedTitle,
    regenerate,
    tokenCountAfterStream,
    knowledgeFromBoth,
};

// What happens to a reply once the window that sent it has closed.
enum class Closed {
    stoppedInTheOther,
    endsInTheOther,
    endsInNoWindow,
};

// Where the second window is while the first window's exchange runs.
enum class Second {
    onTheChat,
    comesWhileTheTitleIsAsked,
};

} // namespace

Q_DECLARE_METATYPE(Case)
Q_DECLARE_METATYPE(Closed)
Q_DECLARE_METATYPE(Second)

// Two main windows on one stored chat, each with its own root and chat view models, against a
// real store file and the provider's client on a loopback server; the store is read after.
class tst_TwoWindowsOnOneChat final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<ChatStore> m_store;
    std::unique_ptr<FakeHttpServer> m_server;
    int m_wordDelayMs = 0;
    int m_replies = 0;
    // Words after the reply's own four, to make a reply that takes a while.
    int m_extraWords = 0;
    int m_titleDelayMs = 0;
    // Title answers wait for FakeHttpServer::release().
    bool m_holdingTitles = false;
    // The provider refuses every request, the title's too.
    bool m_refusing = false;

    ChatSendingFactory coordinators() const {
        const QUrl url = m_server->url();
        return CoordinatorSending::factory(
            [url](const QString &model, const AIService::Config &config) {
                return std::unique_ptr<AIChatService>(
                    new OpenAI::ChatService(QStringLiteral("sk-test"), model, config, url));
            },
            nullptr);
    }

    std::optional<FakeHttpServer::Reply> answer(const FakeHttpServer::Request &request) {
        if (m_refusing)
            return FakeHttpServer::Reply::body(
                429, R"({"error":{"message":"Rate limit reached","code":"rate_limit_exceeded"}})");
        if (isTitleRequest(request)) {
            FakeHttpServer::Reply reply = titleReply();
            reply.pieces.first().delayMs = m_titleDelayMs;
            reply.pieces.first().held = m_holdingTitles;
            return reply;
        }
        // The reply names the prompt by its first word.
        const QString prompt = lastUserText(QJsonDocument::fromJson(request.body).object());
        return streamedReply(fullReply(++m_replies, prompt.section(u' ', 0, 0)), m_wordDelayMs);
    }
    QString fullReply(int number, const QString &prompt) const {
        QString text = QStringLiteral("Reply %1 to %2").arg(number).arg(prompt);
        for (int i = 0; i < m_extraWords; ++i)
            text += QStringLiteral(" more");
        return text;
    }
    int titleRequests() const {
        const QList<FakeHttpServer::Request> &requests = m_server->requests();
        return int(std::count_if(requests.cbegin(), requests.cend(), isTitleRequest));
    }

    qint64 newChat() { return m_store->createChat().result(); }
    std::optional<PersistantChat> stored(qint64 chatId) {
        m_store->drain();
        return m_store->loadChat(chatId).result();
    }
    QStringList storedTexts(qint64 chatId) {
        QStringList texts;
        if (const auto chat = stored(chatId))
            for (const auto &message : chat->sortedMessages)
                texts.append(message.content.value_or(QString()));
        return texts;
    }
    static QStringList liveTexts(const Chat &chat) {
        QStringList texts;
        for (const auto &message : chat.messages())
            texts.append(message->content().value_or(QString()));
        return texts;
    }

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void init() {
        UserDefaults::standard()->clear();
        m_store = std::make_unique<ChatStore>();
        m_store->open(
            m_dir.filePath(QStringLiteral("store-%1").arg(QRandomGenerator::global()->generate())));
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->listen());
        m_server->setResponder([this](const FakeHttpServer::Request &r) { return answer(r); });
        m_wordDelayMs = 0;
        m_replies = 0;
        m_extraWords = 0;
        m_titleDelayMs = 0;
        m_holdingTitles = false;
        m_refusing = false;
        // A title is asked of a model the user has a key for.
        AppSettings::shared().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI,
                                               QStringLiteral("sk-test"));
    }
    void cleanup() {
        m_server.reset();
        m_store.reset();
    }

    void eachWindowKeepsWhatTheOtherDid_data() {
        QTest::addColumn<Case>("which");
        QTest::newRow("deleted in one: the other lets it go, its reply stopped")
            << Case::deleteInOne;
        QTest::newRow("sends from both: each sees the other's exchange") << Case::sendsFromBoth;
        QTest::newRow("a send waits for the other window's exchange") << Case::sendWaitsForTheOther;
        QTest::newRow("the other window's stop ends the exchange") << Case::stopInTheOther;
        QTest::newRow("settings from both: every change kept") << Case::settingsFromBoth;
        QTest::newRow("memory tool, then the other's sheet closed") << Case::memoryToolAndSheet;
        QTest::newRow("system prompt saved untouched in the other")
            << Case::systemPromptSavedUntouched;
        QTest::newRow("renamed title stays") << Case::renamedTitle;
        QTest::newRow("regenerate keeps the order") << Case::regenerate;
        QTest::newRow("token count after the other's reply") << Case::tokenCountAfterStream;
        QTest::newRow("one file added in both") << Case::knowledgeFromBoth;
    }
    void eachWindowKeepsWhatTheOtherDid() {
        QFETCH(Case, which);
        const qint64 id = newChat();
        Window a(m_store.get(), coordinators());
        Window b(m_store.get(), coordinators());
        QVERIFY(a.open(id));
        ChatConfig config = a.chat()->config();
        config.chat.model = QStringLiteral("gpt-4o");
        a.chat()->setConfig(config);
        QVERIFY(b.open(id));

        switch (which) {
        case Case::deleteInOne: {
            m_wordDelayMs = 100;
            b.view.send(QStringLiteral("long one"), nullptr);
            QTRY_VERIFY(b.chat()->messages().size() == 2);
            // What the chat list does: its own window's selection first, then the store.
            a.content.setSelectedChat(std::nullopt);
            m_store->deleteChat(id);
            QTRY_VERIFY(!b.content.selectedChat());
            QVERIFY(!b.content.chat());
            QVERIFY(!UserDefaults::jsonValue(ContentViewModel::lastSelectedChatKey));
            QTRY_VERIFY(!b.view.isChatLoading());
            QVERIFY(!stored(id));
            break;
        }
        case Case::sendsFromBoth: {
            a.view.send(QStringLiteral("first"), nullptr);
            QVERIFY(a.idle());
            QCOMPARE(b.chat()->messages().size(), 2); // shown in the other window as well
            b.view.send(QStringLiteral("second"), nullptr);
            QVERIFY(b.idle());
            const QList<FakeHttpServer::Request> requests = m_server->requests();
            const QJsonObject last = QJsonDocument::fromJson(requests.last().body).object();
            QCOMPARE(sentTexts(last).mid(sentTexts(last).size() - 3),
                     (QStringList{"first", "Reply 1 to first", "second"}));
            QCOMPARE(storedTexts(id),
                     (QStringList{"first", "Reply 1 to first", "second", "Reply 2 to second"}));
            break;
        }
        case Case::sendWaitsForTheOther: {
            m_wordDelayMs = 60;
            a.view.send(QStringLiteral("first"), nullptr);
            QTRY_VERIFY(b.view.isChatLoading());
            b.view.send(QStringLiteral("second"), nullptr);
            QCOMPARE(b.givenBack, QStringList{"second"}); // back in its prompt, not lost
            QVERIFY(a.idle());
            QTRY_VERIFY(!b.view.isChatLoading());
            QCOMPARE(storedTexts(id), (QStringList{"first", "Reply 1 to first"}));
            break;
        }
        case Case::stopInTheOther: {
            m_wordDelayMs = 300;
            a.view.send(QStringLiteral("first"), nullptr);
            QTRY_VERIFY(b.view.isChatLoading());
            b.view.stopGenerating();
            QVERIFY(a.idle());
            QVERIFY(!b.view.isChatLoading());
            const QStringList texts = storedTexts(id);
            QCOMPARE(texts.first(), QStringLiteral("first"));
            QVERIFY2(texts.size() == 1 || texts.last() != QStringLiteral("Reply 1 to first"),
                     qPrintable(texts.join(u'|')));
            break;
        }
        case Case::settingsFromBoth: {
            // Each pane writes the whole configuration from the chat its window shows.
            ChatConfig fromA = a.chat()->config();
            fromA.chat.contextWindow = 4096;
            a.chat()->setConfig(fromA);
            ChatConfig fromB = b.chat()->config();
            fromB.tools.activeDirectory = m_dir.path();
            b.chat()->setConfig(fromB);
            fromA = a.chat()->config();
            fromA.chat.model = QStringLiteral("gpt-4o-mini");
            a.chat()->setConfig(fromA);
            const ChatConfig kept = ChatConfig::fromJsonData(stored(id)->configData);
            QCOMPARE(kept.chat.contextWindow, qint64(4096));
            QCOMPARE(kept.tools.activeDirectory, m_dir.path());
            QCOMPARE(kept.chat.model, QStringLiteral("gpt-4o-mini"));
            break;
        }
        case Case::memoryToolAndSheet: {
            ContextMemoryForm sheet(b.chat());
            sheet.show();
            QVERIFY(QTest::qWaitForWindowExposed(&sheet));
            // The memory tool in the first window appends to the chat's lines.
            a.chat()->setMemoryMessages(a.chat()->memoryMessages() << "likes tea");
            sheet.close();
            QCOMPARE(stored(id)->memoryMessages, QStringList{"likes tea"});
            break;
        }
        case Case::systemPromptSavedUntouched: {
            SystemPromptDialog dialogB(b.chat());
            dialogB.show();
            SystemPromptDialog dialogA(a.chat());
            dialogA.show();
            dialogA.editor()->setPlainText(QStringLiteral("Answer in French."));
            dialogA.saveButton()->click();
            dialogB.saveButton()->click();
            QCOMPARE(stored(id)->userSystemMessage, QStringLiteral("Answer in French."));
            break;
        }
        case Case::renamedTitle: {
            a.view.send(QStringLiteral("first"), nullptr);
            QVERIFY(a.idle());
            QTRY_COMPARE(a.chat()->title(), QStringLiteral("A title"));
            a.chat()->setTitle(QStringLiteral("Mine"));
            b.view.send(QStringLiteral("second"), nullptr);
            QVERIFY(b.idle());
            QVERIFY(a.idle());
            QCOMPARE(stored(id)->title, QStringLiteral("Mine"));
            break;
        }
        case Case::regenerate: {
            a.view.send(QStringLiteral("first"), nullptr);
            QVERIFY(a.idle());
            const QString oldReply = a.chat()->messages().last()->id();
            b.view.send(QStringLiteral("second"), nullptr);
            QVERIFY(b.idle());
            // A new answer to an earlier prompt ends the chat there, as in one window.
            a.view.regenerate(oldReply);
            QVERIFY(a.idle());
            b.view.regenerate(oldReply); // gone by now: asks for nothing
            QVERIFY(b.idle());
            QCOMPARE(storedTexts(id), (QStringList{"first", "Reply 3 to first"}));
            QCOMPARE(liveTexts(*b.chat()), storedTexts(id));
            QCOMPARE(m_replies, 3);
            break;
        }
        case Case::tokenCountAfterStream: {
            // The second window opens once a part of the streaming reply is stored, and counts
            // the chat's tokens once the reply has ended.
            Window late(m_store.get(), coordinators());
            late.follows = false;
            m_wordDelayMs = 400;
            a.view.send(QStringLiteral("first"), nullptr);
            QTRY_VERIFY_WITH_TIMEOUT(
                storedTexts(id).size() == 2 && !storedTexts(id).last().isEmpty(), 5000);
            QVERIFY(late.open(id));
            QVERIFY(a.idle());
            late.view.setChat(late.chat());
            QTest::qWait(200);
            QCOMPARE(storedTexts(id), (QStringList{"first", "Reply 1 to first"}));
            break;
        }
        case Case::knowledgeFromBoth: {
            QFile notes(m_dir.filePath(QStringLiteral("notes.txt")));
            QVERIFY(notes.open(QIODevice::WriteOnly));
            notes.write("Tea at five.\n");
            notes.close();
            FakeEmbeddings embeddings;
            embeddings.state->delayMs = 50;
            ChatKnowledgeViewModel knowledgeA(a.chat(), embeddings.lookup());
            ChatKnowledgeViewModel knowledgeB(b.chat(), embeddings.lookup());
            knowledgeA.ingestPaths({notes.fileName()});
            knowledgeB.ingestPaths({notes.fileName()});
            QTRY_VERIFY(knowledgeA.loadingFiles().isEmpty() && knowledgeB.loadingFiles().isEmpty());
            QCOMPARE(stored(id)->documents.size(), 1);
            QCOMPARE(knowledgeB.documentRows().size(), 1);
            break;
        }
        }
    }

    // The window that sent closes while its reply streams: the reply goes on as the chat's, so
    // the window left stops it and sends next, or the reply ends, is stored and brings the
    // chat its one title, whichever window is left, or none.
    void aReplyOutlivesTheWindowThatSentIt_data() {
        QTest::addColumn<Closed>("closed");
        QTest::addColumn<bool>("beforeTheReply");
        QTest::newRow("stopped in the window left") << Closed::stoppedInTheOther << false;
        QTest::newRow("ends in the window left") << Closed::endsInTheOther << false;
        QTest::newRow("closed before the reply came, ends in the window left")
            << Closed::endsInTheOther << true;
        QTest::newRow("closed before the reply came, ends in no window")
            << Closed::endsInNoWindow << true;
    }
    void aReplyOutlivesTheWindowThatSentIt() {
        QFETCH(Closed, closed);
        QFETCH(bool, beforeTheReply);
        const qint64 id = newChat();
        auto a = std::make_unique<Window>(m_store.get(), coordinators());
        auto b = std::make_unique<Window>(m_store.get(), coordinators());
        QVERIFY(a->open(id));
        QVERIFY(b->open(id));
        const bool stop = closed == Closed::stoppedInTheOther;
        // A stopped reply would take far longer than the wait for its stop.
        m_wordDelayMs = stop ? 300 : 40;
        m_extraWords = stop ? 40 : 10;
        const QString full = fullReply(1, QStringLiteral("first"));

        // A long prompt is counted on the app's pool; held, the pool keeps the reply from
        // starting until the window has closed.
        std::unique_ptr<HeldPool> held;
        QString prompt = QStringLiteral("first");
        if (beforeTheReply) {
            prompt += QStringLiteral(" words").repeated(20000);
            ChatConfig config = b->chat()->config();
            config.chat.contextWindow = 64000;
            b->chat()->setConfig(config);
            held = std::make_unique<HeldPool>(BackgroundPool::instance());
            QVERIFY(held->isHeld());
        }
        a->view.send(prompt, nullptr);
        if (beforeTheReply)
            QVERIFY(b->chat()->messages().size() < 2);
        else
            QTRY_VERIFY(b->chat()->messages().size() == 2 &&
                        !b->chat()->messages().last()->content().value_or(QString()).isEmpty());
        a.reset();
        if (closed == Closed::endsInNoWindow)
            b.reset();
        if (held)
            held->release();

        if (stop) {
            QVERIFY(b->view.isChatLoading());
            b->view.stopGenerating();
            QTRY_VERIFY(!b->view.isChatLoading());
            const QStringList texts = storedTexts(id);
            QCOMPARE(texts.size(), 2);
            QVERIFY2(texts.last() != full, qPrintable(texts.last()));
            m_wordDelayMs = 0;
            m_extraWords = 0;
            b->view.send(QStringLiteral("second"), nullptr);
            QVERIFY(b->idle());
            QCOMPARE(b->givenBack, QStringList());
            QCOMPARE(storedTexts(id).mid(2), (QStringList{"second", "Reply 2 to second"}));
        } else {
            QTRY_COMPARE(storedTexts(id), (QStringList{prompt, full}));
            QTRY_COMPARE(stored(id)->title, QStringLiteral("A title"));
            if (b) {
                QVERIFY(b->idle());
                QCOMPARE(b->chat()->title(), QStringLiteral("A title"));
            }
        }
        QCOMPARE(titleRequests(), 1);
    }

    // One window deletes a message while the other window's reply streams; both show the one
    // live chat. An older message goes at once and the reply arrives whole after the messages
    // that stay; the streaming reply stops the exchange first. The store holds what both show.
    void deleteInOneWhileTheOthersReplyStreams_data() {
        QTest::addColumn<bool>("theReply");
        QTest::newRow("an older message") << false;
        QTest::newRow("the streaming reply") << true;
    }
    void deleteInOneWhileTheOthersReplyStreams() {
        QFETCH(bool, theReply);
        const qint64 id = newChat();
        Window a(m_store.get(), coordinators());
        Window b(m_store.get(), coordinators());
        QVERIFY(a.open(id));
        QVERIFY(b.open(id));
        a.view.send(QStringLiteral("first"), nullptr);
        QVERIFY(a.idle());
        // Far longer than the wait for the delete below.
        m_wordDelayMs = 100;
        m_extraWords = 30;
        a.view.send(QStringLiteral("second"), nullptr);
        QTRY_VERIFY(b.chat()->messages().size() == 4 &&
                    !b.chat()->messages().last()->content().value_or(QString()).isEmpty());

        b.view.deleteMessage(b.chat()->messages().at(theReply ? 3 : 1)->id());
        QStringList left{"first"};
        if (theReply) {
            left += QStringList{"Reply 1 to first", "second"};
            QTRY_VERIFY(!a.view.isChatLoading());
        } else {
            left += QStringList{"second", fullReply(2, QStringLiteral("second"))};
            QCOMPARE(liveTexts(*b.chat()).mid(0, 2), left.mid(0, 2));
            QVERIFY(a.view.isChatLoading());
            QVERIFY(a.idle());
        }
        QVERIFY(b.idle());
        QCOMPARE(liveTexts(*a.chat()), left);
        QCOMPARE(liveTexts(*b.chat()), left);
        QCOMPARE(storedTexts(id), left);
        QVERIFY(!a.view.errorMessage());
        QVERIFY(!b.view.errorMessage());
    }

    // The user names the chat while its automatic title is asked: whichever of the two windows
    // the name is typed in, it stays once the title request answers, in both and in the store.
    void aNameTypedWhileTheTitleIsAskedStays_data() {
        QTest::addColumn<bool>("inTheAskingWindow");
        QTest::newRow("typed in the window that asked") << true;
        QTest::newRow("typed in the other window") << false;
    }
    void aNameTypedWhileTheTitleIsAskedStays() {
        QFETCH(bool, inTheAskingWindow);
        const qint64 id = newChat();
        Window a(m_store.get(), coordinators());
        Window b(m_store.get(), coordinators());
        QVERIFY(a.open(id));
        QVERIFY(b.open(id));
        m_holdingTitles = true;
        a.view.send(QStringLiteral("first"), nullptr);
        QTRY_VERIFY(!a.view.isChatLoading());
        QTRY_COMPARE(titleRequests(), 1);
        QVERIFY(a.view.isTitleLoading());

        Window &typing = inTheAskingWindow ? a : b;
        typing.view.rename(typing.chat(), QStringLiteral("Hand Name Two"));
        m_server->release();
        QVERIFY(a.idle());
        QVERIFY(b.idle());
        QCoreApplication::processEvents();
        QCOMPARE(a.chat()->title().value_or(QString()), QStringLiteral("Hand Name Two"));
        QCOMPARE(b.chat()->title().value_or(QString()), QStringLiteral("Hand Name Two"));
        QCOMPARE(stored(id)->title.value_or(QString()), QStringLiteral("Hand Name Two"));
        QCOMPARE(titleRequests(), 1);
        QVERIFY(!a.view.errorMessage());
        QVERIFY(!b.view.errorMessage());
    }

    // Every window showing the chat sees it reach two messages; one title is asked for it.
    void oneTitleForTheFirstExchange_data() {
        QTest::addColumn<Second>("second");
        QTest::newRow("both on the chat") << Second::onTheChat;
        QTest::newRow("the second comes to it while the title is asked")
            << Second::comesWhileTheTitleIsAsked;
    }
    void oneTitleForTheFirstExchange() {
        QFETCH(Second, second);
        const qint64 id = newChat();
        const qint64 other = newChat();
        Window a(m_store.get(), coordinators());
        Window b(m_store.get(), coordinators());
        QVERIFY(a.open(id));
        QVERIFY(b.open(second == Second::onTheChat ? id : other));
        m_titleDelayMs = 4000; // long past the reply's end
        a.view.send(QStringLiteral("first"), nullptr);
        QTRY_VERIFY(!a.view.isChatLoading());
        QTRY_COMPARE(titleRequests(), 1);
        if (second == Second::comesWhileTheTitleIsAsked) {
            QVERIFY(!a.chat()->title());
            QVERIFY(b.open(id));
        }
        QVERIFY(a.idle());
        QVERIFY(b.idle());
        QCOMPARE(stored(id)->title, QStringLiteral("A title"));
        QCOMPARE(titleRequests(), 1);
    }

    // The first send refused by the provider takes its title request along, which fails too;
    // Return in the empty prompt then brings the reply, and the chat at two messages again asks
    // for its title once more: once, whether one window or two show it.
    void aRefusedFirstSendThenAReplyBringsTheTitle_data() {
        QTest::addColumn<bool>("twoWindows");
        QTest::newRow("one window") << false;
        QTest::newRow("two windows") << true;
    }
    void aRefusedFirstSendThenAReplyBringsTheTitle() {
        QFETCH(bool, twoWindows);
        const qint64 id = newChat();
        Window a(m_store.get(), coordinators());
        Window b(m_store.get(), coordinators());
        QVERIFY(a.open(id));
        if (twoWindows)
            QVERIFY(b.open(id));
        m_refusing = true;
        a.view.send(QStringLiteral("first"), nullptr);
        QVERIFY(a.idle());
        QVERIFY(a.view.errorMessage()); // the reply's or the title's failure, the later one
        QCOMPARE(liveTexts(*a.chat()), QStringList{"first"});
        QCOMPARE(titleRequests(), 1);
        QVERIFY(!a.chat()->title());

        m_refusing = false;
        a.view.setErrorMessage(std::nullopt);
        a.view.send(QString(), nullptr);
        QVERIFY(a.idle());
        QTRY_COMPARE(stored(id)->title, QStringLiteral("A title"));
        QCOMPARE(a.chat()->title(), QStringLiteral("A title"));
        if (twoWindows) {
            QVERIFY(b.idle());
            QCOMPARE(b.view.errorMessage(), std::nullopt);
        }
        QCOMPARE(titleRequests(), 2);
    }

    // The system-prompt dialog open in both windows: the first saves; the second, untouched,
    // shows that prompt, so what the user types there replaces a prompt seen; text typed there
    // before stays as typed, and its save works as before.
    void systemPromptDialogFollowsTheChatUntilEdited_data() {
        QTest::addColumn<bool>("typedFirst");
        QTest::newRow("untouched: shows the other's save") << false;
        QTest::newRow("typed before the other's save: keeps its text") << true;
    }
    void systemPromptDialogFollowsTheChatUntilEdited() {
        QFETCH(bool, typedFirst);
        const qint64 id = newChat();
        Window a(m_store.get(), coordinators());
        Window b(m_store.get(), coordinators());
        QVERIFY(a.open(id));
        QVERIFY(b.open(id));
        SystemPromptDialog first(a.chat());
        first.show();
        SystemPromptDialog second(b.chat());
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        if (typedFirst)
            QTest::keyClicks(second.editor(), QStringLiteral("P from W2"));
        first.editor()->setPlainText(QStringLiteral("P from W1"));
        first.saveButton()->click();
        QCOMPARE(second.editor()->toPlainText(),
                 typedFirst ? QStringLiteral("P from W2") : QStringLiteral("P from W1"));
        if (!typedFirst) {
            // Untouched, it closes without asking; typed over, its save is the user's.
            QTest::keyClick(second.editor(), Qt::Key_End, Qt::ControlModifier);
            QTest::keyClicks(second.editor(), QStringLiteral(", then W2"));
        }
        second.saveButton()->click();
        QCOMPARE(stored(id)->userSystemMessage,
                 typedFirst ? QStringLiteral("P from W2") : QStringLiteral("P from W1, then W2"));
    }

    // The memory sheet open in both windows: the first removes a line and closes; the second,
    // untouched, shows the lines as they are now and its close keeps what it shows; edited
    // before, it keeps its rows and its close changes only the lines edited in it.
    void memorySheetFollowsTheChatUntilEdited_data() {
        QTest::addColumn<bool>("editedFirst");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("untouched: shows the other's change")
            << false << QStringList{"b", "c"} << QStringList{"b", "C"};
        QTest::newRow("edited before the other's change: keeps its rows")
            << true << QStringList{"a", "b", "C"} << QStringList{"b", "C"};
    }
    void memorySheetFollowsTheChatUntilEdited() {
        QFETCH(bool, editedFirst);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, expected);
        const qint64 id = newChat();
        Window a(m_store.get(), coordinators());
        Window b(m_store.get(), coordinators());
        QVERIFY(a.open(id));
        a.chat()->setMemoryMessages({"a", "b", "c"});
        QVERIFY(b.open(id));
        ContextMemoryForm first(a.chat());
        first.show();
        ContextMemoryForm second(b.chat());
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        if (editedFirst)
            second.editors()[2]->setPlainText(QStringLiteral("C"));
        first.removeItem(0);
        first.close();
        QStringList rows;
        for (const QPlainTextEdit *editor : second.editors())
            rows.append(editor->toPlainText());
        if (!editedFirst)
            second.editors().last()->setPlainText(QStringLiteral("C"));
        QCOMPARE(rows, shown);
        second.close();
        QCOMPARE(stored(id)->memoryMessages, expected);
    }

    // The memory sheet open in one window while the chat's memory changes elsewhere: untouched,
    // it shows the new lines, and closing it changes only the lines edited in it.
    void memorySheetChangesOnlyItsEdits_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("untouched") << "" << QStringList{"a", "b", "c"};
        QTest::newRow("a line removed") << "remove a" << QStringList{"b", "c"};
        QTest::newRow("a line added") << "add new" << QStringList{"a", "b", "c", "new"};
        QTest::newRow("a line edited") << "edit b" << QStringList{"a", "B", "c"};
    }
    void memorySheetChangesOnlyItsEdits() {
        QFETCH(QString, edit);
        QFETCH(QStringList, expected);
        auto chat = std::make_shared<Chat>();
        chat->setMemoryMessages({"a", "b"});
        ContextMemoryForm sheet(chat);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        chat->setMemoryMessages(chat->memoryMessages() << "c"); // the memory tool, elsewhere
        if (edit == u"remove a") {
            sheet.removeItem(0);
        } else if (edit == u"add new") {
            sheet.plusButton()->click();
            sheet.editors().last()->setPlainText(QStringLiteral("new"));
        } else if (edit == u"edit b") {
            sheet.editors()[1]->setPlainText(QStringLiteral("B"));
        }
        sheet.close();
        QCOMPARE(chat->memoryMessages(), expected);
    }

    // The memory sheet open and untouched in one window, the keyboard in a row, while the other
    // window changes the lines: the next letter typed lands where the caret was, in that row
    // (or at the end of a row made shorter there).
    void memorySheetKeepsTheCaretWhenFollowing_data() {
        QTest::addColumn<QStringList>("changed"); // the lines as the other window leaves them
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("typed"); // the row's text once "X" is typed
        QTest::newRow("a line added below")
            << QStringList{"alpha", "beta", "gamma", "delta"} << 1 << 2 << "beXta";
        QTest::newRow("another row edited")
            << QStringList{"ALPHA", "beta", "gamma"} << 2 << 5 << "gammaX";
        QTest::newRow("the row itself made shorter")
            << QStringList{"alpha", "b", "gamma"} << 1 << 3 << "bX";
    }
    void memorySheetKeepsTheCaretWhenFollowing() {
        QFETCH(QStringList, changed);
        QFETCH(int, row);
        QFETCH(int, position);
        QFETCH(QString, typed);
        const qint64 id = newChat();
        Window a(m_store.get(), coordinators());
        Window b(m_store.get(), coordinators());
        QVERIFY(a.open(id));
        a.chat()->setMemoryMessages({"alpha", "beta", "gamma"});
        QVERIFY(b.open(id));
        ContextMemoryForm sheet(b.chat());
        sheet.show();
        sheet.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        QPlainTextEdit *editor = sheet.editors()[row];
        editor->setFocus(Qt::MouseFocusReason);
        QTextCursor caret = editor->textCursor();
        caret.setPosition(position);
        editor->setTextCursor(caret);

        a.chat()->setMemoryMessages(changed);
        QCOMPARE(sheet.internalItems(), changed);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(sheet.editors()[row]));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("X"));
        QCOMPARE(sheet.editors()[row]->toPlainText(), typed);
        QStringList expected = changed;
        expected[row] = typed;
        sheet.close();
        QCOMPARE(stored(id)->memoryMessages, expected);
    }

    // The memory sheet edited in one window while the other changes the lines: its close keeps
    // the rows in the order the sheet shows them, the lines added in the other window after them.
    void memorySheetKeepsItsOrder_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QStringList>("changed"); // the lines as the other window leaves them
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("a row edited, a line added there")
            << "edit b" << QStringList{"a", "b", "c", "d"} << QStringList{"a", "B", "c", "d"};
        QTest::newRow("the first row edited, a line added there in front")
            << "edit a" << QStringList{"z", "a", "b", "c"} << QStringList{"A", "b", "c", "z"};
        QTest::newRow("a row added, a line added there")
            << "add n" << QStringList{"a", "b", "c", "d"} << QStringList{"a", "b", "c", "n", "d"};
    }
    void memorySheetKeepsItsOrder() {
        QFETCH(QString, edit);
        QFETCH(QStringList, changed);
        QFETCH(QStringList, expected);
        const qint64 id = newChat();
        Window a(m_store.get(), coordinators());
        Window b(m_store.get(), coordinators());
        QVERIFY(a.open(id));
        a.chat()->setMemoryMessages({"a", "b", "c"});
        QVERIFY(b.open(id));
        ContextMemoryForm sheet(b.chat());
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        if (edit == u"add n") {
            sheet.plusButton()->click();
            sheet.editors().last()->setPlainText(QStringLiteral("n"));
        } else {
            const qsizetype row = sheet.internalItems().indexOf(edit.right(1));
            sheet.editors()[row]->setPlainText(edit.right(1).toUpper());
        }
        a.chat()->setMemoryMessages(changed);
        sheet.close();
        QCOMPARE(stored(id)->memoryMessages, expected);
    }

    // Files being added to a chat's knowledge stop at once when another window deletes the
    // chat, whether the knowledge pane that started them is still open or not: the request under
    // way is dropped, no embeddings request goes out after the delete, and nothing is kept or
    // reported.
    void deletingAChatStopsItsKnowledge_data() {
        QTest::addColumn<bool>("paneOpen");
        QTest::newRow("the pane still open") << true;
        QTest::newRow("the pane closed") << false;
    }
    void deletingAChatStopsItsKnowledge() {
        QFETCH(bool, paneOpen);
        const qint64 id = newChat();
        Window a(m_store.get(), coordinators());
        Window b(m_store.get(), coordinators());
        QVERIFY(a.open(id));
        QVERIFY(b.open(id));
        QStringList paths;
        for (const QString &name :
             {QStringLiteral("big.txt"), QStringLiteral("next.txt"), QStringLiteral("later.txt")}) {
            QFile file(m_dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("Some text to embed.\n");
            paths.append(file.fileName());
        }
        FakeHttpServer embeddingsServer;
        QVERIFY(embeddingsServer.listen());
        // The first answer would come only long after the test: the delete has to end it.
        FakeHttpServer::Reply late = FakeHttpServer::Reply::body(200, embeddingReply({1.0, 0.0}));
        late.pieces.first().delayMs = 60000;
        embeddingsServer.enqueue(late);
        for (int i = 0; i < 4; ++i)
            embeddingsServer.enqueue(FakeHttpServer::Reply::body(200, embeddingReply({1.0, 0.0})));
        const QUrl url = embeddingsServer.url();
        const EmbeddingsServiceLookup embeddings =
            [url]() -> std::unique_ptr<AIEmbeddingsServiceProtocol> {
            return std::make_unique<OpenAI::EmbeddingsService>(
                QStringLiteral("sk-test"), QStringLiteral("text-embedding-3-small"), url);
        };
        FakePauses pauses;
        const std::shared_ptr<Chat> chat = a.chat();
        auto pane = std::make_unique<ChatKnowledgeViewModel>(chat, embeddings, pauses.sleeper());
        QSignalSpy errors(pane.get(), &ChatKnowledgeViewModel::errorMessageChanged);
        pane->ingestPaths(paths.mid(0, 2));
        QTRY_COMPARE(embeddingsServer.requests().size(), 1);
        if (!paneOpen)
            pane.reset();

        // What the other window's chat list does: its own selection first, then the store.
        b.content.setSelectedChat(std::nullopt);
        m_store->deleteChat(id);
        QTRY_VERIFY(!a.content.chat());
        QTRY_COMPARE(embeddingsServer.clientAborts(), 1);
        QTest::qWait(100);
        QCOMPARE(embeddingsServer.requests().size(), 1);
        QVERIFY(chat->documents().isEmpty());
        if (pane) {
            QVERIFY(pane->loadingFiles().isEmpty());
            QCOMPARE(errors.count(), 0);
            // Nothing new starts for the deleted chat either.
            pane->ingestPaths({paths.last()});
            QVERIFY(pane->loadingFiles().isEmpty());
            QTest::qWait(50);
            QCOMPARE(embeddingsServer.requests().size(), 1);
        }
        QVERIFY(!stored(id));
    }
};

QTEST_MAIN(tst_TwoWindowsOnOneChat)
#include "tst_TwoWindowsOnOneChat.moc"
