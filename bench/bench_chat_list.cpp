// The chat list over a store of 10,000 chats: loading the list model, the first paint of the
// list, applying one change signal, and the model's memory per chat.
#include "app/ChatListModel.h"
#include "app/ChatListView.h"
#include "store/ChatStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace {

constexpr int chatCount = 10'000;

struct BenchStore {
    QTemporaryDir dir;
    ChatStore store;

    BenchStore() {
        store.open(dir.filePath(QStringLiteral("Tavrin/tavrin_database.store")));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        store
            .enqueue([now](StoreConnection &c) {
                for (int i = 0; i < chatCount; ++i) {
                    // One chat an hour back in time: a third in the last 30 days.
                    c.run("INSERT INTO chats (uid, memory_messages, message_counter, last_edit, "
                          "is_favourite, title, last_user_message) VALUES (?, '[]', 0, ?, ?, ?, ?)",
                          {QStringLiteral("uid-%1").arg(i), now - qint64(i) * 3'600'000,
                           i % 10 == 0, QStringLiteral("A chat about topic number %1").arg(i),
                           QStringLiteral("Could you explain how the thing number %1 works, "
                                          "with an example or two?")
                               .arg(i)});
                }
                return 0;
            })
            .waitForFinished();
    }
};

// Made on first use and released before the application object goes.
std::unique_ptr<BenchStore> sharedStore;

BenchStore &benchStore() {
    if (!sharedStore)
        sharedStore = std::make_unique<BenchStore>();
    return *sharedStore;
}

// Runs the event loop until `done` or two seconds have passed; false on the time-out.
template<typename Done> bool spinUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 2000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void waitLoaded(ChatListModel &model) {
    if (model.isLoaded())
        return;
    QEventLoop loop;
    QObject::connect(&model, &ChatListModel::loaded, &loop, &QEventLoop::quit);
    loop.exec();
}

// From creating the model to the list shown and painted once, as the main window opens.
void BM_ChatListFirstPaint(benchmark::State &state) {
    BenchStore &bench = benchStore();
    for (auto _ : state) {
        ChatListModel model(&bench.store);
        ChatListView view(&model);
        view.resize(340, 900);
        waitLoaded(model);
        const QPixmap painted = view.grab();
        benchmark::DoNotOptimize(painted.cacheKey());
    }
}
BENCHMARK(BM_ChatListFirstPaint)->Unit(benchmark::kMillisecond);

// Loading alone: one query and the rows built from it.
void BM_ChatListLoad(benchmark::State &state) {
    BenchStore &bench = benchStore();
    for (auto _ : state) {
        ChatListModel model(&bench.store);
        waitLoaded(model);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_ChatListLoad)->Unit(benchmark::kMillisecond);

// One change: a title written and committed, the store's change signal, the chat read back and
// its row repainted in place.
void BM_ChatListApplyChange(benchmark::State &state) {
    BenchStore &bench = benchStore();
    ChatListModel model(&bench.store);
    waitLoaded(model);
    QListView view;
    view.setModel(&model);
    const qint64 chatId = 5'000;
    int round = 0;
    int changes = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&changes] { ++changes; });
    for (auto _ : state) {
        const int before = changes;
        bench.store.saveTitle(chatId, QStringLiteral("Renamed %1").arg(++round));
        if (!spinUntil([&] { return changes > before; })) {
            state.SkipWithError("no change arrived");
            break;
        }
    }
}
BENCHMARK(BM_ChatListApplyChange)->Unit(benchmark::kMicrosecond);

// A chat moving to the top of the list: a new edit of a chat near the end, committed.
void BM_ChatListMoveToTop(benchmark::State &state) {
    BenchStore &bench = benchStore();
    ChatListModel model(&bench.store);
    waitLoaded(model);
    QListView view;
    view.setModel(&model);
    static qint64 chatId = chatCount; // each run moves chats not moved before
    int inserted = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&inserted] { ++inserted; });
    for (auto _ : state) {
        const qint64 id = chatId--;
        const int before = inserted;
        bench.store.enqueue([id](StoreConnection &c) {
            c.run("UPDATE chats SET last_edit = ? WHERE id = ?",
                  {QDateTime::currentMSecsSinceEpoch(), id});
            c.noteChange(id, StoreChange::Kind::Updated);
            return 0;
        });
        if (!spinUntil([&] { return inserted > before; })) {
            state.SkipWithError("no change arrived");
            break;
        }
    }
}
BENCHMARK(BM_ChatListMoveToTop)->Unit(benchmark::kMicrosecond);

// The heap the loaded model holds, per chat (reported as a counter).
void BM_ChatListMemory(benchmark::State &state) {
    BenchStore &bench = benchStore();
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        auto *model = new ChatListModel(&bench.store);
        waitLoaded(*model);
        const size_t after = mallinfo2().uordblks;
        state.counters["bytes_per_chat"] = (double(after) - double(before)) / model->chatCount();
        delete model;
    }
}
BENCHMARK(BM_ChatListMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sharedStore.reset();
    return 0;
}
