// Loading a long chat from the store, appending or rewriting one message through the store
// thread until it has committed, and opening a store at start.
#include "QuietReport.h"
#include "core/chat/Chat.h"
#include "store/ChatStore.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

PersistantChat::Message benchMessage(int index) {
    PersistantChat::Message message;
    message.id = QStringLiteral("M%1").arg(index);
    message.role = index % 2 ? QStringLiteral("assistant") : QStringLiteral("user");
    message.content = QString(QStringLiteral("Some words of a reply, in Markdown. ")).repeated(8);
    message.timestamp = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + index);
    message.tokenCost = 80;
    message.usage = PersistantChat::Usage{100, 80};
    message.generatedByModel = QStringLiteral("gpt-4o");
    if (index % 10 == 1)
        message.toolCalls = {{QStringLiteral("T%1").arg(index), QStringLiteral("web_search"),
                              QStringLiteral(R"({"query":"weather"})"), QStringLiteral("sunny"),
                              std::nullopt, QStringLiteral("searched")}};
    return message;
}

struct BenchStore {
    QTemporaryDir dir;
    ChatStore store;
    qint64 chatId = 0;

    explicit BenchStore(int messages) {
        store.open(dir.filePath(QStringLiteral("Tavrin/tavrin_database.store")));
        PersistantChat values;
        values.configData = ChatConfig::defaultConfig().toJsonData();
        for (int i = 0; i < messages; ++i)
            values.sortedMessages.append(benchMessage(i));
        QFuture<qint64> kept = store.keep(values);
        chatId = kept.result();
    }
};

