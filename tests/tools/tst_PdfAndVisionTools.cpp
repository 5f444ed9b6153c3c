/*
 * Tests the PDF reading, PDF assistant and vision assistant tools. Each tool runs against files
 * written into a temporary directory, and a fake helper exchange stands in for the engine. runTool
 * builds a tool context from a chat whose active directory may be unset, waits for the tool's
 * coroutine, and captures its result, its verbose-pipe output or the error it threw.
 * FakeHelperExchange records each request and appends a user message and a scripted assistant
 * reply to the helper chat, so a test can check both what the tool sent and what it made of the
 * answer. initTestCase has to run first, because it writes the PDF, the broken and plain files,
 * and the PNG that the data rows name.
 */
#include "core/chat/Chat.h"
#include "support/TestMain.h"
#include "tools/HelperExchange.h"
#include "tools/ReadPDF.h"
#include "tools/ReadPDFAssistant.h"
#include "tools/ToolEnvironment.h"
#include "tools/VerbosePipe.h"
#include "tools/VisionAssistant.h"

#include <QCoroTask>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <exception>

namespace {

// A helper exchange that records what the tool asks and answers with a scripted reply, as the
// engine's exchange would leave it in the helper chat.
class FakeHelperExchange final : public HelperExchange {
public:
    // One recorded request: tools stays unset for image requests, and images stays empty for text
    // requests.
    struct Sent {
        std::shared_ptr<Chat> chat;
        QString text;
        std::optional<QList<AIService::Tool>> tools;
        QList<QUrl> images;
    };

    // Requests in the order they arrived; the tests check its size to see whether a tool asked the
    // helper at all.
    QList<Sent> sent;
    // The scripted answer; when unset, the assistant message is appended with no content, which is
    // how the assistant test gets "Unable to extract PDF".
    std::optional<QString> reply;
    // Copied onto every reply message; the tool reports it back, so {120, 7} shows up as
    // inputTokens 120 and outputTokens 7.
    ChatUsage usage;

    // The reply is appended to the chat before this coroutine finishes, so it is already there
    // when the tool's await on the send completes.
    QCoro::Task<> send(std::shared_ptr<Chat> chat, QString text,
                       std::optional<QList<AIService::Tool>> tools, Cancellation) override {
        answer(Sent{chat, text, tools, {}});
        co_return;
    }

    QCoro::Task<> sendWithImages(std::shared_ptr<Chat> chat, QString text, QList<QUrl> images,
                                 Cancellation) override {
        answer(Sent{chat, text, std::nullopt, images});
        co_return;
    }

private:
    // The user message goes in before the assistant reply, so the helper chat ends with the
    // answer; the request is moved into sent only after the chat has been updated.
    void answer(Sent request) {
        auto message = std::make_shared<ChatMessage>(std::nullopt, ChatRole::assistant,
                                                     reply.value_or(QString()));
        // Clearing the content tells a reply with no content apart from an empty string.
        if (!reply)
            message->setContent(std::nullopt);
        message->setUsage(usage);
        request.chat->appendMessage(
            std::make_shared<ChatMessage>(std::nullopt, ChatRole::user, request.text));
        request.chat->appendMessage(message);
        sent.append(std::move(request));
    }
};

// What one tool run left behind; answer() gives the thrown error's description if there was one,
// otherwise the result's content, so rows compare both paths as plain text.
struct Run {
    GPTToolFunction::Result result;
    QString verbose;
    std::optional<QString> error;
    QString answer() const { return error ? *error : result.content; }
};

// The arguments reach the tool as JSON text, as they would come from a model; verbose bytes are
// decoded as UTF-8 and appended as they arrive.
Run runTool(GPTToolFunction &tool, const QJsonObject &arguments, std::shared_ptr<const Chat> chat,
            const std::shared_ptr<FakeHelperExchange> &helper) {
    auto pipe = std::make_shared<VerbosePipe>();
    Run run;
    pipe->setReadabilityHandler(
        [&](const QByteArray &bytes) { run.verbose += QString::fromUtf8(bytes); });
    auto environment = std::make_shared<ToolEnvironment>();
    environment->helperExchange = helper;
    const ToolContext context(std::move(chat), Cancellation::none(), pipe, environment);
    // waitFor blocks until the task ends; that keeps the by-reference captures of run valid, and
    // an exception from execute becomes run.error instead of ending the test.
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            run.result = co_await tool.execute(QString::fromUtf8(QJsonDocument(arguments).toJson()),
                                               context);
        } catch (const std::exception &error) {
            run.error = localizedDescription(error);
        }
    }());
    return run;
}

