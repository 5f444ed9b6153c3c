/*
 * Tests the chat coordinator's title generation and its context marker against an EngineFixture
 * whose scripted service records each call and each model asked for. The title model is picked
 * from the four provider keys, and generateTitle sends one unstreamed user prompt made of
 * titleInstruction followed by "role:content" lines of the recent messages. Keys go through the
 * shared AppSettings, so they outlive a test; cleanup clears them and init replaces the fixture,
 * so every test starts with no keys and no recorded calls.
 */
#include "support/AwaitTask.h"
#include "support/TestMain.h"

#include "EngineFixture.h"
#include "core/settings/AppSettings.h"

// Chat titles from a small model chosen by the user's keys, and where the context begins.
class tst_ChatTitle : public QObject {
    Q_OBJECT

    EngineFixture m_fixture;

    // Writes all four keys into the process-wide settings object, so a value set here stays until
    // another call replaces it.
    static void setKeys(const QString &openAI, const QString &groq, const QString &google,
                        const QString &anthropic) {
        auto &keys = AppSettings::shared().apiKeys();
        keys.setOpenAiApiKey(openAI);
        keys.setGroqApiKey(groq);
        keys.setGoogleApiKey(google);
        keys.setAnthropicApiKey(anthropic);
    }

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }
    void init() { m_fixture = EngineFixture(); }
    // Clearing the keys after each test is what lets noKeyNoRequest, which sets none, see an empty
    // key set.
    void cleanup() { setKeys({}, {}, {}, {}); }

    // The rows fix the precedence: a Groq key wins over OpenAI and Anthropic, OpenAI wins over
    // Anthropic, Google or Anthropic alone pick their own model, and no key picks none.
    void titleModelByKeys_data() {
        QTest::addColumn<QStringList>("keys"); // OpenAI, Groq, Google, Anthropic
        QTest::addColumn<QString>("model");
        QTest::newRow("OpenAI and Anthropic")
            << QStringList{"sk-o", "", "", "sk-a"} << "gpt-3.5-turbo";
        QTest::newRow("with Groq") << QStringList{"sk-o", "gsk", "", "sk-a"} << "llama3-70b-8192";
        QTest::newRow("Google only") << QStringList{"", "", "g", ""} << "gemini-1.5-flash";
        QTest::newRow("Anthropic only")
            << QStringList{"", "", "", "sk-a"} << "claude-3-haiku-20240307";
        QTest::newRow("no key") << QStringList{"", "", "", ""} << "";
    }
    void titleModelByKeys() {
        QFETCH(QStringList, keys);
        QFETCH(QString, model);
        const AIService::ProviderKeys providerKeys{keys[0], keys[1], keys[2], keys[3]};
        // value_or maps "no model" to an empty string, so the "no key" row can compare against "".
        QCOMPARE(ChatServiceCoordinator::titleModel(providerKeys).value_or(QString()), model);
    }

    void titleRequestIsExact() {
        // OpenAI plus Anthropic keys, so by the first data row the title must come from
        // gpt-3.5-turbo.
        setKeys(QStringLiteral("sk-test"), {}, {}, QStringLiteral("sk-ant"));
        AIService::Message reply;
        reply.role = AIService::Role::assistant;
        // A quoted reply with a trailing line feed checks that the title is neither trimmed nor
        // unquoted.
        reply.content = QStringLiteral("\"Greetings\"\n");
        m_fixture.script->reply.message = reply;
        const auto chat = EngineFixture::makeChat(100000);
        EngineFixture::append(*chat,
                              EngineFixture::message(Chat::Role::user, QStringLiteral("Hello")));
        EngineFixture::append(
            *chat, EngineFixture::message(Chat::Role::assistant, QStringLiteral("Hi there")));
        ChatServiceCoordinator coordinator(chat, true, m_fixture.lookup());

        const auto title = awaitTask(coordinator.generateTitle(Cancellation()));
        // Returned as written, quotes and line feed included.
        QCOMPARE(title, std::optional<QString>(QStringLiteral("\"Greetings\"\n")));
        // Exactly one model is asked for and exactly one call is made, unstreamed, with no tools
        // and no token cap.
        QCOMPARE(m_fixture.askedModels, QStringList{"gpt-3.5-turbo"});
        QCOMPARE(m_fixture.script->calls.size(), 1);
        const auto &call = m_fixture.script->calls.first();
        QVERIFY(!call.streamed);
        QCOMPARE(call.tools, std::nullopt);
        QCOMPARE(call.maxTokens, std::nullopt);
        QCOMPARE(call.messages.size(), 1);
        const AIService::Message &prompt = call.messages.first();
        QCOMPARE(prompt.role, AIService::Role::user);
        QCOMPARE(prompt.id, std::nullopt);
        QCOMPARE(prompt.content,
                 std::optional<QString>(QStringLiteral(
                     "Generate only 1 chat title based on this chat. Give only the title without "
                     "things like \"Here's your title:\" or quotes!\n\nuser:Hello\nassistant:Hi "
                     "there")));
        // Pinning the instruction's length keeps the literal prompt above and the concatenation in
        // the next test in step with each other.
        QCOMPARE(ChatServiceCoordinator::titleInstruction.size(), 120);
    }

    // Of two messages sized 900 and 200, only the 200 one reaches the prompt, so title context has
    // its own bound below their sum of 1100; the system prompt is not part of it either.
    void titleContextIsBoundedAndHasNoSystemText() {
        setKeys(QStringLiteral("sk-test"), {}, {}, {});
        const auto chat = EngineFixture::makeChat(100000);
        EngineFixture::append(*chat,
                              EngineFixture::message(Chat::Role::user, QStringLiteral("old"), 900));
        EngineFixture::append(
            *chat, EngineFixture::message(Chat::Role::assistant, QStringLiteral("new"), 200));
        ChatServiceCoordinator coordinator(chat, false, m_fixture.lookup());
        awaitTask(coordinator.generateTitle(Cancellation()));
        QCOMPARE(m_fixture.script->calls.first().messages.first().content,
                 std::optional<QString>(ChatServiceCoordinator::titleInstruction +
                                        QStringLiteral("assistant:new")));
    }

    void noKeyNoRequest() {
        const auto chat = EngineFixture::makeChat(100000);
        ChatServiceCoordinator coordinator(chat, false, m_fixture.lookup());
        QCOMPARE(awaitTask(coordinator.generateTitle(Cancellation())), std::nullopt);
        QVERIFY(m_fixture.askedModels.isEmpty());
    }

    // The cancellation fires before generateTitle runs, so it throws CancelledError and the script
    // records no call.
    void cancelledTitleSendsNothing() {
        setKeys(QStringLiteral("sk-test"), {}, {}, {});
        const auto chat = EngineFixture::makeChat(100000);
        ChatServiceCoordinator coordinator(chat, false, m_fixture.lookup());
        Cancellation stop;
        stop.cancel();
        QVERIFY_THROWS_EXCEPTION(CancelledError, awaitTask(coordinator.generateTitle(stop)));
        QVERIFY(m_fixture.script->calls.isEmpty());
    }

    // With a window of 100 and messages of 40, "a" and "b" (80) both fit, so the earliest message
    // in context is "a"; an empty chat has no marker at all.
    void lastContextMessageID() {
        const auto chat = EngineFixture::makeChat(100);
        ChatServiceCoordinator coordinator(chat, false, m_fixture.lookup());
        QCOMPARE(awaitTask(coordinator.lastContextMessageID()), std::nullopt);

        const auto first = EngineFixture::message(Chat::Role::user, QStringLiteral("a"), 40);
        const auto second = EngineFixture::message(Chat::Role::assistant, QStringLiteral("b"), 40);
        EngineFixture::append(*chat, first);
        EngineFixture::append(*chat, second);
        QCOMPARE(awaitTask(coordinator.lastContextMessageID()), std::optional(first->id()));
        // The window fills: the marker moves on, here to an assistant message.
        EngineFixture::append(*chat,
                              EngineFixture::message(Chat::Role::user, QStringLiteral("c"), 40));
        // Adding "c" makes 120, over the window of 100, so "a" drops out and "b" becomes the
        // earliest message still in context.
        QCOMPARE(awaitTask(coordinator.lastContextMessageID()), std::optional(second->id()));
    }
};

QTEST_GUILESS_MAIN(tst_ChatTitle)
#include "tst_ChatTitle.moc"
