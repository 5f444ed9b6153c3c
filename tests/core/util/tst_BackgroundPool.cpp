/*
 * Runs each piece of the app's background work while HeldPool holds every thread of Qt's shared
 * pool, and requires it to end with the expected result within ten seconds. Each row is a
 * coroutine that builds its own inputs, such as temporary files, fake embeddings or a fixed page,
 * then awaits one operation and reduces the outcome to a bool. runToEnd stores that bool in a
 * shared optional, and the test polls it. A task that needed a thread of the shared pool would
 * never store it, and its row would time out.
 */
#include "support/FakeEmbeddings.h"
#include "support/HeldPool.h"
#include "support/TestMain.h"

#include "core/chat/ChatDocument.h"
#include "core/tokens/TokenCounter.h"
#include "engine/ChatServiceCoordinator.h"
#include "knowledge/DocumentsSearch.h"
#include "knowledge/EmbeddingsGenerator.h"
#include "knowledge/EmbeddingsSearch.h"
#include "knowledge/FileAttachment.h"
#include "markdown/MarkdownActor.h"
#include "providers/openai/OpenAIChatService.h"
#include "tools/CreateFile.h"
#include "tools/ExtractURLContent.h"
#include "tools/PageTextTools.h"
#include "tools/ReadFileV2.h"
#include "tools/ReadPDF.h"

#include <QCoroSignal>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThreadPool>

#include <functional>
#include <memory>

// One piece of the app's background work, awaited to its end: whether it gave what it should.
using Work = std::function<QCoro::Task<bool>()>;
// QTest data columns only hold registered metatypes, so the std::function type is declared before
// it is used as a column.
Q_DECLARE_METATYPE(Work)

