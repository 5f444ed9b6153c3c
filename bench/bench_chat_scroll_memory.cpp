// Memory of a long chat scrolled through: the chat window's message list (1,000 x 800,
// offscreen) showing a chat of 10,000 messages (most of about 16 KB, every 200th of about
// 100 KB), scrolled from its newest message to its first one page at a time (each page loaded
// at the top, then its rows painted), then left for a chat of one message. Reports the resident
// memory at each 1,000 messages loaded and once the chat is left, against the resident memory
// with the chat made and the list showing a chat of one message; and what the chat's text
// itself takes, for comparison.
// A smaller case of 2,000 messages gives the same figures in a fifth of the time.
// A second benchmark reads such a chat upward by Page Up from its newest message, as a reader
// does, and reports the CPU a press takes (the scroll, the rows it wakes or lets rest, the pages
// it loads and their parse, the painting), for a chat of 100 messages and one of 10,000: the
// same view, so the same cost, however long the chat.

#include "LongChatText.h"
#include "QuietReport.h"
#include "core/chat/Chat.h"
#include "core/util/BackgroundPool.h"
#include "ui/messages/ChatMessagesViewNew.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <numeric>
#include <vector>

namespace {

double residentMB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').constFirst().toDouble() / 1024.0;
    return -1;
}

