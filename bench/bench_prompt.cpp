// One key press in the prompt while it holds a long pasted line (200 KB and 2 MB of prose with no
// line break; 0 for an empty prompt), offscreen, in the GUI thread's CPU time: the key event
// itself, then the event loop until nothing has happened for 30 ms, so that relayout, repaint and
// any work the view defers to the event loop are counted with the key.
//
// BM_PromptKey: the prompt bar as the chat window holds it, 1,000 px wide, the text pasted in from
//   the clipboard. Keys: a letter typed at the end (0), Backspace at the end (1), a letter typed
//   at the start (2), Return (3, send: the text goes out and the editor empties) and Ctrl+V (4,
//   the paste itself into the empty prompt).
// BM_BareEditorKey: a plain QPlainTextEdit of the same width and font, the text pasted as Qt
//   pastes it: what Qt's own layout of one long paragraph costs per key, without the app.
//
// Figures: cpu_ms (median of the presses), worst_cpu_ms, wall_ms (median, the 30 ms idle tail
// left out). Goal: at most 16 ms of GUI thread CPU per key at both sizes.
#include "ui/chat/PromptBarView.h"
#include "ui/kit/Typography.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTest>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <vector>

namespace {

enum class Key { typeAtEnd, backspaceAtEnd, typeAtStart, send, paste };

constexpr int barWidth = 1000;
constexpr int presses = 7;

qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// One line of prose as a paste from a log or a web page gives it: words and spaces, no newline.
QString longLine(qsizetype size) {
    const QString unit = QStringLiteral(
        "The quick brown fox jumps over the lazy dog while a prompt keeps growing; "
        "values 12345, 67.89 and \"quoted words\" follow (with brackets) and so on. ");
    QString text;
    text.reserve(size + unit.size());
    while (text.size() < size)
        text += unit;
    text.truncate(size);
    return text;
}

// Runs the event loop until it has been idle for 30 ms: posted events, layout, paint and short
// timers all run inside the measured span.
void handleEventsUntilIdle() {
    auto *dispatcher = QAbstractEventDispatcher::instance();
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 30) {
        if (dispatcher->processEvents(QEventLoop::AllEvents))
            idle.restart();
        else
            QThread::usleep(500);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void placeCursor(QPlainTextEdit *editor, Key key) {
    QTextCursor cursor = editor->textCursor();
    cursor.movePosition(key == Key::typeAtStart ? QTextCursor::Start : QTextCursor::End);
    editor->setTextCursor(cursor);
}

void pressKey(QPlainTextEdit *editor, Key key) {
    switch (key) {
    case Key::typeAtEnd:
    case Key::typeAtStart:
        QTest::keyClick(editor, Qt::Key_A);
        break;
    case Key::backspaceAtEnd:
        QTest::keyClick(editor, Qt::Key_Backspace);
        break;
    case Key::send:
        QTest::keyClick(editor, Qt::Key_Return);
        break;
    case Key::paste:
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
        break;
    }
}

// As a user fills the prompt: the text pasted into the empty editor.
void fill(QPlainTextEdit *editor, const QString &text) {
    editor->clear();
    QApplication::clipboard()->setText(text);
    editor->paste();
}

// Presses the key `presses` times in `editor`, refilling it before each send, and reports.
void measureKeys(benchmark::State &state, QWidget &window, QPlainTextEdit *editor,
                 const QString &text, Key key) {
    window.resize(barWidth, window.sizeHint().height());
    window.show();
    editor->setFocus();
    std::vector<double> cpus;
    std::vector<double> walls;
    for (auto _ : state) {
        for (int i = 0; i < presses; ++i) {
            if (key == Key::paste) {
                editor->clear();
                QApplication::clipboard()->setText(text);
                handleEventsUntilIdle();
            } else if (i == 0 || key == Key::send) {
                fill(editor, text);
                placeCursor(editor, key);
                handleEventsUntilIdle();
            }
            QElapsedTimer wall;
            wall.start();
            const qint64 cpu = threadCpuNs();
            pressKey(editor, key);
            handleEventsUntilIdle();
            cpus.push_back(double(threadCpuNs() - cpu) / 1e6);
            // The idle tail is waiting, not work.
            walls.push_back(double(wall.nsecsElapsed()) / 1e6 - 30);
        }
    }
    if (key == Key::send && !editor->toPlainText().isEmpty())
        state.SkipWithError("the prompt kept its text after Return");
    if (key == Key::paste && editor->document()->characterCount() <= text.size())
        state.SkipWithError("the paste did not arrive");
    state.counters["cpu_ms"] = median(cpus);
    state.counters["worst_cpu_ms"] = *std::max_element(cpus.begin(), cpus.end());
    state.counters["wall_ms"] = median(walls);
    state.counters["goal_ms"] = 16;
}

void BM_PromptKey(benchmark::State &state) {
    const QString text = longLine(state.range(0));
    const auto key = Key(state.range(1));
    PromptBarView bar;
    QObject::connect(&bar, &PromptBarView::submitted, &bar,
                     [](const QString &sent) { benchmark::DoNotOptimize(sent.size()); });
    measureKeys(state, bar, bar.editor(), text, key);
}

void BM_BareEditorKey(benchmark::State &state) {
    const QString text = longLine(state.range(0));
    const auto key = Key(state.range(1));
    QPlainTextEdit editor;
    editor.setFont(Typography::font(TextStyle::title3));
    editor.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor.setFixedHeight(PromptBarView::maximumEditorHeight);
    measureKeys(state, editor, &editor, text, key);
}

const std::vector<int64_t> sizes = {0, 200'000, 2'000'000};

BENCHMARK(BM_PromptKey)
    ->ArgsProduct({sizes,
                   {int(Key::typeAtEnd), int(Key::backspaceAtEnd), int(Key::typeAtStart),
                    int(Key::send), int(Key::paste)}})
    ->ArgNames({"chars", "key"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_BareEditorKey)
    ->ArgsProduct({sizes, {int(Key::typeAtEnd), int(Key::backspaceAtEnd), int(Key::paste)}})
    ->ArgNames({"chars", "key"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform warns on every resize of a top-level window.
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
