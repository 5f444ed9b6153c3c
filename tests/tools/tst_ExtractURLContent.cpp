#include "support/FakeEmbeddings.h"
#include "support/FakeHttpServer.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"

#include "core/chat/Chat.h"
#include "core/settings/AppSettings.h"
#include "core/tokens/TokenCounter.h"
#include "core/util/BackgroundPool.h"
#include "providers/openai/OpenAIEmbeddingsService.h"
#include "tools/ExtractURLContent.h"
#include "tools/NetworkAddressPolicy.h"
#include "tools/VerbosePipe.h"
#include "tools/WebContentExtractor.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>

#include <cmath>

// The page tool that answers a question: the page and the embeddings both come from one server on
// the loopback interface. The tool rewrites every address to https, which that server does not
// speak, so the tests hand the tool a download that takes the path of the address it asks for
// from the server, through the real capped download. The refusals use the tool's own download.
namespace {

using Tool = GPTToolFunction::ExtractURLContent;

const QString bananaQuestion = QStringLiteral("What colour are bananas?");
// Questions whose vectors lie just above and just below the similarity threshold (0.3) from the
// chunk on bananas, and unrelated to the apples.
const QString closeQuestion = QStringLiteral("Are bananas ever yellow?");
const QString remoteQuestion = QStringLiteral("Who won the cup?");
QList<double> vectorAt(double similarity) {
    return {0.0, similarity, std::sqrt(1.0 - similarity * similarity)};
}
const QString shortPage = QStringLiteral("<html><head><script>var a = 1;</script></head><body>"
                                         "<p>Bananas   are <b>yellow</b>.</p>\n<script>\nx();\n"
                                         "</script></body></html>");
const QString shortText = QStringLiteral("Bananas are yellow.");

// About 5400 characters of apples, then the one line on bananas: two chunks, the second holding
// the bananas.
QString longApples() {
    QStringList words;
    for (int i = 0; i < 900; ++i)
        words.append(QStringLiteral("apple"));
    return words.join(u' ');
}
QString longPage() {
    return QStringLiteral("<p>") + longApples() + QStringLiteral("</p><p>Bananas are yellow.</p>");
}
QString longText() {
    return longApples() + QStringLiteral("\nBananas are yellow.");
}

// Plays the web site (GET /page) and the embeddings service (POST /v1/embeddings): a text on
// bananas points one way, everything else another, and the two questions near the threshold
// between the bananas and a third way.
class Site final {
public:
    FakeHttpServer server;
    QByteArray page;
    QByteArray contentType = "text/html; charset=utf-8";
    int embeddingsDelayMs = 0;
    bool embeddingsFail = false;
    bool embeddingsKey = true;
    std::function<void()> afterDownload;

    Site() {
        server.setResponder([this](const FakeHttpServer::Request &request) {
            if (request.path == "/page")
                return FakeHttpServer::Reply::body(200, page, contentType);
            if (request.path != "/v1/embeddings")
                return FakeHttpServer::Reply::body(404, {});
            if (embeddingsFail)
                return FakeHttpServer::Reply::body(
                    500,
                    R"({"error":{"message":"The server is overloaded","type":"server_error"}})");
            const QString input =
                QJsonDocument::fromJson(request.body).object().value("input").toString();
            QList<double> vector{1.0, 0.0, 0.0};
            if (input == closeQuestion)
                vector = vectorAt(0.305);
            else if (input == remoteQuestion)
                vector = vectorAt(0.295);
            else if (input.contains(u"ananas"))
                vector = {0.0, 1.0, 0.0};
            FakeHttpServer::Reply reply = FakeHttpServer::Reply::body(200, embeddingReply(vector));
            reply.pieces.first().delayMs = embeddingsDelayMs;
            return reply;
        });
    }

    bool listen() { return server.listen(); }

    EmbeddingsServiceLookup embeddings() {
        return [this]() -> std::unique_ptr<AIEmbeddingsServiceProtocol> {
            if (!embeddingsKey)
                return nullptr;
            return std::make_unique<OpenAI::EmbeddingsService>(
                QStringLiteral("sk-test"), QStringLiteral("text-embedding-3-small"), server.url());
        };
    }

    // The tool's download, sent to this server; the addresses the tool asked for are kept.
    Tool::PageFetch fetch() {
        return [this](QUrl url, Cancellation cancellation) -> QCoro::Task<QString> {
            asked.append(url.toString());
            QCoro::Task<QString> download = WebContentExtractor::fetchHTML(
                server.url(url.path()), WebContentExtractor::policy(true), cancellation);
            const QString page = co_await std::move(download);
            if (afterDownload)
                afterDownload();
            co_return page;
        };
    }

