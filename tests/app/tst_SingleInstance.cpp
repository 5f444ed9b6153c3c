#include "app/SingleInstance.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <sys/socket.h>
#include <sys/un.h>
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
        SingleInstance second(dir.filePath(later));
        QCOMPARE(second.claim(2s), claim);
        if (activations > 0)
            QTRY_COMPARE(activated.count(), activations);
        // A start that runs of its own is reached by the starts after it, not the first.
        if (claim == Claim::running) {
            QSignalSpy secondActivated(&second, &SingleInstance::activationRequested);
            SingleInstance third(dir.filePath(later));
            QCOMPARE(third.claim(2s), Claim::handedOver);
            QTRY_COMPARE(secondActivated.count(), 1);
        }
        QCOMPARE(activated.count(), activations);
    }

    // A socket file left by a start that was killed: the next start listens all the same, and the
    // one after hands over to it.
    void staleSocketFile() {
        const QString data = folder(QStringLiteral("stale"));
        QVERIFY(QDir().mkpath(data));
        QVERIFY(leaveStaleSocket(SingleInstance::serverName(data)));
        SingleInstance first(data);
        QCOMPARE(first.claim(), Claim::running);
        QSignalSpy activated(&first, &SingleInstance::activationRequested);
        SingleInstance second(data);
        QCOMPARE(second.claim(2s), Claim::handedOver);
        QTRY_COMPARE(activated.count(), 1);
    }

    // Only the user reaches the socket.
    void socketIsTheUsersAlone() {
        QTemporaryDir dir;
        SingleInstance running(dir.path());
        QCOMPARE(running.claim(), Claim::running);
        const QFileInfo socket(SingleInstance::serverName(dir.path()));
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
        peer.connectToServer(SingleInstance::serverName(dir.path()));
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
        later.connectToServer(SingleInstance::serverName(dir.path()));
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
};

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_SingleInstance.moc"
