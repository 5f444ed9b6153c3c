// Sending in a long chat: from the Return key in the prompt bar to the new user message shown,
// through the real chat view, view model, coordinator, chat store and OpenAI service, against a
// loopback server that streams a short reply. Measured at 100, 1,000 and 10,000 stored messages
// with a 4k and a 128k context window; neither figure may grow with the chat. The server runs on
// a thread of its own, so the GUI thread's figures are the app's work alone.
//
// Time (the iteration time, wall clock): Return pressed until the row of the user message is laid
//   out and painted. Goal: at most 10 ms. send_cpu_ms: the same in the GUI thread's CPU time
//   (median), the figure to read on a loaded machine.
// stall_ms / stall_cpu_ms: the longest stretch the GUI thread was busy without returning to its
//   event loop, from Return until the reply is complete (wall clock / CPU time), the worst of all
//   sends. Goal: 8 ms. stall_cpu_median_ms: the median over the sends of each one's longest.
// exchange_cpu_ms: all the GUI thread's CPU time from Return until the reply is complete
//   (median), what one exchange costs the GUI thread in all.
#include "LoopbackServerThread.h"
#include "QuietReport.h"
#include "support/FakeHttpServer.h"

#include "core/chat/Chat.h"
#include "core/chat/PersistentIdentifier.h"
#include "core/tokens/TokenCounter.h"
#include "providers/openai/OpenAIChatService.h"
#include "store/ChatStore.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatViewModel.h"
#include "ui/chat/CoordinatorSending.h"
#include "ui/chat/FilePicker.h"
#include "ui/chat/PromptBarView.h"
#include "ui/messages/ChatMessagesViewNew.h"

#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>

namespace {

// CPU time of the calling thread: unlike the wall clock it does not count the time other
// processes of a busy machine hold the core.
qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

QString replyText(int index) {
    return QStringLiteral("Here is answer %1. It explains the idea in a few sentences, with "
                          "**bold** words and `inline code`.\n\n- one point\n- another point\n\n"
                          "```cpp\nint value = %1;\nreturn value * 2;\n```\n")
        .arg(index);
}

// A short streamed reply in the provider's wire format.
QByteArray replyStream() {
    static const char *const words[] = {"Sure", ",", " here", " is", " the", " answer", "."};
    QByteArray body;
    for (const char *word : words)
        body += QByteArray("data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\","
                           "\"choices\":[{\"index\":0,\"delta\":{\"content\":\"") +
                word + "\"},\"finish_reason\":null}]}\n\n";
    body += "data: {\"id\":\"chatcmpl-1\",\"choices\":[],\"usage\":{\"prompt_tokens\":100,"
            "\"completion_tokens\":7,\"total_tokens\":107}}\n\ndata: [DONE]\n\n";
    return body;
}

// The longest busy stretch of the GUI thread between two waits of its event loop, on the wall
// clock and in the thread's CPU time.
class StallMeter final {
public:
    StallMeter() {
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, &m_context,
                         [this] { open(); });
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

// A stored chat of `count` messages opened in the chat view, its replies from the loopback
// server.
class SendRig final {
public:
    SendRig(int count, qint64 window) {
        m_store.open(m_dir.filePath(QStringLiteral("store.sqlite")));

        auto seed = std::make_shared<Chat>();
        ChatConfig config = seed->config();
        config.chat.model = QStringLiteral("gpt-4o");
        config.chat.contextWindow = window;
        seed->setConfig(config);
        Chat::MessageList messages;
        for (int i = 0; i < count; ++i) {
            const bool user = i % 2 == 0;
            const QString text =
                user ? QStringLiteral("Question %1: how does this part work?").arg(i)
                     : replyText(i);
            auto message = std::make_shared<ChatMessage>(
                std::nullopt, user ? ChatRole::user : ChatRole::assistant, text);
            // A chat in use has the cost of every message counted and stored.
            message->setTokenCost(TokenCounter::countContextTokens({text}));
            messages.append(message);
        }
        seed->setMessages(messages);
        const qint64 id = m_store.keep(*seed).result();
        m_chat = QCoro::waitFor(m_store.openChat(PersistentIdentifier{id}));

        const QUrl base = m_server.url();
        ChatServiceLookup lookup = [base](const QString &model, const AIService::Config &options) {
            return std::make_unique<OpenAI::ChatService>(QStringLiteral("sk-bench"), model, options,
                                                         base);
        };
        m_view = std::make_unique<ChatView>(
            new ChatViewModel(CoordinatorSending::factory(lookup, {}),
                              [](const Chat &) { return ChatSending::Tools(); }));
        m_view->resize(1000, 800);
        m_view->setChat(m_chat);
        m_view->show();
        settle(800);
    }

