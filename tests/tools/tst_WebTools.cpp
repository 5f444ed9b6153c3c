/*
 * Checks page fetching, the address policy, HTML to text, the page tools' input errors and the web
 * search tools. `FakeHttpServer` queues replies that it serves one per request and records every
 * request, so a test can show both what came back and whether anything was sent. `outcomeOf` and
 * `runTool` turn a coroutine into a blocking call and keep any exception as its localized text.
 * `cleanup` turns the local network setting off after each test function. The search tests pass
 * the endpoint and token to the tool directly, and the helper test replaces the helper model with
 * a scripted exchange.
 */
#include "support/FakeHttpServer.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"

#include "core/chat/Chat.h"
#include "core/settings/AppSettings.h"
#include "tools/GPTTools.h"
#include "tools/GPTToolsManger.h"
#include "tools/HelperExchange.h"
#include "tools/HtmlText.h"
#include "tools/NetworkAddressPolicy.h"
#include "tools/PageTextTools.h"
#include "tools/VerbosePipe.h"
#include "tools/WebContentExtractor.h"
#include "tools/WebSearchTools.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QUrlQuery>

// The page and search tools against a server on the loopback interface. Fetches of local
// addresses are what the user has to allow, so the tests that fetch from the server say so; the
// refusals run with the setting off and check that the server saw nothing.
namespace {

// When the awaited call throws, `error` holds its description and `text` stays empty.
struct Outcome {
    QString text;
    std::optional<QString> error;
};

// `run` must return an awaitable of `QString`. Awaiting it inside a coroutine lambda is what lets
// the catch see the exception; a direct `waitFor` would pass it to the test.
template<typename Run> Outcome outcomeOf(Run run) {
    Outcome outcome;
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            outcome.text = co_await run();
        } catch (const std::exception &error) {
            outcome.error = localizedDescription(error);
        }
    }());
    return outcome;
}

// Local access is allowed by default because the fake server listens on loopback; the refusal
// tests pass false to meet the real policy.
Outcome fetch(const QUrl &url, bool allowLocal = true) {
    return outcomeOf([&] {
        return WebContentExtractor::fetchHTML(url, WebContentExtractor::policy(allowLocal));
    });
}

struct ToolRun {
    GPTToolFunction::Result result;
    QString verbose;
    std::optional<QString> error;
};

// The context is taken by value, so it lives as long as the awaited `execute` that uses it.
ToolRun runTool(GPTToolFunction &tool, const QString &arguments, ToolContext context) {
    ToolRun run;
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            run.result = co_await tool.execute(arguments, context);
        } catch (const std::exception &error) {
            run.error = localizedDescription(error);
        }
    }());
    return run;
}

// Building the arguments through `QJsonDocument` escapes any quote or backslash in the URL, so odd
// addresses still reach the tool as one string.
QString argumentsWithURL(const QString &url) {
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"url", url}}).toJson());
}

// Plays the helper model: records what it was asked and answers with scripted messages.
class FakeHelper final : public HelperExchange {
public:
    // The helper chat the tool built, kept so the test can inspect its settings afterwards.
    std::shared_ptr<Chat> chat;
    // The prompt the tool sent.
    QString text;
    // Names of the tools offered to the helper, in the order given.
    QStringList toolNames;
    // Assistant messages appended to the helper chat after the prompt, as if the model had
    // answered.
    QList<std::shared_ptr<ChatMessage>> replies;

    // Records the call, then appends the prompt as a user message followed by every scripted
    // reply. It finishes without suspending and ignores the cancellation.
    QCoro::Task<> send(std::shared_ptr<Chat> helperChat, QString prompt,
                       std::optional<QList<AIService::Tool>> tools, Cancellation) override {
        chat = helperChat;
        text = prompt;
        // No tools given records no names.
        for (const AIService::Tool &tool : tools.value_or(QList<AIService::Tool>()))
            toolNames.append(tool.function.name);
        helperChat->appendMessage(
            std::make_shared<ChatMessage>(std::nullopt, ChatRole::user, prompt));
        for (const auto &reply : replies)
            helperChat->appendMessage(reply);
        co_return;
    }
};

// Builds an assistant message carrying token usage; `in` and `out` are the input and output counts
// the tool is expected to add up.
std::shared_ptr<ChatMessage> assistant(const std::optional<QString> &content, qint64 in,
                                       qint64 out) {
    auto message = std::make_shared<ChatMessage>(std::nullopt, ChatRole::assistant, content);
    message->setUsage(ChatUsage{in, out});
    return message;
}

} // namespace

