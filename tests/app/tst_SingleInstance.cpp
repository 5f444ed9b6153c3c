#include "app/SingleInstance.h"
#include "support/TestMain.h"
#include "support/WithoutRootPowers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Claim = SingleInstance::Claim;
Q_DECLARE_METATYPE(SingleInstance::Claim)

namespace {

// What a start killed with its socket open leaves: a socket file that nothing listens on.
bool leaveStaleSocket(const QString &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || name.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    std::copy(name.cbegin(), name.cend(), address.sun_path);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
                       ::listen(fd, 1) == 0;
    ::close(fd);
    return bound && QFile::exists(path);
}

// Connections to the socket at `path` that wait to be taken by its listener.
int waitingConnections(const QString &path) {
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    int waiting = 0;
    // Num RefCount Protocol Flags Type St Inode Path: a listener's own line is unconnected (01),
    // each connection in its queue, not yet taken, is connecting (02).
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 8 && fields[7] == QFile::encodeName(path) && fields[5] == "02")
            ++waiting;
    }
    return waiting;
}

// Waits, without turning the event loop (which would take the connection), until a start has
// connected to `path`.
bool waitForAWaitingConnection(const QString &path) {
    const QDeadlineTimer deadline(std::chrono::seconds(20));
    while (waitingConnections(path) < 1) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

// A listener at `path` of the user `uid`, which answers every start as a running Tavrin does;
// ends with the returned process.
pid_t answerAsAnotherUser(const QString &path, uid_t uid) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::copy(name.cbegin(), name.cend(), address.sun_path);
    const QByteArray answer = SingleInstance::shownAnswer;
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        if (::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
            ::listen(fd, 8) != 0)
            ::_exit(1);
        (void)!::write(ready[1], "y", 1);
        for (;;) {
            const int peer = ::accept(fd, nullptr, nullptr);
            char message[64];
            (void)!::read(peer, message, sizeof(message));
            (void)!::write(peer, answer.constData(), size_t(answer.size()));
            ::close(peer);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    const bool listening = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!listening && child > 0) {
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

// A later start of `folder`, made from another thread while this thread's event loop turns, as
// the running process's own loop does.
Claim startElsewhere(const QString &folder, std::chrono::milliseconds patience = 2s) {
    QFuture<Claim> later =
        QtConcurrent::run([folder, patience] { return SingleInstance(folder).claim(patience); });
    while (!later.isFinished())
        QTest::qWait(10);
    return later.result();
}

// Stands in for a running process at the meeting point `path`, as a process of this user: it
// takes each start's message and answers it after `delay` (a running Tavrin answers at once;
// one whose loop is busy, later), and counts the answers its starts could still be given.
class StandIn final {
public:
    StandIn(const QString &path, std::chrono::milliseconds delay)
        : m_listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::copy(name.cbegin(), name.cend(), address.sun_path);
        m_listening =
            ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
            ::listen(m_listener, 8) == 0;
        m_thread = std::thread([this, delay] { serve(delay); });
    }
    ~StandIn() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    bool isListening() const { return m_listening; }
    // The starts it answered, and of those, the ones its answer could still reach.
    int answered() const { return m_answered; }
    int delivered() const { return m_delivered; }

private:
    void serve(std::chrono::milliseconds delay) {
        while (!m_stop) {
            pollfd waiting = {m_listener, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0)
                continue;
            const int peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                continue;
            char message[64];
            (void)!::recv(peer, message, sizeof(message), 0);
            std::this_thread::sleep_for(delay);
            const QByteArray answer = SingleInstance::shownAnswer;
            if (::send(peer, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL) ==
                answer.size())
                ++m_delivered;
            ++m_answered;
            ::close(peer);
        }
    }

    int m_listener;
    bool m_listening = false;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_answered = 0;
    std::atomic<int> m_delivered = 0;
    std::thread m_thread;
};

// A lock file holding `contents`, held by a process of this computer when `held` (an older
// Tavrin's lock, or any other holder of the file's lock); gives it up as it goes.
class LockFile final {
public:
    LockFile(const QString &path, const QByteArray &contents, bool held)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC,
                      0644)) {
        m_ready = m_fd >= 0 &&
                  ::write(m_fd, contents.constData(), size_t(contents.size())) == contents.size() &&
                  (!held || ::flock(m_fd, LOCK_EX | LOCK_NB) == 0);
    }
    ~LockFile() { ::close(m_fd); }
    bool isReady() const { return m_ready; }

