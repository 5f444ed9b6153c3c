#include "tools/RunTerminalCommand.h"

#include "core/chat/Chat.h"
#include "core/util/AppError.h"
#include "tools/CappedOutput.h"
#include "tools/RunningCommands.h"
#include "tools/ToolConsole.h"

#include <QCoroSignal>
#include <QPointer>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Signals the whole process group that the command's shell leads, so children go too.
void signalGroup(pid_t group, int signal) {
    if (group > 0)
        ::kill(-group, signal);
}

bool groupAlive(pid_t group) {
    return group > 0 && ::kill(-group, 0) == 0;
}

// Wakes the waiting run; always emitted from the event loop (through a timer), never from inside
// a signal of the process the run may then destroy.
class Wakeup final : public QObject {
    Q_OBJECT
signals:
    void wake();
};

// Makes sure nothing of a run outlives it, also when its coroutine is torn down early; while the
// run is on, quitting the app ends its group.
class GroupGuard final {
public:
    GroupGuard() = default;
    GroupGuard(const GroupGuard &) = delete;
    GroupGuard &operator=(const GroupGuard &) = delete;
    ~GroupGuard() {
        if (groupAlive(m_group))
            signalGroup(m_group, SIGKILL);
        release();
    }

    pid_t group() const { return m_group; }
    void hold(pid_t group, const Cancellation &stop) {
        m_group = group;
        RunningCommands::add(group, stop);
    }
    // The run is over: nothing left to end.
    void release() {
        if (m_group > 0)
            RunningCommands::remove(m_group);
        m_group = 0;
    }

private:
    pid_t m_group = 0;
};

} // namespace

QString GPTToolFunction::RunTerminalCommand::Input::propertyDescription(const QString &name) const {
    return name == u"commands"
               ? QStringLiteral(
                     "An array of consecutive Bash command strings to be executed in the Linux "
                     "terminal")
               : QString();
}

QCoro::Task<GPTToolFunction::Result>
GPTToolFunction::RunTerminalCommand::execute(QString arguments, ToolContext context) {
    const std::optional<Input> input = decodeInput<Input>(arguments);
    if (!input)
        throw AppError(QString::fromLatin1(unableToDecodeInput));
    const std::shared_ptr<const Chat> chat = context.chat();
    const ChatConfig::Tools tools = chat ? chat->config().tools : ChatConfig::Tools();
    QString output =
        co_await runCommandAsync(input->commands, tools.activeDirectory, tools.shellPath, context);
    Result result;
    result.content = std::move(output);
    co_return result;
}

QCoro::Task<QString> GPTToolFunction::RunTerminalCommand::runCommandAsync(
    QStringList cmds, std::optional<QString> activeDir, std::optional<QString> shellPath,
    ToolContext context) {
    const QString commandLine = cmds.join(QStringLiteral(" && "));
    QProcess process;
    if (shellPath) {
        const QString trimmed = shellPath->trimmed();
        if (!trimmed.isEmpty()) {
            // Only PATH: nothing of the application's own environment reaches the commands.
            QProcessEnvironment environment;
            environment.insert(QStringLiteral("PATH"), trimmed);
            process.setProcessEnvironment(environment);
        }
    }
    if (activeDir && !activeDir->isEmpty())
        process.setWorkingDirectory(*activeDir);
    process.setProgram(QStringLiteral("/bin/bash"));
    process.setArguments({QStringLiteral("-c"), commandLine});
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Its own session and process group, so a stop reaches every process the command started.
    process.setChildProcessModifier([] { (void)::setsid(); });

    CappedOutput collected(outputCap);
    // Stateful: a character split between two reads is decoded whole.
    QStringDecoder decoder(QStringDecoder::Utf8);
    auto deliver = [&](const QString &text) {
        // The head streams live; the tail follows once the run is over.
        const QString live = collected.append(text);
        if (!live.isEmpty())
            context.writeVerbose(live);
    };
    auto drain = [&] { deliver(decoder.decode(process.readAllStandardOutput())); };
    deliver(commandLine + QStringLiteral("\n\n"));

    // One timer wakes the waiting run: when the process ends or fails to start, when the run is
    // stopped (from any thread), and when the grace period is over.
    QTimer wake;
    wake.setSingleShot(true);
    Wakeup waker;
    QObject::connect(&wake, &QTimer::timeout, &waker, &Wakeup::wake);
    bool finished = false;
    bool failed = false;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &wake, drain);
    QObject::connect(&process, &QProcess::finished, &wake, [&] {
        finished = true;
        wake.start(0);
    });
    QObject::connect(&process, &QProcess::errorOccurred, &wake, [&](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        failed = true;
        wake.start(0);
    });
    const QPointer<QTimer> timer(&wake);
    const Cancellation::Registration registration = context.cancellation().onCancel([timer] {
        QMetaObject::invokeMethod(
            timer.data(),
            [timer] {
                if (timer)
                    timer->start(0);
            },
            Qt::QueuedConnection);
    });

    GroupGuard guard;
    process.start();
    guard.hold(pid_t(process.processId()), context.cancellation());
    while (!finished && !failed && !context.cancellation().isCancelled())
        co_await qCoro(&waker, &Wakeup::wake);

    if (failed) {
        ToolConsole::printLine(QStringLiteral("Error: ") + process.errorString());
        co_return QString::fromLatin1(launchFailed);
    }
    const bool stopped = !finished;
    if (stopped) {
        // Stopped: SIGTERM to the group, SIGKILL to whatever is left after the grace period.
        signalGroup(guard.group(), SIGTERM);
        bool graceOver = false;
        QTimer grace;
        grace.setSingleShot(true);
        QObject::connect(&grace, &QTimer::timeout, &wake, [&] {
            graceOver = true;
            wake.start(0);
        });
        grace.start(terminationGrace);
        while (!finished && !graceOver)
            co_await qCoro(&waker, &Wakeup::wake);
        if (!graceOver) {
            // The shell ended; children that ignore SIGTERM get the rest of the grace period.
            while (groupAlive(guard.group()) && !graceOver) {
                wake.start(10);
                co_await qCoro(&waker, &Wakeup::wake);
            }
        }
        if (groupAlive(guard.group()))
            signalGroup(guard.group(), SIGKILL);
        while (!finished) {
            wake.start(1000); // SIGKILL cannot be ignored; the timer only guards the wait
            co_await qCoro(&waker, &Wakeup::wake);
            if (!finished && process.state() == QProcess::NotRunning)
                break;
        }
    }
    // Output the pipe still held when the process ended belongs to the result.
    drain();
    guard.release();
    const QString rest = collected.rest();
    if (!rest.isEmpty())
        context.writeVerbose(rest);
    // The note closes the verbose output only; the model reads what the command printed.
    if (stopped)
        context.writeVerbose(QString::fromLatin1(terminatedNote));
    co_return collected.text();
}

#include "RunTerminalCommand.moc"
