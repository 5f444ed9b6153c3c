// Memory of a long chat scrolled through: the chat window's message list (1,000 x 800,
// offscreen) showing a chat of 10,000 messages (most of about 16 KB, every 200th of about
// 100 KB), scrolled from its newest message to its first one page at a time (each page loaded
// at the top, then its rows painted), then left for a chat of one message. Reports the resident
// memory at each 1,000 messages loaded and once the chat is left, against the resident memory
// with the chat made and the list showing a chat of one message; and what the chat's text
// itself takes, for comparison.
// A smaller case of 2,000 messages gives the same figures in a fifth of the time.

#include "LongChatText.h"
#include "QuietReport.h"
#include "core/chat/Chat.h"
#include "core/util/BackgroundPool.h"
#include "ui/messages/ChatMessagesViewNew.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <ctime>
#include <malloc.h>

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

void BM_ScrollLongChatToItsStart(benchmark::State &state) {
    const int count = int(state.range(0));
    for (auto _ : state) {
        const double empty = residentMB();
        auto chat = std::make_shared<Chat>();
        Chat::MessageList messages;
        qint64 textBytes = 0;
        for (int i = 0; i < count; ++i) {
            messages.append(LongChatText::message(i));
            textBytes += messages.constLast()->content()->size() * qint64(sizeof(QChar));
        }
        chat->setMessages(messages);
        messages.clear();
        settle();
        state.counters["chat_mb"] = residentMB() - empty;
        // The list shows another chat first, as the chat window does before the user opens
        // the long one: its fonts and caches are made before "before".
        auto other = std::make_shared<Chat>();
        other->setMessages({std::make_shared<ChatMessage>(QStringLiteral("other"), ChatRole::user,
                                                          QStringLiteral("Hello"))});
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

        QScrollBar *bar = list->scrollArea()->verticalScrollBar();
        int reported = 0;
        while (list->viewModel()->messages().size() < count) {
            bar->setValue(0); // the top reached: the next page loads
            if (!waitFor([list, bar] { return !list->isLoadingMore() && bar->value() > 0; })) {
                state.SkipWithError("a page never finished loading");
                break;
            }
            // The rows of the page pass through the view, as under the wheel.
            for (int y = bar->value(); y > 0; y -= 2 * bar->pageStep()) {
                bar->setValue(y);
                QCoreApplication::processEvents();
            }
            const qsizetype loaded = list->viewModel()->messages().size();
            if (loaded / 1000 > reported) {
                reported = int(loaded / 1000);
                settle();
                state.counters[QStringLiteral("at_%1_mb").arg(loaded).toStdString()] =
                    residentMB() - before;
            }
        }
        state.counters["scroll_cpu_s"] = processCpuSeconds() - cpuStart;

        // Another chat is shown and this one let go, as when the user picks another chat.
        other = std::make_shared<Chat>();
        other->setMessages({std::make_shared<ChatMessage>(QStringLiteral("another"), ChatRole::user,
                                                          QStringLiteral("Hi"))});
        const double leaveStart = processCpuSeconds();
        list->setInputs(other, false, std::nullopt);
        waitFor([list] { return !list->isInitialLoading(); });
        settle();
        state.counters["leave_cpu_s"] = processCpuSeconds() - leaveStart;
        QThread::msleep(200); // the heap given back from the pool
        settle();
        // The chat itself is still held (as the app's chat list holds it): what is left over
        // "before" is what the list kept of it.
        state.counters["left_mb"] = residentMB() - before;
        // The heap in use, against VmRSS: what is still held, not what the heap keeps free.
        state.counters["heap_before_mb"] = heapBefore;
        state.counters["heap_left_mb"] = double(mallinfo2().uordblks) / (1 << 20);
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
