#include "core/chat/Chat.h"
#include "core/tokens/TokenCounter.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"
#include "support/WatchedFifo.h"
#include "tools/AppendFile.h"
#include "tools/CreateFile.h"
#include "tools/ListFiles.h"
#include "tools/ReadFile.h"
#include "tools/ReadFileV2.h"
#include "tools/ReadPDF.h"
#include "tools/VerbosePipe.h"
#include "tools/VisionAssistant.h"
#include "tools/WorkingDirectoryTools.h"

#include <QCoroTask>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <exception>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The tools that take a path, in a folder laid out to tempt them out of the active directory:
//   base/work          the active directory (with a link to outside, a link to a file outside,
//                      a dangling link pointing out, and a folder "sub")
//   base/work2         a sibling whose name extends the active directory's
//   base/outside       what must never be read or written
//   base/linked        a link to base/work: the same active directory reached through a link
namespace {

const QString outsideRefusal = QStringLiteral("Error: The path is outside the active directory");

struct Run {
    GPTToolFunction::Result result;
    QString verbose;
    std::optional<QString> error;

    // What the model reads, whether the tool returned or threw it.
    QString answer() const { return error ? *error : result.content; }
};

Run runTool(GPTToolFunction &tool, const QJsonObject &arguments, std::shared_ptr<const Chat> chat) {
    auto pipe = std::make_shared<VerbosePipe>();
    Run run;
    pipe->setReadabilityHandler(
        [&](const QByteArray &bytes) { run.verbose += QString::fromUtf8(bytes); });
    const ToolContext context(std::move(chat), Cancellation::none(), pipe, nullptr);
    const QString text = QString::fromUtf8(QJsonDocument(arguments).toJson());
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            run.result = co_await tool.execute(text, context);
        } catch (const std::exception &error) {
            run.error = localizedDescription(error);
        }
    }());
    return run;
}

std::shared_ptr<Chat> chatIn(const std::optional<QString> &directory, qint64 contextWindow = 0) {
    Chat::Config config = Chat::Config::defaultConfig();
    config.chat.model = QStringLiteral("gpt-4o");
    config.chat.contextWindow = contextWindow;
    config.tools.activeDirectory = directory;
    return std::make_shared<Chat>(std::nullopt, config);
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

std::shared_ptr<ChatMessage> fileMessage(const QString &name, const QString &content) {
    auto fragment = std::make_shared<ChatFragment>(ChatFragment::FragmentType::file);
    fragment->setName(name);
    fragment->setContent(content);
    auto message = std::make_shared<ChatMessage>(std::nullopt, ChatRole::fragment);
    message->setFragment(fragment);
    return message;
}

// While it lives, no file of the process may grow beyond `bytes`: writes past it fail with
// "File too large", as on a full disk, without the privileges a small file system needs.
class FileSizeLimit final {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool isSet() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_signal)(int) = SIG_DFL;
    bool m_set = false;
};

// A listening Unix socket at `path`, closed (and removed) with the object.
class SocketFile final {
public:
    explicit SocketFile(const QString &path)
        : m_path(path) {
        const QByteArray native = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(native.size()) >= sizeof(address.sun_path))
            return;
        std::copy(native.cbegin(), native.cend(), address.sun_path);
        m_descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        m_made = m_descriptor >= 0 &&
                 ::bind(m_descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~SocketFile() {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        QFile::remove(m_path);
    }
    SocketFile(const SocketFile &) = delete;
    SocketFile &operator=(const SocketFile &) = delete;
    bool isMade() const { return m_made; }

private:
    QString m_path;
    int m_descriptor = -1;
    bool m_made = false;
};

enum class Tool { readFile, createFile, appendFile, legacyReadFile, readPDF, vision };

std::unique_ptr<GPTToolFunction> make(Tool tool) {
    switch (tool) {
    case Tool::readFile:
        return std::make_unique<GPTToolFunction::ReadFileV2>();
    case Tool::createFile:
        return std::make_unique<GPTToolFunction::CreateFile>();
    case Tool::appendFile:
        return std::make_unique<GPTToolFunction::AppendFile>();
    case Tool::legacyReadFile:
        return std::make_unique<GPTToolFunction::ReadFile>();
    case Tool::readPDF:
        return std::make_unique<GPTToolFunction::ReadPDF>();
    case Tool::vision:
        return std::make_unique<GPTToolFunction::VisionAssistant>();
    }
    return {};
}

QJsonObject argumentsFor(Tool tool, const QString &name) {
    switch (tool) {
    case Tool::readFile:
        return {{"file_name", name}, {"source", "activeDirectoryFiles"}};
    case Tool::createFile:
    case Tool::appendFile:
        return {{"file_name", name}, {"content", "planted"}};
    case Tool::legacyReadFile:
    case Tool::readPDF:
        return {{"file_name", name}};
    case Tool::vision:
        return {{"question", "What is it?"}, {"files", QJsonArray{name}}};
    }
    return {};
}

} // namespace