class tst_WebTools : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }
    // This runs after every test function, so the next test always starts with local network
    // access off.
    void cleanup() { AppSettings::shared().toolsConfig().setAllowLocalNetworkAccess(false); }

    // The payload is sent in 1 MiB pieces, so the limit is tested on a streamed body and not on
    // one block.
    void sizeCapAtTheEdge_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("delivered");
        // A body of exactly `maxSize` bytes passes and one byte more fails: the limit includes its
        // last byte.
        QTest::newRow("exactly the cap") << WebContentExtractor::maxSize << true;
        QTest::newRow("one byte more") << WebContentExtractor::maxSize + 1 << false;
    }

    void sizeCapAtTheEdge() {
        QFETCH(qint64, size);
        QFETCH(bool, delivered);
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeHttpServer::Reply reply;
        reply.headers = {{"Content-Type", "text/plain"}};
        // The error text below puts the limit at 52428800 bytes, which is 50 of these chunks.
        const QByteArray chunk(1 << 20, 'a');
        // Cuts `size` into full chunks plus a remainder; for one byte over the limit that is 50
        // pieces of 1048576 bytes and a last piece of 1 byte.
        for (qint64 left = size; left > 0; left -= chunk.size())
            reply.pieces.append({chunk.left(qMin<qint64>(left, chunk.size()))});
        server.enqueue(reply);
        const Outcome outcome = fetch(server.url(QStringLiteral("/big")));
        if (delivered) {
            QVERIFY2(!outcome.error, qPrintable(outcome.error.value_or(QString())));
            QCOMPARE(outcome.text.size(), size);
        } else {
            QCOMPARE(outcome.error.value_or(QString()), "Error: Data size exceeds 52428800 bytes");
        }
    }

    // Decoding rules: bytes that are valid UTF-8 need no charset, a declared charset is honoured,
    // and the status code does not matter.
    void bodiesAndCharsets_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text"); // "!" + error text for a failure
        QTest::newRow("UTF-8") << 200 << QByteArray("text/html") << QByteArray("caf\xc3\xa9")
                               << QString::fromUtf8("café");
        QTest::newRow("empty") << 200 << QByteArray("text/html") << QByteArray() << "";
        // A 404 still gives its body as text; only transport failures and the size limit are
        // errors.
        QTest::newRow("error page is a page")
            << 404 << QByteArray("text/html") << QByteArray("<p>Not here</p>") << "<p>Not here</p>";
        // Without a charset the byte 0xE9 alone is not valid UTF-8, so decoding fails rather than
        // guessing Latin-1.
        QTest::newRow("Latin-1 undeclared")
            << 200 << QByteArray("text/html") << QByteArray("caf\xe9")
            << "!Unable to decode website content";
        QTest::newRow("Latin-1 declared") << 200 << QByteArray("text/html; charset=ISO-8859-1")
                                          << QByteArray("caf\xe9") << QString::fromUtf8("café");
        // Plain ASCII bytes come through even when the declared charset is unknown.
        QTest::newRow("ASCII in any charset")
            << 200 << QByteArray("text/html; charset=x-unknown") << QByteArray("plain") << "plain";
    }

    void bodiesAndCharsets() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeHttpServer::Reply::body(status, body, contentType));
        const Outcome outcome = fetch(server.url(QStringLiteral("/page")));
        // A leading "!" marks the row as an expected failure; the rest is the error text.
        if (text.startsWith(u'!')) {
            QCOMPARE(outcome.error.value_or(QString()), text.mid(1));
        } else {
            QVERIFY2(!outcome.error, qPrintable(outcome.error.value_or(QString())));
            QCOMPARE(outcome.text, text);
        }
    }

    // First, a single 302 is followed: two requests, the second to the Location path. Then a
    // server that redirects forever sends `maxRedirects` + 1 replies, and the fetch must give up
    // with exactly that many requests made: the first plus the `maxRedirects` hops allowed.
    void redirectsAreFollowedAndCounted() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeHttpServer::Reply moved = FakeHttpServer::Reply::body(302, "", "text/plain");
        moved.headers.append(FakeHttpServer::Header("Location", "/final"));
        server.enqueue(moved);
        server.enqueue(FakeHttpServer::Reply::body(200, "arrived", "text/plain"));
        QCOMPARE(fetch(server.url(QStringLiteral("/start"))).text, "arrived");
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.requests().last().path, "/final");

        FakeHttpServer loop;
        QVERIFY(loop.listen());
        for (int i = 0; i <= WebContentExtractor::maxRedirects; ++i) {
            FakeHttpServer::Reply again = FakeHttpServer::Reply::body(301, "", "text/plain");
            again.headers.append(FakeHttpServer::Header("Location", "/again"));
            loop.enqueue(again);
        }
        QCOMPARE(fetch(loop.url(QStringLiteral("/again"))).error.value_or(QString()),
                 "Error: Too many redirects");
        QCOMPARE(loop.requests().size(), WebContentExtractor::maxRedirects + 1);
    }

    // With the setting off nothing local is fetched, whatever the tool is handed.
    void refusals_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");
        // Two refusal texts: one for a scheme other than web pages, one for an address counted as
        // local.
        const QString scheme = NetworkAddressPolicy::schemeRefused;
        const QString local = NetworkAddressPolicy::localRefused;
        QTest::newRow("file") << "file:///etc/passwd" << scheme;
        QTest::newRow("data") << "data:text/html,hello" << scheme;
        QTest::newRow("ftp") << "ftp://example.com/a" << scheme;
        // A bare word parses as a URL with no scheme, so it is refused on the scheme before any
        // lookup.
        QTest::newRow("bare word") << "example" << scheme;
        // "%1" is replaced by the fake server's port, so a refused fetch would have reached a
        // listening server if the policy let it through.
        QTest::newRow("IPv4 loopback") << "http://127.0.0.1:%1/" << local;
        QTest::newRow("IPv6 loopback") << "http://[::1]:%1/" << local;
        QTest::newRow("mapped loopback") << "http://[::ffff:127.0.0.1]:%1/" << local;
        QTest::newRow("mapped 0.0.0.0") << "http://[::ffff:0:0]:%1/" << local;
        QTest::newRow("compatible loopback") << "http://[::127.0.0.1]:%1/" << local;
        QTest::newRow("compatible 0.0.0.2") << "http://[::2]:%1/" << local;
        // Rows without a port never meet the fake server; for them only the error text is checked.
        QTest::newRow("link-local metadata") << "http://169.254.169.254/" << local;
        QTest::newRow("private") << "http://10.0.0.1/" << local;
        QTest::newRow("unspecified") << "http://0.0.0.0:%1/" << local;
        QTest::newRow("name of a loopback host") << "http://localhost:%1/" << local;
    }

    void refusals() {
        QFETCH(QString, url);
        QFETCH(QString, error);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeHttpServer::Reply::body(200, "secret", "text/plain"));
        // Rows with "%1" get the server's port; the others are used as given.
        const QString address = url.contains(u"%1") ? url.arg(server.port()) : url;
        QCOMPARE(fetch(QUrl(address), false).error.value_or(QString()), error);
        // The page tool says the same, also with its "https://" rewriting.
        GPTToolFunction::ScrapeURLv2 tool;
        // The page tool gets a default context and no explicit policy; only the "Error: " prefix
        // is checked, since the rewritten address can change the text.
        const ToolRun run = runTool(tool, argumentsWithURL(address), ToolContext());
        QVERIFY(run.error);
        QVERIFY2(run.error->startsWith(u"Error: "), qPrintable(*run.error));
        // Neither the direct fetch nor the tool sent a request to the server.
        QCOMPARE(server.requests().size(), 0);
    }

    // A public-looking first address may still send the download home: every hop is checked.
    void redirectToALocalAddressIsRefused() {
        // The inside server holds the page that must stay unread; the outside one only answers
        // with a redirect to it.
        FakeHttpServer inside;
        QVERIFY(inside.listen());
        inside.enqueue(FakeHttpServer::Reply::body(200, "secret", "text/plain"));
        FakeHttpServer outside;
        QVERIFY(outside.listen());
        FakeHttpServer::Reply moved = FakeHttpServer::Reply::body(302, "", "text/plain");
        moved.headers.append(
            FakeHttpServer::Header("Location", inside.url(QStringLiteral("/admin")).toEncoded()));
        outside.enqueue(moved);
        const QUrl first = outside.url(QStringLiteral("/start"));
        // The first host passes as public; every other address meets the real policy.
        const WebContentExtractor::AddressCheck check =
            [first](QUrl url) -> QCoro::Task<std::optional<QString>> {
            if (url == first)
                co_return std::nullopt;
            co_return co_await NetworkAddressPolicy::refusal(url, false);
        };
        const Outcome outcome =
            outcomeOf([&] { return WebContentExtractor::fetchHTML(first, check); });
        // The refusal comes before the second connection: the outside server saw its one request
        // and the inside server none.
        QCOMPARE(outcome.error.value_or(QString()), NetworkAddressPolicy::localRefused);
        QCOMPARE(outside.requests().size(), 1);
        QCOMPARE(inside.requests().size(), 0);
    }

    // `isLocal` classes one address at a time, given the machine's own addresses; true means
    // refused when local access is off.
    void addressClasses_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("local");
        QTest::newRow("public v4") << "93.184.216.34" << false;
        QTest::newRow("public v6") << "2606:2800:220:1:248:1893:25c8:1946" << false;
        QTest::newRow("172.16/12 inside") << "172.31.255.255" << true;
        QTest::newRow("172.16/12 outside") << "172.32.0.1" << false;
        QTest::newRow("192.168") << "192.168.1.1" << true;
        QTest::newRow("shared 100.64/10") << "100.100.1.1" << true;
        QTest::newRow("unique-local v6") << "fd00::1" << true;
        QTest::newRow("link-local v6") << "fe80::1" << true;
        QTest::newRow("multicast") << "224.0.0.1" << true;
        QTest::newRow("broadcast") << "255.255.255.255" << true;
        QTest::newRow("mapped private") << "::ffff:10.1.2.3" << true;
        // Every IPv6 form that carries an IPv4 address is judged by that address.
        QTest::newRow("mapped 0.0.0.0") << "::ffff:0:0" << true;
        QTest::newRow("mapped loopback") << "::ffff:127.0.0.1" << true;
        QTest::newRow("mapped public") << "::ffff:93.184.216.34" << false;
        QTest::newRow("compatible loopback") << "::127.0.0.1" << true;
        QTest::newRow("compatible 0.0.0.2") << "::2" << true;
        QTest::newRow("compatible private") << "::192.168.0.1" << true;
        QTest::newRow("compatible public") << "::93.184.216.34" << false;
        QTest::newRow("unspecified v6") << "::" << true;
        QTest::newRow("loopback v6") << "::1" << true;
        // The NAT64 prefix 64:ff9b::/96 carries IPv4 in its last 32 bits: 7f00:1 is 127.0.0.1.
        QTest::newRow("NAT64 loopback") << "64:ff9b::7f00:1" << true;
        QTest::newRow("NAT64 private") << "64:ff9b::10.0.0.1" << true;
        QTest::newRow("NAT64 public") << "64:ff9b::93.184.216.34" << false;
        QTest::newRow("6to4 loopback") << "2002:7f00:1::" << true;
        QTest::newRow("6to4 private, host part set") << "2002:c0a8:101::1" << true;
        QTest::newRow("6to4 0.0.0.0") << "2002::1" << true;
        QTest::newRow("6to4 public") << "2002:5db8:d822::1" << false;
        // The ::ffff:0:0/96 translated form is judged by its last 32 bits, like the mapped form.
        QTest::newRow("translated loopback") << "::ffff:0:127.0.0.1" << true;
        QTest::newRow("translated public") << "::ffff:0:93.184.216.34" << false;
        // The local-use NAT64 block does not say which IPv4 address it reaches: all of it is
        // local, whatever bytes a layout would leave unused.
        QTest::newRow("local-use NAT64 loopback") << "64:ff9b:1::7f00:1" << true;
        // 10.0.0.1 in the layout of a /64 translator prefix, around the reserved byte 8.
        QTest::newRow("local-use NAT64 private, /64 layout") << "64:ff9b:1:0:a:0:100:0" << true;
        // Even a public IPv4 address written into the local-use block is refused, since the block
        // as a whole counts as local.
        QTest::newRow("local-use NAT64 public") << "64:ff9b:1::93.184.216.34" << true;
        // 247.0.0.0 and 10.0.0.0 in the /48 layout, with bytes after them a translator may ignore.
        QTest::newRow("local-use NAT64 reserved, /48 layout, tail set")
            << "64:ff9b:1:f700:0:2f:3000:6830" << true;
        QTest::newRow("local-use NAT64 private, /48 layout, tail set")
            << "64:ff9b:1:a00:0:2f:3000:6830" << true;
        QTest::newRow("local-use NAT64 public, /48 layout, tail set")
            << "64:ff9b:1:5db8:d8:2200:3000:6830" << true;
        // 64:ff9b:2:: lies just past the local-use /48, so only the embedded public address is
        // judged and it passes.
        QTest::newRow("after local-use NAT64") << "64:ff9b:2::93.184.216.34" << false;
        // Teredo: the server's address, then the client's with every bit inverted.
        QTest::newRow("Teredo, loopback client") << "2001:0:5db8:d822::80ff:fffe" << true;
        QTest::newRow("Teredo, private server") << "2001:0:a00:1::f7f7:f7f7" << true;
        QTest::newRow("Teredo public") << "2001:0:5db8:d822::f7f7:f7f7" << false;
        // Special-purpose IPv4 ranges are local too, not only private and loopback ones.
        QTest::newRow("protocol assignments 192.0.0/24") << "192.0.0.8" << true;
        QTest::newRow("benchmarking 198.18/15") << "198.19.255.1" << true;
        QTest::newRow("after 198.18/15") << "198.20.0.1" << false;
        QTest::newRow("reserved 240/4") << "240.0.0.1" << true;
        // The machine's own addresses, whatever their class; a neighbour in the same range passes.
        QTest::newRow("ours, documentation range") << "192.0.2.2" << true;
        QTest::newRow("ours, IPv6") << "2001:db8::2" << true;
        QTest::newRow("ours, mapped") << "::ffff:192.0.2.2" << true;
        QTest::newRow("ours, in 6to4") << "2002:c000:202::1" << true;
        // Only exact addresses of the machine count: the next address in the same range passes.
        QTest::newRow("not ours, same range") << "192.0.2.3" << false;
        // A 6to4 or Teredo address of the machine carries an IPv4 address that is not its own.
        QTest::newRow("ours, 6to4 of a public address") << "2002:5db8:d823::5" << true;
        QTest::newRow("not ours, same 6to4 prefix") << "2002:5db8:d823::6" << false;
        // Differs from the public Teredo row only in the last bit of the client part, and this
        // exact address is in `ours`.
        QTest::newRow("ours, Teredo of public addresses") << "2001:0:5db8:d822::f7f7:f7f6" << true;
        QTest::newRow("not ours, same Teredo server") << "2001:0:5db8:d822::f7f7:f7f5" << false;
    }

    void addressClasses() {
        QFETCH(QString, address);
        QFETCH(bool, local);
        // The machine's addresses are passed in, so the verdicts do not depend on the interfaces
        // of the machine running the test.
        const QList<QHostAddress> ours{QHostAddress("192.0.2.2"), QHostAddress("2001:db8::2"),
                                       QHostAddress("2002:5db8:d823::5"),
                                       QHostAddress("2001:0:5db8:d822::f7f7:f7f6")};
        QCOMPARE(NetworkAddressPolicy::isLocal(QHostAddress(address), ours), local);
    }

    // The policy reads the machine's addresses when it decides: one it holds is refused, also
    // when no range would refuse it.
    void machineAddressesAreRefused() {
        // Calls the policy with local access off and a given source of machine addresses.
        const auto refusal = [](const QString &url, NetworkAddressPolicy::MachineAddresses ours) {
            return QCoro::waitFor(NetworkAddressPolicy::refusal(QUrl(url), false, ours));
        };
        // The addresses come from callables, so the policy reads them when it decides rather than
        // when it is built.
        const auto ours = [] { return QList{QHostAddress("192.0.2.2")}; };
        const auto none = [] { return QList<QHostAddress>(); };
        QCOMPARE(refusal("http://192.0.2.2:18080/", ours), NetworkAddressPolicy::localRefused);
        // With no machine addresses the same address passes, so only the `ours` list refused it
        // above.
        QCOMPARE(refusal("http://192.0.2.2:18080/", none), std::nullopt);
        const auto ours6to4 = [] { return QList{QHostAddress("2002:5db8:d823::5")}; };
        QCOMPARE(refusal("http://[2002:5db8:d823::5]:18080/", ours6to4),
                 NetworkAddressPolicy::localRefused);
        QCOMPARE(refusal("http://[2002:5db8:d823::5]:18080/", none), std::nullopt);
        // By default they come from this machine's interfaces.
        for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
            // A scoped address has no plain URL form; link-local, it is refused as such.
            if (!address.scopeId().isEmpty())
                continue;
            // `setHost` takes care of brackets for IPv6 addresses, which building the URL from a
            // string would not.
            QUrl url(QStringLiteral("http://host:18080/"));
            url.setHost(address.toString());
            // With the default source every unscoped interface address is refused, public ones
            // included.
            QCOMPARE(QCoro::waitFor(NetworkAddressPolicy::refusal(url, false)),
                     NetworkAddressPolicy::localRefused);
        }
    }

    // Scripts, styles and hidden elements are dropped, the title is kept, each block starts a new
    // line, and runs of white space inside a block become one space.
    void pageText_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::newRow("scripts, styles and hidden gone")
            << "<html><head><title>T</title><style>p{}</style></head><body><script>x()</script>"
               "<p>One   two</p><div hidden>no</div><p aria-hidden=\"true\">no</p><p>three"
               "</p></body></html>"
            << "T\nOne two\nthree";
        QTest::newRow("entities decoded")
            << "<p>Fish &amp; chips &lt;3 &eacute;</p>" << QString::fromUtf8("Fish & chips <3 é");
        QTest::newRow("inline runs collapse") << "<p>a <b>bold</b>\n\n\tword</p>"
                                              << "a bold word";
        QTest::newRow("only white space") << "<body> \n </body>"
                                          << "";
    }

    void pageText() {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(HtmlText::documentText(html), text);
    }

    // Only lowercase script tags are removed, each match stops at the first closing tag, a match
    // may span lines, and an unclosed tag is left in place.
    void scriptPattern_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("left");
        QTest::newRow("spanning lines") << "a<script type=x>\n1;\n2;</script>b"
                                        << "ab";
        QTest::newRow("capitals stay") << "a<SCRIPT>1</SCRIPT>b"
                                       << "a<SCRIPT>1</SCRIPT>b";
        QTest::newRow("unclosed stays") << "a<script>1"
                                        << "a<script>1";
        // A greedy match would also have removed the "x" between the two scripts.
        QTest::newRow("two, shortest each") << "<script>1</script>x<script>2</script>"
                                            << "x";
    }

    void scriptPattern() {
        QFETCH(QString, html);
        QFETCH(QString, left);
        QCOMPARE(HtmlText::removeScripts(html), left);
    }

    // Both page tools give the same errors for input that is not a JSON object with `url` or that
    // holds no valid URL; the space in the host makes the second row invalid.
    void pageToolTexts_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("no url") << "{\"address\":\"x\"}"
                                << "Unable to decode input";
        QTest::newRow("not a URL") << "{\"url\":\"http://exa mple.com\"}"
                                   << "Error: Invalid URL";
        QTest::newRow("empty") << "{\"url\":\"\"}"
                               << "Error: Invalid URL";
    }

    void pageToolTexts() {
        QFETCH(QString, arguments);
        QFETCH(QString, error);
        GPTToolFunction::ScrapeURLv2 v2;
        // Each tool runs with a default context; the input is refused before any fetch.
        QCOMPARE(runTool(v2, arguments, ToolContext()).error.value_or(QString()), error);
        GPTToolFunction::ScrapeURL legacy;
        QCOMPARE(runTool(legacy, arguments, ToolContext()).error.value_or(QString()), error);
    }

    void pageURLRewritesHttp() {
        QCOMPARE(PageText::pageURL("http://a.example/?next=http://b.example").toString(),
                 "https://a.example/?next=https://b.example");
        QCOMPARE(PageText::pageURL("https://a.example/x").toString(), "https://a.example/x");
    }

    // Asking the older page tool for delayed retrieval ends with `noBrowserView` as its error.
    void browserViewIsAClearError() {
        GPTToolFunction::ScrapeURL tool;
        const ToolRun run = runTool(
            tool, "{\"url\":\"https://example.com\",\"delayedRetrieval\":true}", ToolContext());
        QCOMPARE(run.error.value_or(QString()), GPTToolFunction::ScrapeURL::noBrowserView);
    }

    // The tool must send one GET with the query as `q` and `count` of 5, put the token in its own
    // header and not in the one log line, ask for JSON and accept gzip. Each returned hit keeps
    // only title, description and url, so the "age" of the first result is dropped.
    void searchRequestAndResults() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeHttpServer::Reply::body(
            200, "{\"web\":{\"results\":[ "
                 "            "
                 "{\"title\":\"A\",\"description\":\"first\",\"url\":\"https://"
                 "a.example\",\"age\":\"1d\"}, "
                 "            "
                 "{\"title\":\"B\",\"description\":\"second\",\"url\":\"https://b.example\"}]}}"));
        GPTToolFunction::SearchBraveWeb tool(server.url(QStringLiteral("/res/v1/web/search")),
                                             QStringLiteral("tok-123"));
        StdoutCapture capture;
        const ToolRun run = runTool(tool, "{\"query\":\"new gadgets & more\"}", ToolContext());
        QVERIFY2(!run.error, qPrintable(run.error.value_or(QString())));
        QCOMPARE(server.requests().size(), 1);
        const FakeHttpServer::Request &request = server.requests().first();
        QCOMPARE(request.method, "GET");
        QCOMPARE(request.path, "/res/v1/web/search");
        const QUrlQuery query(QString::fromLatin1(request.query));
        // The "&" in the query reaches the server as part of `q`, not as a separator.
        QCOMPARE(query.queryItems(QUrl::FullyDecoded),
                 (QList<QPair<QString, QString>>{{"q", "new gadgets & more"}, {"count", "5"}}));
        QCOMPARE(request.header("X-Subscription-Token"), "tok-123");
        QCOMPARE(request.header("Accept"), "application/json");
        QVERIFY(request.header("Accept-Encoding").contains("gzip"));
        QCOMPARE(capture.lines().size(), 1);
        QVERIFY(!capture.lines().first().contains(u"tok-123"));
        // The tool's content is a JSON array of the hits.
        const QJsonArray hits = QJsonDocument::fromJson(run.result.content.toUtf8()).array();
        QCOMPARE(hits.size(), 2);
        QCOMPARE(
            hits[0].toObject(),
            (QJsonObject{{"title", "A"}, {"description", "first"}, {"url", "https://a.example"}}));
    }

    // Only status 200 is accepted, even another 2xx. A missing "web" or "results" key is "Results
    // not found", while a hit without a url or results that are not a list fail as decoding
    // errors. An empty list is a success whose content is "[]".
    void searchFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // empty: the result is the text in `body`'s place
        QTest::newRow("201") << 201 << QByteArray("{\"web\":{\"results\":[]}}")
                             << "Error: The search service answered with HTTP status 201";
        QTest::newRow("no web") << 200 << QByteArray("{\"news\":{}}") << "Error: Results not found";
        QTest::newRow("no results")
            << 200 << QByteArray("{\"web\":{}}") << "Error: Results not found";
        QTest::newRow("hit without url")
            << 200
            << QByteArray("{\"web\":{\"results\":[{\"title\":\"A\", "
                          "                                             \"description\":\"d\"}]}}")
            << "The data couldn’t be read because it is missing.";
        QTest::newRow("results not a list") << 200 << QByteArray("{\"web\":{\"results\":3}}")
                                            << "The data couldn’t be read because it isn’t in "
                                               "the correct format.";
        QTest::newRow("empty list") << 200 << QByteArray("{\"web\":{\"results\":[]}}") << "";
    }

    void searchFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeHttpServer::Reply::body(status, body));
        GPTToolFunction::SearchBraveWeb tool(server.url(QStringLiteral("/s")),
                                             QStringLiteral("tok"));
        StdoutCapture capture;
        const ToolRun run = runTool(tool, "{\"query\":\"q\"}", ToolContext());
        if (error.isEmpty()) {
            QVERIFY(!run.error);
            QCOMPARE(run.result.content, "[]");
        } else {
            QCOMPARE(run.error.value_or(QString()), error);
        }
    }

    // The token goes into its header as the providers' keys do: without the blanks around it,
    // and never with a line break inside, which would end the header and add others.
    void searchTokenNeverBreaksItsHeader_data() {
        // An empty error means the request must go out with the header value "tok-123".
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("error"); // empty: sent as "tok-123"
        // Line breaks and blanks at either end are trimmed before sending.
        QTest::newRow("final line feed") << "tok-123\n" << QString();
        QTest::newRow("blanks around") << " \r\ntok-123\r\n " << QString();
        // A line break inside the token is refused outright, so it cannot end the header and start
        // an invented one.
        QTest::newRow("a header inside")
            << "tok\r\nX-Injected: yes"
            << "The Web Search Token contains a line break, so it was not sent. Paste the key "
               "again in Settings, Tools, without the line break.";
        QTest::newRow("line feed inside")
            << "tok\n123"
            << "The Web Search Token contains a line break, so it was not sent. Paste the key "
               "again in Settings, Tools, without the line break.";
    }
    void searchTokenNeverBreaksItsHeader() {
        QFETCH(QString, token);
        QFETCH(QString, error);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeHttpServer::Reply::body(200, "{\"web\":{\"results\":[]}}"));
        GPTToolFunction::SearchBraveWeb tool(server.url(QStringLiteral("/s")), token);
        StdoutCapture capture;
        const ToolRun run = runTool(tool, "{\"query\":\"q\"}", ToolContext());
        if (!error.isEmpty()) {
            QCOMPARE(run.error.value_or(QString()), error);
            // When the token is refused, no request reaches the server.
            QCOMPARE(server.requests().size(), 0);
            return;
        }
        QVERIFY2(!run.error, qPrintable(run.error.value_or(QString())));
        QCOMPARE(server.requests().size(), 1);
        const FakeHttpServer::Request &request = server.requests().first();
        QCOMPARE(request.header("X-Subscription-Token"), "tok-123");
        QVERIFY(!request.head.contains("X-Injected"));
        // Every line feed in the request head is part of a CRLF pair, so no bare line feed from
        // the token slipped in.
        QCOMPARE(request.head.count('\n'), request.head.count("\r\n"));
    }

    // A tool built without a token must refuse before sending any request.
    void searchWithoutTokenSendsNothing() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        GPTToolFunction::SearchBraveWeb tool(server.url(QStringLiteral("/s")));
        const ToolRun run = runTool(tool, "{\"query\":\"q\"}", ToolContext());
        QCOMPARE(run.error.value_or(QString()), "Error: Web search token not set");
        QCOMPARE(server.requests().size(), 0);
    }

    // Whether the helper's last reply carries text or has none.
    void searchThroughAHelperChat_data() {
        QTest::addColumn<bool>("answers");
        QTest::newRow("helper answers") << true;
        QTest::newRow("helper ends without an answer") << false;
    }

    // The helper's two replies report 100/10 and 50/5 tokens, and the tool must return their sums,
    // 150 and 15. The helper works in a separate chat marked as a tool assistant, with the
    // parent's tool model and the helper prompt, and is offered only the search_web_assistant
    // tool.
    void searchThroughAHelperChat() {
        QFETCH(bool, answers);
        GPTToolsManger tools;
        auto helper = std::make_shared<FakeHelper>();
        // Both replies start without content, so the helper answers only when the row sets text on
        // the last one.
        helper->replies = {assistant(std::nullopt, 100, 10), assistant(std::nullopt, 50, 5)};
        if (answers)
            helper->replies.last()->setContent(QStringLiteral("Two results."));
        // The environment gives the tool every tool the manager holds and routes helper exchanges
        // to the fake.
        auto environment =
            std::make_shared<ToolEnvironment>(ToolEnvironment{tools.allToolsPointer(), {}, helper});
        auto chat = std::make_shared<Chat>();
        ChatConfig config = chat->config();
        config.tools.model = QStringLiteral("gpt-4o");
        chat->setConfig(config);
        auto pipe = std::make_shared<VerbosePipe>();
        QString verbose;
        pipe->setReadabilityHandler([&](const QByteArray &bytes) { verbose += bytes; });

        GPTToolFunction::SearchWebAssistant tool;
        const ToolRun run = runTool(tool, "{\"query\":\"weather in Oslo\"}",
                                    ToolContext(chat, Cancellation::none(), pipe, environment));
        QVERIFY2(!run.error, qPrintable(run.error.value_or(QString())));
        QCOMPARE(helper->text, "weather in Oslo");
        QCOMPARE(helper->toolNames, QStringList{"search_web_assistant"});
        QVERIFY(helper->chat->toolAssistant());
        QVERIFY(helper->chat->id() != chat->id());
        QCOMPARE(helper->chat->config().tools.model, "gpt-4o");
        QCOMPARE(helper->chat->internalSystemMessage(),
                 GPTToolFunction::SearchWebAssistant::helperPrompt);
        // A helper that ends without text gives this fixed answer instead of an error.
        const QString answer = answers ? "Two results." : "There was a problem with the search";
        QCOMPARE(run.result.content, answer);
        QCOMPARE(run.result.inputTokens, 150);
        QCOMPARE(run.result.outputTokens, 15);
        QVERIFY(run.result.submitToGPT);
        // The verbose text shows the query, a blank line, then the answer after "Result:".
        QCOMPARE(verbose, "Search query:weather in Oslo\n\nResult:" + answer);
    }
};

QTEST_GUILESS_MAIN(tst_WebTools)
#include "tst_WebTools.moc"