// What the first start pays before its window: creating the store file and its schema.
void BM_CreateStore(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        state.ResumeTiming();
        ChatStore store;
        store.open(dir.filePath(QStringLiteral("Tavrin/tavrin_database.store")));
        store.close();
    }
}
BENCHMARK(BM_CreateStore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadChatOf10000Messages(benchmark::State &state) {
    BenchStore bench(10'000);
    for (auto _ : state) {
        auto chat = bench.store.loadChat(bench.chatId).result();
        benchmark::DoNotOptimize(chat);
        if (!chat || chat->sortedMessages.size() != 10'000)
            state.SkipWithError("the chat did not load whole");
    }
    QCoreApplication::processEvents();
}
BENCHMARK(BM_LoadChatOf10000Messages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same, through to the live chat with its 10,000 message objects, as the chat window gets it.
void BM_OpenLiveChatOf10000Messages(benchmark::State &state) {
    BenchStore bench(10'000);
    for (auto _ : state) {
        auto chat = QCoro::waitFor(bench.store.openChat(PersistentIdentifier{bench.chatId}));
        if (!chat || chat->messages().size() != 10'000)
            state.SkipWithError("the chat did not load whole");
    }
}
BENCHMARK(BM_OpenLiveChatOf10000Messages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppendOneMessageUntilCommitted(benchmark::State &state) {
    BenchStore bench(100);
    int index = 100;
    for (auto _ : state) {
        bench.store.syncMessages(bench.chatId, {benchMessage(index++)}, {}).waitForFinished();
        if (index % 1000 == 0) {
            state.PauseTiming();
            QCoreApplication::processEvents(); // the change notices meant for the GUI thread
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_AppendOneMessageUntilCommitted)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A finished reply (or a token count filled in) rewrites one message: the lookup of its row
// must not walk the chat, so the figure stays the same whatever the chat's length.
void BM_UpdateOneMessageUntilCommitted(benchmark::State &state) {
    const int count = int(state.range(0));
    BenchStore bench(count);
    int round = 0;
    for (auto _ : state) {
        PersistantChat::Message message = benchMessage(count - 1 - (round % 2));
        message.content = QStringLiteral("Rewritten %1").arg(round++);
        bench.store.updateMessage(bench.chatId, message).waitForFinished();
        if (round % 1000 == 0) {
            state.PauseTiming();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_UpdateOneMessageUntilCommitted)
    ->Arg(100)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// What every start pays before its window on a store of 50,000 messages (50 chats of 1,000): the
// open, whose check reads every page of the file, and that check alone. The file was read just
// before, so the figures are those of a start with the file in the system's cache.
struct LargeStore {
    QTemporaryDir dir;
    QString path;
    LargeStore() {
        path = dir.filePath(QStringLiteral("Tavrin/tavrin_database.store"));
        ChatStore store;
        store.open(path);
        for (int chat = 0; chat < 50; ++chat) {
            PersistantChat values;
            values.configData = ChatConfig::defaultConfig().toJsonData();
            for (int i = 0; i < 1000; ++i)
                values.sortedMessages.append(benchMessage(chat * 1000 + i));
            store.keep(values).waitForFinished();
        }
    }
};

void BM_OpenStoreOf50000Messages(benchmark::State &state) {
    LargeStore large;
    for (auto _ : state) {
        ChatStore store;
        store.open(large.path);
        state.PauseTiming();
        store.close();
        state.ResumeTiming();
    }
    state.counters["file_mb"] = double(QFileInfo(large.path).size()) / 1e6;
}
BENCHMARK(BM_OpenStoreOf50000Messages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckStoreOf50000Messages(benchmark::State &state) {
    LargeStore large;
    ChatStore store;
    store.open(large.path);
    for (auto _ : state) {
        QFuture<QString> checking = store.enqueueRead([](StoreConnection &c) {
            QSqlQuery &check = c.run("PRAGMA quick_check(1)");
            const QString verdict = check.next() ? check.value(0).toString() : QString();
            check.finish();
            return verdict;
        });
        const QString verdict = checking.result();
        if (verdict != u"ok")
            state.SkipWithError("the store did not check as sound");
    }
}
BENCHMARK(BM_CheckStoreOf50000Messages)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a start pays before its window with the store file out of the system's cache, as after a
// reboot when Tavrin starts at login: a store of 10 MB and of 500 MB, nearly all of it images (a
// chat of 1 MB pictures). Time: the open, which the window waits for; `checked_ms`: from the
// open's start until the check of every page has passed, which the store's writes wait for;
// `cached_pct`: the share of the file still in the cache when the open began.
struct ImageStore {
    QTemporaryDir dir;
    QString path;
    explicit ImageStore(int megabytes) {
        path = dir.filePath(QStringLiteral("Tavrin/tavrin_database.store"));
        ChatStore store;
        store.open(path);
        QByteArray image(1'000'000, Qt::Uninitialized);
        for (int batch = 0; batch * 10 < megabytes; ++batch) {
            PersistantChat values;
            values.configData = ChatConfig::defaultConfig().toJsonData();
            for (int i = 0; i < 10 && batch * 10 + i < megabytes; ++i) {
                const int number = batch * 10 + i;
                for (qsizetype at = 0; at < image.size(); at += 8)
                    *reinterpret_cast<quint64 *>(image.data() + at) =
                        (quint64(number) << 32) ^ quint64(at) * 0x9e3779b97f4a7c15ULL;
                PersistantChat::Message message = benchMessage(number);
                message.attachments = QList<PersistantChat::Attachment>{
                    {QStringLiteral("A%1").arg(number), QStringLiteral("image"),
                     QStringLiteral("photo-%1.jpg").arg(number), image}};
                values.sortedMessages.append(message);
            }
            store.keep(values).waitForFinished();
        }
    }
};

// Writes out what the system holds of the file and drops it from the cache; what is left of
// it there, in percent.
double evict(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    struct stat info {};
    double share = -1;
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        void *map = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            const long page = ::sysconf(_SC_PAGESIZE);
            std::vector<unsigned char> resident(size_t((info.st_size + page - 1) / page));
            if (::mincore(map, size_t(info.st_size), resident.data()) == 0)
                share = 100.0 *
                        double(std::count_if(resident.begin(), resident.end(),
                                             [](unsigned char r) { return r & 1; })) /
                        double(resident.size());
            ::munmap(map, size_t(info.st_size));
        }
    }
    ::close(fd);
    return share;
}

void BM_OpenStoreEvicted(benchmark::State &state) {
    const ImageStore images(int(state.range(0)));
    double checkedMs = 0, cached = 0;
    for (auto _ : state) {
        cached += evict(images.path);
        ChatStore store;
        QElapsedTimer clock;
        clock.start();
        store.open(images.path);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        try {
            store.checked().waitForFinished();
        } catch (const StoreError &error) {
            state.SkipWithError(qPrintable(error.text()));
        }
        checkedMs += double(clock.nsecsElapsed()) / 1e6;
        store.close();
    }
    state.counters["checked_ms"] = checkedMs / double(state.iterations());
    state.counters["cached_pct"] = cached / double(state.iterations());
    state.counters["file_mb"] = double(QFileInfo(images.path).size()) / 1e6;
}
BENCHMARK(BM_OpenStoreEvicted)
    ->Arg(10)
    ->Arg(500)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    return runBenchmarksReportingOnStderr(&argc, argv);
}