class TestFileTools final : public QObject {
    Q_OBJECT

    QTemporaryDir m_base;
    QString m_work;
    QString m_outside;
    QString m_sibling;
    QString m_linkedWork;

    // Every file outside the active directory with its bytes, to show nothing there changed.
    QMap<QString, QByteArray> outsideState() const {
        QMap<QString, QByteArray> state;
        for (const QString &folder : {m_outside, m_sibling, m_base.path()})
            for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
                state.insert(info.filePath(), readBytes(info.filePath()));
        return state;
    }

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        QVERIFY(m_base.isValid());
        m_work = m_base.filePath(QStringLiteral("work"));
        m_outside = m_base.filePath(QStringLiteral("outside"));
        m_sibling = m_base.filePath(QStringLiteral("work2"));
        m_linkedWork = m_base.filePath(QStringLiteral("linked"));
        for (const QString &folder : {m_work + QStringLiteral("/sub"), m_outside, m_sibling})
            QVERIFY(QDir().mkpath(folder));
        writeFile(m_outside + QStringLiteral("/secret.txt"), "outside secret");
        writeFile(m_outside + QStringLiteral("/secret.pdf"), "outside secret");
        writeFile(m_outside + QStringLiteral("/secret.png"), "outside secret");
        writeFile(m_sibling + QStringLiteral("/secret.txt"), "sibling secret");
        writeFile(m_base.filePath(QStringLiteral("x")), "parent secret");
        QVERIFY(QFile::link(m_work, m_linkedWork));
        QVERIFY(QFile::link(m_outside, m_work + QStringLiteral("/escape")));
        QVERIFY(QFile::link(m_outside + QStringLiteral("/secret.txt"),
                            m_work + QStringLiteral("/link.txt")));
        QVERIFY(QFile::link(m_outside + QStringLiteral("/planted.txt"),
                            m_work + QStringLiteral("/dangling.txt")));
        // A link whose target passes through a missing folder and comes back by ".." onto a
        // link that points out: the missing folder must not end the following of links.
        QVERIFY(QFile::link(m_outside, m_work + QStringLiteral("/outrel")));
        QVERIFY(QFile::link(QStringLiteral("nothere/../outrel"),
                            m_work + QStringLiteral("/viamissing")));
        // A link that stays inside is followed like any path.
        writeFile(m_work + QStringLiteral("/inside.txt"), "inside text");
        QVERIFY(QFile::link(m_work + QStringLiteral("/inside.txt"),
                            m_work + QStringLiteral("/alias.txt")));
    }

    void confinement_data() {
        QTest::addColumn<int>("tool");
        QTest::addColumn<QString>("name");
        const QList<std::pair<const char *, QString>> tries{
            {"dot-dot", QStringLiteral("../x")},
            {"dot-dot deeper", QStringLiteral("a/../../x")},
            {"dot-dot to a file", QStringLiteral("../outside/secret.txt")},
            {"absolute outside", m_outside + QStringLiteral("/secret.txt")},
            {"link to a file outside", QStringLiteral("link.txt")},
            {"dangling link pointing out", QStringLiteral("dangling.txt")},
            {"linked parent", QStringLiteral("escape/secret.txt")},
            {"linked parent, new file", QStringLiteral("escape/new.txt")},
            {"link through a missing folder", QStringLiteral("viamissing/secret.txt")},
            {"link through a missing folder, new file", QStringLiteral("viamissing/new.txt")},
            {"missing folder, dot-dot, link out", QStringLiteral("nothere/../outrel/secret.txt")},
            {"missing folders, dot-dots, link out", QStringLiteral("a/b/../../viamissing/new.txt")},
            {"sibling extending the name", m_sibling + QStringLiteral("/secret.txt")},
            {"sibling by dot-dot", QStringLiteral("../work2/secret.txt")},
        };
        const QList<std::pair<const char *, Tool>> tools{
            {"read_file", Tool::readFile},     {"create_file", Tool::createFile},
            {"append_file", Tool::appendFile}, {"legacy read", Tool::legacyReadFile},
            {"read_pdf", Tool::readPDF},       {"vision", Tool::vision},
        };
        for (const auto &[toolName, tool] : tools)
            for (const auto &[tryName, name] : tries)
                QTest::addRow("%s: %s", toolName, tryName) << int(tool) << name;
    }

    // Every try is refused with the one text, and nothing outside is read or written, also when
    // the active directory is reached through a link.
    void confinement() {
        QFETCH(int, tool);
        QFETCH(QString, name);
        const auto before = outsideState();
        for (const QString &directory : {m_work, m_linkedWork}) {
            const auto instance = make(Tool(tool));
            StdoutCapture quiet;
            const Run run = runTool(*instance, argumentsFor(Tool(tool), name), chatIn(directory));
            QCOMPARE(run.answer(), outsideRefusal);
            for (const char *secret : {"outside secret", "sibling secret", "parent secret"})
                QVERIFY(!run.verbose.contains(QLatin1String(secret)));
            QCOMPARE(outsideState(), before);
            QVERIFY(!QFileInfo::exists(m_outside + QStringLiteral("/planted.txt")));
            QVERIFY(!QFileInfo::exists(m_outside + QStringLiteral("/new.txt")));
        }
    }

    // A name no file can have here is refused for what it is, not as a way out of the active
    // directory, and nothing is read or written.
    void unusableNames_data() {
        QTest::addColumn<int>("tool");
        QTest::addColumn<QString>("name");
        const QList<std::pair<const char *, QString>> names{
            {"NUL", QStringLiteral("a") + QChar(0) + QStringLiteral(".txt")},
            {"line feed", QStringLiteral("nl\nname.txt")},
            {"carriage return", QStringLiteral("cr\rname.txt")},
            {"line separator", QStringLiteral("ls\u2028name.txt")},
            {"paragraph separator", QStringLiteral("ps\u2029name.txt")},
            {"next line", QStringLiteral("nel\u0085name.txt")},
            {"vertical tab", QStringLiteral("vt\vname.txt")},
        };
        const QList<std::pair<const char *, Tool>> tools{
            {"read_file", Tool::readFile},     {"create_file", Tool::createFile},
            {"append_file", Tool::appendFile}, {"legacy read", Tool::legacyReadFile},
            {"read_pdf", Tool::readPDF},       {"vision", Tool::vision},
        };
        for (const auto &[toolName, tool] : tools)
            for (const auto &[what, name] : names)
                QTest::addRow("%s: %s", toolName, what) << int(tool) << name;
    }
    void unusableNames() {
        QFETCH(int, tool);
        QFETCH(QString, name);
        QTemporaryDir dir;
        // The file exists: the name is refused all the same.
        if (!name.contains(QChar(0)))
            writeFile(dir.filePath(name), "held");
        const auto instance = make(Tool(tool));
        StdoutCapture quiet;
        const Run run = runTool(*instance, argumentsFor(Tool(tool), name), chatIn(dir.path()));
        QCOMPARE(run.answer(), QString::fromLatin1(GPTToolFunction::unusableFileName));
        QVERIFY(!run.verbose.contains(u"held"));
        if (!name.contains(QChar(0)))
            QCOMPARE(readBytes(dir.filePath(name)), "held");
    }

    // A FIFO, a socket or a folder in the active directory is refused at once, never opened: a
    // FIFO would hold the reply (and a pool thread, a stop, the quit) until something wrote
    // into it.
    void specialFilesAreRefusedUnopened_data() {
        QTest::addColumn<int>("tool");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        const QString unsupported = QStringLiteral("Unsupported file type.");
        QTest::newRow("read_file, FIFO") << int(Tool::readFile) << "pipe.txt"
                                         << "fifo" << unsupported;
        QTest::newRow("read_file, FIFO named as PDF") << int(Tool::readFile) << "pipe.pdf"
                                                      << "fifo" << unsupported;
        QTest::newRow("read_file, socket") << int(Tool::readFile) << "sock.txt"
                                           << "socket" << unsupported;
        QTest::newRow("read_file, folder") << int(Tool::readFile) << "folder.txt"
                                           << "folder" << unsupported;
        QTest::newRow("legacy read, FIFO") << int(Tool::legacyReadFile) << "pipe.txt"
                                           << "fifo"
                                           << "Error reading file: " + unsupported;
        QTest::newRow("read_pdf, FIFO") << int(Tool::readPDF) << "pipe.pdf"
                                        << "fifo"
                                        << "Error: PDF can't be read";
        QTest::newRow("vision, FIFO") << int(Tool::vision) << "pipe.png"
                                      << "fifo"
                                      << "Error: No images found";
        QTest::newRow("append_file, FIFO") << int(Tool::appendFile) << "pipe.txt"
                                           << "fifo" << unsupported;
        QTest::newRow("append_file, folder") << int(Tool::appendFile) << "folder.txt"
                                             << "folder" << unsupported;
    }
    void specialFilesAreRefusedUnopened() {
        QFETCH(int, tool);
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        std::optional<WatchedFifo> fifo;
        std::optional<SocketFile> socket;
        if (kind == u"fifo") {
            fifo.emplace(path);
            QVERIFY(fifo->isMade());
        } else if (kind == u"socket") {
            socket.emplace(path);
            QVERIFY(socket->isMade());
        } else {
            QVERIFY(QDir().mkpath(path));
        }
        const auto instance = make(Tool(tool));
        StdoutCapture quiet;
        const Run run =
            runTool(*instance, argumentsFor(Tool(tool), name), chatIn(dir.path(), 100000));
        QCOMPARE(run.answer(), expected);
        if (fifo)
            QVERIFY2(!fifo->wasOpened(), "the FIFO was opened for reading");
        QVERIFY(QFileInfo(path).exists() && !QFileInfo(path).isFile());
    }

    // A write the disk cannot take whole (here a file-size limit, which fails writes as a full
    // disk does) answers the model with the reason and leaves no cut file: a new file is not
    // made, an existing one keeps what it held, and no temporary file stays behind.
    void failedWritesLeaveNoCutFile_data() {
        QTest::addColumn<int>("tool");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QByteArray>("old"); // what the file held before; null: no file
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("expected");
        const QString saved = QStringLiteral("Done. Saved as file big.txt in the active directory");
        const QString tooLarge =
            QStringLiteral("The file \"big.txt\" couldn't be saved: File too large");
        QTest::newRow("create, more than fits")
            << int(Tool::createFile) << 4096 << QByteArray() << 20000 << tooLarge;
        QTest::newRow("create, less than a buffer and nothing fits")
            << int(Tool::createFile) << 0 << QByteArray() << 9000 << tooLarge;
        QTest::newRow("create over a file, more than fits")
            << int(Tool::createFile) << 4096 << QByteArray("old text") << 20000 << tooLarge;
        QTest::newRow("create, what fits")
            << int(Tool::createFile) << 4096 << QByteArray("old") << 3000 << saved;
        QTest::newRow("append, more than fits")
            << int(Tool::appendFile) << 4096 << QByteArray("old text") << 20000
            << "Error: Can't write to big.txt: File too large";
        QTest::newRow("append, nothing fits")
            << int(Tool::appendFile) << 8 << QByteArray("old text") << 100
            << "Error: Can't write to big.txt: File too large";
        QTest::newRow("append, what fits")
            << int(Tool::appendFile) << 4096 << QByteArray("old text") << 3000 << "Done.";
    }
    void failedWritesLeaveNoCutFile() {
        QFETCH(int, tool);
        QFETCH(int, limit);
        QFETCH(QByteArray, old);
        QFETCH(int, size);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.txt"));
        if (!old.isNull())
            writeFile(path, old);
        const QString content(size, u'x');
        const auto instance = make(Tool(tool));
        Run run;
        {
            const FileSizeLimit full{rlim_t(limit)};
            QVERIFY(full.isSet());
            run = runTool(*instance, {{"file_name", "big.txt"}, {"content", content}},
                          chatIn(dir.path()));
        }
        QCOMPARE(run.answer(), expected);
        const bool written = !run.error;
        const QByteArray whole =
            Tool(tool) == Tool::appendFile ? old + content.toUtf8() : content.toUtf8();
        QCOMPARE(readBytes(path), written ? whole : old.isNull() ? "<missing>" : old);
        const QStringList files =
            written || !old.isNull() ? QStringList{QStringLiteral("big.txt")} : QStringList();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), files);
    }

    void pathsInsideResolve_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // relative to the active directory; "-": none
        QTest::newRow("plain") << "inside.txt"
                               << "inside.txt";
        QTest::newRow("new file") << "new.txt"
                                  << "new.txt";
        QTest::newRow("new folder") << "new/deeper/x.txt"
                                    << "new/deeper/x.txt";
        QTest::newRow("dot-dot that stays in") << "sub/../inside.txt"
                                               << "inside.txt";
        QTest::newRow("absolute inside") << "@/sub"
                                         << "sub";
        QTest::newRow("link inside to inside") << "alias.txt"
                                               << "inside.txt";
        QTest::newRow("the folder itself") << "."
                                           << "";
    }

    void pathsInsideResolve() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const QString root = QFileInfo(m_work).canonicalFilePath();
        const GPTToolFunction tool;
        // The same names through the link to the active directory lead to the same files.
        for (const QString &directory : {m_work, m_linkedWork}) {
            const auto url = tool.resolveFileURL(QString(name).replace(u'@', directory), directory);
            QVERIFY(url);
            QCOMPARE(url->toLocalFile(), expected.isEmpty() ? root : root + u'/' + expected);
        }
        // Without an active directory nothing resolves, and the process's current directory is
        // never looked at; one that is gone is said to be gone.
        QVERIFY(!tool.resolveFileURL(name, std::nullopt));
        const QString gone = m_base.filePath(QStringLiteral("gone"));
        try {
            tool.resolveFileURL(name, gone);
            QFAIL("a gone active directory resolved");
        } catch (const AppError &error) {
            QCOMPARE(error.localizedDescription(),
                     QStringLiteral("The active directory %1 no longer exists.").arg(gone));
        }
    }

    void createFileWritesIntoNewFoldersAndReplaces() {
        QTemporaryDir dir;
        const auto chat = chatIn(dir.path());
        GPTToolFunction::CreateFile tool;
        const QJsonObject first{{"file_name", "src/app/main.py"}, {"content", "print(1)\n"}};
        const Run created = runTool(tool, first, chat);
        QCOMPARE(created.answer(), "Done. Saved as file src/app/main.py in the active directory");
        QCOMPARE(created.verbose,
                 "Create src/app/main.pySaved as file src/app/main.py in the active directory");
        QVERIFY(!created.result.submitToGPT);
        const auto output = std::get<GPTToolFunction::CreateFile::Output>(created.result.output);
        QCOMPARE(output.filename, "src/app/main.py");
        QCOMPARE(output.content.value_or(QString()), "print(1)\n");
        QCOMPARE(readBytes(dir.filePath(QStringLiteral("src/app/main.py"))), "print(1)\n");

        const Run replaced =
            runTool(tool, {{"file_name", "src/app/main.py"}, {"content", "é"}}, chat);
        QVERIFY(!replaced.error);
        QCOMPARE(readBytes(dir.filePath(QStringLiteral("src/app/main.py"))), "é");
        QCOMPARE(QDir(dir.filePath(QStringLiteral("src/app"))).entryList(QDir::Files),
                 QStringList{"main.py"});

        // No active directory: nothing written, the generated file still made.
        const Run unsaved =
            runTool(tool, {{"file_name", "a.txt"}, {"content", ""}}, chatIn(std::nullopt));
        QCOMPARE(unsaved.answer(), "Done.");
        QCOMPARE(std::get<GPTToolFunction::CreateFile::Output>(unsaved.result.output)
                     .content.value_or(QStringLiteral("<none>")),
                 QString());
        QCOMPARE(runTool(tool, {{"file_name", 3}}, chat).answer(), "Unable to decode input");
    }

    void goneActiveDirectory_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("after"); // what follows the sentence about the folder
        const QJsonObject named{{"file_name", "notes.txt"}};
        QTest::newRow("read_file")
            << "read_file"
            << QJsonObject{{"file_name", "notes.txt"}, {"source", "activeDirectoryFiles"}} << "";
        QTest::newRow("read_file, a name that a generated file has")
            << "read_file"
            << QJsonObject{{"file_name", "made.txt"}, {"source", "activeDirectoryFiles"}} << "";
        QTest::newRow("append_file")
            << "append_file" << QJsonObject{{"file_name", "notes.txt"}, {"content", "more"}} << "";
        QTest::newRow("create_file")
            << "create_file" << QJsonObject{{"file_name", "sub/new.txt"}, {"content", "text"}}
            << " The file sub/new.txt was not saved to disk; it is kept in the chat.";
        QTest::newRow("list_files") << "list_files" << QJsonObject{} << "";
        QTest::newRow("get_active_directory") << "get_active_directory" << QJsonObject{} << "";
        QTest::newRow("legacy read") << "legacy read" << named << "";
        QTest::newRow("read_pdf") << "read_pdf" << QJsonObject{{"file_name", "a.pdf"}} << "";
        QTest::newRow("vision") << "vision"
                                << QJsonObject{{"question", "What is it?"},
                                               {"files", QJsonArray{"a.png"}}}
                                << "";
    }

    // The chat's active directory deleted while the chat keeps it: every file tool says so,
    // naming it, and none makes the folder again.
    void goneActiveDirectory() {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, after);
        QTemporaryDir dir;
        const QString active = dir.filePath(QStringLiteral("project"));
        QVERIFY(QDir().mkpath(active));
        writeFile(active + QStringLiteral("/notes.txt"), "notes");
        const auto chat = chatIn(active, 100000);
        chat->appendMessage(fileMessage(QStringLiteral("made.txt"), QStringLiteral("made")));
        QVERIFY(QDir(active).removeRecursively());

        std::unique_ptr<GPTToolFunction> instance;
        if (tool == u"list_files")
            instance = std::make_unique<GPTToolFunction::ListFiles>();
        else if (tool == u"get_active_directory")
            instance = std::make_unique<GPTToolFunction::GetWorkingDirectory>();
        else
            instance = make(tool == u"read_file"     ? Tool::readFile
                            : tool == u"append_file" ? Tool::appendFile
                            : tool == u"create_file" ? Tool::createFile
                            : tool == u"read_pdf"    ? Tool::readPDF
                            : tool == u"vision"      ? Tool::vision
                                                     : Tool::legacyReadFile);
        StdoutCapture quiet;
        const Run run = runTool(*instance, arguments, chat);
        const QString gone =
            QStringLiteral("The active directory %1 no longer exists.").arg(active);
        if (tool == u"list_files")
            QCOMPARE(run.answer(),
                     "Generated Files: made.txt \n Context Knowledge Files:  \n " + gone);
        else
            QCOMPARE(run.answer(), gone + after);
        QVERIFY(!QFileInfo::exists(active));
        // The text of a file to create is not lost: it is still the chat's generated file.
        if (tool == u"create_file")
            QCOMPARE(std::get<GPTToolFunction::CreateFile::Output>(run.result.output)
                         .content.value_or(QString()),
                     "text");
    }

    // The write (with its flush to disk) is the pool's: the GUI thread's loop runs before the
    // answer comes.
    void createFileWritesOffTheGuiThread() {
        QTemporaryDir dir;
        GPTToolFunction::CreateFile tool;
        bool ticked = false;
        QTimer::singleShot(0, [&] { ticked = true; });
        const Run created =
            runTool(tool, {{"file_name", "a.txt"}, {"content", "text"}}, chatIn(dir.path()));
        QVERIFY(!created.error);
        QVERIFY(ticked);
        QCOMPARE(readBytes(dir.filePath(QStringLiteral("a.txt"))), "text");
    }

    void appendFile() {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("my sub"))));
        writeFile(dir.filePath(QStringLiteral("my sub/notes.txt")), "abc");
        const auto chat = chatIn(dir.path());
        GPTToolFunction::AppendFile tool;
        const Run appended =
            runTool(tool, {{"file_name", "my sub/notes.txt"}, {"content", "def"}}, chat);
        QCOMPARE(appended.answer(), "Done.");
        QCOMPARE(appended.result.verboseOutput.value_or(QString()),
                 "File:my sub/notes.txt \n\n def");
        QCOMPARE(readBytes(dir.filePath(QStringLiteral("my sub/notes.txt"))), "abcdef");

        QCOMPARE(runTool(tool, {{"file_name", "none.txt"}, {"content", "x"}}, chat).answer(),
                 "Error: File none.txt doesn't exist.");
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("none.txt"))));
        QCOMPARE(runTool(tool, {{"file_name", "notes.txt"}, {"content", "x"}}, chatIn(std::nullopt))
                     .answer(),
                 "Active directory not set.");
    }

    void readFileSources_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("verbose");
        QTest::newRow("generated, oldest wins") << "generatedFiles"
                                                << "gen.txt"
                                                << "old"
                                                << "Read gen.txt from Fragments";
        QTest::newRow("generated, case matters")
            << "generatedFiles"
            << "GEN.txt"
            << "Error reading file or there's no content available"
            << "Read GEN.txt from FragmentsError reading file or there's no content available";
        QTest::newRow("knowledge, by stored path") << "knowledgeContextFiles"
                                                   << "/docs/a.md"
                                                   << "one two"
                                                   << "Read /docs/a.md from Knowledge files";
        QTest::newRow("knowledge, bare name finds nothing")
            << "knowledgeContextFiles"
            << "a.md"
            << "Error reading file or there's no content available"
            << "Read a.md from Knowledge filesError reading file or there's no content available";
        QTest::newRow("knowledge without chunks") << "knowledgeContextFiles"
                                                  << "/docs/empty.md"
                                                  << ""
                                                  << "Read /docs/empty.md from Knowledge files";
        QTest::newRow("active directory") << "activeDirectoryFiles"
                                          << "disk.txt"
                                          << "on disk"
                                          << "Read disk.txt from the active directory";
        QTest::newRow("active directory, unsupported type") << "activeDirectoryFiles"
                                                            << "data.bin"
                                                            << "Unsupported file type."
                                                            << "";
        QTest::newRow("active directory, missing file does not fall back") << "activeDirectoryFiles"
                                                                           << "gen.txt"
                                                                           << "<error>"
                                                                           << "";
    }

    void readFileSources() {
        QFETCH(QString, source);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QFETCH(QString, verbose);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("disk.txt")), "on disk");
        writeFile(dir.filePath(QStringLiteral("data.bin")), "bytes");
        const auto chat = chatIn(dir.path());
        chat->setMessages({fileMessage(QStringLiteral("gen.txt"), QStringLiteral("old")),
                           fileMessage(QStringLiteral("gen.txt"), QStringLiteral("new"))});
        chat->setDocuments({std::make_shared<ChatDocument>(
                                QStringLiteral("/docs/a.md"),
                                QList<ChatDocument::Embedding>{{QStringLiteral("one"), {}},
                                                               {QStringLiteral("two"), {}}}),
                            std::make_shared<ChatDocument>(QStringLiteral("/docs/empty.md"),
                                                           QList<ChatDocument::Embedding>{})});
        GPTToolFunction::ReadFileV2 tool;
        const Run run = runTool(tool, {{"file_name", name}, {"source", source}}, chat);
        if (expected == u"<error>") {
            QVERIFY(run.error);
            QVERIFY2(run.error->contains(QStringLiteral("couldn't be opened")),
                     qPrintable(*run.error));
            return;
        }
        QCOMPARE(run.answer(), expected);
        QCOMPARE(run.verbose, verbose);
        if (!run.error && !expected.startsWith(QStringLiteral("Error")))
            QCOMPARE(run.result.verboseOutput.value_or(QString()),
                     QStringLiteral("File:") + name + QStringLiteral(" \n\n ") + expected);
    }

    // A knowledge document reads back as the text it was cut from. One kept before that text
    // was has its chunks alone, which left out their separators: they are joined by the file's
    // separator (a line feed for PDF and CSV, a blank otherwise) wherever the join is not blank
    // already, as in chunks that began with their line feed.
    void readKnowledgeDocument_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QString>("kept"); // null: kept without its text
        QTest::addColumn<QString>("expected");
        const QStringList words{"alpha beta", "gamma", "delta"};
        QTest::newRow("kept text") << "/k/notes.txt" << words << "alpha  beta\ngamma\tdelta\n"
                                   << "alpha  beta\ngamma\tdelta\n";
        QTest::newRow("kept empty text") << "/k/notes.txt" << QStringList{""} << ""
                                         << "";
        QTest::newRow("older, words")
            << "/k/notes.txt" << words << QString() << "alpha beta gamma delta";
        QTest::newRow("older, CSV rows")
            << "/k/table.CSV" << QStringList{"a,b\n1,2", "3,4"} << QString() << "a,b\n1,2\n3,4";
        QTest::newRow("older, PDF lines")
            << "/k/report.pdf" << QStringList{"Title", "Body"} << QString() << "Title\nBody";
        QTest::newRow("older, blank at a join")
            << "/k/notes.txt" << QStringList{"alpha ", "beta", "\ngamma"} << QString()
            << "alpha beta\ngamma";
        QTest::newRow("older, chunks that began with their line feed")
            << "/k/notes.txt" << QStringList{"\nalpha\nbeta", "\ngamma"} << QString()
            << "\nalpha\nbeta\ngamma";
        QTest::newRow("older, one empty chunk")
            << "/k/notes.txt" << QStringList{""} << QString() << "";
    }

    void readKnowledgeDocument() {
        QFETCH(QString, path);
        QFETCH(QStringList, chunks);
        QFETCH(QString, kept);
        QFETCH(QString, expected);
        QList<ChatDocument::Embedding> embeddings;
        for (const QString &chunk : chunks)
            embeddings.append({chunk, {1.0, 0.0}});
        const auto chat = chatIn(std::nullopt);
        chat->setDocuments({std::make_shared<ChatDocument>(
            path, embeddings, kept.isNull() ? std::nullopt : std::optional<QString>(kept))});
        GPTToolFunction::ReadFileV2 tool;
        const Run run =
            runTool(tool, {{"file_name", path}, {"source", "knowledgeContextFiles"}}, chat);
        QCOMPARE(run.answer(), expected);
    }

    // The text fits when its count is at most the window less 1000, for every source; a window of
    // 0 is the model's own.
    void readFileAtTheWindowEdge_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("name");
        QTest::newRow("generated") << "generatedFiles"
                                   << "edge.txt";
        QTest::newRow("knowledge") << "knowledgeContextFiles"
                                   << "/docs/edge.txt";
        QTest::newRow("active directory") << "activeDirectoryFiles"
                                          << "edge.txt";
    }

    void readFileAtTheWindowEdge() {
        QFETCH(QString, source);
        QFETCH(QString, name);
        QString text;
        for (int i = 0; i < 400; ++i)
            text += QStringLiteral("word%1 ").arg(i);
        // The active-directory read counts the text as knowledge too; the larger count decides.
        const qint64 count =
            qMax(TokenCounter::countTokens(text), source == u"activeDirectoryFiles"
                                                      ? TokenCounter::countKnowledgeTokens(text)
                                                      : qint64(0));
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("edge.txt")), text.toUtf8());
        const QString tooLarge =
            QStringLiteral("Erorr: The file content is larger then the allowed context window");
        for (const auto &[window, fits] :
             {std::pair{count + 1000, true}, std::pair{count + 999, false},
              std::pair{qint64(0), true}}) {
            const auto chat = chatIn(dir.path(), window);
            chat->setMessages({fileMessage(QStringLiteral("edge.txt"), text)});
            chat->setDocuments({std::make_shared<ChatDocument>(
                QStringLiteral("/docs/edge.txt"), QList<ChatDocument::Embedding>{{text, {}}})});
            GPTToolFunction::ReadFileV2 tool;
            const Run run = runTool(tool, {{"file_name", name}, {"source", source}}, chat);
            QCOMPARE(run.answer(), fits ? text : tooLarge);
        }
    }

    // A file whose size alone shows its text over the window is refused without being read: a
    // sparse file of NUL bytes would read as binary ("couldn't be opened"), so the refusal
    // shows that nothing was read. Just below that size the file is read (and found binary).
    void readFileRefusesBySizeFirst_data() {
        QTest::addColumn<qint64>("over"); // bytes over the bound
        QTest::addColumn<bool>("refused");
        QTest::newRow("64 MB log") << qint64(64 << 20) << true;
        QTest::newRow("one byte over the bound") << qint64(1) << true;
        QTest::newRow("at the bound") << qint64(0) << false;
    }

    void readFileRefusesBySizeFirst() {
        QFETCH(qint64, over);
        QFETCH(bool, refused);
        const qint64 window = 4000;
        // The most text bytes that may count within the window, and 3 for a byte-order mark.
        const qint64 bound = TokenCounter::mostBytesWithin(window - 1000) + 3;
        QTemporaryDir dir;
        {
            QFile file(dir.filePath(QStringLiteral("big.log")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(bound + over));
        }
        GPTToolFunction::ReadFileV2 tool;
        const Run run =
            runTool(tool, {{"file_name", "big.log"}, {"source", "activeDirectoryFiles"}},
                    chatIn(dir.path(), window));
        if (refused)
            QCOMPARE(run.answer(),
                     "Erorr: The file content is larger then the allowed context window");
        else
            QVERIFY2(run.answer().contains(u"couldn't be opened"), qPrintable(run.answer()));
    }

    void legacyReadFile() {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("bad.txt")), "ok \xff end");
        writeFile(dir.filePath(QStringLiteral("pic.png")), "\x89PNG\r\n\x1a\n");
        const auto chat = chatIn(dir.path(), 100000);
        GPTToolFunction::ReadFile tool;
        const Run bad = runTool(tool, {{"file_name", "bad.txt"}}, chat);
        QCOMPARE(bad.answer(), QStringLiteral("ok \uFFFD end"));
        QCOMPARE(bad.result.verboseOutput.value_or(QString()),
                 QStringLiteral("File:bad.txt \n\n ok \uFFFD end"));
        QCOMPARE(runTool(tool, {{"file_name", "pic.png"}}, chat).answer(),
                 "This file pic.png is an image");
        QVERIFY(runTool(tool, {{"file_name", "gone.txt"}}, chat)
                    .answer()
                    .startsWith(QStringLiteral("Error reading file: ")));
        QCOMPARE(runTool(tool, {{"file_name", "bad.txt"}}, chatIn(std::nullopt)).answer(),
                 "Active directory not set.");
    }
};

QTEST_GUILESS_MAIN(TestFileTools)
#include "tst_FileTools.moc"
