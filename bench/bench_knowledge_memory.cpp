// Memory of a large knowledge file: a 50 MB text file added to a chat through the knowledge
// window's view model, every chunk embedded at once by a service that answers with a vector of
// 1,536 numbers (the size the OpenAI embeddings give), no network. Reports the resident memory at
// its peak, once the file is in (settled), what the chat itself keeps (its text, chunk texts and
// vectors), and the resident memory once the chat is left; and the same for an add stopped half
// way.
//
// And the road of the app: a stored chat with that file as its knowledge, opened in the chat
// window of the whole app (its store, its windows) with the "Chat Knowledge" window beside it,
// then left for another chat (one that another window keeps loaded), twice, and the windows
// closed; against the same chat without the file. The store is made by
// another process, as a store made in an earlier run of the app: this one has never held the
// file when it opens the chat. A third case adds the file through the knowledge window of the
// stored chat shown, then leaves it.

#include "QuietReport.h"
#include "app/ContentView.h"
#include "app/ContentViewModel.h"
#include "app/MainWindow.h"
#include "app/TavrinApp.h"
#include "app/UserDefaults.h"
#include "core/chat/Chat.h"
#include "core/chat/ChatDocument.h"
#include "core/settings/AppSettings.h"
#include "core/util/BackgroundPool.h"
#include "knowledge/DocumentText.h"
#include "knowledge/EmbeddingsGenerator.h"
#include "store/ChatStore.h"
#include "ui/knowledge/ChatKnowledgeView.h"
#include "ui/knowledge/ChatKnowledgeViewModel.h"
#include "ui/knowledge/ChatKnowledgeWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

constexpr int dimensions = 1536;
constexpr qint64 fileBytes = qint64(50) << 20;

// One figure of /proc/self/status, in MB.
double statusMB(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').constFirst().toDouble() / 1024.0;
    return -1;
}

// Starts a new peak from the memory resident now.
void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Lets the event loop run until nothing is left to do for a moment, and the pool finish what it
// was handed meanwhile.
void settle() {
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    BackgroundPool::instance()->waitForDone(10000);
}

// The vector the stand-in service gives a chunk.
QList<double> vectorOf(const QString &text) {
    QList<double> vector(dimensions);
    for (int i = 0; i < dimensions; ++i)
        vector[i] = double((text.size() + i) % 97) / 97.0;
    return vector;
}

// A vector of its own for every chunk, as a real service gives.
class InstantEmbeddings final : public AIEmbeddingsServiceProtocol {
public:
    explicit InstantEmbeddings(std::function<void()> onRequest = {})
        : m_onRequest(std::move(onRequest)) {}

    QCoro::Task<QList<QList<double>>> embeddings(QString text, Cancellation) override {
        if (m_onRequest)
            m_onRequest();
        co_return QList<QList<double>>{vectorOf(text)};
    }

private:
    std::function<void()> m_onRequest;
};

const QString &textFile() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("notes.txt"));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return QString();
        QByteArray block;
        for (int i = 0; block.size() < (1 << 20); ++i)
            block += "Sentence " + QByteArray::number(i) +
                     " says the quick brown fox jumps over the lazy dog. ";
        for (qint64 written = 0; written < fileBytes; written += block.size()) {
            // Each megabyte different, so that no two chunks are alike.
            block.replace(0, 8, QByteArray::number(written >> 20).rightJustified(8, '0'));
            out.write(block);
        }
        return file;
    }();
    return path;
}

// What the chat keeps of its documents: the text, the chunk texts and the vectors.
double keptMB(const Chat &chat) {
    qint64 bytes = 0;
    for (const auto &document : chat.documents()) {
        bytes += document->text().value_or(QString()).size() * qint64(sizeof(QChar));
        for (const auto &chunk : document->embeddings())
            bytes += chunk.text.size() * qint64(sizeof(QChar)) +
                     chunk.vector.size() * qint64(sizeof(double));
    }
    return double(bytes) / (1 << 20);
}

