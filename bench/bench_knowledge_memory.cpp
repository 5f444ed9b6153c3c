// Memory of a large knowledge file: a 50 MB text file added to a chat through the knowledge
// window's view model, every chunk embedded at once by a service that answers with a vector of
// 1,536 numbers (the size the OpenAI embeddings give), no network. Reports the resident memory at
// its peak, once the file is in (settled), what the chat itself keeps (its text, chunk texts and
// vectors), and the resident memory once the chat is left; and the same for an add stopped half
// way.

#include "QuietReport.h"
#include "core/chat/Chat.h"
#include "core/chat/ChatDocument.h"
#include "core/util/BackgroundPool.h"
#include "ui/knowledge/ChatKnowledgeViewModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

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

// A vector of its own for every chunk, as a real service gives.
class InstantEmbeddings final : public AIEmbeddingsServiceProtocol {
public:
    explicit InstantEmbeddings(std::function<void()> onRequest)
        : m_onRequest(std::move(onRequest)) {}

    QCoro::Task<QList<QList<double>>> embeddings(QString text, Cancellation) override {
        if (m_onRequest)
            m_onRequest();
        QList<double> vector(dimensions);
        for (int i = 0; i < dimensions; ++i)
            vector[i] = double((text.size() + i) % 97) / 97.0;
        co_return QList<QList<double>>{vector};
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

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    return runBenchmarksReportingOnStderr(&argc, argv);
}
