// Sending and showing one long single-line message (a minified JSON document, word 0, or one
// unbroken word such as base64 data, word 1, pasted whole), from
// the Return key in the prompt bar of the chat window, through the real view model, coordinator,
// chat store and OpenAI service, against a loopback server (on a thread of its own) that streams a
// short reply. Each iteration sends into a fresh stored chat of a few messages, the window
// 1,000 x 800, offscreen.
//
// Time (the iteration time, wall clock): Return until the row of the user message holds the whole
//   text and is laid out and painted. Goal at 2 MB: within 1 s. shown_cpu_ms: the same in the GUI
//   thread's CPU time.
// stall_ms / stall_cpu_ms: the longest stretch the GUI thread was busy without returning to its
//   event loop, from Return until the reply is complete and the message's text view has nothing
//   left to lay out (wall clock / CPU time). Goal: at most 100 ms.
// all_cpu_ms: all the GUI thread's CPU over that span.
// stored_ms: Return until the store has committed the user message's row (wall clock, polled
//   from a thread of its own every millisecond, so a busy GUI thread does not delay the reading).
#include "LoopbackServerThread.h"
#include "QuietReport.h"
#include "support/FakeHttpServer.h"

#include "core/chat/Chat.h"
#include "core/chat/PersistentIdentifier.h"
#include "providers/openai/OpenAIChatService.h"
#include "store/ChatStore.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatViewModel.h"
#include "ui/chat/CoordinatorSending.h"
#include "ui/chat/FilePicker.h"
#include "ui/chat/PromptBarView.h"
#include "ui/markdown/MarkdownTextView.h"
#include "ui/messages/ChatMessagesViewNew.h"
#include "ui/messages/MessageView.h"
#include "ui/messages/UserMessageView.h"

#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>

namespace {

qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

qint64 monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Minified JSON: no line break and no space, the kind of line users paste whole.
QString minifiedJson(qsizetype size) {
    QString text = QStringLiteral("[");
    text.reserve(size + 128);
    for (int i = 0; text.size() < size; ++i)
        text += QStringLiteral(
                    R"({"id":%1,"name":"item%1","price":%1.25,"tags":["alpha","beta"],"ok":true},)")
                    .arg(i);
    text.truncate(size - 1);
    text += u']';
    return text;
}

// Base64 of binary data: one word from end to end, with no place to wrap at all (Qt's costliest
// line, as the same letter repeated is).
QString unbrokenWord(qsizetype size) {
    QByteArray bytes(size * 3 / 4 + 3, Qt::Uninitialized);
    quint32 state = 12345;
    for (char &byte : bytes) {
        state = state * 1103515245 + 12345;
        byte = char(state >> 24);
    }
    QString text = QString::fromLatin1(bytes.toBase64(QByteArray::OmitTrailingEquals));
    text.remove(u'+');
    text.remove(u'/');
    text.truncate(size);
    return text;
}

QByteArray replyStream() {
    QByteArray body;
    for (const char *word : {"Sure", ",", " it", " parses", "."})
        body += QByteArray("data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\","
                           "\"choices\":[{\"index\":0,\"delta\":{\"content\":\"") +
                word + "\"},\"finish_reason\":null}]}\n\n";
    body += "data: [DONE]\n\n";
    return body;
}

// The longest busy stretch of the GUI thread between two waits of its event loop.
class StallMeter final {
public:
    StallMeter() {
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        // A loop that runs events without waiting is still busy: only a wait ends a stretch.
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, &m_context, [this] {
            if (!m_busy.isValid())
                open();
        });
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &m_context,
                         [this] { close(); });
    }
    void start() {
        m_longest = 0;
        m_longestCpu = 0;
        open();
    }
    void close() {
        if (m_busy.isValid()) {
            m_longest = std::max(m_longest, m_busy.nsecsElapsed());
            m_longestCpu = std::max(m_longestCpu, threadCpuNs() - m_cpuStart);
        }
        m_busy.invalidate();
    }
    double longestMs() const { return double(m_longest) / 1e6; }
    double longestCpuMs() const { return double(m_longestCpu) / 1e6; }

private:
    void open() {
        m_busy.start();
        m_cpuStart = threadCpuNs();
    }

    QObject m_context;
    QElapsedTimer m_busy;
    qint64 m_cpuStart = 0;
    qint64 m_longest = 0;
    qint64 m_longestCpu = 0;
};

void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Figures {
    double shownMs = 0;
    double shownCpuMs = 0;
    double stallMs = 0;
    double stallCpuMs = 0;
    double allCpuMs = 0;
    double storedMs = 0;
};

