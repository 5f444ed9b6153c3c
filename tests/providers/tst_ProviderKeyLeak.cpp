#include "support/FakeHttpServer.h"
#include "support/TestMain.h"

#include "providers/ProviderTestSupport.h"

#include "providers/anthropic/AnthropicChatService.h"
#include "providers/google/GoogleChatService.h"
#include "providers/groq/GroqChatService.h"
#include "providers/openai/OpenAIChatService.h"
#include "providers/openai/OpenAIEmbeddingsService.h"
#include "providers/openai/OpenAIImageService.h"

using namespace ProviderTest;

namespace {

const QString kKey = "sk-proj-SAMPLE0123456789abcdefKEY";
const QList<AIService::Message> kConversation{
    {std::nullopt, AIService::Role::user, "hi", {}, {}, {}}};

FakeHttpServer::Reply dropped(const QByteArray &body) {
    // Paced, so the client is reading the body when the connection drops (a connection closed
    // while the request is still going out is retried by Qt instead).
    FakeHttpServer::Reply reply = FakeHttpServer::Reply::stream(body, 8, 5);
    reply.drop = true;
    return reply;
}

// Every request kind that carries a key: a whole reply and a stream of each chat service, the
// embeddings and an image. The texts shown for the errors they ended with, one per request.
QStringList sendEverything(const QString &provider, const QString &key, const QUrl &url) {
    const auto chat = [&](AIChatService &service) {
        QStringList shown{shownText(wait(service.sendMessage(kConversation, {}, {})).error)};
        // A refusal may come as the stream is made, or from the stream.
        try {
            shown << shownText(
                QCoro::waitFor(drain(service.sendMessageStream(kConversation, {}, {}))).error);
        } catch (...) {
            shown << shownText(std::current_exception());
        }
        return shown;
    };
    if (provider == "openai") {
        OpenAI::ChatService service(key, "gpt-4o", {}, url);
        OpenAI::EmbeddingsService embeddings(key, "text-embedding-3-small", url);
        OpenAI::ImageService images(key, "dall-e-3", url);
        return chat(service) +
               QStringList{shownText(wait(embeddings.embeddings("abc")).error),
                           shownText(wait(images.generateImage("a fox", {})).error)};
    }
    if (provider == "groq") {
        Groq::ChatService service(key, "llama3-70b-8192", {}, url);
        return chat(service);
    }
    if (provider == "anthropic") {
        Anthropic::ChatService service(key, "claude-3-5-sonnet-20240620", {}, url);
        return chat(service);
    }
    Google::ChatService service("gemini-1.5-pro", key, {}, url);
    return chat(service);
}

// The header each provider carries its key in, and the form of its value.
QPair<QByteArray, QByteArray> keyHeader(const QString &provider, const QByteArray &key) {
    if (provider == "anthropic")
        return {"x-api-key", key};
    if (provider == "google")
        return {"x-goog-api-key", key};
    return {"Authorization", "Bearer " + key};
}

} // namespace

// Every failure path of every service, with a sample key: neither what is printed nor what the
// user is shown ever holds the key.
class tst_ProviderKeyLeak : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void keyNeverShownOrPrinted() {
        FakeHttpServer server;
        FakeHttpServer elsewhere;
        QVERIFY(server.listen());
        QVERIFY(elsewhere.listen());
        const QUrl closed = elsewhere.url();
        elsewhere.close();

        const QByteArray errorBody = R"({"error": {"message": "Invalid key", "type": "auth"}})";
        const QByteArray html = "<html>Bad gateway</html>";
        FakeHttpServer::Reply redirect = FakeHttpServer::Reply::body(307, {});
        redirect.headers.append(FakeHttpServer::Header("Location", "http://localhost:1/steal"));
        OpenAI::ChatService openAI(kKey, "gpt-4o", {}, server.url());
        Groq::ChatService groq(kKey, "llama3-70b-8192", {}, server.url());
        OpenAI::ChatService unreachable(kKey, "gpt-4o", {}, closed);
        OpenAI::EmbeddingsService embeddings(kKey, "text-embedding-3-small", server.url());
        OpenAI::ImageService images(kKey, "dall-e-3", server.url());

