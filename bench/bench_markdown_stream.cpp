// A long reply streamed in 4-character chunks, offscreen, measuring the GUI thread's work for
// each chunk: handing the text over, applying the parsed blocks to the block views, laying out,
// scrolling and painting. The parse itself runs on the thread pool; the wait for it is not GUI
// work and is left out (the pool is waited for without running the event loop, then the event
// loop handles what the chunk caused).
//
// Figures of one pass through the stream, in the GUI thread's CPU time (less sensitive to a busy
// machine than the wall clock): worst_cpu_ms the costliest chunk, cpu_over_4ms the chunks above
// the goal, of `chunks` in all. With several passes each is the median of the passes, and
// worst_cpu_all_ms is the costliest chunk of any pass.
// Each chunk's least CPU time over the passes: worst_least_cpu_ms, p99_least_cpu_ms and
// least_over_4ms. What a busy machine adds to single chunks drops out of these; what stays is
// the chunk's own work.
// All passes pooled: p99_cpu_ms, and on the wall clock worst_chunk_ms and p99_chunk_ms.
// Goal: at most 4 ms for the worst chunk of a 100 KB reply.
//
// BM_StreamReplyThroughViews: the block column alone in a scroll area. The second argument keeps
//   the view scrolled to the reply's end, so the growing block is painted on every chunk.
// BM_StreamReplyInMessageList: the chat window's message list (a chat that already fills the
//   window, the question and the streaming reply), the reply's text set chunk by chunk as the
//   coordinator does, the list following it. Replies: mixed (paragraphs, code, tables, lists),
//   prose (paragraphs only: one long text block), code (one long code block).
#include "core/chat/Chat.h"
#include "core/chat/ChatMessage.h"
#include "core/util/BackgroundPool.h"
#include "ui/markdown/MarkdownBlocksView.h"
#include "ui/messages/AssistantMessageView.h"
#include "ui/messages/AssistantMessageViewModel.h"
#include "ui/messages/ChatMessagesViewNew.h"
#include "ui/messages/MessageView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <vector>