private:
    int m_fd;
    bool m_ready = false;
};

int modeOf(const QString &path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

// One process per data folder: the first start holds the folder, a later one hands over to it and
// leaves, and what a killed start left behind never blocks the next.
class tst_SingleInstance final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString folder(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        QVERIFY(m_dir.isValid());
        // The sockets go to a runtime folder of the test's own, private as the user's is.
        const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }

    // Where the later start comes from, and what it does: the same folder, also reached through
    // another path, hands over; another folder runs a process of its own.
    void laterStart_data() {
        QTest::addColumn<QString>("later");
        QTest::addColumn<Claim>("claim");
        QTest::addColumn<int>("activations");
        QTest::newRow("same folder") << "data" << Claim::handedOver << 1;
        QTest::newRow("same folder through a link") << "link" << Claim::handedOver << 1;
        QTest::newRow("another folder") << "other" << Claim::running << 0;
    }
    void laterStart() {
        QFETCH(QString, later);
        QFETCH(Claim, claim);
        QFETCH(int, activations);
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        QVERIFY(QFile::link(data, dir.filePath(QStringLiteral("link"))));

        SingleInstance first(data);
        QCOMPARE(first.claim(), Claim::running);
        QSignalSpy activated(&first, &SingleInstance::activationRequested);
        if (claim == Claim::handedOver) {
            QCOMPARE(startElsewhere(dir.filePath(later)), claim);
            QTRY_COMPARE(activated.count(), activations);
        } else {
            SingleInstance second(dir.filePath(later));
            QCOMPARE(second.claim(2s), claim);
            // A start that runs of its own is reached by the starts after it, not the first.
            QSignalSpy secondActivated(&second, &SingleInstance::activationRequested);
            QCOMPARE(startElsewhere(dir.filePath(later)), Claim::handedOver);
            QTRY_COMPARE(secondActivated.count(), 1);
        }
        QCOMPARE(activated.count(), activations);
    }

    // A socket file left by a start that was killed: the next start listens all the same, and the
    // one after hands over to it.
    void staleSocketFile() {
        const QString data = folder(QStringLiteral("stale"));
        QVERIFY(QDir().mkpath(data));
        QVERIFY(leaveStaleSocket(SingleInstance::socketPath(data)));
        SingleInstance first(data);
        QCOMPARE(first.claim(), Claim::running);
        QSignalSpy activated(&first, &SingleInstance::activationRequested);
        QCOMPARE(startElsewhere(data), Claim::handedOver);
        QTRY_COMPARE(activated.count(), 1);
    }

    // A lock file that no process holds names no running Tavrin, whatever it says: the start
    // takes it over and runs, and the next start hands over to it.
    void aLockNoProcessHoldsIsTakenOver_data() {
        QTest::addColumn<QByteArray>("contents");
        const QByteArray host = QSysInfo::machineHostName().toUtf8();
        QTest::newRow("empty, as a power loss after a start leaves it") << QByteArray();
        QTest::newRow("cut short") << QByteArray("4242\ntavr");
        QTest::newRow("garbled") << QByteArray("\x7f"
                                               "ELF\x02\x01\x00\x00 \xff\xfe\n\n\n\n",
                                               16);
        QTest::newRow("a host name that is no name") << QByteArray("4242\ntavrin\nho\x01st\n\n");
        QTest::newRow("a process that is gone")
            << QByteArray("2147483000\ntavrin\n" + host + "\n\n");
        QTest::newRow("a living process that holds no lock")
            << QByteArray::number(qint64(::getppid())) + "\ntavrin\n" + host + "\n\n";
        QTest::newRow("this computer under an earlier name")
            << QByteArray("4242\ntavrin\nan-earlier-name\n" + QSysInfo::machineUniqueId() + "\n\n");
    }
    void aLockNoProcessHoldsIsTakenOver() {
        QFETCH(QByteArray, contents);
        if (QTest::currentDataTag() == QLatin1String("this computer under an earlier name") &&
            QSysInfo::machineUniqueId().isEmpty())
            QSKIP("this computer has no machine id");
        QTemporaryDir dir;
        const QString lock = SingleInstance::lockFilePath(dir.path());
        {
            const LockFile left(lock, contents, false);
            QVERIFY(left.isReady());
        }
        SingleInstance taking(dir.path());
        QCOMPARE(taking.claim(500ms), Claim::running);
        QCOMPARE(readAll(lock).split('\n').value(0), QByteArray::number(qint64(::getpid())));
        QSignalSpy activated(&taking, &SingleInstance::activationRequested);
        QCOMPARE(startElsewhere(dir.path()), Claim::handedOver);
        QTRY_COMPARE(activated.count(), 1);
    }

    // A lock file removed by hand under a running Tavrin: the start finds the one that runs
    // at the meeting point and hands over to it, rather than run a second one.
    void aLockFileRemovedUnderARunningOne() {
        QTemporaryDir dir;
        SingleInstance running(dir.path());
        QCOMPARE(running.claim(), Claim::running);
        QVERIFY(QFile::remove(SingleInstance::lockFilePath(dir.path())));
        QSignalSpy activated(&running, &SingleInstance::activationRequested);
        QCOMPARE(startElsewhere(dir.path()), Claim::handedOver);
        QTRY_COMPARE(activated.count(), 1);
    }

    // A lock file naming another computer (a home shared between computers): the start takes
    // nothing, names that computer, and does not wait for an answer that cannot come.
    void aLockOfAnotherComputerIsLeftAlone_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("held");
        const QByteArray lines = "4242\ntavrin\nanother-computer\n0123456789abcdef\n\n";
        QTest::newRow("no process here holds it") << lines << false;
        QTest::newRow("its lock held, as a shared file system passes it on") << lines << true;
        // Written by hand, or by a program that ends no line: the host name is the third line.
        QTest::newRow("no last line feed") << QByteArray("4242\ntavrin\nanother-computer") << false;
        QTest::newRow("no machine id") << QByteArray("4242\ntavrin\nanother-computer\n") << false;
        QTest::newRow("lines ended with CR LF")
            << QByteArray("4242\r\ntavrin\r\nanother-computer\r\n0123456789abcdef\r\n\r\n")
            << false;
        QTest::newRow("CR LF, no last line feed")
            << QByteArray("4242\r\ntavrin\r\nanother-computer\r") << false;
    }
    void aLockOfAnotherComputerIsLeftAlone() {
        QFETCH(QByteArray, contents);
        QFETCH(bool, held);
        QTemporaryDir dir;
        const QString lock = SingleInstance::lockFilePath(dir.path());
        const LockFile other(lock, contents, held);
        QVERIFY(other.isReady());
        SingleInstance start(dir.path());
        QCOMPARE(start.claim(1s), Claim::heldElsewhere);
        QCOMPARE(start.holderHost(), QStringLiteral("another-computer"));
        QCOMPARE(readAll(lock), contents);
        QVERIFY(!QFileInfo::exists(SingleInstance::socketPath(dir.path())));
    }

    // Something in the lock file's place that is no plain file of the folder's own: a link is
    // never written through, to its target elsewhere or to create one, and a start that cannot
    // take the lock hands over to the Tavrin that answers, or does not run beside one it cannot
    // see.
    void aLockThatIsNoPlainFileIsNeverTaken_data() {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("runningBefore");
        QTest::addColumn<Claim>("claim");
        QTest::addColumn<QString>("why");
        QTest::newRow("a link to a file elsewhere")
            << "link" << false << Claim::lockFailed << "it is a symbolic link";
        QTest::newRow("a dangling link")
            << "dangling" << false << Claim::lockFailed << "it is a symbolic link";
        QTest::newRow("a hard link to a file elsewhere")
            << "hard" << false << Claim::lockFailed << "it is a hard link to another file";
        QTest::newRow("a folder") << "folder" << false << Claim::lockFailed
                                  << "it is a folder, not a plain file";
        QTest::newRow("a pipe") << "pipe" << false << Claim::lockFailed
                                << "it is a pipe, not a plain file";
        QTest::newRow("a socket") << "socket" << false << Claim::lockFailed
                                  << "it is a socket, not a plain file";
        QTest::newRow("a folder, made under a running Tavrin")
            << "folder" << true << Claim::handedOver << QString();
        QTest::newRow("a link, made under a running Tavrin")
            << "link" << true << Claim::handedOver << QString();
    }
    void aLockThatIsNoPlainFileIsNeverTaken() {
        QFETCH(QString, shape);
        QFETCH(bool, runningBefore);
        QFETCH(Claim, claim);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        const QString lock = SingleInstance::lockFilePath(data);
        const QString elsewhere = dir.filePath(QStringLiteral("notes.txt"));
        const QByteArray precious = "precious user data\n";
        if (shape != QLatin1String("dangling")) {
            QFile target(elsewhere);
            QVERIFY(target.open(QIODevice::WriteOnly));
            QCOMPARE(target.write(precious), precious.size());
        }

        std::unique_ptr<SingleInstance> running;
        if (runningBefore) {
            running = std::make_unique<SingleInstance>(data);
            QCOMPARE(running->claim(), Claim::running);
            QVERIFY(QFile::remove(lock));
        }
        const QByteArray lockName = QFile::encodeName(lock);
        const QByteArray target = QFile::encodeName(elsewhere);
        if (shape == QLatin1String("link") || shape == QLatin1String("dangling"))
            QVERIFY(::symlink(target.constData(), lockName.constData()) == 0);
        else if (shape == QLatin1String("hard"))
            QVERIFY(::link(target.constData(), lockName.constData()) == 0);
        else if (shape == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(lock));
        else if (shape == QLatin1String("socket"))
            QVERIFY(leaveStaleSocket(lock));
        else
            QVERIFY(::mkfifo(lockName.constData(), 0600) == 0);

        if (runningBefore) {
            QSignalSpy activated(running.get(), &SingleInstance::activationRequested);
            QCOMPARE(startElsewhere(data), claim);
            QTRY_COMPARE(activated.count(), 1);
        } else {
            SingleInstance start(data);
            QCOMPARE(start.claim(300ms), claim);
            QCOMPARE(start.lockError(), why);
            QCOMPARE(start.lockFault(), SingleInstance::LockFault::file);
            // Nobody listens for later starts: they do not run either.
            QVERIFY(!QFileInfo::exists(SingleInstance::socketPath(data)));
        }
        if (shape == QLatin1String("dangling"))
            QVERIFY(!QFileInfo::exists(elsewhere));
        else if (shape != QLatin1String("folder") && shape != QLatin1String("pipe"))
            QCOMPARE(readAll(elsewhere), precious);
    }

    // The lock's file stays this process's own: a program it starts (a command of the terminal
    // tool) does not inherit it, and would otherwise hold the lock past this process's end.
    void theLockIsNotInheritedByChildProcesses() {
        QTemporaryDir dir;
        SingleInstance running(dir.path());
        QCOMPARE(running.claim(), Claim::running);
        // A file left open across a start, which the child does see: what it lists is what it
        // inherited.
        const QString marker = dir.filePath(QStringLiteral("inherited.marker"));
        const int inherited = ::open(QFile::encodeName(marker).constData(), O_RDWR | O_CREAT, 0600);
        QVERIFY(inherited >= 0);
        const auto closeInherited = qScopeGuard([inherited] { ::close(inherited); });
        QProcess child;
        child.start(QStringLiteral("ls"), {QStringLiteral("-l"), QStringLiteral("/proc/self/fd/")});
        QVERIFY(child.waitForFinished(20000));
        const QByteArray listed = child.readAllStandardOutput();
        QVERIFY2(listed.contains("inherited.marker"), listed.constData());
        QVERIFY2(!listed.contains("tavrin.lock"), listed.constData());
    }

    // Quitting removes the lock file only while it is still this process's: one made anew in its
    // place (removed by hand, then taken by another start) stays.
    // A link put in its place, even one to the process's own file moved elsewhere, is not its
    // file either: the link stays, and so does the file.
    void theQuitRemovesOnlyItsOwnLockFile_data() {
        QTest::addColumn<QString>("inItsPlace");
        QTest::newRow("its own") << QString();
        QTest::newRow("another made in its place") << "another";
        QTest::newRow("a link to its own, moved") << "link";
    }
    void theQuitRemovesOnlyItsOwnLockFile() {
        QFETCH(QString, inItsPlace);
        QTemporaryDir dir;
        const QString lock = SingleInstance::lockFilePath(dir.path());
        const QString moved = dir.filePath(QStringLiteral("moved.lock"));
        const QByteArray other = "4242\ntavrin\n" + QSysInfo::machineHostName().toUtf8() + "\n\n";
        SingleInstance quitting(dir.path());
        QCOMPARE(quitting.claim(), Claim::running);
        if (inItsPlace == QLatin1String("another")) {
            QVERIFY(QFile::remove(lock));
            QVERIFY(LockFile(lock, other, false).isReady());
        } else if (inItsPlace == QLatin1String("link")) {
            QVERIFY(QFile::rename(lock, moved));
            QVERIFY(QFile::link(moved, lock));
        }
        quitting.release();
        QCOMPARE(QFileInfo::exists(lock), !inItsPlace.isEmpty());
        if (inItsPlace == QLatin1String("another"))
            QCOMPARE(readAll(lock), other);
        if (inItsPlace == QLatin1String("link")) {
            QCOMPARE(QFileInfo(lock).symLinkTarget(), moved);
            QVERIFY(QFileInfo::exists(moved));
        }
    }

    // A data folder that is not there yet (a first start) is made, and the start holds it as
    // any other; one that cannot be made (a file where a folder of its path should be) leaves
    // the start to the store, which says why it cannot open.
    void aMissingDataFolder_data() {
        QTest::addColumn<bool>("canBeMade");
        QTest::newRow("made") << true;
        QTest::newRow("cannot be made") << false;
    }
    void aMissingDataFolder() {
        QFETCH(bool, canBeMade);
        QTemporaryDir dir;
        const QString parent = dir.filePath(QStringLiteral("share"));
        if (!canBeMade) {
            QFile file(parent);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QString data = QDir(parent).filePath(QStringLiteral("Tavrin"));
        SingleInstance first(data);
        QCOMPARE(first.claim(300ms), Claim::running);
        if (!canBeMade) {
            QVERIFY(!QFileInfo::exists(data));
            return;
        }
        QVERIFY(QFileInfo(data).isDir());
        QVERIFY(QFileInfo(SingleInstance::lockFilePath(data)).isFile());
        QSignalSpy activated(&first, &SingleInstance::activationRequested);
        QCOMPARE(startElsewhere(data), Claim::handedOver);
        QTRY_COMPARE(activated.count(), 1);
    }

    // A data folder this user cannot write: the start does not run, whatever is in the folder
    // (no lock file, or one a power loss or a killed Tavrin left, which the lock alone would
    // take), and the cause named is the folder, not a file. The folder stays as the user made it.
    void aReadOnlyDataFolderIsNamed_data() {
        QTest::addColumn<QByteArray>("lockFile");
        QTest::newRow("no lock file") << QByteArray();
        QTest::newRow("an empty lock file") << QByteArray("");
        QTest::newRow("a lock file a killed Tavrin left")
            << "4242\ntavrin\n" + QSysInfo::machineHostName().toUtf8() + "\n" +
                   QSysInfo::machineUniqueId() + "\n\n";
    }
    void aReadOnlyDataFolderIsNamed() {
        QFETCH(QByteArray, lockFile);
        TAVRIN_RUN_WITHOUT_ROOT_POWERS();
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        const QString lock = SingleInstance::lockFilePath(data);
        QVERIFY(QDir().mkpath(data));
        if (!lockFile.isNull())
            QVERIFY(LockFile(lock, lockFile, false).isReady());
        QVERIFY(::chmod(QFile::encodeName(data).constData(), 0555) == 0);
        const auto writable = qScopeGuard([&data] {
            QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner);
        });
        SingleInstance start(data);
        QCOMPARE(start.claim(300ms), Claim::lockFailed);
        QCOMPARE(start.lockFault(), SingleInstance::LockFault::folder);
        QCOMPARE(start.lockError(), QString::fromLocal8Bit(std::strerror(EACCES)));
        QCOMPARE(modeOf(data), 0555);
        QCOMPARE(QFileInfo::exists(lock), !lockFile.isNull());
        if (!lockFile.isNull())
            QCOMPARE(readAll(lock), lockFile);
        QVERIFY(!QFileInfo::exists(SingleInstance::socketPath(data)));
    }

    // Only a process of the user's own is handed a start; one of another user at the meeting
    // point, while the lock is held (a data folder others may write to), is not.
    void onlyTheUsersOwnProcessTakesTheStart_data() {
        QTest::addColumn<bool>("ownUser");
        QTest::addColumn<Claim>("claim");
        QTest::newRow("the user's own") << true << Claim::handedOver;
        QTest::newRow("another user's") << false << Claim::unanswered;
    }
    void onlyTheUsersOwnProcessTakesTheStart() {
        QFETCH(bool, ownUser);
        QFETCH(Claim, claim);
        QTemporaryDir dir;
        QLockFile held(SingleInstance::lockFilePath(dir.path()));
        QVERIFY(held.tryLock(0));
        const StandIn answering(SingleInstance::socketPath(dir.path()), 0ms);
        QVERIFY(answering.isListening());
        SingleInstance start(dir.path());
        // The process at the meeting point runs as this test's user: another user is stood in
        // by telling the start that its own user is another one.
        if (!ownUser)
            start.setUser(::getuid() + 1);
        QCOMPARE(start.claim(300ms), claim);
    }

    // A running process busy past the start's patience answers once the start has given up:
    // the start ends at its patience, not later with a try still open, and the answer reaches
    // no one, so the start is never acted on.
    void noTryOutlastsThePatience() {
        QTemporaryDir dir;
        QLockFile held(SingleInstance::lockFilePath(dir.path()));
        QVERIFY(held.tryLock(0));
        // Its answer comes a second after it took the start's message, well past the patience
        // below and well within one try of the start.
        const StandIn busy(SingleInstance::socketPath(dir.path()), 1s);
        QVERIFY(busy.isListening());
        QCOMPARE(SingleInstance(dir.path()).claim(200ms), Claim::unanswered);
        QTRY_COMPARE(busy.answered(), 1);
        QCOMPARE(busy.delivered(), 0);
    }

    // Only the user reaches the socket.
    void socketIsTheUsersAlone() {
        QTemporaryDir dir;
        SingleInstance running(dir.path());
        QCOMPARE(running.claim(), Claim::running);
        const QFileInfo socket(SingleInstance::socketPath(dir.path()));
        QVERIFY(socket.exists());
        QCOMPARE(socket.permissions() &
                     (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                      QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                 QFileDevice::Permissions());
    }

    // Only the exact message activates; anything else a peer sends, or leaves unfinished, does
    // nothing.
    void onlyTheMessageActivates_data() {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<int>("activations");
        QTest::newRow("the message") << QByteArrayList{SingleInstance::activationMessage} << 1;
        QTest::newRow("the message in two pieces")
            << QByteArrayList{"acti", SingleInstance::activationMessage.mid(4)} << 1;
        QTest::newRow("nothing") << QByteArrayList{} << 0;
        QTest::newRow("something else") << QByteArrayList{"quit\n"} << 0;
        QTest::newRow("the message and more")
            << QByteArrayList{SingleInstance::activationMessage + "quit\n"} << 0;
        QTest::newRow("the start of the message") << QByteArrayList{"activ"} << 0;
        QTest::newRow("the message without its end")
            << QByteArrayList{SingleInstance::activationMessage.chopped(1)} << 0;
    }
    void onlyTheMessageActivates() {
        QFETCH(QByteArrayList, pieces);
        QFETCH(int, activations);
        QTemporaryDir dir;
        SingleInstance running(dir.path());
        QCOMPARE(running.claim(), Claim::running);
        QSignalSpy activated(&running, &SingleInstance::activationRequested);

        QLocalSocket peer;
        peer.connectToServer(SingleInstance::socketPath(dir.path()));
        QVERIFY(peer.waitForConnected(5000));
        for (const QByteArray &piece : pieces) {
            peer.write(piece);
            QVERIFY(peer.waitForBytesWritten(5000));
            QTest::qWait(50); // the running process reads each piece apart
        }
        peer.disconnectFromServer();

        // A later start's message, which the running process takes after the peer's; it closes
        // the connection once it has.
        QLocalSocket later;
        later.connectToServer(SingleInstance::socketPath(dir.path()));
        QVERIFY(later.waitForConnected(5000));
        later.write(SingleInstance::activationMessage);
        QVERIFY(later.waitForBytesWritten(5000));
        QTRY_COMPARE(later.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(activated.count(), activations + 1);
    }

    // A running process that quits takes no activation: a start meanwhile waits for the lock
    // and then runs; one that waits longer than its patience gives up.
    void startWhileTheRunningOneQuits() {
        QTemporaryDir dir;
        auto quitting = std::make_unique<SingleInstance>(dir.path());
        QCOMPARE(quitting->claim(), Claim::running);
        quitting->stopListening();
        QCOMPARE(SingleInstance(dir.path()).claim(200ms), Claim::unanswered);

        QFuture<Claim> later =
            QtConcurrent::run([path = dir.path()] { return SingleInstance(path).claim(20s); });
        QTest::qWait(200); // the later start is waiting
        QVERIFY(!later.isFinished());
        quitting.reset();
        QCOMPARE(later.result(), Claim::running);
    }
    // The meeting point is the data folder's alone: a folder too deep for a socket's address,
    // and starts that see another runtime folder, or none, all reach the running process.
    void startsMeetWhereverTheyComeFrom_data() {
        QTest::addColumn<int>("depth");
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<QString>("laterRuntime");
        const QString deep = QStringLiteral("runtime/a-runtime-folder-deeper-than-what-a-socket-"
                                            "address-holds-once-a-name-is-added");
        QTest::newRow("a short folder") << 0 << "runtime"
                                        << "runtime";
        QTest::newRow("a data folder deeper than a socket's address") << 8 << "runtime"
                                                                      << "runtime";
        QTest::newRow("a runtime folder deeper than a socket's address") << 0 << deep << deep;
        QTest::newRow("another runtime folder") << 0 << "runtime"
                                                << "runtime-2";
        QTest::newRow("no runtime folder") << 0 << "runtime"
                                           << "";
    }
    void startsMeetWhereverTheyComeFrom() {
        QFETCH(int, depth);
        QFETCH(QString, runtime);
        QFETCH(QString, laterRuntime);
        QTemporaryDir dir;
        QString data = dir.filePath(QStringLiteral("data"));
        for (int level = 0; level < depth; ++level)
            data += QStringLiteral("/a-folder-name-of-some-length");
        QVERIFY(QDir().mkpath(data));
        const QByteArray testRuntime = qgetenv("XDG_RUNTIME_DIR");
        const auto restoreRuntime =
            qScopeGuard([testRuntime] { qputenv("XDG_RUNTIME_DIR", testRuntime); });
        const auto useRuntime = [this](const QString &name) {
            if (name.isEmpty()) {
                qunsetenv("XDG_RUNTIME_DIR");
                return;
            }
            const QString folder = m_dir.filePath(name);
            QDir().mkpath(folder);
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
        };

        useRuntime(runtime);
        SingleInstance first(data);
        QCOMPARE(first.claim(), Claim::running);
        QSignalSpy activated(&first, &SingleInstance::activationRequested);
        useRuntime(laterRuntime);
        QCOMPARE(startElsewhere(data), Claim::handedOver);
        QTRY_COMPARE(activated.count(), 1);
    }

    // A process of another user that answers at the meeting point while the lock is held (a
    // data folder others may write to) is never counted as the running Tavrin.
    void anotherUsersAnswerIsNoHandOver() {
        if (::geteuid() != 0)
            QSKIP("needs to start a process as another user");
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(data));
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(data).constData(), 0777) == 0);
        QLockFile held(SingleInstance::lockFilePath(data));
        QVERIFY(held.tryLock(0));
        const pid_t other = answerAsAnotherUser(SingleInstance::socketPath(data), 65534);
        QVERIFY(other > 0);
        const auto endOther = qScopeGuard([other] {
            ::kill(other, SIGKILL);
            ::waitpid(other, nullptr, 0);
        });
        QCOMPARE(SingleInstance(data).claim(500ms), Claim::unanswered);
    }

    // A running process that never answers (stopped, or hung) takes no start: the start keeps
    // trying for its patience and gives up, and does not claim a hand-over it cannot know of.
    void aStartThatIsNeverAnsweredIsNoHandOver() {
        QTemporaryDir dir;
        SingleInstance running(dir.path());
        QCOMPARE(running.claim(), Claim::running);
        QSignalSpy activated(&running, &SingleInstance::activationRequested);
        // This thread's event loop does not turn meanwhile: the connections wait untaken.
        QCOMPARE(SingleInstance(dir.path()).claim(300ms), Claim::unanswered);
        // What it sent is no hand-over; the process that comes back takes later starts again,
        // and acts on them alone: the start that gave up is never shown a window.
        QCOMPARE(startElsewhere(dir.path(), 20s), Claim::handedOver);
        QTRY_COMPARE(activated.count(), 1);
        QTest::qWait(200); // every connection the loop has taken is read
        QCOMPARE(activated.count(), 1);
    }

    // The race of a start and a quit: the start's message is on its way when the running
    // process begins to quit. The start is not answered, waits for the lock and runs once the
    // quit is over.
    void aStartDuringTheQuitRunsAfterIt() {
        QTemporaryDir dir;
        auto quitting = std::make_unique<SingleInstance>(dir.path());
        QCOMPARE(quitting->claim(), Claim::running);
        QSignalSpy activated(quitting.get(), &SingleInstance::activationRequested);
        QFuture<Claim> later =
            QtConcurrent::run([path = dir.path()] { return SingleInstance(path).claim(20s); });
        QVERIFY(waitForAWaitingConnection(SingleInstance::socketPath(dir.path())));
        quitting->stopListening();
        QTest::qWait(200); // the quit goes on with its event loop turning
        QVERIFY(!later.isFinished());
        QCOMPARE(activated.count(), 0);
        quitting.reset();
        QCOMPARE(later.result(), Claim::running);
    }

    // A peer that sends anything but the message, or nothing at all, is cut off.
    void aStrangePeerIsCutOff_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("something else") << QByteArray("quit\n");
        QTest::newRow("nothing") << QByteArray();
    }
    void aStrangePeerIsCutOff() {
        QFETCH(QByteArray, sent);
        QTemporaryDir dir;
        SingleInstance running(dir.path());
        QCOMPARE(running.claim(), Claim::running);
        QLocalSocket peer;
        peer.connectToServer(SingleInstance::socketPath(dir.path()));
        QVERIFY(peer.waitForConnected(5000));
        if (!sent.isEmpty()) {
            peer.write(sent);
            QVERIFY(peer.waitForBytesWritten(5000));
        }
        QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QLocalSocket::UnconnectedState, 20000);
        QCOMPARE(peer.readAll(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_SingleInstance.moc"