        QStringList shown;
        OutputCapture capture;
        for (const FakeHttpServer::Reply &reply :
             {FakeHttpServer::Reply::body(401, errorBody), FakeHttpServer::Reply::body(502, html),
              redirect}) {
            server.enqueue(reply);
            shown << shownText(wait(openAI.sendMessage(kConversation, {}, {})).error);
            server.enqueue(reply);
            shown << shownText(wait(groq.sendMessage(kConversation, {}, {})).error);
            server.enqueue(reply);
            shown << shownText(wait(embeddings.embeddings("abc")).error);
            server.enqueue(reply);
            shown << shownText(wait(images.generateImage("a fox", {})).error);
        }
        shown << shownText(wait(unreachable.sendMessage(kConversation, {}, {})).error);
        for (const FakeHttpServer::Reply &reply :
             {FakeHttpServer::Reply::stream(errorBody, 5),
              FakeHttpServer::Reply::stream("data: {\"choices\": 1}\ndata: " + errorBody, 5),
              dropped("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\ndata: {")}) {
            server.enqueue(reply);
            shown << shownText(
                QCoro::waitFor(drain(openAI.sendMessageStream(kConversation, {}, {}))).error);
        }
        shown << shownText(
            QCoro::waitFor(drain(unreachable.sendMessageStream(kConversation, {}, {}))).error);
        const QByteArray printed = capture.take();

        QCOMPARE(shown.size(), 17);
        for (const QString &text : std::as_const(shown)) {
            QVERIFY2(!text.isEmpty(), "every case fails");
            QVERIFY2(!text.contains(kKey), qPrintable(text));
        }
        QVERIFY(!printed.isEmpty());
        QVERIFY2(!printed.contains(kKey.toUtf8()), printed.constData());
        // The key went only where it was meant to, as a header.
        for (const FakeHttpServer::Request &request : server.requests()) {
            QCOMPARE(request.header("Authorization"), "Bearer " + kKey.toUtf8());
            QVERIFY(!request.body.contains(kKey.toUtf8()));
            QVERIFY(!request.path.contains(kKey.toUtf8()));
            QVERIFY(!request.query.contains(kKey.toUtf8()));
        }
    }

    // A key pasted with a line break: sent as it was, it ends its header early, so that the
    // rest of it becomes a header of its own or the request loses its type and body. White
    // space around a key is left out; a line break inside refuses the key, sending nothing.
    void keyWithLineBreaksNeverBreaksAHeader_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("sent"); // empty: refused
        for (const char *provider : {"openai", "groq", "anthropic", "google"}) {
            const auto row = [&](const char *name) -> QTestData & {
                return QTest::addRow("%s, %s", provider, name) << QString::fromLatin1(provider);
            };
            row("final line feed") << "sk-trail\n" << QByteArray("sk-trail");
            row("spaces and CR LF around") << " \tsk-trail \r\n" << QByteArray("sk-trail");
            row("CR LF and a header inside") << "sk-inj\r\nX-Injected: yes" << QByteArray();
            row("line feed inside") << "sk-a\nb" << QByteArray();
            row("carriage return inside") << "sk-a\rb" << QByteArray();
            row("line separator inside") << QStringLiteral("sk-a\u2028b") << QByteArray();
            row("paragraph separator inside") << QStringLiteral("sk-a\u2029b") << QByteArray();
        }
    }
    void keyWithLineBreaksNeverBreaksAHeader() {
        QFETCH(QString, provider);
        QFETCH(QString, key);
        QFETCH(QByteArray, sent);
        FakeHttpServer server;
        QVERIFY(server.listen());
        OutputCapture quiet;
        const QStringList shown = sendEverything(provider, key, server.url());
        quiet.take();
        if (sent.isEmpty()) {
            for (const QString &text : shown)
                QVERIFY2(text.contains("line break"), qPrintable(text));
            QTest::qWait(50);
            QCOMPARE(server.requests().size(), 0);
            return;
        }
        QCOMPARE(server.requests().size(), shown.size());
        const auto [name, value] = keyHeader(provider, sent);
        for (const FakeHttpServer::Request &request : server.requests()) {
            QCOMPARE(request.head.count('\n'), request.head.count("\r\n")); // no bare line feed
            QCOMPARE(request.header(name), value);
            QCOMPARE(request.header("Content-Type"), "application/json");
            QVERIFY2(QJsonDocument::fromJson(request.body).isObject(), request.body.constData());
            QCOMPARE(request.headerCount("X-Injected"), 0);
        }
    }
};

QTEST_GUILESS_MAIN(tst_ProviderKeyLeak)
#include "tst_ProviderKeyLeak.moc"
