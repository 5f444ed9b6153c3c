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

const QList<AIService::Message> kConversation{
    {std::nullopt, AIService::Role::user, "hi", {}, {}, {}}};

std::unique_ptr<AIChatService> service(const QString &provider, const QUrl &url) {
    if (provider == "openai")
        return std::make_unique<OpenAI::ChatService>("sk-test", "gpt-4o", AIService::Config{}, url);
    if (provider == "groq")
        return std::make_unique<Groq::ChatService>("gsk-test", "llama3-70b-8192",
                                                   AIService::Config{}, url);
    if (provider == "anthropic")
        return std::make_unique<Anthropic::ChatService>("sk-ant-test", "claude-3-5-sonnet-20240620",
                                                        AIService::Config{}, url);
    return std::make_unique<Google::ChatService>("gemini-1.5-pro", "AIza-test", AIService::Config{},
                                                 url);
}

const QByteArray kBusyPage =
    "<!DOCTYPE html>\n<html><head><title>503 Service Unavailable</title>\n"
    "<style>body { color: red; }</style></head>\n<body><h1>Service Unavailable</h1>\n"
    "<p>The server is busy &amp; cannot answer.</p>\n<script>retry();</script></body></html>\n";
const QByteArray kErrorPage = "<html><body><h1>Internal Server Error</h1></body></html>";
const QByteArray kLoginPage = "<html><head><title>Guest Wi-Fi</title></head><body>"
                              "<form action=\"/login\">Log in to the guest network "
                              "<input name=\"code\"></form></body></html>";
const QByteArray kWholeReply =
    R"({"id": "chatcmpl-1", "object": "chat.completion", "choices": [{"index": 0,
        "message": {"role": "assistant", "content": "Hello"}}]})";

} // namespace

// A provider's host that answers with something other than a reply or its own error body: an
// error page, a network's login page, an empty body, a whole reply where a stream was asked for.
// Each ends in an error naming the status and the start of what came back, in plain text,
// never in an empty reply.
class tst_ProviderNoReply : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void pageOrEmptyBodyIsAnError_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("stream");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown"); // what the error shows after the status
        for (const char *provider : {"openai", "groq", "anthropic", "google"}) {
            for (const bool stream : {true, false}) {
                const auto row = [&](const char *name) -> QTestData & {
                    return QTest::addRow("%s, %s, %s", provider, stream ? "stream" : "whole", name)
                           << QString::fromLatin1(provider) << stream;
                };
                row("503 page") << 503 << kBusyPage
                                << "Service Unavailable and no reply: \u201cService Unavailable "
                                   "The server is busy & cannot answer.\u201d";
                row("500 page") << 500 << kErrorPage
                                << "Internal Server Error and no reply: \u201cInternal Server "
                                   "Error\u201d";
                row("login page") << 200 << kLoginPage
                                  << "OK and no reply: \u201cLog in to the guest network\u201d";
                row("empty") << 200 << QByteArray() << "OK and an empty body instead of a reply.";
                // (Anthropic reads any JSON object in place of its events as its error body.)
                if (stream && QByteArrayView(provider) != "anthropic")
                    row("whole reply") << 200 << kWholeReply
                                       << "OK and no reply: \u201c{\"id\": \"chatcmpl-1\", "
                                          "\"object\": \"chat.completion\", \"choices\": "
                                          "[{\"index\": 0, \"message\": {\"role\": "
                                          "\"assistant\", \"content\": \"Hello\"}}]}\u201d";
            }
        }
    }
    void pageOrEmptyBodyIsAnError() {
        QFETCH(QString, provider);
        QFETCH(bool, stream);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        FakeHttpServer server;
        QVERIFY(server.listen());
        const bool html = body.startsWith('<');
        server.enqueue(FakeHttpServer::Reply::body(
            status, body, html ? "text/html; charset=utf-8" : "application/json"));
        const std::unique_ptr<AIChatService> chat = service(provider, server.url());
        OutputCapture quiet;
        std::exception_ptr error;
        if (stream) {
            const Drained drained =
                QCoro::waitFor(drain(chat->sendMessageStream(kConversation, {}, {})));
            QCOMPARE(drained.chunks.size(), 0);
            error = drained.error;
        } else {
            const auto reply = wait(chat->sendMessage(kConversation, {}, {}));
            QVERIFY(!reply.value);
            error = reply.error;
        }
        quiet.take();
        QCOMPARE(shownText(error),
                 QStringLiteral("The server answered with status %1 ").arg(status) + shown);
    }

    // The embeddings and the images answer pages the same way.
    void otherServicesNameThePage() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        OpenAI::EmbeddingsService embeddings("sk-test", "text-embedding-3-small", server.url());
        OpenAI::ImageService images("sk-test", "dall-e-3", server.url());
        OutputCapture quiet;
        server.enqueue(FakeHttpServer::Reply::body(502, kErrorPage, "text/html"));
        const QString embeddingsError = shownText(wait(embeddings.embeddings("abc")).error);
        server.enqueue(FakeHttpServer::Reply::body(200, kLoginPage, "text/html"));
        const QString imageError = shownText(wait(images.generateImage("a fox", {})).error);
        quiet.take();
        QCOMPARE(embeddingsError, "The server answered with status 502 Bad Gateway and no reply: "
                                  "\u201cInternal Server Error\u201d");
        QCOMPARE(imageError, "The server answered with status 200 OK and no reply: \u201cLog in "
                             "to the guest network\u201d");
    }

    // The start of a body as people read it: markup, scripts and styles left out, entities
    // read, white space collapsed, a long text cut.
    void plainTextStart_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("page") << kBusyPage
                              << "Service Unavailable The server is busy & cannot answer.";
        QTest::newRow("comment and entities")
            << QByteArray("<!-- a <b> -->A&lt;B&gt; &#233;&#x4e2d;&nbsp;&quot;q&quot;")
            << QString::fromUtf8("A<B> \u00e9\u4e2d \"q\"");
        QTest::newRow("plain text")
            << QByteArray("upstream connect error\r\n\treset") << "upstream connect error reset";
        QTest::newRow("a comparison is no tag")
            << QByteArray("1 < 2 and 3 > 2") << "1 < 2 and 3 > 2";
        QTest::newRow("cut") << QByteArray(300, 'x') << QString(200, 'x') + QChar(0x2026);
        QTest::newRow("cut before a split character")
            << (QByteArray(199, 'x') + "\xF0\x9F\x98\x80" + "tail")
            << QString(199, 'x') + QChar(0x2026);
        QTest::newRow("only markup") << QByteArray("<html><body></body></html>") << QString();
    }
    void plainTextStart() {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QCOMPARE(HttpExchange::plainTextStart(body), text);
    }
};

QTEST_GUILESS_MAIN(tst_ProviderNoReply)
#include "tst_ProviderNoReply.moc"