namespace {

enum class ReplyKind { mixed, prose, code };

qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

QString reply(qsizetype size, ReplyKind kind = ReplyKind::mixed) {
    QString unit;
    QString head;
    switch (kind) {
    case ReplyKind::mixed:
        unit = QStringLiteral(
            "Here is a paragraph with **bold**, *emphasis* and `code` in it, long enough to wrap "
            "over a couple of lines in the view.\n\n```cpp\nint main()\n{\n    return 0;\n}\n```"
            "\n\n| Name | Size |\n| --- | --: |\n| one | 1 |\n| two | 2 |\n\nAnd some more words "
            "after the table, then a list:\n- first\n- second\n\n");
        break;
    case ReplyKind::prose:
        unit = QStringLiteral(
            "Here is a paragraph with **bold**, *emphasis* and `code` in it, long enough to wrap "
            "over a couple of lines in the view, and a [link](https://example.com) as well.\n"
            "A second line of the same paragraph follows it.\n\n");
        break;
    case ReplyKind::code:
        head = QStringLiteral("The program:\n\n```cpp\n");
        unit = QStringLiteral("    total += values[index] * weight; // accumulate the sum\n");
        break;
    }
    QString text = head;
    while (text.size() < size)
        text += unit;
    return text.left(size);
}

// The time of each chunk, on the wall clock and in thread CPU time, over one or more runs of the
// same stream. A chunk's work is the same in every run; a busy machine only adds to it, so the
// least of a chunk's runs is the figure nearest its cost on a quiet machine.
class ChunkTimes final {
public:
    void startRun() {
        m_run = 0;
        ++m_runs;
        m_passCpus.emplace_back();
    }
    // Runs `step` and adds its time to the current chunk.
    void measure(const std::function<void()> &step) {
        const qint64 cpu = threadCpuNs();
        QElapsedTimer wall;
        wall.start();
        step();
        m_wall += wall.nsecsElapsed();
        m_cpu += threadCpuNs() - cpu;
    }
    void endChunk() {
        if (m_runs == 1)
            m_leastCpus.push_back(m_cpu);
        else if (m_run < m_leastCpus.size())
            m_leastCpus[m_run] = std::min(m_leastCpus[m_run], m_cpu);
        m_walls.push_back(m_wall);
        m_cpus.push_back(m_cpu);
        m_passCpus.back().push_back(m_cpu);
        ++m_run;
        m_wall = 0;
        m_cpu = 0;
    }
    void report(benchmark::State &state) {
        const auto ms = [](qint64 ns) { return double(ns) / 1e6; };
        const auto runs = double(m_runs);
        state.counters["gui_ms"] = ms(sum(m_walls)) / runs;
        state.counters["gui_cpu_ms"] = ms(sum(m_cpus)) / runs;
        std::vector<qint64> passWorst;
        std::vector<qint64> passOver;
        for (const std::vector<qint64> &pass : m_passCpus) {
            passWorst.push_back(*std::max_element(pass.begin(), pass.end()));
            passOver.push_back(overGoal(pass));
        }
        std::sort(m_walls.begin(), m_walls.end());
        std::sort(m_cpus.begin(), m_cpus.end());
        std::sort(m_leastCpus.begin(), m_leastCpus.end());
        state.counters["chunks"] = double(m_passCpus.front().size());
        state.counters["worst_cpu_ms"] = ms(median(passWorst));
        state.counters["cpu_over_4ms"] = double(median(passOver));
        state.counters["worst_chunk_ms"] = ms(m_walls.back());
        state.counters["p99_chunk_ms"] = ms(m_walls[m_walls.size() * 99 / 100]);
        state.counters["p99_cpu_ms"] = ms(m_cpus[m_cpus.size() * 99 / 100]);
        if (m_runs > 1) {
            state.counters["worst_cpu_all_ms"] = ms(m_cpus.back());
            state.counters["worst_least_cpu_ms"] = ms(m_leastCpus.back());
            state.counters["p99_least_cpu_ms"] = ms(m_leastCpus[m_leastCpus.size() * 99 / 100]);
            state.counters["least_over_4ms"] = double(overGoal(m_leastCpus));
        }
        state.counters["goal_worst_ms"] = 4;
    }

private:
    static qint64 sum(const std::vector<qint64> &values) {
        qint64 total = 0;
        for (qint64 v : values)
            total += v;
        return total;
    }
    static qint64 overGoal(const std::vector<qint64> &cpus) {
        return qint64(
            std::count_if(cpus.begin(), cpus.end(), [](qint64 ns) { return ns > 4'000'000; }));
    }
    static qint64 median(std::vector<qint64> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    int m_runs = 0;
    size_t m_run = 0;
    qint64 m_wall = 0;
    qint64 m_cpu = 0;
    std::vector<qint64> m_walls;
    std::vector<qint64> m_cpus;
    std::vector<qint64> m_leastCpus;
    // Each pass's chunk times, in order.
    std::vector<std::vector<qint64>> m_passCpus;
};

// The parse of the chunk runs on the pool: wait for it without running the event loop (and
// without waitForDone, which ends the pool's threads, so each chunk would start one again).
void waitForParse() {
    while (BackgroundPool::instance()->activeThreadCount() > 0)
        QThread::usleep(20);
}

// Everything the chunk caused on the GUI thread: the parse result, layout requests, scrolling
// and the repaint. A layout change climbs the widget tree one posted request per level, and each
// may ask for a repaint: the event loop would run until all of it is done before the next piece
// arrives.
void handleEvents() {
    for (int pass = 0; pass < 6; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void BM_StreamReplyThroughViews(benchmark::State &state) {
    const QString text = reply(state.range(0));
    const bool followTail = state.range(1) != 0;
    for (auto _ : state) {
        QScrollArea window;
        window.resize(900, 700);
        window.setWidgetResizable(true);
        auto *blocks = new MarkdownBlocksView;
        // Opaque like the chat list's content, so that scrolling moves pixels instead of
        // repainting the whole viewport.
        blocks->setAutoFillBackground(true);
        window.setWidget(blocks);
        window.show();
        QCoreApplication::processEvents();
        AssistantMessageViewModel model;
        QObject::connect(&model, &AssistantMessageViewModel::markdownChanged,
                         [&] { blocks->setBlocks(model.markdown()); });
        ChunkTimes times;
        times.startRun();
        QElapsedTimer total;
        total.start();
        for (qsizetype at = 4; at < text.size() + 4; at += 4) {
            times.measure([&] { model.parse(text.first(qMin(at, text.size()))); });
            waitForParse();
            times.measure([&] {
                handleEvents();
                if (followTail) {
                    window.verticalScrollBar()->setValue(window.verticalScrollBar()->maximum());
                    handleEvents(); // repaint of the scrolled view
                }
            });
            times.endChunk();
        }
        state.counters["total_ms"] = double(total.nsecsElapsed()) / 1e6;
        times.report(state);
        state.counters["blocks"] = double(blocks->blockCount());
    }
}
BENCHMARK(BM_StreamReplyThroughViews)
    ->ArgsProduct({{25'000, 50'000, 100'000}, {0, 1}})
    ->ArgNames({"chars", "followTail"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The chat's earlier messages: enough to fill the window, so the list scrolls from the start as
// a chat in use does (the first time a chat outgrows the window, its scroll bar appears and every
// visible line wraps again once).
Chat::MessageList earlierMessages() {
    Chat::MessageList messages;
    for (int i = 0; i < 6; ++i) {
        const bool user = i % 2 == 0;
        messages.append(std::make_shared<ChatMessage>(
            QStringLiteral("m%1").arg(i), user ? ChatRole::user : ChatRole::assistant,
            user ? QStringLiteral("A question, number %1?").arg(i) : reply(600, ReplyKind::mixed)));
    }
    return messages;
}

void BM_StreamReplyInMessageList(benchmark::State &state) {
    const auto kind = ReplyKind(state.range(1));
    const QString text = reply(state.range(0), kind);
    const int runs = int(state.range(2));
    for (auto _ : state) {
        ChunkTimes times;
        qint64 totalNs = 0;
        int blockCount = 0;
        for (int run = 0; run < runs; ++run) {
            auto chat = std::make_shared<Chat>();
            auto answer = std::make_shared<ChatMessage>(QStringLiteral("reply"),
                                                        ChatRole::assistant, QString());
            Chat::MessageList messages = earlierMessages();
            messages.append(std::make_shared<ChatMessage>(
                QStringLiteral("question"), ChatRole::user, QStringLiteral("Tell me more.")));
            messages.append(answer);
            chat->setMessages(messages);
            ChatMessagesViewNew list(new ChatMessagesViewModel);
            list.resize(1000, 720);
            list.show();
            list.setInputs(chat, true, QStringLiteral("m0"));
            QElapsedTimer settle;
            settle.start();
            while (list.loadingCover()->isVisible() || settle.elapsed() < 400)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            const auto *view =
                qobject_cast<AssistantMessageView *>(list.row(QStringLiteral("reply"))->content());
            times.startRun();
            QElapsedTimer total;
            total.start();
            for (qsizetype at = 4; at < text.size() + 4; at += 4) {
                times.measure([&] { answer->setContent(text.first(qMin(at, text.size()))); });
                waitForParse();
                times.measure(handleEvents);
                times.endChunk();
            }
            totalNs += total.nsecsElapsed();
            blockCount = view->blocksView()->blockCount();
        }
        state.counters["total_ms"] = double(totalNs) / 1e6 / runs;
        times.report(state);
        state.counters["blocks"] = blockCount;
    }
}
BENCHMARK(BM_StreamReplyInMessageList)
    ->ArgsProduct({{100'000},
                   {int(ReplyKind::mixed), int(ReplyKind::prose), int(ReplyKind::code)},
                   {3}})
    ->ArgNames({"chars", "kind", "runs"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
