// Segmenter costs: a reply that starts with a table (the case that backtracks without atomic
// groups) and a long reply parsed whole and streamed.
#include "markdown/Markdown.h"
#include "markdown/MarkdownStream.h"

#include <benchmark/benchmark.h>

namespace {

QString tableReply(int rows, bool closed) {
    QString text = QStringLiteral("| Name | Size | Kind | Note |\n| --- | :-: | --: | --- |\n");
    for (int r = 0; r < rows; ++r)
        text += QStringLiteral("| item %1 | %2 KB | file | **ok** |\n").arg(r).arg(r * 7);
    if (closed)
        text += QStringLiteral("\nThat is all.");
    return text;
}

QString longReply(qsizetype size) {
    const QString unit = QStringLiteral(
        "Here is a paragraph with **bold**, *emphasis* and `code` in it, long enough to wrap "
        "over a couple of lines in the view.\n\n```cpp\nint main() { return 0; }\n```\n\n"
        "| a | b |\n| --- | --- |\n| 1 | 2 |\n\nAnd some more words after the table.\n\n");
    QString text;
    while (text.size() < size)
        text += unit;
    return text.left(size);
}

void BM_ParseTableReply(benchmark::State &state) {
    const QString text = tableReply(int(state.range(0)), state.range(1) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(Markdown::parse(text));
}
BENCHMARK(BM_ParseTableReply)->Args({30, 0})->Args({30, 1})->Unit(benchmark::kMicrosecond);

void BM_ParseWhole(benchmark::State &state) {
    const QString text = longReply(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Markdown::parse(text));
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_ParseWhole)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// Every 4-character step of a reply, parsed as it streams (each parse sees the whole text).
void BM_StreamParse(benchmark::State &state) {
    const QString text = longReply(state.range(0));
    for (auto _ : state) {
        MarkdownStream stream;
        for (qsizetype at = 4; at <= text.size(); at += 4)
            benchmark::DoNotOptimize(stream.parse(text.first(at)));
    }
}
BENCHMARK(BM_StreamParse)->Arg(25'000)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
