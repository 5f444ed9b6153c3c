// Inline Markdown on paragraphs made to be slow: each opener has no closer, so a parser that
// looks for closers by scanning ahead takes the square of the paragraph's length. Runs on the
// GUI thread for every update of a streaming reply, so each 64 KB case should stay within
// about 20 ms.
#include "ui/markdown/InlineMarkdown.h"

#include <benchmark/benchmark.h>

namespace {

QString repeated(const QString &unit, qsizetype size) {
    QString text;
    while (text.size() < size)
        text += unit;
    return text.left(size);
}

void BM_InlineAdversarial(benchmark::State &state, const char *unit) {
    const QString text = repeated(QString::fromUtf8(unit), state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(InlineMarkdown::parseParagraph(text));
    state.SetBytesProcessed(state.iterations() * state.range(0) * qint64(sizeof(QChar)));
}

void BM_InlineOrdinary(benchmark::State &state) {
    const QString text =
        repeated(QStringLiteral("Some **bold** and *emphasis*, `code`, [a link](https://qt.io) and "
                                "<https://example.com>, then plain words. "),
                 state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(InlineMarkdown::parseParagraph(text));
}

} // namespace

BENCHMARK_CAPTURE(BM_InlineAdversarial, stars, "*a ")
    ->Arg(10 * 1024)
    ->Arg(64 * 1024)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InlineAdversarial, brackets, "[")
    ->Arg(64 * 1024)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InlineAdversarial, open_links, "[a](")
    ->Arg(64 * 1024)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InlineAdversarial, angles, "<")->Arg(64 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InlineAdversarial, underscores, "_")
    ->Arg(64 * 1024)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InlineAdversarial, underscore_words, "_a ")
    ->Arg(64 * 1024)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InlineAdversarial, backtick_runs, "` `` ``` ")
    ->Arg(64 * 1024)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InlineOrdinary)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