// state.range(0): 0 adds the file whole; 1 stops the add once half its chunks are embedded.
void BM_AddLargeTextFile(benchmark::State &state) {
    const QString path = textFile();
    if (path.isEmpty()) {
        state.SkipWithError("cannot write the file");
        return;
    }
    const bool stop = state.range(0) == 1;
    for (auto _ : state) {
        settle();
        const double before = statusMB("VmRSS");
        resetPeak();
        QElapsedTimer elapsed;
        elapsed.start();
        auto chat = std::make_shared<Chat>(std::nullopt, Chat::Config::defaultConfig());
        int requests = 0;
        ChatKnowledgeViewModel *model = nullptr;
        const auto onRequest = [&] {
            // About 17,000 chunks: half way, the row's stop.
            if (stop && ++requests == 8700)
                model->stopLoading(path);
        };
        auto owned = std::make_unique<ChatKnowledgeViewModel>(
            chat, [onRequest] { return std::make_unique<InstantEmbeddings>(onRequest); },
            [](std::chrono::milliseconds, Cancellation) -> QCoro::Task<void> { co_return; });
        model = owned.get();
        model->ingestPaths({path});
        while (!model->loadingFiles().isEmpty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const double seconds = double(elapsed.elapsed()) / 1000.0;
        settle();
        state.counters["seconds"] = seconds;
        state.counters["peak_mb"] = statusMB("VmHWM") - before;
        state.counters["settled_mb"] = statusMB("VmRSS") - before;
        state.counters["kept_mb"] = keptMB(*chat);
        state.counters["chunks"] =
            chat->documents().isEmpty()
                ? 0.0
                : double(chat->documents().constFirst()->embeddings().size());
        owned.reset();
        chat.reset();
        settle();
        state.counters["left_mb"] = statusMB("VmRSS") - before;
    }
}
BENCHMARK(BM_AddLargeTextFile)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// The store of the app's road, made by `--seed-store PATH DOCUMENT` in a process of its own: a
// chat "Other" (id 1) and a chat "Notes" (id 2) of a few messages each, "Notes" with the file as
// its knowledge when DOCUMENT is 1, its chunks cut as the knowledge window cuts them and their
// vectors those the stand-in service gives.
int seedStore(const QString &path, bool withDocument) {
    ChatStore store;
    store.open(path);
    for (const QString &title : {QStringLiteral("Other"), QStringLiteral("Notes")}) {
        Chat chat(std::nullopt, Chat::Config::defaultConfig());
        chat.setTitle(title);
        Chat::MessageList messages;
        for (int i = 0; i < 4; ++i)
            messages.append(std::make_shared<ChatMessage>(
                std::nullopt, i % 2 ? ChatRole::assistant : ChatRole::user,
                QStringLiteral("Message %1 of %2.").arg(i).arg(title)));
        chat.setMessages(messages);
        if (withDocument && title == u"Notes") {
            QFile file(textFile());
            if (!file.open(QIODevice::ReadOnly))
                return 1;
            const QString text = QString::fromUtf8(file.readAll());
            // Each text once, as the knowledge window keeps them.
            EmbeddingsTable table;
            for (const QString &chunk : EmbeddingsGenerator::StringSplitter::split(
                     text, DocumentText::separatorFor(textFile()),
                     ChatKnowledgeViewModel::chunkSymbolsLimit))
                table.insert(chunk, vectorOf(chunk));
            QList<ChatDocument::Embedding> chunks;
            for (const EmbeddingsTable::Entry &entry : table.entries())
                chunks.append({entry.text, entry.vector});
            chat.setDocuments({std::make_shared<ChatDocument>(textFile(), chunks, text)});
        }
        store.keep(chat).waitForFinished();
    }
    store.close();
    return 0;
}

// Runs the event loop as the app does (objects deleted later go when it comes back to them)
// until `done`, checked every 10 ms, or the time is up.
bool waitFor(const std::function<bool()> &done, int timeoutMs = 60000) {
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.elapsed() > timeoutMs)
            loop.quit();
    });
    check.start(10);
    if (!done())
        loop.exec();
    return done();
}

// Lets the windows lay out and paint, the event loop and the pool finish what they were handed
// (a large document let go gives its memory back on the pool).
void settleWindows() {
    QElapsedTimer elapsed;
    elapsed.start();
    waitFor([&elapsed] { return elapsed.elapsed() >= 500; });
    BackgroundPool::instance()->waitForDone(10000);
    waitFor([&elapsed] { return elapsed.elapsed() >= 600; });
}

