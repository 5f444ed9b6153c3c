/*
 * Checks the document search tool without a network. `runTool` hands the tool a chat, an
 * embeddings lookup placed in a fresh `ToolEnvironment` and, if asked, a `VerbosePipe` that
 * gathers the verbose text, then blocks on `execute` with `QCoro::waitFor`. An exception from the
 * tool is kept as its localized description rather than failing the test, so refusals can be
 * compared as text. `chatWith` gives the chat one document at /docs/a.txt holding the given chunks
 * and their vectors, with a knowledge window that sets the search budget. The shared fake service
 * maps every query to the same vector, so the stored vectors alone decide which chunks match.
 */
#include "support/FakeEmbeddings.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"

#include "core/chat/Chat.h"
#include "core/util/AppError.h"
#include "tools/SearchDocumentsFunction.h"
#include "tools/VerbosePipe.h"

#include <QCoroTask>

// The document search tool: the answer text built from the matches, the verbose lines, the
// budget it searches with and the arguments it refuses.
namespace {

using Tool = GPTToolFunction::SearchDocumentsFunction;

// A completed `execute` fills `result`, while a throw leaves `result` default and puts its text in
// `error`; `verbose` stays empty when no pipe was passed.
struct Run {
    GPTToolFunction::Result result;
    QString verbose;
    std::optional<QString> error;
};

// Passing false for `withPipe` leaves the context's pipe null, which shows the tool still answers
// when nothing listens for verbose output.
Run runTool(const QString &arguments, std::shared_ptr<const Chat> chat,
            EmbeddingsServiceLookup embeddings, bool withPipe = true) {
    std::shared_ptr<VerbosePipe> pipe;
    Run run;
    if (withPipe) {
        pipe = std::make_shared<VerbosePipe>();
        // The handler appends each block of bytes as it arrives, so `verbose` reads in the order
        // the tool wrote it; `run` is captured by reference and outlives the wait below.
        pipe->setReadabilityHandler(
            [&](const QByteArray &bytes) { run.verbose += QString::fromUtf8(bytes); });
    }
    auto environment = std::make_shared<ToolEnvironment>();
    environment->services.embeddings = std::move(embeddings);
    const ToolContext context(std::move(chat), Cancellation::none(), pipe, environment);
    Tool tool;
    // The coroutine lambda exists so the exception is caught inside the awaited task; a plain
    // `waitFor` on `execute` would let it escape into the test.
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            run.result = co_await tool.execute(arguments, context);
        } catch (const std::exception &error) {
            run.error = localizedDescription(error);
        }
    }());
    return run;
}

// An empty list sets no document at all, which stands for a chat without knowledge files rather
// than a file with no passages.
std::shared_ptr<Chat> chatWith(const QList<ChatDocument::Embedding> &chunks,
                               qint64 knowledgeWindow = 3000) {
    ChatConfig config = ChatConfig::defaultConfig();
    config.chat.model = QStringLiteral("gpt-4o");
    config.tools.knowledgeWindow = knowledgeWindow;
    auto chat = std::make_shared<Chat>(std::nullopt, config);
    if (!chunks.isEmpty())
        chat->setDocuments({std::make_shared<ChatDocument>(QStringLiteral("/docs/a.txt"), chunks)});
    return chat;
}

} // namespace

class tst_SearchDocumentsFunction : public QObject {
    Q_OBJECT