    ~SendRig() { m_store.close(); }

    // Runs the event loop for `ms` milliseconds.
    static void settle(int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    struct Figures {
        double sendMs = 0;
        double sendCpuMs = 0;
        double stallMs = 0;
        double stallCpuMs = 0;
        double exchangeCpuMs = 0;
    };

    Figures sendOnce(StallMeter &stalls) {
        m_server.enqueue(FakeHttpServer::Reply::stream(replyStream(), 200));
        QPlainTextEdit *editor = m_view->promptBar()->editor();
        editor->setFocus();
        QTest::keyClicks(editor, QStringLiteral("How does it work?"));
        settle(20);

        const qsizetype before = m_chat->messages().size();
        QElapsedTimer clock;
        stalls.start();
        clock.start();
        const qint64 cpuStart = threadCpuNs();
        QTest::keyClick(editor, Qt::Key_Return);
        // The user message is the first one added by the send.
        QEventLoop loop;
        while (m_chat->messages().size() <= before)
            loop.processEvents(QEventLoop::AllEvents);
        const QString userID = m_chat->messages().at(before)->id();
        while (!m_view->messageList()->row(userID))
            loop.processEvents(QEventLoop::AllEvents);
        // Laid out and painted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        m_view->repaint();
        Figures figures;
        figures.sendMs = double(clock.nsecsElapsed()) / 1e6;
        figures.sendCpuMs = double(threadCpuNs() - cpuStart) / 1e6;

        if (m_view->viewModel()->isChatLoading()) {
            QObject::connect(m_view->viewModel(), &ChatViewModel::isChatLoadingChanged, &loop,
                             [&loop, this] {
                                 if (!m_view->viewModel()->isChatLoading())
                                     loop.quit();
                             });
            QTimer::singleShot(30000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        stalls.close();
        figures.stallMs = stalls.longestMs();
        figures.stallCpuMs = stalls.longestCpuMs();
        figures.exchangeCpuMs = double(threadCpuNs() - cpuStart) / 1e6;
        if (m_view->viewModel()->isChatLoading())
            qFatal("the reply did not arrive");
        // The store's writes of this exchange are done before the next one starts.
        m_store.drain();
        settle(20);
        return figures;
    }

private:
    QTemporaryDir m_dir;
    ServerThread m_server;
    ChatStore m_store;
    std::shared_ptr<Chat> m_chat;
    std::unique_ptr<ChatView> m_view;
};

void BM_Send(benchmark::State &state) {
    SendRig rig(int(state.range(0)), state.range(1));
    StallMeter stalls;
    QList<double> sendCpu;
    QList<double> stallCpu;
    QList<double> exchangeCpu;
    double worstStall = 0;
    double worstStallCpu = 0;
    for (auto _ : state) {
        const SendRig::Figures figures = rig.sendOnce(stalls);
        state.SetIterationTime(figures.sendMs / 1000.0);
        sendCpu.append(figures.sendCpuMs);
        stallCpu.append(figures.stallCpuMs);
        exchangeCpu.append(figures.exchangeCpuMs);
        worstStall = std::max(worstStall, figures.stallMs);
        worstStallCpu = std::max(worstStallCpu, figures.stallCpuMs);
    }
    std::sort(sendCpu.begin(), sendCpu.end());
    std::sort(stallCpu.begin(), stallCpu.end());
    std::sort(exchangeCpu.begin(), exchangeCpu.end());
    state.counters["send_cpu_ms"] = sendCpu.isEmpty() ? 0 : sendCpu.at(sendCpu.size() / 2);
    // The longest stall of a typical send: on a busy machine single sends are held up by other
    // processes (the worst one, stall_cpu_ms, has the same work in it as the rest).
    state.counters["stall_cpu_median_ms"] =
        stallCpu.isEmpty() ? 0 : stallCpu.at(stallCpu.size() / 2);
    state.counters["stall_ms"] = worstStall;
    state.counters["stall_cpu_ms"] = worstStallCpu;
    state.counters["exchange_cpu_ms"] =
        exchangeCpu.isEmpty() ? 0 : exchangeCpu.at(exchangeCpu.size() / 2);
    state.counters["goal_ms"] = 10;
    state.counters["goal_stall_ms"] = 8;
}
BENCHMARK(BM_Send)
    ->ArgNames({"messages", "window"})
    ->ArgsProduct({{100, 1000, 10000}, {4096, 128000}})
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    // A private home: the settings and the store of the benchmark touch nothing of the user's.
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
