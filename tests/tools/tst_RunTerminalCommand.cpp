#include "core/chat/Chat.h"
#include "support/LivingProcesses.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"
#include "tools/RunTerminalCommand.h"
#include "tools/RunningCommands.h"
#include "tools/VerbosePipe.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace {

struct Run {
    QString content;
    QString verbose;
    qint64 msAfterStop = -1;
};

std::shared_ptr<Chat> chatWith(const std::optional<QString> &directory,
                               const std::optional<QString> &shellPath = std::nullopt) {
    Chat::Config config = Chat::Config::defaultConfig();
    config.tools.activeDirectory = directory;
    config.tools.shellPath = shellPath;
    return std::make_shared<Chat>(std::nullopt, config);
}

// Runs the commands; `stopWhen`, polled every few milliseconds with the verbose text so far,
// stops the run as the chat window's stop does (`stop` may already be cancelled).
Run runCommands(const QStringList &commands, std::shared_ptr<const Chat> chat,
                std::function<bool(const QString &)> stopWhen = {},
                const Cancellation &stop = Cancellation()) {
    auto pipe = std::make_shared<VerbosePipe>();
    Run run;
    pipe->setReadabilityHandler(
        [&](const QByteArray &bytes) { run.verbose += QString::fromUtf8(bytes); });
    QElapsedTimer sinceStop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!stopWhen || !stopWhen(run.verbose))
            return;
        poll.stop();
        sinceStop.start();
        stop.cancel();
    });
    poll.start();
    const QJsonObject arguments{{"commands", QJsonArray::fromStringList(commands)}};
    GPTToolFunction::RunTerminalCommand tool;
    const ToolContext context(std::move(chat), stop, pipe, nullptr);
    run.content =
        QCoro::waitFor(tool.execute(QString::fromUtf8(QJsonDocument(arguments).toJson()), context))
            .content;
    if (sinceStop.isValid())
        run.msAfterStop = sinceStop.elapsed();
    return run;
}

// Commands that run on until they are ended; each prints its process group first.
void runningCommands() {
    QTest::addColumn<QString>("command");
    QTest::newRow("sleep") << "echo $$; sleep 30; echo never";
    QTest::newRow("deaf to SIGTERM") << "trap '' TERM; echo $$; sleep 30; echo never";
    QTest::newRow("child in the background") << "sleep 31 & echo $$; sleep 30; echo never";
}

} // namespace

