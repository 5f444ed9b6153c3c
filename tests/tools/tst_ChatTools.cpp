/*
 * Tests the chat tools by running each one the way the registry does, through runTool. Each run
 * gets a fresh pipe whose bytes collect into Run.verbose, and any error it throws lands in
 * Run.error as localized text. The file-list and directory tools are checked on their content and
 * pipe text, with the directory chooser swapped for a fake through its shared slot. Image
 * generation runs against a fake service that records every prompt and option set, and once
 * against the real OpenAI client on a local HTTP server.
 */
#include "core/chat/Chat.h"
#include "providers/openai/OpenAIImageService.h"
#include "support/FakeHttpServer.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"
#include "tools/DirectoryChooser.h"
#include "tools/GenerateImageAssistant.h"
#include "tools/ListFiles.h"
#include "tools/VerbosePipe.h"
#include "tools/WorkingDirectoryTools.h"

#include <QCoroTask>
#include <QDir>
#include <QTemporaryDir>

#include <exception>

namespace {

// Answers every selectFolder call with the preset choice, where no choice means cancelled, and
// counts how often it was asked.
class FakeChooser final : public DirectoryChooser {
public:
    std::optional<QString> choice;
    int shown = 0;

    QCoro::Task<std::optional<QString>> selectFolder() override {
        ++shown;
        co_return choice;
    }
};

// Records each call in a list the test owns, then throws the preset failure or returns the preset
// reply.
class FakeImageService final : public AIImageService {
public:
    explicit FakeImageService(QList<std::pair<QString, Options>> &calls)
        : m_calls(calls) {}

    Result reply;
    std::optional<QString> failure;

    QCoro::Task<Result> generateImage(QString prompt, Options options, Cancellation) override {
        m_calls.append({prompt, options});
        // Thrown inside the coroutine, so it reaches the caller at its co_await, after the call
        // was already recorded.
        if (failure)
            throw AppError(*failure);
        co_return reply;
    }

private:
    // A reference to the test's list, so the calls stay readable whoever ends up owning the fake.
    QList<std::pair<QString, Options>> &m_calls;
};

// What one tool run left behind: its result, the text written to the pipe, and the error text if
// execute threw.
struct Run {
    GPTToolFunction::Result result;
    QString verbose;
    std::optional<QString> error;
};

// Runs a tool the way the registry does, collecting what it writes into its pipe.
Run runTool(GPTToolFunction &tool, const QString &arguments, std::shared_ptr<const Chat> chat,
            ImageServiceLookup images = {}) {
    auto pipe = std::make_shared<VerbosePipe>();
    Run run;
    // The handler captures run by reference. That holds because waitFor below returns only once
    // the tool has finished.
    pipe->setReadabilityHandler(
        [&](const QByteArray &bytes) { run.verbose += QString::fromUtf8(bytes); });
    auto environment = std::make_shared<ToolEnvironment>();
    environment->services.image = std::move(images);
    // No cancellation is given. The environment carries only the image lookup, which is empty
    // unless a test passes one.
    const ToolContext context(std::move(chat), Cancellation::none(), pipe, environment);
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            run.result = co_await tool.execute(arguments, context);
        } catch (const std::exception &error) {
            // Any std::exception becomes its localized description, so tests compare message text
            // rather than exception types.
            run.error = localizedDescription(error);
        }
    }());
    return run;
}

// A message in the fragment role that carries the given fragment, the form in which listFiles is
// shown to pick a file up.
std::shared_ptr<ChatMessage> fragmentMessage(std::shared_ptr<ChatFragment> fragment) {
    auto message = std::make_shared<ChatMessage>(std::nullopt, ChatRole::fragment);
    message->setFragment(std::move(fragment));
    return message;
}

std::shared_ptr<ChatFragment> fileFragment(const QString &name) {
    // No content: nothing asks for an embedding.
    auto fragment = std::make_shared<ChatFragment>(ChatFragment::FragmentType::file);
    fragment->setName(name);
    return fragment;
}

} // namespace