// A nullopt directory gives a chat with no active directory, which the tools answer with "Active
// directory not set."
std::shared_ptr<Chat> chatIn(const std::optional<QString> &directory) {
    Chat::Config config = Chat::Config::defaultConfig();
    config.tools.model = QStringLiteral("gpt-4o-mini");
    config.tools.activeDirectory = directory;
    return std::make_shared<Chat>(std::nullopt, config);
}

} // namespace

class TestPdfAndVisionTools final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Draws one known sentence, so that the tests can look for it in the extracted text;
    // painter.end() finishes the file before anything reads it.
    QString writePdf(const QString &name) {
        QPdfWriter writer(m_dir.filePath(name));
        QPainter painter(&writer);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 12));
        painter.drawText(QPointF(200, 400), QStringLiteral("Quarterly numbers went up."));
        painter.end();
        return m_dir.filePath(name);
    }

    // QVERIFY in a void helper only returns from this helper on failure; it does not stop
    // initTestCase.
    void writeFile(const QString &name, const QByteArray &bytes) {
        QFile file(m_dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        QVERIFY(m_dir.isValid());
        writePdf(QStringLiteral("report.pdf"));
        writeFile(QStringLiteral("broken.pdf"), "this is no PDF");
        writeFile(QStringLiteral("notes.txt"), "plain text");
        // An 8×8 red PNG that the vision rows name as red.png.
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(m_dir.filePath(QStringLiteral("red.png"))));
    }

    void readPdf_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("withDirectory");
        QTest::addColumn<QString>("expected"); // "*": the document's text
        QTest::newRow("bare name") << "report.pdf" << true << "*";
        QTest::newRow("absolute inside") << "@/report.pdf" << true << "*";
        QTest::newRow("missing") << "gone.pdf" << true << "Error: PDF can't be read";
        QTest::newRow("not a PDF") << "broken.pdf" << true << "Error: PDF can't be read";
        QTest::newRow("no PDF at all") << "notes.txt" << true << "Error: PDF can't be read";
        QTest::newRow("no active directory")
            << "report.pdf" << false << "Active directory not set.";
        QTest::newRow("absolute, no active directory")
            << "@/report.pdf" << false << "Active directory not set.";
    }

    void readPdf() {
        QFETCH(QString, name);
        QFETCH(bool, withDirectory);
        QFETCH(QString, expected);
        // An '@' in a row's name stands for the temporary directory, which turns it into an
        // absolute path inside it.
        name.replace(u'@', m_dir.path());
        GPTToolFunction::ReadPDF tool;
        const auto helper = std::make_shared<FakeHelperExchange>();
        const Run run =
            runTool(tool, {{"file_name", name}},
                    chatIn(withDirectory ? std::optional(m_dir.path()) : std::nullopt), helper);
        if (expected == u"*")
            QVERIFY2(run.answer().contains(QStringLiteral("Quarterly numbers went up.")),
                     qPrintable(run.answer()));
        else
            QCOMPARE(run.answer(), expected);
        // The verbose line names the file as given, whether or not the read succeeds.
        QCOMPARE(run.verbose, QStringLiteral("Read PDF ") + name + QStringLiteral(":\n"));
        // Reading a PDF never consults the helper.
        QVERIFY(helper->sent.isEmpty());
    }

    // The helper chat gets the question with the document's text, as a tool assistant with the
    // calling chat's configuration; the answer and its token use come back.
    void readPdfAssistant() {
        const auto helper = std::make_shared<FakeHelperExchange>();
        helper->reply = QStringLiteral("They went up.");
        helper->usage = ChatUsage{120, 7};
        const auto chat = chatIn(m_dir.path());
        GPTToolFunction::ReadPDFAssistant tool;
        const Run run =
            runTool(tool, {{"prompt", "What happened?"}, {"files", "report.pdf"}}, chat, helper);
        QCOMPARE(run.answer(), "They went up.");
        QCOMPARE(run.result.verboseOutput.value_or(QString()), "What happened?");
        QCOMPARE(run.result.inputTokens.value_or(-1), qint64(120));
        QCOMPARE(run.result.outputTokens.value_or(-1), qint64(7));
        QCOMPARE(helper->sent.size(), 1);
        const auto &sent = helper->sent.first();
        QVERIFY(sent.text.startsWith(QStringLiteral("What happened?\n\n")));
        QVERIFY(sent.text.contains(QStringLiteral("Quarterly numbers went up.")));
        QVERIFY(!sent.tools);
        QVERIFY(sent.chat->toolAssistant());
        QVERIFY(sent.chat->id() != chat->id());
        QCOMPARE(sent.chat->config(), chat->config());
        QCOMPARE(sent.chat->internalSystemMessage().size(), 161);
        QCOMPARE(sent.chat->internalSystemMessage(),
                 QString::fromLatin1(GPTToolFunction::ReadPDFAssistant::systemMessage));

        // With the reply cleared, the run still sends a request, so sent grows from 1 to 2; the
        // broken file fails before any request, so the count stays at 2.
        helper->reply.reset();
        QCOMPARE(runTool(tool, {{"prompt", "Anything?"}, {"files", "report.pdf"}}, chat, helper)
                     .answer(),
                 "Unable to extract PDF");
        // A document that cannot be read asks no one.
        QCOMPARE(runTool(tool, {{"prompt", "Anything?"}, {"files", "broken.pdf"}}, chat, helper)
                     .answer(),
                 "Error: PDF can't be read");
        QCOMPARE(helper->sent.size(), 2);
    }

    void vision_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("withDirectory");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("images"); // sent to the helper; -1: nothing sent
        QTest::newRow("one picture") << QStringList{"red.png"} << true << "A red square." << 1;
        // Neither gone.png nor sub was written, so only red.png reaches the helper, and the row
        // expects one image.
        QTest::newRow("missing ones are passed over")
            << QStringList{"gone.png", "red.png", "sub"} << true << "A red square." << 1;
        QTest::newRow("none readable")
            << QStringList{"gone.png"} << true << "Error: No images found" << -1;
        QTest::newRow("empty list") << QStringList{} << true << "Error: No images found" << -1;
        QTest::newRow("no active directory")
            << QStringList{"red.png"} << false << "Active directory not set." << -1;
    }

    void vision() {
        QFETCH(QStringList, files);
        QFETCH(bool, withDirectory);
        QFETCH(QString, expected);
        QFETCH(int, images);
        const auto helper = std::make_shared<FakeHelperExchange>();
        helper->reply = QStringLiteral("A red square.");
        helper->usage = ChatUsage{90, 4};
        GPTToolFunction::VisionAssistant tool;
        const Run run = runTool(
            tool, {{"question", "What is in it?"}, {"files", QJsonArray::fromStringList(files)}},
            chatIn(withDirectory ? std::optional(m_dir.path()) : std::nullopt), helper);
        QCOMPARE(run.answer(), expected);
        // Rows marked -1 must leave the helper untouched and end here.
        if (images < 0) {
            QVERIFY(helper->sent.isEmpty());
            return;
        }
        QCOMPARE(helper->sent.size(), 1);
        const auto &sent = helper->sent.first();
        QCOMPARE(sent.text, "What is in it?");
        QCOMPARE(sent.images.size(), images);
        // The tool sends the file's canonical path, so the expected path is resolved the same way,
        // in case the temporary directory sits behind a symlink.
        QCOMPARE(sent.images.first().toLocalFile(),
                 QFileInfo(m_dir.filePath(QStringLiteral("red.png"))).canonicalFilePath());
        QVERIFY(sent.chat->toolAssistant());
        QCOMPARE(run.result.inputTokens.value_or(-1), qint64(90));
        QCOMPARE(run.result.outputTokens.value_or(-1), qint64(4));
    }
};

QTEST_MAIN(TestPdfAndVisionTools)
#include "tst_PdfAndVisionTools.moc"