// state.range(0): 0 the chat without the file, 1 the chat with the file stored by an earlier
// run, 2 the file added through the knowledge window of the stored chat shown.
void BM_StoredChatShownAndLeft(benchmark::State &state) {
    const int road = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir home;
        const QString storePath = home.filePath(QStringLiteral("store.sqlite"));
        QProcess seed;
        seed.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--seed-store"), storePath, QString::number(road == 1)});
        if (!seed.waitForFinished(600000) || seed.exitCode() != 0) {
            state.SkipWithError("the store could not be made");
            return;
        }
        UserDefaults::standard()->clear();
        UserDefaults::setBoolValue(MainWindow::welcomeKey, false);
        ServiceLookup services;
        services.embeddings = [] { return std::make_unique<InstantEmbeddings>(); };
        auto store = std::make_unique<ChatStore>();
        store->open(storePath);
        auto app = std::make_unique<TavrinApp>(std::move(store), AppSettings::shared(), services);
        QPointer<MainWindow> window =
            qobject_cast<MainWindow *>(app->windows().open(TavrinApp::mainWindowID));
        if (!window) {
            state.SkipWithError("no chat window");
            return;
        }
        ContentViewModel &content = window->contentView()->viewModel();
        const auto select = [&content](qint64 chatId) {
            content.setSelectedChat(ChatSelection{PersistentIdentifier{chatId}});
            return waitFor([&content, chatId] {
                return !content.isLoading() && content.chat() &&
                       content.chat()->persistantBacking() &&
                       content.selectedChat() == ChatSelection{PersistentIdentifier{chatId}};
            });
        };
        constexpr qint64 other = 1;
        constexpr qint64 notes = 2;
        if (!select(other)) {
            state.SkipWithError("the other chat did not open");
            return;
        }
        // Another chat window shows it meanwhile: coming back to it reads nothing from the store.
        const std::shared_ptr<Chat> otherShownElsewhere = content.chat();
        auto *knowledge =
            qobject_cast<ChatKnowledgeWindow *>(app->windows().open(TavrinApp::knowledgeWindowID));
        settleWindows();
        const double before = statusMB("VmRSS");

        // The store has written what it was handed (a file just added takes it seconds, and its
        // copy is let go only then), and the windows and the pool have settled.
        const auto settled = [&app] {
            app->store()->drain();
            settleWindows();
        };
        QElapsedTimer elapsed;
        elapsed.start();
        if (!select(notes) || !waitFor([knowledge] { return knowledge->pane(); })) {
            state.SkipWithError("the chat did not open");
            return;
        }
        if (road == 2) {
            ChatKnowledgeViewModel *model = knowledge->pane()->viewModel();
            model->ingestPaths({textFile()});
            waitFor([model] { return model->loadingFiles().isEmpty(); }, 1800000);
        }
        settled();
        state.counters["open_seconds"] = double(elapsed.elapsed()) / 1000.0;
        const std::weak_ptr<Chat> left = content.chat();
        {
            const std::shared_ptr<Chat> shown = left.lock();
            state.counters["chunks"] =
                shown->documents().isEmpty()
                    ? 0.0
                    : double(shown->documents().constFirst()->embeddings().size());
        }
        state.counters["shown_mb"] = statusMB("VmRSS") - before;

        if (!select(other)) {
            state.SkipWithError("the other chat did not open again");
            return;
        }
        settled();
        state.counters["left_mb"] = statusMB("VmRSS") - before;
        state.counters["chat_gone"] = left.expired() ? 1 : 0;

        if (!select(notes)) {
            state.SkipWithError("the chat did not open again");
            return;
        }
        settled();
        state.counters["shown_again_mb"] = statusMB("VmRSS") - before;
        select(other);
        settled();
        state.counters["left_again_mb"] = statusMB("VmRSS") - before;

        // Every window closed; one may take others with it.
        QList<QPointer<QWidget>> windows;
        for (QWidget *top : QApplication::topLevelWidgets())
            windows.append(top);
        for (const QPointer<QWidget> &top : windows)
            delete top.data();
        settled();
        state.counters["no_window_mb"] = statusMB("VmRSS") - before;
        app.reset();
        settleWindows();
    }
}
BENCHMARK(BM_StoredChatShownAndLeft)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && qstrcmp(argv[1], "--seed-store") == 0) {
        QCoreApplication app(argc, argv);
        return seedStore(QString::fromLocal8Bit(argv[2]), qstrcmp(argv[3], "1") == 0);
    }
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    return runBenchmarksReportingOnStderr(&argc, argv);
}