namespace {

// Builds 20000 distinct "wordN " pieces, so countLongText's check of a count above 20000 only
// passes if the whole text was counted.
QString longText() {
    QString text;
    for (int i = 0; i < 20000; ++i)
        text += QStringLiteral("word%1 ").arg(i);
    return text;
}

QCoro::Task<bool> countLongText() {
    const qint64 count = co_await countTokens(longText());
    co_return count > 20000;
}

QCoro::Task<bool> parseMarkdown() {
    MarkdownActor actor;
    actor.submit(QStringLiteral("# Title\n\nSome *text* and `code`."));
    // Suspends until the actor emits parsed and takes the blocks from that signal. The actor lives
    // in this coroutine frame, so it stays alive for the whole wait.
    const MarkdownBlocks blocks = co_await qCoro(&actor, &MarkdownActor::parsed);
    co_return !blocks.isEmpty();
}

QCoro::Task<bool> loadPicture() {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("picture.png"));
    QImage picture(64, 32, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // Without the file on disk there is nothing to load, so the row fails at once instead of
    // waiting.
    if (!picture.save(path))
        co_return false;
    FileAttachment attachment(QUrl::fromLocalFile(path));
    // isLoading is checked before each wait. Loading that has already ended never leaves the
    // coroutine waiting for a signal, and a change that leaves it still loading waits again.
    while (attachment.isLoading())
        co_await qCoro(&attachment, &FileAttachment::isLoadingChanged);
    // The 64 by 32 size must come back, which shows the PNG was decoded and not only opened.
    co_return attachment.image().size() == QSize(64, 32);
}

QCoro::Task<bool> makeAttachments() {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("notes.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        co_return false;
    file.write(QByteArrayLiteral("Some notes."));
    file.close();
    FileAttachmentList attachments;
    attachments.append(FileAttachment::create(QUrl::fromLocalFile(path)));
    // The static call gets one attachment from one file; exactly one result must come back.
    const ChatMessage::AttachmentList made =
        co_await ChatServiceCoordinator::makeAttachments(attachments);
    co_return made.size() == 1;
}

// Braced lists are made outside the coroutines: g++ 12 cannot keep their arrays in a frame.
EmbeddingsTable oneChunkTable() {
    // searchTable and searchDocuments each require exactly this one chunk to be returned.
    EmbeddingsTable table;
    table.insert(QStringLiteral("a chunk"), {1.0, 0.0});
    return table;
}

QList<std::shared_ptr<ChatDocument>> oneChunkDocuments() {
    return {std::make_shared<ChatDocument>(
        QStringLiteral("/notes.txt"),
        QList<ChatDocument::Embedding>{{QStringLiteral("a chunk"), {1.0, 0.0}}})};
}

QCoro::Task<bool> searchTable() {
    FakeEmbeddings service;
    const EmbeddingsTable table = oneChunkTable();
    const auto found = co_await EmbeddingsSearch::search(QStringLiteral("question"), table, 1000,
                                                         0.5, service.lookup());
    co_return found.size() == 1;
}

QCoro::Task<bool> searchDocuments() {
    FakeEmbeddings service;
    const auto found = co_await DocumentsSearch::search(
        QStringLiteral("question"), oneChunkDocuments(), 1000, 0.5, service.lookup());
    co_return found.size() == 1;
}

QCoro::Task<bool> generateEmbeddings() {
    FakeEmbeddings service;
    FakePauses pauses;
    EmbeddingsGenerator generator(service.lookup(), pauses.sleeper());
    const EmbeddingsTable table =
        co_await generator.generate(QStringLiteral("one two").split(QLatin1Char(' ')));
    co_return table.size() == 2;
}

QCoro::Task<bool> pageText() {
    const QString text = co_await PageText::contentLater(
        QStringLiteral("<html><body><p>Hello</p><script>x()</script></body></html>"), true);
    // The paragraph's text must be kept and the script's contents dropped.
    co_return text.contains(QStringLiteral("Hello")) && !text.contains(QStringLiteral("x()"));
}

QCoro::Task<bool> pdfText() {
    const std::optional<QString> text = co_await GPTToolFunction::ReadPDF::pdfText(
        QStringLiteral(TAVRIN_TEST_DATA) + QStringLiteral("/knowledge/corrupt.pdf"));
    // The file comes from the folder named by TAVRIN_TEST_DATA.
    co_return !text; // a file that does not parse as a PDF has no text
}

QString arguments(const QJsonObject &object) {
    // The tools take their arguments as JSON text, so each row builds an object and serialises it
    // here.
    return QString::fromUtf8(QJsonDocument(object).toJson());
}

std::shared_ptr<Chat> chatIn(const QString &directory) {
    // The default config with the active directory set to the temporary folder, so file names
    // given to a tool resolve inside that folder.
    Chat::Config config = Chat::Config::defaultConfig();
    config.tools.activeDirectory = directory;
    return std::make_shared<Chat>(std::nullopt, config);
}

QCoro::Task<bool> readFile() {
    QTemporaryDir dir;
    QFile file(QDir(dir.path()).filePath(QStringLiteral("notes.txt")));
    if (!file.open(QIODevice::WriteOnly))
        co_return false;
    file.write(QByteArrayLiteral("Some notes."));
    file.close();
    GPTToolFunction::ReadFileV2 tool;
    // Asks for the file by bare name from the active-directory source, which chatIn pointed at the
    // temporary folder.
    const QString asked =
        arguments({{"file_name", "notes.txt"}, {"source", "activeDirectoryFiles"}});
    const GPTToolFunction::Result read = co_await tool.execute(
        asked, ToolContext(chatIn(dir.path()), Cancellation::none(), nullptr, nullptr));
    co_return read.content.contains(QStringLiteral("Some notes."));
}

QCoro::Task<bool> writeFile() {
    QTemporaryDir dir;
    GPTToolFunction::CreateFile tool;
    const QString asked = arguments({{"file_name", "made.txt"}, {"content", "Made."}});
    co_await tool.execute(asked,
                          ToolContext(chatIn(dir.path()), Cancellation::none(), nullptr, nullptr));
    // The tool's result is not looked at; only the file appearing in the folder counts.
    co_return QFile::exists(QDir(dir.path()).filePath(QStringLiteral("made.txt")));
}

QCoro::Task<QString> shortPage(QUrl, Cancellation) {
    // Returns the same page whatever the URL and cancellation, so the row does not depend on a
    // real page.
    co_return QStringLiteral("<html><body><p>Bananas are yellow.</p></body></html>");
}

QCoro::Task<bool> readPage() {
    GPTToolFunction::ExtractURLContent tool(shortPage);
    const QString asked =
        arguments({{"vectorQuery", "What colour are bananas?"}, {"url", "https://a.example/"}});
    const GPTToolFunction::Result read = co_await tool.execute(
        asked, ToolContext(std::make_shared<Chat>(std::nullopt, Chat::Config::defaultConfig()),
                           Cancellation::none(), nullptr, nullptr));
    // The exact match requires the tool to reduce the page to the text of its one paragraph.
    co_return read.content == QStringLiteral("Bananas are yellow.");
}

QList<AIService::Message> oneQuestion() {
    AIService::Message question;
    question.content = QStringLiteral("What colour are bananas?");
    return {question};
}

QCoro::Task<bool> encodeRequest() {
    // The key and model name are fixed text; the request is only encoded and never sent.
    const OpenAI::ChatService service(QStringLiteral("key"), QStringLiteral("gpt-4o"),
                                      AIService::Config{});
    HttpExchange::Request request =
        service.encodeRequestInBackground(oneQuestion(), std::nullopt, true, std::nullopt);
    // The body is built in the background and handed over as a future. Without a pending body
    // there is nothing to await, so the row fails.
    if (!request.pendingBody)
        co_return false;
    QFuture<QByteArray> body = *request.pendingBody;
    const QByteArray encoded = co_await body;
    // The question's text must appear in the encoded body.
    co_return encoded.contains("What colour are bananas?");
}

// Takes the work and the result by value, so the coroutine frame owns them after the call in the
// test returns. The shared optional stays valid even if the test stops waiting first.
QCoro::Task<> runToEnd(Work work, std::shared_ptr<std::optional<bool>> result) {
    *result = co_await work();
}

} // namespace

class tst_BackgroundPool : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // Qt paints through its shared pool: the app's own work never waits for a thread of it, so
    // it ends while every one of them is held, and a frame never waits behind it.
    void workEndsWhileQtsSharedPoolIsHeld_data() {
        QTest::addColumn<Work>("work");
        QTest::newRow("token count of a long text") << Work(countLongText);
        QTest::newRow("body of a chat request") << Work(encodeRequest);
        QTest::newRow("Markdown of a reply") << Work(parseMarkdown);
        QTest::newRow("picture of an attached file") << Work(loadPicture);
        QTest::newRow("a message's attachments") << Work(makeAttachments);
        QTest::newRow("search of a chat's table") << Work(searchTable);
        QTest::newRow("search of documents") << Work(searchDocuments);
        QTest::newRow("table of new embeddings") << Work(generateEmbeddings);
        QTest::newRow("text of a page") << Work(pageText);
        QTest::newRow("text of a PDF") << Work(pdfText);
        QTest::newRow("a file read by the model") << Work(readFile);
        QTest::newRow("a file written by the model") << Work(writeFile);
        QTest::newRow("a page read by the model") << Work(readPage);
    }
    void workEndsWhileQtsSharedPoolIsHeld() {
        QFETCH(Work, work);
        // Every thread of the global pool stays held for as long as shared lives, which is the
        // rest of this test.
        const HeldPool shared(QThreadPool::globalInstance());
        QVERIFY(shared.isHeld());
        const auto result = std::make_shared<std::optional<bool>>();

        // Starts the coroutine without awaiting it. It runs up to its first suspension now and
        // resumes from the event loop, which QTRY_VERIFY_WITH_TIMEOUT spins while it polls for up
        // to ten seconds.
        runToEnd(work, result);
        QTRY_VERIFY_WITH_TIMEOUT(result->has_value(), 10000);
        // This is reached only once the optional holds a value. false here means the work ended
        // but gave the wrong result.
        QVERIFY(**result);
    }
};

QTEST_GUILESS_MAIN(tst_BackgroundPool)
#include "tst_BackgroundPool.moc"
