// The chat list over stores of 5,000 and 10,000 chats, short titles or long ones: loading the list
// model, the first paint of the list and a switch of views; over 10,000 short titles: applying one
// change signal, moving a chat to the top, and the model's memory per chat.
#include "app/ChatListModel.h"
#include "app/ChatListView.h"
#include "store/ChatStore.h"
#include "support/LongTitles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <map>

namespace {

constexpr int chatCount = 10'000;

// The title of chat `i`: a short one, or one of 1 to 5,000 characters of several scripts (chat 17:
// one word of 3,000 characters).
QString titleOf(int i, bool longTitles) {
    if (!longTitles)
        return QStringLiteral("A chat about topic number %1").arg(i);
    if (i == 17)
        return QString(3000, u'w');
    return longTitle(1 + int((qint64(i) * 997) % 5000), i);
}

struct BenchStore {
    QTemporaryDir dir;
    ChatStore store;

    BenchStore(int count, bool longTitles) {
        store.open(dir.filePath(QStringLiteral("Tavrin/tavrin_database.store")));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        store
            .enqueue([now, count, longTitles](StoreConnection &c) {
                for (int i = 0; i < count; ++i) {
                    // One chat an hour back in time: a third in the last 30 days.
                    c.run("INSERT INTO chats (uid, memory_messages, message_counter, last_edit, "
                          "is_favourite, title, last_user_message) VALUES (?, '[]', 0, ?, ?, ?, ?)",
                          {QStringLiteral("uid-%1").arg(i), now - qint64(i) * 3'600'000,
                           i % 10 == 0, titleOf(i, longTitles),
                           QStringLiteral("Could you explain how the thing number %1 works,\n"
                                          "with an example or two,\nand where it fails?")
                               .arg(i)});
                }
                return 0;
            })
            .waitForFinished();
    }
};

// Made on first use and released before the application object goes.
std::map<std::pair<int, bool>, std::unique_ptr<BenchStore>> sharedStores;

BenchStore &benchStore(int count = chatCount, bool longTitles = false) {
    std::unique_ptr<BenchStore> &made = sharedStores[{count, longTitles}];
    if (!made)
        made = std::make_unique<BenchStore>(count, longTitles);
    return *made;
}

// Runs the event loop until `done` or two seconds have passed; false on the time-out.
template<typename Done> bool spinUntil(Done done, int timeout = 2000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout)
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

// Until every row of the list has its place (however the list lays its rows out: at once or in
// batches between events), then one paint: what a user waits for before the list shows.
bool placeAndPaint(ChatListView &view) {
    QListView *list = view.listView();
    const QAbstractItemModel *model = list->model();
    const bool placed = spinUntil(
        [&] {
            const int rows = model->rowCount();
            return rows == 0 || list->visualRect(model->index(rows - 1, 0)).isValid();
        },
        120'000);
    const QPixmap painted = view.grab();
    benchmark::DoNotOptimize(painted.cacheKey());
    return placed;
}

// The list's own part of opening the main window: from a new list over the loaded chats to its rows
// placed and painted; short titles, or titles of 1 to 5,000 characters of several scripts.
void BM_ChatListFirstPaint(benchmark::State &state) {
    BenchStore &bench = benchStore(int(state.range(0)), state.range(1) != 0);
    ChatListModel model(&bench.store);
    waitLoaded(model);
    model.setFilter(ChatListFilter::all);
    for (auto _ : state) {
        ChatListView view(&model);
        view.resize(340, 900);
        view.show();
        if (!placeAndPaint(view)) {
            state.SkipWithError("the rows were not placed");
            break;
        }
    }
}
BENCHMARK(BM_ChatListFirstPaint)
    ->ArgNames({"chats", "long"})
    ->ArgsProduct({{5'000, 10'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// A switch of views, All to Favourites and back, each laid out and painted.
void BM_ChatListSwitchViews(benchmark::State &state) {
    BenchStore &bench = benchStore(int(state.range(0)), state.range(1) != 0);
    ChatListModel model(&bench.store);
    ChatListView view(&model);
    view.resize(340, 900);
    view.show();
    waitLoaded(model);
    model.setFilter(ChatListFilter::all);
    placeAndPaint(view);
    for (auto _ : state) {
        model.setFilter(ChatListFilter::favourites);
        const bool favourites = placeAndPaint(view);
        model.setFilter(ChatListFilter::all);
        if (!favourites || !placeAndPaint(view)) {
            state.SkipWithError("the rows were not placed");
            break;
        }
    }
}
BENCHMARK(BM_ChatListSwitchViews)
    ->ArgNames({"chats", "long"})
    ->ArgsProduct({{5'000, 10'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Loading alone: one query (on the store's thread) and the rows built from it; the CPU time is the
// process's.
void BM_ChatListLoad(benchmark::State &state) {
    BenchStore &bench = benchStore(int(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        ChatListModel model(&bench.store);
        waitLoaded(model);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_ChatListLoad)
    ->ArgNames({"chats", "long"})
    ->ArgsProduct({{5'000, 10'000}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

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
    // The views store the filter picked: in the test folder, never the user's settings.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sharedStores.clear();
    return 0;
}