Figures sendOnce(ServerThread &server, const QString &text, StallMeter &stalls) {
    QTemporaryDir dir;
    ChatStore store;
    store.open(dir.filePath(QStringLiteral("store.sqlite")));
    auto seed = std::make_shared<Chat>();
    ChatConfig config = seed->config();
    config.chat.model = QStringLiteral("gpt-4o");
    // Wide enough for the whole message, as a model with a window of millions of tokens has.
    config.chat.contextWindow = 4'000'000;
    seed->setConfig(config);
    Chat::MessageList messages;
    for (int i = 0; i < 4; ++i)
        messages.append(std::make_shared<ChatMessage>(
            std::nullopt, i % 2 ? ChatRole::assistant : ChatRole::user,
            QStringLiteral("Message %1 of the chat so far.").arg(i)));
    seed->setMessages(messages);
    const qint64 chatId = store.keep(*seed).result();
    std::shared_ptr<Chat> chat = QCoro::waitFor(store.openChat(PersistentIdentifier{chatId}));

    const QUrl base = server.url();
    ChatServiceLookup lookup = [base](const QString &model, const AIService::Config &options) {
        return std::make_unique<OpenAI::ChatService>(QStringLiteral("sk-bench"), model, options,
                                                     base);
    };
    ChatView view(new ChatViewModel(CoordinatorSending::factory(lookup, {}),
                                    [](const Chat &) { return ChatSending::Tools(); }));
    view.resize(1000, 800);
    view.setChat(chat);
    view.show();
    settle(300);

    server.enqueue(FakeHttpServer::Reply::stream(replyStream(), 200));
    QPlainTextEdit *editor = view.promptBar()->editor();
    editor->setFocus();
    QApplication::clipboard()->setText(text);
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    settle(50);

    // The store is read from a thread of its own until the row is there.
    std::atomic<qint64> returnAt{0};
    std::atomic<qint64> storedAt{0};
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        while (!stop && storedAt == 0) {
            if (returnAt != 0 && store.messageCount(chatId).result().value_or(0) > 4)
                storedAt = monotonicNs();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    const qsizetype before = chat->messages().size();
    Figures figures;
    QElapsedTimer clock;
    stalls.start();
    clock.start();
    const qint64 cpuStart = threadCpuNs();
    returnAt = monotonicNs();
    QTest::keyClick(editor, Qt::Key_Return);
    // Waits for events between checks: a ticking timer wakes the loop.
    QTimer tick;
    tick.start(1);
    QEventLoop loop;
    const auto wait = [&loop] { loop.processEvents(QEventLoop::WaitForMoreEvents); };
    while (chat->messages().size() <= before)
        wait();
    const QString userID = chat->messages().at(before)->id();
    const auto textView = [&]() -> MarkdownTextView * {
        MessageView *row = view.messageList()->row(userID);
        auto *user = row ? qobject_cast<UserMessageView *>(row->content()) : nullptr;
        return user ? user->textView() : nullptr;
    };
    // Shown: the row is there with the whole text in its document.
    while (!textView() || textView()->isFilling())
        wait();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    view.repaint();
    figures.shownMs = double(clock.nsecsElapsed()) / 1e6;
    figures.shownCpuMs = double(threadCpuNs() - cpuStart) / 1e6;

    // Then until the reply is complete and the message's text is laid out to its end.
    QElapsedTimer limit;
    limit.start();
    while ((view.viewModel()->isChatLoading() || (textView() && textView()->isLayingOut())) &&
           limit.elapsed() < 60000)
        wait();
    stalls.close();
    figures.stallMs = stalls.longestMs();
    figures.stallCpuMs = stalls.longestCpuMs();
    figures.allCpuMs = double(threadCpuNs() - cpuStart) / 1e6;
    if (view.viewModel()->isChatLoading())
        qFatal("the reply did not arrive");
    while (storedAt == 0 && limit.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    watcher.join();
    figures.storedMs = double(storedAt - returnAt) / 1e6;
    if (!textView() || textView()->sourceText() != text)
        qFatal("the message shown is not the text sent");
    store.close();
    return figures;
}

// Opening a stored chat that holds the long line (after a few short messages, with a short reply
// after it): from asking the store for the chat until the line's row holds the whole text and is
// painted (the iteration time), and the longest stall until it is laid out to its end.
Figures openOnce(const QString &text, StallMeter &stalls) {
    QTemporaryDir dir;
    ChatStore store;
    store.open(dir.filePath(QStringLiteral("store.sqlite")));
    Chat seed;
    Chat::MessageList messages;
    for (int i = 0; i < 4; ++i)
        messages.append(std::make_shared<ChatMessage>(
            std::nullopt, i % 2 ? ChatRole::assistant : ChatRole::user,
            QStringLiteral("Message %1 of the chat so far.").arg(i)));
    messages.append(std::make_shared<ChatMessage>(std::nullopt, ChatRole::user, text));
    messages.append(std::make_shared<ChatMessage>(std::nullopt, ChatRole::assistant,
                                                  QStringLiteral("Sure, it parses.")));
    seed.setMessages(messages);
    const qint64 chatId = store.keep(seed).result();

    ChatServiceLookup lookup = [](const QString &, const AIService::Config &) {
        return std::unique_ptr<AIChatService>();
    };
    ChatView view(new ChatViewModel(CoordinatorSending::factory(lookup, {}),
                                    [](const Chat &) { return ChatSending::Tools(); }));
    view.resize(1000, 800);
    view.show();
    settle(300);

    Figures figures;
    QElapsedTimer clock;
    stalls.start();
    clock.start();
    const qint64 cpuStart = threadCpuNs();
    std::shared_ptr<Chat> chat = QCoro::waitFor(store.openChat(PersistentIdentifier{chatId}));
    view.setChat(chat);
    const QString lineID = chat->messages().at(4)->id();
    const auto textView = [&]() -> MarkdownTextView * {
        MessageView *row = view.messageList()->row(lineID);
        auto *user = row ? qobject_cast<UserMessageView *>(row->content()) : nullptr;
        return user ? user->textView() : nullptr;
    };
    QTimer tick;
    tick.start(1);
    QEventLoop loop;
    const auto wait = [&loop] { loop.processEvents(QEventLoop::WaitForMoreEvents); };
    while (!textView() || textView()->isFilling())
        wait();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    view.repaint();
    figures.shownMs = double(clock.nsecsElapsed()) / 1e6;
    figures.shownCpuMs = double(threadCpuNs() - cpuStart) / 1e6;
    QElapsedTimer limit;
    limit.start();
    while (textView()->isLayingOut() && limit.elapsed() < 60000)
        wait();
    stalls.close();
    figures.stallMs = stalls.longestMs();
    figures.stallCpuMs = stalls.longestCpuMs();
    figures.allCpuMs = double(threadCpuNs() - cpuStart) / 1e6;
    if (textView()->sourceText() != text)
        qFatal("the message shown is not the text stored");
    store.close();
    return figures;
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0.0 : values.at(values.size() / 2);
}

QString longLine(const benchmark::State &state) {
    return state.range(1) == 0 ? minifiedJson(state.range(0)) : unbrokenWord(state.range(0));
}

// Runs `once` for each iteration and reports the medians of its figures (and the worst stall).
void measure(benchmark::State &state, const std::function<Figures()> &once, bool stores) {
    QList<double> shownCpu, stallCpu, stallWall, allCpu, stored;
    for (auto _ : state) {
        const Figures figures = once();
        state.SetIterationTime(figures.shownMs / 1000.0);
        shownCpu.append(figures.shownCpuMs);
        stallCpu.append(figures.stallCpuMs);
        stallWall.append(figures.stallMs);
        allCpu.append(figures.allCpuMs);
        stored.append(figures.storedMs);
    }
    state.counters["shown_cpu_ms"] = median(shownCpu);
    state.counters["stall_ms"] = median(stallWall);
    state.counters["stall_cpu_ms"] = median(stallCpu);
    state.counters["worst_stall_cpu_ms"] =
        stallCpu.isEmpty() ? 0 : *std::max_element(stallCpu.cbegin(), stallCpu.cend());
    state.counters["all_cpu_ms"] = median(allCpu);
    if (stores)
        state.counters["stored_ms"] = median(stored);
}

void BM_SendLongLine(benchmark::State &state) {
    ServerThread server;
    const QString text = longLine(state);
    StallMeter stalls;
    measure(
        state, [&] { return sendOnce(server, text, stalls); }, true);
}
BENCHMARK(BM_SendLongLine)
    ->ArgNames({"chars", "word"})
    ->ArgsProduct({{200'000, 2'000'000}, {0, 1}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_OpenLongLine(benchmark::State &state) {
    const QString text = longLine(state);
    StallMeter stalls;
    measure(
        state, [&] { return openOnce(text, stalls); }, false);
}
BENCHMARK(BM_OpenLongLine)
    ->ArgNames({"chars", "word"})
    ->Args({2'000'000, 0})
    ->Args({2'000'000, 1})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    return runBenchmarksReportingOnStderr(&argc, argv);
}
