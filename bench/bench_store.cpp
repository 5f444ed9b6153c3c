// Loading a long chat from the store, and appending or rewriting one message through the store
// thread until it has committed.
#include "QuietReport.h"
#include "core/chat/Chat.h"
#include "store/ChatStore.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    return runBenchmarksReportingOnStderr(&argc, argv);
}