double processCpuSeconds() {
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

// Lets the event loop run until nothing is left for a moment and the pool is idle.
void settle() {
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // No event loop runs here to delete what was let go later.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    BackgroundPool::instance()->waitForDone(60000);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

template<typename Done> bool waitFor(Done done, int seconds = 120) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The chat of `count` long messages (LongChatText).
std::shared_ptr<Chat> longChat(int count, qint64 *textBytes = nullptr) {
    auto chat = std::make_shared<Chat>();
    Chat::MessageList messages;
    for (int i = 0; i < count; ++i) {
        messages.append(LongChatText::message(i));
        if (textBytes)
            *textBytes += messages.constLast()->content()->size() * qint64(sizeof(QChar));
    }
    chat->setMessages(messages);
    return chat;
}

// Scrolls the list from its newest message to its first one page at a time: the top reached,
// the page's rows passed through two screens at a time (as under the wheel). `pageLoaded` is
// told how many messages are loaded after each page.
bool scrollToFirstMessage(ChatMessagesViewNew *list, qsizetype count,
                          const std::function<void(qsizetype)> &pageLoaded) {
    QScrollBar *bar = list->scrollArea()->verticalScrollBar();
    while (list->viewModel()->messages().size() < count) {
        bar->setValue(0); // the top reached: the next page loads
        if (!waitFor([list, bar] { return !list->isLoadingMore() && bar->value() > 0; }))
            return false;
        for (int y = bar->value(); y > 0; y -= 2 * bar->pageStep()) {
            bar->setValue(y);
            QCoreApplication::processEvents();
        }
        pageLoaded(list->viewModel()->messages().size());
    }
    bar->setValue(0);
    return true;
}

// A chat of one message, to show before and after the long one.
std::shared_ptr<Chat> shortChat(const QString &id) {
    auto chat = std::make_shared<Chat>();
    chat->setMessages({std::make_shared<ChatMessage>(id, ChatRole::user, QStringLiteral("Hello"))});
    return chat;
}

// Shows `other` in the list in place of the chat it shows, as when the user picks another chat,
// and counts what the list kept of the chat it left: the chat itself is still held by the caller
// (as the app's chat list holds it), so what is left over `before` is the list's. The CPU seconds
// the switch took.
double leave(benchmark::State &state, ChatMessagesViewNew *list, const std::shared_ptr<Chat> &other,
             double before, double heapBefore) {
    const double start = processCpuSeconds();
    list->setInputs(other, false, std::nullopt);
    waitFor([list] { return !list->isInitialLoading(); });
    settle();
    const double cpu = processCpuSeconds() - start;
    QThread::msleep(200); // the heap given back from the pool
    settle();
    state.counters["left_mb"] = residentMB() - before;
    // The heap in use, against VmRSS: what is still held, not what the heap keeps free.
    state.counters["heap_before_mb"] = heapBefore;
    state.counters["heap_left_mb"] = double(mallinfo2().uordblks) / (1 << 20);
    return cpu;
}

// A long chat visited and left, against the list showing a chat of one message before it:
// opened and left at once (`/0`), or scrolled through to its first message, then a reply streamed
// in at its end while the user is up there, then the list narrowed, then left (`/1`). What the
// visit took is given back either way; the chat itself is still held (as the app's chat list
// holds it) when `left_mb` is taken.
void BM_LeaveLongChat(benchmark::State &state) {
    const int count = int(state.range(0));
    const bool scrolled = state.range(1) != 0;
    for (auto _ : state) {
        auto chat = longChat(count);
        auto *list = new ChatMessagesViewNew(new ChatMessagesViewModel);
        list->resize(1000, 800);
        list->show();
        list->setInputs(shortChat(QStringLiteral("before")), false, std::nullopt);
        waitFor([list] { return !list->isInitialLoading(); });
        settle();
        const double before = residentMB();
        const double heapBefore = double(mallinfo2().uordblks) / (1 << 20);

        list->setInputs(chat, false, std::nullopt);
        if (!waitFor([list] { return !list->isInitialLoading(); }))
            state.SkipWithError("the chat never finished loading");
        settle();
        if (scrolled) {
            if (!scrollToFirstMessage(list, count, [](qsizetype) {}))
                state.SkipWithError("a page never finished loading");
            settle();
            auto reply = std::make_shared<ChatMessage>(QStringLiteral("reply"), ChatRole::assistant,
                                                       QString());
            chat->appendMessage(reply);
            QString text;
            for (int i = 0; i < 200; ++i) {
                text += LongChatText::paragraph(count, i, true);
                reply->setContent(text);
                QCoreApplication::processEvents();
            }
            settle();
            list->resize(700, 800);
            settle();
            state.counters["narrowed_mb"] = residentMB() - before;
        }
        leave(state, list, shortChat(QStringLiteral("after")), before, heapBefore);
        chat.reset();
        delete list;
        settle();
    }
}
BENCHMARK(BM_LeaveLongChat)
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_PageUpThroughLongChat(benchmark::State &state) {
    const int count = int(state.range(0));
    const int presses = int(state.range(1));
    for (auto _ : state) {
        auto chat = longChat(count);
        auto *list = new ChatMessagesViewNew(new ChatMessagesViewModel);
        list->resize(1000, 800);
        list->show();
        list->setInputs(chat, false, std::nullopt);
        if (!waitFor(
                [list] { return !list->isInitialLoading() && list->loadingCover()->isHidden(); }))
            state.SkipWithError("the chat never finished loading");
        settle();
        QWidget *keys = list->scrollArea();
        std::vector<double> cpuMs;
        for (int i = 0; i < presses; ++i) {
            const double cpuStart = processCpuSeconds();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
            QCoreApplication::sendEvent(keys, &press);
            // What the press leads to: a page loaded at the top, rows woken and painted.
            waitFor([list] { return !list->isLoadingMore(); });
            settle();
            cpuMs.push_back((processCpuSeconds() - cpuStart) * 1000);
        }
        state.counters["cpu_ms_a_press"] =
            std::accumulate(cpuMs.cbegin(), cpuMs.cend(), 0.0) / double(presses);
        // The press that loads a page costs that page: the median is a press that loads none.
        std::sort(cpuMs.begin(), cpuMs.end());
        state.counters["cpu_ms_median"] = cpuMs.at(cpuMs.size() / 2);
        state.counters["loaded"] = double(list->viewModel()->messages().size());
        delete list;
        chat.reset();
        settle();
    }
}
BENCHMARK(BM_PageUpThroughLongChat)
    ->Args({100, 300})
    ->Args({10000, 300})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_ScrollLongChatToItsStart(benchmark::State &state) {
    const int count = int(state.range(0));
    for (auto _ : state) {
        const double empty = residentMB();
        qint64 textBytes = 0;
        auto chat = longChat(count, &textBytes);
        settle();
        state.counters["chat_mb"] = residentMB() - empty;
        // The list shows another chat first, as the chat window does before the user opens
        // the long one: its fonts and caches are made before "before".
        auto other = shortChat(QStringLiteral("other"));
        auto *list = new ChatMessagesViewNew(new ChatMessagesViewModel);
        list->resize(1000, 800);
        list->show();
        list->setInputs(other, false, std::nullopt);
        waitFor([list] { return !list->isInitialLoading(); });
        settle();
        const double before = residentMB();
        const double heapBefore = double(mallinfo2().uordblks) / (1 << 20);
        state.counters["text_mb"] = double(textBytes) / (1 << 20);

        const double cpuStart = processCpuSeconds();
        list->setInputs(chat, false, std::nullopt);
        if (!waitFor([list] { return !list->isInitialLoading(); }))
            state.SkipWithError("the chat never finished loading");
        settle();
        state.counters["shown_mb"] = residentMB() - before;

        int reported = 0;
        const bool reached = scrollToFirstMessage(list, count, [&](qsizetype loaded) {
            if (loaded / 1000 > reported) {
                reported = int(loaded / 1000);
                settle();
                state.counters[QStringLiteral("at_%1_mb").arg(loaded).toStdString()] =
                    residentMB() - before;
            }
        });
        if (!reached)
            state.SkipWithError("a page never finished loading");
        state.counters["scroll_cpu_s"] = processCpuSeconds() - cpuStart;

        // Another chat is shown and this one let go, as when the user picks another chat.
        other = shortChat(QStringLiteral("another"));
        state.counters["leave_cpu_s"] = leave(state, list, other, before, heapBefore);
        chat.reset();
        delete list;
        settle();
    }
}
BENCHMARK(BM_ScrollLongChatToItsStart)
    ->Arg(2000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    return runBenchmarksReportingOnStderr(&argc, argv);
}