    QList<FakeHttpServer::Request> requestsTo(QByteArrayView path) const {
        QList<FakeHttpServer::Request> found;
        for (const FakeHttpServer::Request &request : server.requests())
            if (request.path == path)
                found.append(request);
        return found;
    }

    QStringList embeddedTexts() const {
        QStringList texts;
        for (const FakeHttpServer::Request &request : requestsTo("/v1/embeddings"))
            texts.append(QJsonDocument::fromJson(request.body).object().value("input").toString());
        return texts;
    }

    QStringList asked;
};

struct Run {
    GPTToolFunction::Result result;
    QString verbose;
    std::optional<QString> error;
};

Run runTool(Tool &tool, const QString &arguments, qint64 knowledgeWindow,
            EmbeddingsServiceLookup embeddings, Cancellation cancellation = Cancellation::none()) {
    ChatConfig config = ChatConfig::defaultConfig();
    config.tools.knowledgeWindow = knowledgeWindow;
    auto chat = std::make_shared<Chat>(std::nullopt, config);
    auto environment = std::make_shared<ToolEnvironment>();
    environment->services.embeddings = std::move(embeddings);
    auto pipe = std::make_shared<VerbosePipe>();
    Run run;
    pipe->setReadabilityHandler(
        [&run](const QByteArray &bytes) { run.verbose += QString::fromUtf8(bytes); });
    const ToolContext context(chat, std::move(cancellation), pipe, environment);
    StdoutCapture capture; // the generator's progress lines
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            run.result = co_await tool.execute(arguments, context);
        } catch (const std::exception &error) {
            run.error = localizedDescription(error);
        }
    }());
    return run;
}

QString argumentsFor(const QString &question, const QString &url) {
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"vectorQuery", question}, {"url", url}}).toJson());
}

} // namespace

