// Knowledge: exact similarity search over 10,000 chunks of 1,536 dimensions on one core, and the
// ingest of a 1 MB text (split and embedded by a service that answers at once; also from a file
// as the knowledge window reads it).

#include "QuietReport.h"
#include "core/chat/ChatDocument.h"
#include "knowledge/DocumentsSearch.h"
#include "knowledge/EmbeddingsGenerator.h"
#include "knowledge/NormalizedVectors.h"
#include "knowledge/SimilarityRanking.h"
#include "ui/knowledge/ChatKnowledgeViewModel.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr int chunkCount = 10000;
constexpr int dimensions = 1536;

QList<double> randomVector(std::mt19937 &random) {
    std::normal_distribution<double> normal;
    QList<double> vector(dimensions);
    for (double &value : vector)
        value = normal(random);
    return vector;
}

// One document of 10,000 chunks, as a chat holds it, and its unit vectors made once.
struct Corpus {
    std::shared_ptr<ChatDocument> document;
    std::shared_ptr<const NormalizedVectors> vectors;
    std::vector<SimilarityRanking::Question> questions;

    Corpus() {
        std::mt19937 random(7);
        QList<ChatDocument::Embedding> chunks;
        chunks.reserve(chunkCount);
        for (int i = 0; i < chunkCount; ++i)
            chunks.append({QStringLiteral("chunk %1").arg(i), randomVector(random)});
        document = std::make_shared<ChatDocument>(QStringLiteral("/bench/doc.txt"), chunks);
        vectors = DocumentsSearch::normalized(document, document->embeddings());
        for (int i = 0; i < 16; ++i)
            questions.push_back(SimilarityRanking::Question::of(randomVector(random)));
    }
};

Corpus &corpus() {
    static Corpus instance;
    return instance;
}

// Compares the question with every chunk and takes the hits above the threshold, best first,
// within the token budget.
void BM_ExactSearch(benchmark::State &state) {
    Corpus &data = corpus();
    const double threshold = double(state.range(0)) / 100.0;
    const qint64 budget = state.range(1);
    const QList<ChatDocument::Embedding> chunks = data.document->embeddings();
    const SimilarityRanking::Source source{
        data.vectors.get(),
        [&chunks](qsizetype row) -> const QList<double> & { return chunks.at(row).vector; },
        [&chunks](qsizetype row) -> const QString & { return chunks.at(row).text; }};
    size_t next = 0;
    size_t taken = 0;
    for (auto _ : state) {
        const auto hits = SimilarityRanking::select(data.questions[next++ % data.questions.size()],
                                                    {source}, threshold, budget);
        taken += hits.size();
        benchmark::DoNotOptimize(hits.data());
    }
    state.counters["taken/query"] = double(taken) / double(state.iterations());
    state.counters["search bytes/chunk"] = double(data.vectors->memoryUse()) / chunkCount;
    state.counters["stored bytes/chunk"] = double(dimensions * sizeof(double));
}
// 0.31 with the default knowledge window of 3000 tokens: the document search tool's case (random
// vectors give no hit). -1: every chunk is a hit; with 3000 tokens about 500 of the short chunk
// texts are taken, with an unbounded budget all 10,000, each compared exactly and counted.
BENCHMARK(BM_ExactSearch)
    ->Args({31, 3000})
    ->Args({-100, 3000})
    ->Args({-100, qint64(1) << 40})
    ->Unit(benchmark::kMillisecond);

// Making the unit vectors of a document, once per loaded or changed document.
void BM_NormalizeDocument(benchmark::State &state) {
    Corpus &data = corpus();
    for (auto _ : state) {
        NormalizedVectors vectors;
        vectors.reserve(chunkCount, dimensions);
        for (const auto &chunk : data.document->embeddings())
            vectors.append(chunk.vector);
        benchmark::DoNotOptimize(vectors.row(0));
    }
}
BENCHMARK(BM_NormalizeDocument)->Unit(benchmark::kMillisecond);

class InstantEmbeddings final : public AIEmbeddingsServiceProtocol {
public:
    QCoro::Task<QList<QList<double>>> embeddings(QString, Cancellation) override {
        co_return QList<QList<double>>{QList<double>(dimensions, 0.5)};
    }
};

// A megabyte of prose split at blanks, then every chunk embedded by a service that answers at
// once. The 25 ms pause after each chunk paces the real network and is left out (it adds
// chunks x 25 ms, serially).
void BM_Ingest1MB(benchmark::State &state) {
    QString text;
    const QString sentence =
        QStringLiteral("The quick brown fox jumps over the lazy dog near the river bank. ");
    while (text.size() < (1 << 20))
        text += sentence;
    qsizetype chunks = 0;
    for (auto _ : state) {
        const QStringList pieces =
            EmbeddingsGenerator::StringSplitter::split(text, QStringLiteral(" "), 3000);
        EmbeddingsGenerator generator(
            [] { return std::make_unique<InstantEmbeddings>(); },
            [](std::chrono::milliseconds, Cancellation) -> QCoro::Task<void> { co_return; });
        const EmbeddingsTable table = QCoro::waitFor(generator.generate(pieces));
        chunks = pieces.size();
        benchmark::DoNotOptimize(table.size());
    }
    state.counters["chunks"] = double(chunks);
}
BENCHMARK(BM_Ingest1MB)->Unit(benchmark::kMillisecond);

// What the knowledge window does with a dropped 1 MB text file: read and decoded, split on the
// thread pool, then every chunk embedded by a service that answers at once (the 25 ms pauses
// left out as above).
void BM_IngestFile1MB(benchmark::State &state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    {
        // Numbered sentences, so that no two chunks are alike.
        QByteArray text;
        for (int i = 0; text.size() < (1 << 20); ++i)
            text += "Sentence " + QByteArray::number(i) +
                    " says the quick brown fox jumps over the lazy dog. ";
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            state.SkipWithError("cannot write the file");
            return;
        }
    }
    qsizetype chunks = 0;
    for (auto _ : state) {
        const std::optional<ChatKnowledgeViewModel::EmbeddedFile> embedded =
            QCoro::waitFor(ChatKnowledgeViewModel::generateEmbeddings(
                path, [] { return std::make_unique<InstantEmbeddings>(); },
                [](std::chrono::milliseconds, Cancellation) -> QCoro::Task<void> { co_return; },
                Cancellation::none()));
        chunks = embedded ? embedded->table.size() : 0;
        benchmark::DoNotOptimize(chunks);
    }
    state.counters["chunks"] = double(chunks);
}
BENCHMARK(BM_IngestFile1MB)->Unit(benchmark::kMillisecond);

// The split alone.
void BM_Split1MB(benchmark::State &state) {
    QString text;
    const QString sentence =
        QStringLiteral("Überall grüne Bäume, café au lait und 🙂 emoji. ");
    while (text.size() < (1 << 20))
        text += sentence;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            EmbeddingsGenerator::StringSplitter::split(text, QStringLiteral(" "), 3000).size());
}
BENCHMARK(BM_Split1MB)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    return runBenchmarksReportingOnStderr(&argc, argv);
}