    FakeEmbeddings m_embeddings;

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        // Every text embeds to {1, 0}: a chunk stored as {1, 0} lies fully along it, {1, 1}
        // partly, and {0, 1} at right angles.
        m_embeddings.state->vectorFor = [](const QString &) { return QList<double>{1.0, 0.0}; };
    }

    // Expects the two chunks that share a direction with the query, in the order listed, and
    // leaves out the orthogonal one. Entries are joined by a blank line, the verbose text adds a
    // heading, and the query is the last text sent for embedding.
    void matchesBecomeFileAndContentEntries() {
        const auto chat = chatWith(
            {{"first text", {1.0, 0.0}}, {"unrelated", {0.0, 1.0}}, {"second text", {1.0, 1.0}}});
        const Run run = runTool(R"({"query":"best new cars"})", chat, m_embeddings.lookup());
        const QString answer = QStringLiteral("File:/docs/a.txt\nContent:first text\n\n"
                                              "File:/docs/a.txt\nContent:second text");
        QVERIFY(!run.error);
        QCOMPARE(run.result.content, answer);
        QCOMPARE(run.verbose, "Found in knowledge files:\n" + answer);
        QVERIFY(run.result.submitToGPT);
        QVERIFY(std::holds_alternative<std::monostate>(run.result.output));
        QVERIFY(!run.result.verboseOutput);
        QCOMPARE(m_embeddings.state->texts.last(), "best new cars");
    }

    // Each row ends with an empty answer: a budget of 2 is smaller than the only passage, so
    // nothing fits, and a chat with no documents reports nothing found even when no key is
    // available.
    void nothingFound_data() {
        QTest::addColumn<bool>("withDocuments");
        QTest::addColumn<qint64>("knowledgeWindow");
        QTest::addColumn<bool>("key");
        QTest::newRow("no documents") << false << qint64(3000) << true;
        QTest::newRow("first passage over the budget") << true << qint64(2) << true;
        QTest::newRow("no documents, no key") << false << qint64(3000) << false;
    }

    void nothingFound() {
        QFETCH(bool, withDocuments);
        QFETCH(qint64, knowledgeWindow);
        QFETCH(bool, key);
        // A service made per row keeps its availability from leaking into the shared fixture.
        FakeEmbeddings service;
        service.state->available = key;
        const auto chat =
            chatWith(withDocuments ? QList<ChatDocument::Embedding>{{"a passage", {1.0, 0.0}}}
                                   : QList<ChatDocument::Embedding>{},
                     knowledgeWindow);
        const Run run = runTool(R"({"query":"x"})", chat, service.lookup());
        QVERIFY(!run.error);
        QCOMPARE(run.result.content, "");
        QCOMPARE(run.verbose, "Nothing relevant found\n");
    }

    // Without a key the documents cannot be searched: an empty answer would read as nothing
    // found, so the model and the verbose output get an error that names the key.
    void withoutKeyAnErrorNamesIt() {
        FakeEmbeddings service;
        service.state->available = false;
        const auto chat = chatWith({{"a passage", {1.0, 0.0}}});
        // An unavailable service and an empty lookup must give the same error text.
        for (const EmbeddingsServiceLookup &lookup :
             {service.lookup(), EmbeddingsServiceLookup()}) {
            const Run run = runTool(R"({"query":"x"})", chat, lookup);
            const QString error = QString::fromLatin1(Tool::missingEmbeddingsKey);
            QVERIFY(error.contains(u"OpenAI API key"));
            QCOMPARE(run.error.value_or(QString()), error);
            QCOMPARE(run.verbose, error);
        }
        // Neither case made an embedding request.
        QCOMPARE(service.state->requests, 0);
    }

    void withoutPipeTheResultIsTheSame() {
        const auto chat = chatWith({{"first text", {1.0, 0.0}}});
        const Run run = runTool(R"({"query":"q"})", chat, m_embeddings.lookup(), false);
        QCOMPARE(run.result.content, "File:/docs/a.txt\nContent:first text");
        QCOMPARE(run.verbose, "");
    }

    void undecodableArguments_data() {
        QTest::addColumn<QString>("arguments");
        QTest::newRow("no query") << R"({"question":"x"})";
        QTest::newRow("not text") << R"({"query":3})";
        QTest::newRow("not json") << "query";
    }

    void undecodableArguments() {
        QFETCH(QString, arguments);
        StdoutCapture capture;
        const Run run = runTool(arguments, chatWith({}), m_embeddings.lookup());
        QCOMPARE(run.error.value_or(QString()), "Unable to decode input");
    }

    // A knowledge window of 0 falls back to the model's context window, 128000 for gpt-4o here;
    // any other value is the budget as it stands.
    void budget_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<qint64>("knowledgeWindow");
        QTest::addColumn<qint64>("budget");
        QTest::newRow("knowledge window set") << "gpt-4o" << qint64(3000) << qint64(3000);
        QTest::newRow("zero: the model's context window")
            << "gpt-4o" << qint64(0) << qint64(128000);
    }

    void budget() {
        QFETCH(QString, model);
        QFETCH(qint64, knowledgeWindow);
        QFETCH(qint64, budget);
        ChatConfig config = ChatConfig::defaultConfig();
        config.chat.model = model;
        config.tools.knowledgeWindow = knowledgeWindow;
        QCOMPARE(Tool::budget(config), budget);
    }

    // The schema has exactly one property, a required string named query.
    void schema() {
        const auto properties = GPTToolFunction::properties<Tool>();
        QCOMPARE(properties.size(), 1);
        QCOMPARE(properties[0].name, "query");
        QCOMPARE(properties[0].type, "string");
        QVERIFY(properties[0].required);
        QCOMPARE(properties[0].description,
                 "The search query to find content in the provided files by the users. Optimazwe "
                 "the query for embeddings search.");
    }
};

QTEST_GUILESS_MAIN(tst_SearchDocumentsFunction)
#include "tst_SearchDocumentsFunction.moc"
