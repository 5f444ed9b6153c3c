#include "support/FakeHttpServer.h"
#include "support/TestMain.h"

#include "providers/ProviderTestSupport.h"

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
};

QTEST_GUILESS_MAIN(tst_ProviderKeyLeak)
#include "tst_ProviderKeyLeak.moc"