class TestRunTerminalCommand final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void commandLine_data() {
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("expected"); // "@": the active directory, canonical
        QTest::newRow("consecutive, change of folder")
            << QStringList{"mkdir -p 'a b'", "cd 'a b'", "pwd"}
            << "mkdir -p 'a b' && cd 'a b' && pwd\n\n@/a b\n";
        QTest::newRow("one command") << QStringList{"echo one"} << "echo one\n\none\n";
        QTest::newRow("none") << QStringList{} << "\n\n";
        QTest::newRow("stops at the first failure")
            << QStringList{"cd missing", "echo never"}
            << "cd missing && echo never\n\n/bin/bash: line 1: cd: missing: No such file or "
               "directory\n";
        QTest::newRow("standard error only")
            << QStringList{"echo err >&2"} << "echo err >&2\n\nerr\n";
        QTest::newRow("failure is still output")
            << QStringList{"echo before; exit 1"} << "echo before; exit 1\n\nbefore\n";
    }

    // The commands run as one line joined by " && " in the active directory; the answer and the
    // verbose output both open with that line and two line feeds.
    void commandLine() {
        QFETCH(QStringList, commands);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        expected.replace(u'@', QFileInfo(dir.path()).canonicalFilePath());
        const Run run = runCommands(commands, chatWith(dir.path()));
        QCOMPARE(run.content, expected);
        QCOMPARE(run.verbose, expected);
    }

    void environment_data() {
        QTest::addColumn<std::optional<QString>>("shellPath");
        QTest::addColumn<QString>("expected");
        QTest::newRow("trimmed PATH alone")
            << std::optional<QString>(QStringLiteral(" \t/usr/bin:/bin\n "))
            << "/usr/bin:/bin|unset|unset|unset";
        QTest::newRow("blank: inherited")
            << std::optional<QString>(QStringLiteral(" \n")) << "inherited";
        QTest::newRow("absent: inherited") << std::optional<QString>() << "inherited";
    }

    void environment() {
        QFETCH(std::optional<QString>, shellPath);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString probe =
            QStringLiteral("echo \"$PATH|${HOME-unset}|${USER-unset}|${LANG-unset}\"");
        const Run run = runCommands({probe}, chatWith(dir.path(), shellPath));
        const QString printed = run.content.mid(probe.size() + 2).trimmed();
        if (expected == u"inherited") {
            QCOMPARE(printed.section(u'|', 0, 0), qEnvironmentVariable("PATH"));
            QCOMPARE(printed.section(u'|', 1, 1),
                     qEnvironmentVariable("HOME", QStringLiteral("unset")));
        } else {
            QCOMPARE(printed, expected);
        }
    }

    void missingActiveDirectory() {
        StdoutCapture capture;
        const Run run = runCommands({"echo hi"}, chatWith(QStringLiteral("/no/such/folder")));
        QCOMPARE(run.content,
                 "Error: It's possible that $PATH is not set and the app doesn't have the bash "
                 "path. Tell the user to set the $PATH by executing echo $PATH in the terminal");
        QCOMPARE(capture.lines().size(), 1);
        QVERIFY(capture.lines().first().startsWith(QStringLiteral("Error: ")));
    }

    void stop_data() { runningCommands(); }

    // A stop ends the shell and everything it started within the grace period: the run returns
    // fast, the verbose output ends with the note, and no process of the group is left.
    void stop() {
        QFETCH(QString, command);
        QTemporaryDir dir;
        const Run run = runCommands({command}, chatWith(dir.path()), [](const QString &verbose) {
            return verbose.count(u'\n') >= 3; // the echo, the blank line and the process id
        });
        qInfo("returned %lld ms after the stop", run.msAfterStop);
        QVERIFY2(run.msAfterStop >= 0 && run.msAfterStop < 500,
                 qPrintable(QString::number(run.msAfterStop)));
        const qint64 group = run.content.section(u'\n', 2, 2).toLongLong();
        QVERIFY(group > 0);
        // SIGKILL is delivered asynchronously: a killed process may still be on its way out when
        // the run returns, but none may outlive that by more than a moment.
        QTRY_COMPARE_WITH_TIMEOUT(livingMembers(group), QStringList(), 2000);
        QVERIFY(run.verbose.endsWith(QStringLiteral("\n\nProcess was terminated!")));
        QCOMPARE(run.content, command + QStringLiteral("\n\n") + QString::number(group) + u'\n');
    }

    void quitting_data() { runningCommands(); }

    // Quitting the app ends a command still running as a stop does, though its run never gets
    // to go on: when the app is done, no process of the group runs.
    void quitting() {
        QFETCH(QString, command);
        QTemporaryDir dir;
        auto pipe = std::make_shared<VerbosePipe>();
        QString verbose;
        pipe->setReadabilityHandler(
            [&](const QByteArray &bytes) { verbose += QString::fromUtf8(bytes); });
        GPTToolFunction::RunTerminalCommand tool;
        const QJsonObject arguments{{"commands", QJsonArray{command}}};
        QCoro::Task<GPTToolFunction::Result> run =
            tool.execute(QString::fromUtf8(QJsonDocument(arguments).toJson()),
                         ToolContext(chatWith(dir.path()), Cancellation(), pipe, nullptr));
        QTRY_VERIFY(verbose.count(u'\n') >= 3); // the echo, the blank line and the process id
        const qint64 group = verbose.section(u'\n', 2, 2).toLongLong();
        QVERIFY(group > 0);

        RunningCommands::endAll(GPTToolFunction::RunTerminalCommand::terminationGrace);
        QCOMPARE(livingMembers(group), QStringList());
        // Where the event loop goes on after all, the run ends with what the command printed.
        QCOMPARE(QCoro::waitFor(std::move(run)).content,
                 command + QStringLiteral("\n\n") + QString::number(group) + u'\n');
    }

    // A run stopped before it began still launches the shell and ends it at once, however young
    // the shell still is when the stop reaches it.
    void stoppedBeforeTheLaunch() {
        QTemporaryDir dir;
        for (int i = 0; i < 10; ++i) {
            const Cancellation stop;
            stop.cancel();
            const Run run = runCommands({"sleep 30", "echo never"}, chatWith(dir.path()), {}, stop);
            QCOMPARE(run.content, "sleep 30 && echo never\n\n");
            QVERIFY(run.verbose.endsWith(QStringLiteral("\n\nProcess was terminated!")));
        }
    }

    // A character whose bytes arrive in two reads is decoded whole.
    void characterSplitAcrossReads() {
        QTemporaryDir dir;
        const QString command = QStringLiteral("printf '\\xe2\\x82'; sleep 0.3; printf '\\xac\\n'");
        const Run run = runCommands({command}, chatWith(dir.path()));
        QCOMPARE(run.content, command + QStringLiteral("\n\n€\n"));
        QCOMPARE(run.verbose, run.content);
    }

    // 50 MB of output keep their first and last megabyte with a marker line between.
    void outputIsCapped() {
        QTemporaryDir dir;
        const QString command =
            QStringLiteral("head -c 52428800 /dev/zero | tr '\\0' a; echo; echo the end");
        const Run run = runCommands({command}, chatWith(dir.path()));
        const qsizetype megabyte = 1 << 20;
        const QString echo = command + QStringLiteral("\n\n");
        QVERIFY(run.content.startsWith(echo + QStringLiteral("aaaa")));
        QVERIFY(run.content.endsWith(QStringLiteral("aaa\nthe end\n")));
        const QRegularExpression marker(
            QStringLiteral("\n\\[\\.\\.\\. (\\d+) bytes of output left out \\.\\.\\.\\]\n"));
        const auto match = marker.match(run.content);
        QVERIFY(match.hasMatch());
        // Head and tail are a megabyte each; what was left out is the rest.
        QCOMPARE(match.capturedStart(), megabyte);
        QCOMPARE(run.content.size() - match.capturedEnd(), megabyte);
        const qint64 total = echo.size() + 52428800 + 1 + 8;
        QCOMPARE(match.captured(1).toLongLong(), total - 2 * megabyte);
        QCOMPARE(run.verbose, run.content);
    }

    // What a command prints just before it exits is never lost.
    void lastLineOfAQuickCommand() {
        QTemporaryDir dir;
        for (int i = 0; i < 20; ++i) {
            const Run run = runCommands({"echo first; printf last"}, chatWith(dir.path()));
            QCOMPARE(run.content, "echo first; printf last\n\nfirst\nlast");
        }
    }
};

QTEST_GUILESS_MAIN(TestRunTerminalCommand)
#include "tst_RunTerminalCommand.moc"
