// What the local tools spend on their own work: keeping a runaway command's output within its
// cap, checking that a name stays inside the active directory, and splitting a generated CSV file.
#include "knowledge/CSVParser.h"
#include "tools/CappedOutput.h"
#include "tools/GPTToolFunction.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Output arriving in pipe-sized pieces, far beyond the cap.
void BM_CappedOutputAppend(benchmark::State &state) {
    const QString chunk(qsizetype(state.range(0)), QChar(u'a'));
    for (auto _ : state) {
        CappedOutput output;
        for (int i = 0; i < (50 << 20) / chunk.size(); ++i)
            benchmark::DoNotOptimize(output.append(chunk));
        benchmark::DoNotOptimize(output.text());
    }
    state.SetBytesProcessed(state.iterations() * (qint64(50) << 20));
}
BENCHMARK(BM_CappedOutputAppend)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_PathInsideDirectory(benchmark::State &state) {
    QTemporaryDir root;
    QDir().mkpath(root.filePath(QStringLiteral("a/b/c/d")));
    const QString name = state.range(0) ? QStringLiteral("a/b/c/d/new/file.txt")
                                        : QStringLiteral("../../etc/passwd");
    for (auto _ : state)
        benchmark::DoNotOptimize(GPTToolFunction::pathInsideDirectory(name, root.path()));
}
BENCHMARK(BM_PathInsideDirectory)->Arg(0)->Arg(1);

void BM_CSVParse(benchmark::State &state) {
    QString text;
    for (int row = 0; row < 20000; ++row)
        text += QStringLiteral("%1,\"name, %1\",%2,note\n").arg(row).arg(row * 1.5);
    for (auto _ : state)
        benchmark::DoNotOptimize(CSVParser::parse(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_CSVParse)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
