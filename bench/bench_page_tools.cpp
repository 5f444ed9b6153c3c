// What a web page costs the page tools: the text of markup shaped to make a parser slow or greedy,
// and the GUI thread's longest stall while the page-extraction tool works a 20 MB page out.
#include "QuietReport.h"
#include "support/FakeEmbeddings.h"

#include "core/chat/Chat.h"
#include "core/tokens/TokenCounter.h"
#include "tools/ExtractURLContent.h"
#include "tools/HtmlText.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

namespace {

QString repeated(const QString &piece, qsizetype size) {
    QString text;
    text.reserve(size + piece.size());
    while (text.size() < size)
        text += piece;
    return text;
}

// An ordinary long page: articles of paragraphs with links, lists and a table, and scripts.
QString ordinaryPage(qsizetype size) {
    const QString article = QStringLiteral(
        "<article><h2>Section title</h2><p>Some words of a paragraph, with <a href=\"/x\">a "
        "link</a> and <b>bold</b> text, as a page has them.</p><ul><li>one</li><li>two</li>"
        "</ul><table><tr><td>cell</td><td>cell</td></tr></table><script>var x = 1 < 2;"
        "</script></article>\n");
    return QStringLiteral("<html><head><title>Page</title></head><body>") +
           repeated(article, size) + QStringLiteral("</body></html>");
}

QString nested(int depth) {
    return QStringLiteral("<div>").repeated(depth) + QStringLiteral("x") +
           QStringLiteral("</div>").repeated(depth);
}

// Formatting elements with attributes of their own (so the parser keeps every one) that a block's
// end leaves open: the parser opens them all again in the next block.
QString reopenedFormatting(qsizetype size) {
    QString text;
    text.reserve(size + 4096);
    int id = 0;
    while (text.size() < size) {
        text += QStringLiteral("<div>x");
        for (int i = 0; i < 250; ++i)
            text += QStringLiteral("<b id=%1>").arg(++id);
        text += QStringLiteral("y</div>");
    }
    return text;
}

// A formatting element left open in each paragraph: the parser opens all the earlier ones again
// in each.
QString paragraphFormatting(qsizetype size) {
    QString text;
    text.reserve(size + 64);
    for (int id = 1; text.size() < size; ++id)
        text += QStringLiteral("<p><b id=%1>x</p>").arg(id);
    return text;
}

QString commentsBetweenWords(qsizetype size) {
    return repeated(QStringLiteral("<!---->some words between comments "), size);
}

qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

long maxResidentMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The shapes that took the parser minutes, gigabytes or its whole stack, those that made it open
// formatting elements again without end or made the comment scan quadratic, and an ordinary page.
void BM_PageText(benchmark::State &state) {
    QString html;
    switch (state.range(0)) {
    case 0:
        html = repeated(QStringLiteral("<div>"), 64 * 1024);
        state.SetLabel("64 KB of <div>");
        break;
    case 1:
        html = repeated(QStringLiteral("<a><b>"), 64 * 1024);
        state.SetLabel("<a><b> to 64 KB");
        break;
    case 2:
        html = nested(262144);
        state.SetLabel("262,144 nested closed <div>");
        break;
    case 3:
        html = repeated(QStringLiteral("<div>"), 50 * 1024 * 1024);
        state.SetLabel("50 MB of <div>");
        break;
    case 4:
        html = ordinaryPage(20 * 1024 * 1024);
        state.SetLabel("ordinary 20 MB page");
        break;
    case 5:
    case 6: {
        const int megabytes = state.range(0) == 5 ? 1 : 10;
        html = reopenedFormatting(megabytes * 1024 * 1024);
        state.SetLabel(QStringLiteral("%1 MB of 250 <b id=N> left open in each <div>")
                           .arg(megabytes)
                           .toStdString());
        break;
    }
    case 7:
    case 8: {
        const int megabytes = state.range(0) == 7 ? 1 : 10;
        html = paragraphFormatting(megabytes * 1024 * 1024);
        state.SetLabel(QStringLiteral("%1 MB of <p><b id=N>x</p>").arg(megabytes).toStdString());
        break;
    }
    case 9:
    case 10: {
        const int megabytes = state.range(0) == 9 ? 1 : 10;
        html = commentsBetweenWords(megabytes * 1024 * 1024);
        state.SetLabel(
            QStringLiteral("%1 MB of empty comments between words").arg(megabytes).toStdString());
        break;
    }
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(HtmlText::documentText(HtmlText::removeScripts(html)));
    state.SetBytesProcessed(state.iterations() * html.size());
    state.counters["max_rss_mb"] = double(maxResidentMB());
}
BENCHMARK(BM_PageText)
    ->DenseRange(0, 10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The page-extraction tool on a 20 MB page handed over as downloaded: the GUI thread's longest
// stall, measured as the longest gap between the ticks of a 1 ms timer on it, while the tool
// works the page out (whole: a window larger than the page; passages: the default window, with
// embeddings that answer at once).
void BM_ExtractURLContentGuiStall(benchmark::State &state) {
    const bool passages = state.range(0) == 1;
    const QString page = ordinaryPage(20 * 1024 * 1024);
    FakeEmbeddings embeddings;
    auto environment = std::make_shared<ToolEnvironment>();
    environment->services.embeddings = embeddings.lookup();
    ChatConfig config = ChatConfig::defaultConfig();
    config.tools.knowledgeWindow = passages ? 3000 : 100'000'000;
    const auto chat = std::make_shared<Chat>(std::nullopt, config);
    const QString arguments = QString::fromUtf8(
        QJsonDocument(QJsonObject{{"vectorQuery", "cells"}, {"url", "https://a.example/"}})
            .toJson());
    TokenCounter::countTokens(QStringLiteral("warm")); // the encoding loaded beforehand
    double worstStallMs = 0;
    double worstStallCpuMs = 0;
    for (auto _ : state) {
        GPTToolFunction::ExtractURLContent tool(
            [&page](QUrl, Cancellation) -> QCoro::Task<QString> { co_return page; });
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 lastCpu = threadCpuNs();
        qint64 longest = 0;
        qint64 longestCpu = 0;
        const auto tick = [&] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            longest = std::max(longest, now - last);
            longestCpu = std::max(longestCpu, cpu - lastCpu);
            last = now;
            lastCpu = cpu;
        };
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, tick);
        ticks.start(1);
        clock.start();
        // The answer is kept until the ticks end: freeing tens of megabytes of text is the work
        // of whoever holds the answer last, not of the tool.
        GPTToolFunction::Result result;
        QCoro::waitFor([&]() -> QCoro::Task<> {
            result = co_await tool.execute(
                arguments, ToolContext(chat, Cancellation::none(), nullptr, environment));
        }());
        tick();
        ticks.stop();
        benchmark::DoNotOptimize(result.content);
        worstStallMs = std::max(worstStallMs, double(longest) / 1e6);
        worstStallCpuMs = std::max(worstStallCpuMs, double(longestCpu) / 1e6);
    }
    // Wall time between two ticks also counts the time the thread waited for a core on a loaded
    // machine; its CPU time between two ticks is the work it did there.
    state.counters["stall_ms"] = worstStallMs;
    state.counters["stall_cpu_ms"] = worstStallCpuMs;
    state.SetLabel(passages ? "passages" : "whole");
}
BENCHMARK(BM_ExtractURLContentGuiStall)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    return runBenchmarksReportingOnStderr(&argc, argv);
}