class TestChatTools final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // The arguments are not JSON, yet the tool still answers, so listing files does not depend on
    // decoding them.
    void listFilesOfAnEmptyChat() {
        auto chat = std::make_shared<Chat>();
        GPTToolFunction::ListFiles tool;
        const Run run = runTool(tool, QStringLiteral("not json at all"), chat);
        // With nothing to list, the fixed labels stay in place with empty lists after them.
        QCOMPARE(run.result.content, "Generated Files:  \n Context Knowledge Files: ");
        QCOMPARE(run.verbose, "Fragments: \n\nKnowledge Files:");
        QVERIFY(std::holds_alternative<std::monostate>(run.result.output));
    }

    // Only named file fragments in fragment-role messages are listed, in message order and with
    // the repeated a.csv kept. The image, the unnamed file and the fragment on an assistant
    // message are left out. Documents are listed by their paths.
    void listFilesNamesFilesAndDocuments() {
        auto chat = std::make_shared<Chat>();
        auto image = std::make_shared<ChatFragment>(ChatFragment::FragmentType::image);
        auto unnamed = std::make_shared<ChatFragment>(ChatFragment::FragmentType::file);
        auto notFragment = std::make_shared<ChatMessage>(std::nullopt, ChatRole::assistant);
        notFragment->setFragment(fileFragment(QStringLiteral("hidden.txt")));
        chat->setMessages({fragmentMessage(fileFragment(QStringLiteral("a.csv"))),
                           fragmentMessage(image), fragmentMessage(unnamed), notFragment,
                           fragmentMessage(fileFragment(QStringLiteral("a.csv"))),
                           fragmentMessage(fileFragment(QStringLiteral("b.py")))});
        chat->setDocuments({std::make_shared<ChatDocument>(QStringLiteral("/docs/one.pdf"),
                                                           QList<ChatDocument::Embedding>{}),
                            std::make_shared<ChatDocument>(QStringLiteral("/docs/two.md"),
                                                           QList<ChatDocument::Embedding>{})});
        GPTToolFunction::ListFiles tool;
        const Run run = runTool(tool, QString(), chat);
        QCOMPARE(run.result.content, "Generated Files: a.csv, a.csv, b.py \n Context Knowledge "
                                     "Files: /docs/one.pdf, /docs/two.md");
        QCOMPARE(run.verbose,
                 "Fragments: a.csv, a.csv, b.py\n\nKnowledge Files:/docs/one.pdf, /docs/two.md");
    }

    void setActiveDirectory_data() {
        QTest::addColumn<bool>("chosen");
        QTest::newRow("chosen") << true;
        QTest::newRow("cancelled") << false;
    }

    void setActiveDirectory() {
        QFETCH(bool, chosen);
        QTemporaryDir root;
        // The folder name has a space, so the path must come back exactly as chosen.
        const QString folder = root.path() + QStringLiteral("/my project");
        auto chooser = std::make_shared<FakeChooser>();
        if (chosen)
            chooser->choice = folder;
        // The fake sits in the shared slot only for the run and is taken out before any
        // comparison. A failing comparison returns early, so it cannot leave the fake there for
        // later tests.
        DirectoryChooser::setShared(chooser);
        GPTToolFunction::SetWorkingDirectory tool;
        // Malformed arguments and no chat: the tool asks the chooser regardless.
        const Run run = runTool(tool, QStringLiteral("{{{"), nullptr);
        DirectoryChooser::setShared(nullptr);
        // Exactly one dialog per run, whether a folder was chosen or cancelled.
        QCOMPARE(chooser->shown, 1);
        if (chosen) {
            QCOMPARE(run.result.content, folder);
            QCOMPARE(run.verbose, QStringLiteral("Active diretory set to: ") + folder);
            const auto output = std::get<GPTToolFunction::Output>(run.result.output);
            // The output carries the folder as a URL, which must map back to the same local path.
            QCOMPARE(output.dirURL.toLocalFile(), folder);
        } else {
            QCOMPARE(run.result.content, "Error setting active directory");
            QCOMPARE(run.verbose, "Error setting active directory");
            QVERIFY(std::holds_alternative<std::monostate>(run.result.output));
        }
    }

    void getActiveDirectory() {
        auto chat = std::make_shared<Chat>();
        GPTToolFunction::GetWorkingDirectory tool;
        Run run = runTool(tool, QString(), chat);
        // Before any folder is stored, the content and the pipe give the same notice.
        QCOMPARE(run.result.content, "Active directory not set.");
        QCOMPARE(run.verbose, "Active directory not set.");
        // The stored text exactly, a space kept as a space.
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("my project"));
        QVERIFY(QDir().mkpath(folder));
        ChatConfig config = chat->config();
        config.tools.activeDirectory = folder;
        chat->setConfig(config);
        run = runTool(tool, QString(), chat);
        QCOMPARE(run.result.content, folder);
        QCOMPARE(run.verbose, "Acive directory: " + folder);
    }

    // A lookup that finds no service makes execute throw. The pipe still holds the header and the
    // prompt read from the arguments.
    void imageWithoutServiceIsAnError() {
        auto chat = std::make_shared<Chat>();
        const ImageServiceLookup images = [](const QString &) { return nullptr; };
        GPTToolFunction::GenerateImageAssistant tool;
        const Run run = runTool(tool, QStringLiteral(R"({"prompt":"a cat"})"), chat, images);
        QVERIFY(run.error);
        QVERIFY(run.error->startsWith(QStringLiteral("Error: ")));
        QCOMPARE(run.verbose, "Generate Image:\nPrompt:\n\na cat");
    }

    void imageFromTheChatsModelAndOptions_data() {
        QTest::addColumn<QString>("base64"); // "-" for a reply without image
        QTest::addColumn<QString>("failure");
        QTest::newRow("image") << "aGVsbG8="
                               << "";
        QTest::newRow("no image") << "-"
                                  << "";
        QTest::newRow("service error") << "-"
                                       << "Invalid API key";
    }

    void imageFromTheChatsModelAndOptions() {
        QFETCH(QString, base64);
        QFETCH(QString, failure);
        auto chat = std::make_shared<Chat>();
        ChatConfig config = chat->config();
        // The chat's image model and options, which the tool must pass on unchanged.
        config.imageGeneration.model = QStringLiteral("dall-e-3");
        config.imageGeneration.options = {
            {AIService::ImageModelOption::imageSize, QStringLiteral("1024x1024")}};
        chat->setConfig(config);
        QList<std::pair<QString, AIImageService::Options>> calls;
        // Plain new: the lookup wraps it in unique_ptr for the tool, and the test never touches
        // service afterwards. The calls stay readable because the fake writes into this local
        // list.
        auto *service = new FakeImageService(calls);
        if (base64 != u"-")
            service->reply = {QStringLiteral("https://images/1.png"), base64};
        if (!failure.isEmpty())
            service->failure = failure;
        QString askedModel;
        // Records which model the tool asked the lookup for.
        const ImageServiceLookup images = [&](const QString &model) {
            askedModel = model;
            return std::unique_ptr<AIImageService>(service);
        };
        GPTToolFunction::GenerateImageAssistant tool;
        // An empty prompt, which must still reach the service rather than be refused.
        const Run run = runTool(tool, QStringLiteral(R"({"prompt":""})"), chat, images);
        QCOMPARE(askedModel, "dall-e-3");
        // The prompt goes out as written, empty or not, with the chat's options.
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().first, "");
        QCOMPARE(calls.first().second, config.imageGeneration.options);
        // With a failing service, its message comes through unchanged and the pipe holds only the
        // header, without the prompt.
        if (!failure.isEmpty()) {
            QCOMPARE(run.error.value_or(QString()), failure);
            QCOMPARE(run.verbose, "Generate Image:\n");
            return;
        }
        QCOMPARE(run.verbose, "Generate Image:\nPrompt:\n\n");
        // A reply without image data ends as an error in the "Error: " form, after the prompt was
        // written to the pipe.
        if (base64 == u"-") {
            QVERIFY(run.error && run.error->startsWith(QStringLiteral("Error: ")));
            return;
        }
        QVERIFY(!run.error);
        // A generated image is not sent back to the model: the content is a plain "Done" and
        // submitToGPT is off.
        QCOMPARE(run.result.content, "Done");
        QVERIFY(!run.result.submitToGPT);
        const auto output =
            std::get<GPTToolFunction::GenerateImageAssistant::Output>(run.result.output);
        QCOMPARE(output.imageBase64, base64);
        QVERIFY(!output.revisedPrompt);
    }

    // Through the real client on a loopback server: of two images only the first is used.
    void imageFromTheFirstOfTwo() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        // One reply holding two images, which the fake server returns to the single request.
        server.enqueue(FakeHttpServer::Reply::body(
            200, R"({"created":1,"data":[{"b64_json":"Zmlyc3Q="},{"b64_json":"c2Vjb25k"}]})"));
        auto chat = std::make_shared<Chat>();
        const ImageServiceLookup images = [&](const QString &model) {
            return std::make_unique<OpenAI::ImageService>(QStringLiteral("sk-test"), model,
                                                          server.url());
        };
        GPTToolFunction::GenerateImageAssistant tool;
        const Run run = runTool(tool, QStringLiteral(R"({"prompt":"two cats"})"), chat, images);
        QVERIFY2(!run.error, qPrintable(run.error.value_or(QString())));
        // The tool makes exactly one request, carrying the prompt from its arguments.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(QJsonDocument::fromJson(server.requests().first().body)["prompt"].toString(),
                 "two cats");
        const auto output =
            std::get<GPTToolFunction::GenerateImageAssistant::Output>(run.result.output);
        // Only the first image's data reaches the output.
        QCOMPARE(output.imageBase64, "Zmlyc3Q=");
    }

    void imageArgumentsMustDecode() {
        GPTToolFunction::GenerateImageAssistant tool;
        // Valid JSON without a prompt field fails to decode, before anything is written to the
        // pipe.
        const Run run = runTool(tool, QStringLiteral(R"({"text":"a cat"})"), nullptr);
        QCOMPARE(run.error.value_or(QString()), "Unable to decode input");
        QCOMPARE(run.verbose, "");
    }
};

QTEST_GUILESS_MAIN(TestChatTools)
#include "tst_ChatTools.moc"
