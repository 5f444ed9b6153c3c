// A long reply streamed through the whole road of the view, offscreen: each 4-character chunk is
// submitted to the reply's parse actor, its blocks are applied to the block views and the window
// lays out and paints. Reports the total time and the worst time the GUI thread spent on a chunk.
// The second argument keeps the view scrolled to the reply's end, as the chat list does while a
// reply streams in, so the growing block is painted on every chunk.
#include "ui/markdown/MarkdownBlocksView.h"
#include "ui/messages/AssistantMessageViewModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

QString reply(qsizetype size) {
    const QString unit = QStringLiteral(
        "Here is a paragraph with **bold**, *emphasis* and `code` in it, long enough to wrap "
        "over a couple of lines in the view.\n\n```cpp\nint main()\n{\n    return 0;\n}\n```\n\n"
        "| Name | Size |\n| --- | --: |\n| one | 1 |\n| two | 2 |\n\nAnd some more words after "
        "the table, then a list:\n- first\n- second\n\n");
    QString text;
    while (text.size() < size)
        text += unit;
    return text.left(size);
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
        AssistantMessageViewModel model;
        bool applied = false;
        qint64 worstNs = 0;
        std::vector<qint64> chunks;
        qint64 guiNs = 0;
        QElapsedTimer gui;
        qint64 applyNs = 0;
        QObject::connect(&model, &AssistantMessageViewModel::markdownChanged, [&] {
            QElapsedTimer apply;
            apply.start();
            blocks->setBlocks(model.markdown());
            applyNs = apply.nsecsElapsed();
            applied = true;
        });
        QElapsedTimer total;
        total.start();
        for (qsizetype at = 4; at < text.size() + 4; at += 4) {
            gui.start();
            applied = false;
            model.parse(text.first(qMin(at, text.size())));
            qint64 chunkNs = gui.nsecsElapsed();
            // Waiting for the parse thread is not GUI work; handling its result is.
            while (!applied)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            chunkNs += applyNs;
            gui.start();
            QCoreApplication::sendPostedEvents(); // layout requests
            if (followTail)
                window.verticalScrollBar()->setValue(window.verticalScrollBar()->maximum());
            QCoreApplication::processEvents(); // repaint of the changed views
            chunkNs += gui.nsecsElapsed();
            worstNs = qMax(worstNs, chunkNs);
            chunks.push_back(chunkNs);
            guiNs += chunkNs;
        }
        state.counters["total_ms"] = double(total.nsecsElapsed()) / 1e6;
        state.counters["gui_ms"] = double(guiNs) / 1e6;
        state.counters["worst_chunk_ms"] = double(worstNs) / 1e6;
        std::sort(chunks.begin(), chunks.end());
        state.counters["p99_chunk_ms"] = double(chunks[chunks.size() * 99 / 100]) / 1e6;
        state.counters["chunks_over_4ms"] = double(
            std::count_if(chunks.begin(), chunks.end(), [](qint64 ns) { return ns > 4'000'000; }));
        state.counters["blocks"] = double(blocks->blockCount());
    }
}
BENCHMARK(BM_StreamReplyThroughViews)
    ->ArgsProduct({{25'000, 50'000, 100'000}, {0, 1}})
    ->ArgNames({"chars", "followTail"})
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