class tst_ExtractURLContent : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }
    void cleanup() { AppSettings::shared().toolsConfig().setAllowLocalNetworkAccess(false); }

    // The address as fetched, and the verbose line naming it before the download starts.
    void addressAndVerboseLine_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("fetched");
        QTest::newRow("http made https, query too")
            << "http://news.example/page?next=http://b.example"
            << "https://news.example/page?next=https://b.example";
        QTest::newRow("https unchanged") << "https://news.example/page"
                                         << "https://news.example/page";
    }

    void addressAndVerboseLine() {
        QFETCH(QString, url);
        QFETCH(QString, fetched);
        Site site;
        QVERIFY(site.listen());
        site.page = shortPage.toUtf8();
        Tool tool(site.fetch());
        const Run run = runTool(tool, argumentsFor(bananaQuestion, url), 3000, site.embeddings());
        QVERIFY2(!run.error, qPrintable(run.error.value_or(QString())));
        QCOMPARE(site.asked, QStringList{fetched});
        QCOMPARE(run.verbose, "Extract content from " + fetched + ":\n");
        QCOMPARE(run.result.content, shortText);
        QVERIFY(run.result.submitToGPT);
        QVERIFY(std::holds_alternative<std::monostate>(run.result.output));
        QVERIFY(!run.result.verboseOutput);
        QVERIFY(!run.result.inputTokens && !run.result.outputTokens);
    }

    // Below the knowledge window the page text goes back whole; from the window on, only the
    // passages that answer the question, within the window.
    void wholeOrPassages_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");    // the page's text
        QTest::addColumn<int>("windowAbove"); // window = tokens of the text + this; -1: window 0
        QTest::addColumn<bool>("key");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("answer"); // "passage": the chunk on bananas
        QTest::addColumn<bool>("embeds");

        QTest::newRow("short page, whole")
            << shortPage << shortText << 1 << true << bananaQuestion << shortText << false;
        QTest::newRow("empty page")
            << QString() << QString() << 1 << true << bananaQuestion << QString() << false;
        QTest::newRow("long page one token below the window, whole")
            << longPage() << longText() << 1 << true << bananaQuestion << longText() << false;
        QTest::newRow("long page at the window, the passage")
            << longPage() << longText() << 0 << true << bananaQuestion << "passage" << true;
        QTest::newRow("similarity just above 0.3, the passage")
            << longPage() << longText() << 0 << true << closeQuestion << "passage" << true;
        QTest::newRow("similarity just below 0.3, nothing")
            << longPage() << longText() << 0 << true << remoteQuestion << QString() << true;
        QTest::newRow("window 0, even a page shorter than a chunk")
            << shortPage << shortText << -1 << true << bananaQuestion << QString() << true;
        QTest::newRow("no key, short page")
            << shortPage << shortText << 1 << false << bananaQuestion << shortText << false;
    }

    void wholeOrPassages() {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QFETCH(int, windowAbove);
        QFETCH(bool, key);
        QFETCH(QString, question);
        QFETCH(QString, answer);
        QFETCH(bool, embeds);
        Site site;
        QVERIFY(site.listen());
        site.page = html.toUtf8();
        site.embeddingsKey = key;
        const qint64 window = windowAbove < 0 ? 0 : TokenCounter::countTokens(text) + windowAbove;
        Tool tool(site.fetch());
        const Run run = runTool(tool, argumentsFor(question, "https://news.example/page"), window,
                                site.embeddings());
        QVERIFY2(!run.error, qPrintable(run.error.value_or(QString())));
        const QStringList embedded = site.embeddedTexts();
        QCOMPARE(!embedded.isEmpty(), embeds);
        if (answer == u"passage") {
            // The chunk on bananas, as it was embedded; the chunk of apples alone stays out.
            QVERIFY(embedded.contains(question));
            QStringList passages;
            for (const QString &chunk : embedded)
                if (chunk != question && chunk.contains(u"Bananas"))
                    passages.append(chunk);
            QCOMPARE(passages.size(), 1);
            QVERIFY(passages.first().endsWith(u"\nBananas are yellow."));
            QCOMPARE(run.result.content, passages.first());
            QVERIFY(embedded.size() >= 3);
        } else {
            QCOMPARE(run.result.content, answer);
        }
    }

    void argumentErrors_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("no question, url present") << "{\"url\":\"https://news.example/page\"}"
                                                  << "Unable to decode input";
        QTest::newRow("question not text")
            << "{\"vectorQuery\":3,\"url\":\"https://news.example/page\"}"
            << "Unable to decode input";
        QTest::newRow("not JSON") << "vectorQuery"
                                  << "Unable to decode input";
        QTest::newRow("not a URL")
            << argumentsFor(bananaQuestion, "http://exa mple.com") << "Error: Invalid URL";
        QTest::newRow("empty URL") << argumentsFor(bananaQuestion, "") << "Error: Invalid URL";
    }

    void argumentErrors() {
        QFETCH(QString, arguments);
        QFETCH(QString, error);
        Site site;
        QVERIFY(site.listen());
        site.page = shortPage.toUtf8();
        Tool tool(site.fetch());
        const Run run = runTool(tool, arguments, 3000, site.embeddings());
        QCOMPARE(run.error.value_or(QString()), error);
        QCOMPARE(run.verbose, "");
        QCOMPARE(site.server.requests().size(), 0);
    }

    // A page at or above the window without an OpenAI key cannot be searched: the model and the
    // verbose output are told that the key is missing, and nothing is sent to be embedded.
    void longPageWithoutKeyIsAnError() {
        Site site;
        QVERIFY(site.listen());
        site.page = longPage().toUtf8();
        site.embeddingsKey = false;
        Tool tool(site.fetch());
        const qint64 window = TokenCounter::countTokens(longText());
        const Run run = runTool(tool, argumentsFor(bananaQuestion, "https://news.example/page"),
                                window, site.embeddings());
        const QString error = QString::fromLatin1(Tool::missingEmbeddingsKey);
        QVERIFY(error.contains(u"OpenAI API key"));
        QCOMPARE(run.error.value_or(QString()), error);
        QCOMPARE(run.verbose, "Extract content from https://news.example/page:\n" + error);
        QVERIFY(site.requestsTo("/v1/embeddings").isEmpty());
        // No lookup at all is the same as a lookup without a key.
        const Run none = runTool(tool, argumentsFor(bananaQuestion, "https://news.example/page"),
                                 window, EmbeddingsServiceLookup());
        QCOMPARE(none.error.value_or(QString()), error);
    }

    // The page is worked out on the pool: between the download and the answer the GUI thread
    // goes back to its event loop, also for a page small enough to be counted in place.
    void pageWorkLeavesTheGuiThread() {
        TokenCounter::countTokens(shortText); // loaded: a short text is counted in place
        bool ticked = false;
        bool tickedBeforeAnswer = false;
        // The pool's only thread is held until the GUI thread's event loop runs a call posted
        // at the download: page work done in place would answer before that call.
        QThreadPool *pool = BackgroundPool::instance();
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        QSemaphore gate;
        pool->start([&gate] { gate.acquire(); });
        QObject guard; // the posted call dies with it, so it never outlives this test
        Tool tool([&](QUrl, Cancellation) -> QCoro::Task<QString> {
            QMetaObject::invokeMethod(
                &guard,
                [&] {
                    ticked = true;
                    gate.release();
                },
                Qt::QueuedConnection);
            co_return shortPage;
        });
        ChatConfig config = ChatConfig::defaultConfig();
        const ToolContext context(std::make_shared<Chat>(std::nullopt, config),
                                  Cancellation::none(), nullptr, nullptr);
        GPTToolFunction::Result result;
        QCoro::waitFor([&]() -> QCoro::Task<> {
            result =
                co_await tool.execute(argumentsFor(bananaQuestion, "https://a.example/"), context);
            tickedBeforeAnswer = ticked;
        }());
        gate.release();
        pool->waitForDone();
        pool->setMaxThreadCount(threads);
        QCOMPARE(result.content, shortText);
        QVERIFY(tickedBeforeAnswer);
    }

    // With the setting off the tool's own download fetches nothing local; an address without a
    // scheme passes as a URL and fails there.
    void refusals_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");
        QTest::newRow("loopback") << "http://127.0.0.1:%1/page"
                                  << NetworkAddressPolicy::localRefused;
        QTest::newRow("name of a loopback host")
            << "http://localhost:%1/page" << NetworkAddressPolicy::localRefused;
        QTest::newRow("link-local metadata")
            << "http://169.254.169.254/page" << NetworkAddressPolicy::localRefused;
        QTest::newRow("no scheme") << "news.example/page" << NetworkAddressPolicy::schemeRefused;
        QTest::newRow("file") << "file:///etc/passwd" << NetworkAddressPolicy::schemeRefused;
    }

    void refusals() {
        QFETCH(QString, url);
        QFETCH(QString, error);
        Site site;
        QVERIFY(site.listen());
        site.page = shortPage.toUtf8();
        const QString address = url.contains(u"%1") ? url.arg(site.server.port()) : url;
        Tool tool;
        const Run run =
            runTool(tool, argumentsFor(bananaQuestion, address), 3000, site.embeddings());
        QCOMPARE(run.error.value_or(QString()), error);
        QVERIFY(run.verbose.startsWith(u"Extract content from "));
        QCOMPARE(site.server.requests().size(), 0);
    }

    // The download's and the embedding's errors reach the model unchanged.
    void failuresPassOn_data() {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("embeddingsFail");
        QTest::addColumn<QString>("error");
        QTest::newRow("Latin-1 page without a charset")
            << QByteArray("<p>caf\xe9</p>") << QByteArray("text/html") << false
            << "Unable to decode website content";
        QTest::newRow("a chunk fails three times")
            << longPage().toUtf8() << QByteArray("text/html") << true
            << "type: server_error\n\nThe server is overloaded";
    }

    void failuresPassOn() {
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, embeddingsFail);
        QFETCH(QString, error);
        Site site;
        QVERIFY(site.listen());
        site.page = page;
        site.contentType = contentType;
        site.embeddingsFail = embeddingsFail;
        Tool tool(site.fetch());
        const Run run = runTool(tool, argumentsFor(bananaQuestion, "https://news.example/page"), 10,
                                site.embeddings());
        QCOMPARE(run.error.value_or(QString()), error);
    }

    // A stop during the download aborts it; a stop after it, before or during the embedding,
    // ends the call as stopped, never as an empty answer.
    void stopping_data() {
        QTest::addColumn<QByteArray>("stopAt");
        QTest::newRow("during the download") << QByteArray("/page");
        QTest::newRow("as the download ends") << QByteArray();
        QTest::newRow("during the embedding") << QByteArray("/v1/embeddings");
    }

    void stopping() {
        QFETCH(QByteArray, stopAt);
        Site site;
        QVERIFY(site.listen());
        site.page = longPage().toUtf8();
        site.embeddingsDelayMs = 5000;
        Cancellation cancellation;
        if (stopAt == "/page") {
            // The page arrives in two pieces far apart; the stop comes between them.
            FakeHttpServer::Reply slow = FakeHttpServer::Reply::body(200, site.page, "text/html");
            slow.pieces = {{site.page.left(10), 0}, {site.page.mid(10), 5000}};
            site.server.setResponder([slow](const FakeHttpServer::Request &) { return slow; });
        }
        QObject::connect(&site.server, &FakeHttpServer::requestReceived, &site.server, [&] {
            if (site.server.requests().last().path == stopAt)
                QTimer::singleShot(50, [cancellation] { cancellation.cancel(); });
        });
        if (stopAt.isEmpty())
            site.afterDownload = [cancellation] { cancellation.cancel(); };
        Tool tool(site.fetch());
        const Run run = runTool(tool, argumentsFor(bananaQuestion, "https://news.example/page"), 10,
                                site.embeddings(), cancellation);
        QCOMPARE(run.error.value_or(QString()), CancelledError().localizedDescription());
        QCOMPARE(run.result.content, QString());
        if (stopAt != "/v1/embeddings")
            QVERIFY(site.requestsTo("/v1/embeddings").isEmpty());
        if (!stopAt.isEmpty()) // the reply under way was dropped
            QTRY_VERIFY(site.server.clientAborts() >= 1);
    }
};

QTEST_GUILESS_MAIN(tst_ExtractURLContent)
#include "tst_ExtractURLContent.moc"
