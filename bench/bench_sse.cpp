// Throughput of reading a streamed chat reply: splitting the body into lines, and decoding the
// data lines into reply chunks. A real stream delivers a few tens of kilobytes per second, but
// every chunk is decoded on the GUI thread's time, so the whole path is held to 200 MB/s
// (BM_SplitAndDecode). BM_ChunkDecodeDocument is the full JSON document decoding that the
// in-place reading falls back to, for comparison.
#include "core/service/SseLineReader.h"
#include "core/util/JsonFields.h"
#include "providers/openai/OpenAIChatResponseStreamSequence.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

namespace {

// A recorded-style body: content deltas, a few tool-call pieces, usage and "[DONE]", with CR LF
// line ends as some servers send them.
QByteArray recordedStream(int events) {
    static const QByteArray words[] = {"Hello",        " there",       ",",   " the",
                                       " answer",      " is",          " 42", ".\\n\\n",
                                       " Caf\xc3\xa9", " \xe2\x82\xac"};
    QByteArray body;
    body.reserve(events * 240);
    for (int i = 0; i < events; ++i) {
        body += "data: {\"id\":\"chatcmpl-9xYzAbCdEfGhIjKlMnOpQr\",\"object\":\"chat.completion."
                "chunk\",\"created\":1723456789,\"model\":\"gpt-4o-mini-2024-07-18\","
                "\"system_fingerprint\":\"fp_48196bc67a\",\"choices\":[{\"index\":0,";
        if (i % 50 == 7)
            body += "\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":"
                    "\"{\\\"file_name\\\":\"}}]}";
        else
            body += "\"delta\":{\"content\":\"" + words[i % 10] + "\"}";
        body += ",\"logprobs\":null,\"finish_reason\":null}]}\r\n\r\n";
    }
    body +=
        "data: {\"id\":\"chatcmpl-9xYzAbCdEfGhIjKlMnOpQr\",\"object\":\"chat.completion.chunk\","
        "\"choices\":[],\"usage\":{\"prompt_tokens\":812,\"completion_tokens\":4096,"
        "\"total_tokens\":4908}}\r\n\r\ndata: [DONE]\r\n\r\n";
    return body;
}

const QByteArray &stream() {
    static const QByteArray body = recordedStream(20000); // about 5 MB
    return body;
}

// Bytes arrive in pieces the size of one network read (range argument).
void BM_SseLineSplit(benchmark::State &state) {
    const QByteArray &body = stream();
    const qsizetype piece = state.range(0);
    qsizetype lines = 0;
    for (auto _ : state) {
        SseLineReader reader;
        for (qsizetype at = 0; at < body.size(); at += piece) {
            reader.append(QByteArrayView(body).sliced(at, qMin(piece, body.size() - at)));
            while (auto line = reader.nextLine()) {
                benchmark::DoNotOptimize(line->constData());
                ++lines;
            }
        }
        benchmark::DoNotOptimize(reader.finish());
    }
    state.SetBytesProcessed(state.iterations() * body.size());
    state.counters["lines"] = benchmark::Counter(double(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SseLineSplit)->Arg(64)->Arg(1400)->Arg(16384)->Unit(benchmark::kMillisecond);

const QList<QByteArray> &streamLines() {
    static const QList<QByteArray> lines = [] {
        QList<QByteArray> result;
        SseLineReader reader;
        reader.append(stream());
        while (auto line = reader.nextLine())
            result.append(*line);
        return result;
    }();
    return lines;
}

// Decoding alone: every line through the data-line parser into a neutral chunk.
void BM_ChunkDecode(benchmark::State &state) {
    using OpenAI::ChatResponseStreamSequence;
    const QList<QByteArray> &lines = streamLines();
    qsizetype chunks = 0;
    for (auto _ : state) {
        for (const QByteArray &line : lines) {
            if (auto reduced = ChatResponseStreamSequence::parseLine(line)) {
                benchmark::DoNotOptimize(OpenAI::AIServiceResponeSequence::chunk(*reduced));
                ++chunks;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * stream().size());
    state.counters["chunks"] = benchmark::Counter(double(chunks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChunkDecode)->Unit(benchmark::kMillisecond);

// The data lines decoded as whole JSON documents and records, the way of values the in-place
// reading does not take.
void BM_ChunkDecodeDocument(benchmark::State &state) {
    using Chunk = OpenAI::ChatResponseStreamSequence::Chunk;
    QList<QByteArray> values;
    for (const QByteArray &line : streamLines()) {
        if (line.startsWith("data: ") && line != "data: [DONE]")
            values.append(line.mid(6));
    }
    for (auto _ : state) {
        for (const QByteArray &value : values)
            benchmark::DoNotOptimize(Chunk::fromJson(JsonFields::parseObject(value)).reduced());
    }
    state.SetBytesProcessed(state.iterations() * stream().size());
}
BENCHMARK(BM_ChunkDecodeDocument)->Unit(benchmark::kMillisecond);

// The whole reading path of a stream, from network-sized reads to neutral chunks.
void BM_SplitAndDecode(benchmark::State &state) {
    using OpenAI::ChatResponseStreamSequence;
    const QByteArray &body = stream();
    constexpr qsizetype piece = 1400;
    for (auto _ : state) {
        SseLineReader reader;
        for (qsizetype at = 0; at < body.size(); at += piece) {
            reader.append(QByteArrayView(body).sliced(at, qMin(piece, body.size() - at)));
            while (auto line = reader.nextLine()) {
                if (auto reduced = ChatResponseStreamSequence::parseLine(*line))
                    benchmark::DoNotOptimize(OpenAI::AIServiceResponeSequence::chunk(*reduced));
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * body.size());
    state.counters["goal_MB/s"] = 200;
}
BENCHMARK(BM_SplitAndDecode)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
