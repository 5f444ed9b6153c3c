#include "app/SingleInstance.h"
#include "support/TestMain.h"
#include "support/WithoutRootPowers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

// Tavrin itself, started as a user starts it, in a home of its own (offscreen): a start while one
// runs hands over to it and leaves, a start after one was killed runs, and of starts at the same
// moment one runs.
namespace {

constexpr int startMs = 60000; // a start on a loaded machine, or in a sanitizer build

bool running(QProcess *process) {
    return process->state() == QProcess::Running;
}

// A file's bytes; none when there is no file.
QByteArray contents(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool endedWithSuccess(QProcess *process) {
    return process->state() == QProcess::NotRunning &&
           process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
}

} // namespace

class tst_SecondStart final : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QList<QProcess *> m_started;

    QString runtimeFolder() const { return m_home.filePath(QStringLiteral("runtime")); }
    QString dataFolder() const { return m_home.filePath(QStringLiteral("data/Tavrin")); }

    // A start of Tavrin, as from the desktop's menu; what it says on its error output is
    // passed on, or kept to be read.
    QProcess *start(bool keepErrors = false) {
        auto *process = new QProcess(this);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), m_home.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"),
                           m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
        // No session bus: nothing of the test's own session (its keyring) is reached.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") +
                               m_home.filePath(QStringLiteral("no-bus")));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(keepErrors ? QProcess::SeparateChannels
                                                  : QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(QStringLiteral(TAVRIN_BINARY), QStringList());
        m_started.append(process);
        process->waitForStarted();
        return process;
    }

    bool storeOpened() const {
        return QFile::exists(QDir(dataFolder()).filePath(QStringLiteral("tavrin_database.store")));
    }

    // Whether a Tavrin of the test's home takes later starts.
    bool listens() const {
        QLocalSocket probe;
        probe.connectToServer(SingleInstance::socketPath(dataFolder()));
        return probe.waitForConnected(1000);
    }

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        QVERIFY(m_home.isValid());
    }
    void init() {
        for (const char *folder : {"home", "config/Tavrin", "data", "runtime"})
            QVERIFY(QDir().mkpath(m_home.filePath(QString::fromLatin1(folder))));
        QVERIFY(QFile::setPermissions(runtimeFolder(), QFileDevice::ReadOwner |
                                                           QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner));
        // Straight to the chat window, past the welcome sheet.
        QFile settings(m_home.filePath(QStringLiteral("config/Tavrin/Tavrin.conf")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[General]\nwelcome_v2_macos=false\n");
    }
    void cleanup() {
        for (QProcess *process : std::as_const(m_started)) {
            process->kill();
            process->waitForFinished();
            delete process;
        }
        m_started.clear();
        QDir(m_home.filePath(QStringLiteral("."))).removeRecursively();
    }

    // Starting Tavrin again while it runs leaves one Tavrin: the second start hands over and
    // ends with success.
    void aSecondStartHandsOver() {
        QProcess *first = start();
        QTRY_VERIFY_WITH_TIMEOUT(storeOpened(), startMs);
        QProcess *second = start();
        QTRY_VERIFY_WITH_TIMEOUT(!running(second), startMs);
        QVERIFY(endedWithSuccess(second));
        QVERIFY(running(first));
    }

    // A Tavrin killed outright leaves its lock and its socket behind: the next start runs all
    // the same, and the one after that hands over to it.
    void aStartAfterAKillRuns() {
        QProcess *killed = start();
        QTRY_VERIFY_WITH_TIMEOUT(listens(), startMs);
        killed->kill();
        QVERIFY(killed->waitForFinished());
        QVERIFY(QFile::exists(SingleInstance::lockFilePath(dataFolder())));
        QVERIFY(QFileInfo::exists(SingleInstance::socketPath(dataFolder())));
        QVERIFY(!listens());

        QProcess *next = start();
        QTRY_VERIFY_WITH_TIMEOUT(listens(), startMs);
        QProcess *after = start();
        QTRY_VERIFY_WITH_TIMEOUT(!running(after), startMs);
        QVERIFY(endedWithSuccess(after));
        QVERIFY(running(next));
    }

    // A lock file that no process holds, as a power loss right after a start leaves it, or
    // garbled: Tavrin runs all the same, and a later start hands over to it.
    void aLockNoProcessHoldsIsTakenOver_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("garbled") << QByteArray("\xff\xfe\x00garbage\n\n", 12);
    }
    void aLockNoProcessHoldsIsTakenOver() {
        QFETCH(QByteArray, contents);
        QVERIFY(QDir().mkpath(dataFolder()));
        QFile lock(SingleInstance::lockFilePath(dataFolder()));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        QCOMPARE(lock.write(contents), contents.size());
        lock.close();

        QProcess *first = start();
        QTRY_VERIFY_WITH_TIMEOUT(listens(), startMs);
        QVERIFY(running(first));
        QProcess *second = start();
        QTRY_VERIFY_WITH_TIMEOUT(!running(second), startMs);
        QVERIFY(endedWithSuccess(second));
    }

    // A lock file of another computer sharing the home: the start leaves it, and says which
    // computer holds the data folder and which file to remove if it runs no Tavrin.
    void aLockOfAnotherComputerIsLeftAlone() {
        QVERIFY(QDir().mkpath(dataFolder()));
        const QString path = SingleInstance::lockFilePath(dataFolder());
        const QByteArray contents = "4242\ntavrin\nthe-other-desk\n0123456789abcdef\n\n";
        QFile lock(path);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        QCOMPARE(lock.write(contents), contents.size());
        lock.close();

        QProcess *start = this->start(true);
        QTRY_VERIFY_WITH_TIMEOUT(!running(start), startMs);
        QCOMPARE(start->exitStatus(), QProcess::NormalExit);
        QCOMPARE(start->exitCode(), 1);
        const QString said = QString::fromUtf8(start->readAllStandardError());
        QVERIFY2(said.contains(QStringLiteral("\"the-other-desk\"")), qPrintable(said));
        QVERIFY2(said.contains(QDir::toNativeSeparators(path)), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("remove that file")), qPrintable(said));
        QVERIFY(!said.contains(QStringLiteral("does not answer")));
        QVERIFY(!storeOpened());
        QFile left(path);
        QVERIFY(left.open(QIODevice::ReadOnly));
        QCOMPARE(left.readAll(), contents);
    }

    // A folder in the lock file's place, where the lock cannot be taken: a start hands over to
    // the Tavrin that runs; with none, it does not run (beside one it could not see), and says
    // which file is in the way.
    void aLockThatCannotBeTakenStartsNoSecondTavrin_data() {
        QTest::addColumn<bool>("runningBefore");
        QTest::newRow("no Tavrin runs") << false;
        QTest::newRow("made under a running Tavrin") << true;
    }
    void aLockThatCannotBeTakenStartsNoSecondTavrin() {
        QFETCH(bool, runningBefore);
        QVERIFY(QDir().mkpath(dataFolder()));
        const QString lock = SingleInstance::lockFilePath(dataFolder());
        QProcess *first = nullptr;
        if (runningBefore) {
            first = start();
            QTRY_VERIFY_WITH_TIMEOUT(listens(), startMs);
            QVERIFY(QFile::remove(lock));
        }
        QVERIFY(QDir().mkdir(lock));

        QProcess *later = start(true);
        QTRY_VERIFY_WITH_TIMEOUT(!running(later), startMs);
        if (runningBefore) {
            QVERIFY(endedWithSuccess(later));
            QVERIFY(running(first));
            return;
        }
        QCOMPARE(later->exitStatus(), QProcess::NormalExit);
        QCOMPARE(later->exitCode(), 1);
        const QString said = QString::fromUtf8(later->readAllStandardError());
        QVERIFY2(said.contains(QDir::toNativeSeparators(lock)), qPrintable(said));
        QVERIFY(!storeOpened());
        QVERIFY(!listens());
    }

    // A data folder the user cannot write: the start does not run, whatever is in the folder
    // (a lock file alone would let it take the lock), and says that the folder cannot be
    // written, not that some file is to be removed or mended. The folder stays read-only, and
    // what is in it as it was.
    void aReadOnlyDataFolderIsNamedAsTheCause_data() {
        QTest::addColumn<QString>("inside");
        QTest::newRow("nothing") << QString();
        QTest::newRow("an empty lock file") << "lock";
        QTest::newRow("what a killed Tavrin left") << "killed";
    }
    void aReadOnlyDataFolderIsNamedAsTheCause() {
        QFETCH(QString, inside);
        TAVRIN_RUN_WITHOUT_ROOT_POWERS();
        QVERIFY(QDir().mkpath(dataFolder()));
        const QString store = QDir(dataFolder()).filePath(QStringLiteral("tavrin_database.store"));
        if (inside == u"lock") {
            QFile lock(SingleInstance::lockFilePath(dataFolder()));
            QVERIFY(lock.open(QIODevice::WriteOnly));
        } else if (inside == u"killed") {
            QProcess *killed = start();
            QTRY_VERIFY_WITH_TIMEOUT(listens(), startMs);
            killed->kill();
            QVERIFY(killed->waitForFinished());
        }
        const QStringList before = QDir(dataFolder()).entryList(QDir::AllEntries | QDir::System);
        const QByteArray storeBefore = contents(store);
        const QByteArray folder = QFile::encodeName(dataFolder());
        QVERIFY(::chmod(folder.constData(), 0555) == 0);
        const auto writable = qScopeGuard([&folder] { ::chmod(folder.constData(), 0700); });
        QProcess *start = this->start(true);
        QTRY_VERIFY_WITH_TIMEOUT(!running(start), startMs);
        QCOMPARE(start->exitStatus(), QProcess::NormalExit);
        QCOMPARE(start->exitCode(), 1);
        const QString said = QString::fromUtf8(start->readAllStandardError());
        QVERIFY2(said.contains(QStringLiteral("data folder %1 cannot be written")
                                   .arg(QDir::toNativeSeparators(dataFolder()))),
                 qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("Make that folder writable")), qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("No such file")), qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("Remove or mend")), qPrintable(said));
        struct stat info {};
        QVERIFY(::stat(folder.constData(), &info) == 0);
        QCOMPARE(int(info.st_mode & 07777), 0555);
        QCOMPARE(QDir(dataFolder()).entryList(QDir::AllEntries | QDir::System), before);
        QCOMPARE(contents(store), storeBefore);
    }

    // Starts at the same moment (a double click, a login that also starts it): one runs, the
    // others hand over to it.
    void startsAtOnce() {
        const QList<QProcess *> starts{start(), start(), start()};
        QTRY_VERIFY_WITH_TIMEOUT(std::count_if(starts.cbegin(), starts.cend(), running) <= 1,
                                 startMs);
        const auto runs = std::find_if(starts.cbegin(), starts.cend(), running);
        QVERIFY(runs != starts.cend());
        QVERIFY(listens());
        for (QProcess *process : starts)
            if (process != *runs)
                QVERIFY(endedWithSuccess(process));
    }
};

QTEST_GUILESS_MAIN(tst_SecondStart)
#include "tst_SecondStart.moc"
