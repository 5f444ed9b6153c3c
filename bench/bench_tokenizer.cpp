// Tokenizer throughput on the mixed test corpus (English, code, emoji, CJK, long runs of spaces,
// digits and symbols), one core.
#include "support/TokenCorpus.h"

#include "core/tokens/TokenCounter.h"
#include "core/tokens/Tokenizer.h"
#include "core/tokens/TokenizerData.h"
#include "core/util/JsonText.h"

#include <benchmark/benchmark.h>

namespace {

const QList<TokenCorpusDocument> &corpus() {
    static const QList<TokenCorpusDocument> documents = [] {
        return loadTokenCorpus(QStringLiteral(TAVRIN_FIXTURES "/tokens/corpus.json"));
    }();
    return documents;
}

std::int64_t corpusBytes() {
    std::int64_t bytes = 0;
    for (const TokenCorpusDocument &document : corpus())
        bytes += document.utf8.size();
    return bytes;
}

template<class Work> void overCorpus(benchmark::State &state, Work &&work) {
    if (corpus().isEmpty()) {
        state.SkipWithError("tests/fixtures/tokens/corpus.json not found");
        return;
    }
    for (auto _ : state) {
        for (const TokenCorpusDocument &document : corpus())
            work(document);
    }
    state.SetBytesProcessed(state.iterations() * corpusBytes());
}

void BM_Encode(benchmark::State &state) {
    const Tokenizer *tokenizer = Tokenizer::cl100k();
    overCorpus(state, [tokenizer](const TokenCorpusDocument &document) {
        benchmark::DoNotOptimize(
            tokenizer->encode({document.utf8.constData(), std::size_t(document.utf8.size())}));
    });
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

void BM_Count(benchmark::State &state) {
    const Tokenizer *tokenizer = Tokenizer::cl100k();
    overCorpus(state, [tokenizer](const TokenCorpusDocument &document) {
        benchmark::DoNotOptimize(
            tokenizer->count({document.utf8.constData(), std::size_t(document.utf8.size())}));
    });
}
BENCHMARK(BM_Count)->Unit(benchmark::kMillisecond);

// What a caller pays: the JSON string form of a QString, then the count.
void BM_CountTokensOfText(benchmark::State &state) {
    Tokenizer::cl100k();
    overCorpus(state, [](const TokenCorpusDocument &document) {
        benchmark::DoNotOptimize(TokenCounter::countTokens(document.text));
    });
}
BENCHMARK(BM_CountTokensOfText)->Unit(benchmark::kMillisecond);

// The one-time cost of the first count: parsing the compiled-in ranks, compiling the pattern.
void BM_LoadCl100k(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            Tokenizer::create({TokenizerData::cl100kRanks, TokenizerData::cl100kRanksSize},
                              TokenizerData::cl100kPattern));
    }
}
BENCHMARK(BM_LoadCl100k)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
