#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

// How long one try to reach the running process may take; a process that accepted the
// connection takes the message at once, whatever its event loop is doing.
constexpr int socketWaitMs = 1000;
// Between two tries while the lock's holder takes no activation.
constexpr unsigned long retryMs = 50;
// A peer that connects and never completes the message is dropped after this.
constexpr int peerPatienceMs = 5000;

} // namespace

SingleInstance::SingleInstance(QString dataFolder, QObject *parent)
    : QObject(parent)
    , m_dataFolder(std::move(dataFolder)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::lockFilePath(const QString &dataFolder) {
    return QDir(dataFolder).filePath(QStringLiteral("tavrin.lock"));
}

QString SingleInstance::serverName(const QString &dataFolder) {
    const QFileInfo folder(dataFolder);
    const QString canonical = folder.canonicalFilePath();
    const QString path =
        canonical.isEmpty() ? QDir::cleanPath(folder.absoluteFilePath()) : canonical;
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QString named = path;
    if (runtime.isEmpty()) {
        // No runtime folder of the user's own: the shared temporary folder, where the user's id
        // keeps the name apart from other users'.
        runtime = QDir::tempPath();
        named += u'\n' + QString::number(::getuid());
    }
    const QByteArray hash =
        QCryptographicHash::hash(named.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    // A socket's path has room for about a hundred bytes: the name stays short.
    return QDir(runtime).filePath(QStringLiteral("tavrin-") + QString::fromLatin1(hash));
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds patience) {
    QDir().mkpath(m_dataFolder);
    m_lock = std::make_unique<QLockFile>(lockFilePath(m_dataFolder));
    // Only a holder that is gone makes the lock stale, never its age: a Tavrin runs for days.
    m_lock->setStaleLockTime(0);
    const QDeadlineTimer deadline(patience);
    for (;;) {
        if (m_lock->tryLock(0)) {
            listen();
            return Claim::running;
        }
        if (m_lock->error() != QLockFile::LockFailedError) {
            // A folder that cannot hold the lock (read-only, full) cannot hold the store either:
            // the start goes on and the store reports it.
            std::fprintf(stderr, "Tavrin could not take the lock of %s.\n",
                         qUtf8Printable(QDir::toNativeSeparators(m_lock->fileName())));
            return Claim::running;
        }
        if (sendActivation())
            return Claim::handedOver;
        if (deadline.hasExpired())
            return Claim::unanswered;
        QThread::msleep(retryMs);
    }
}

void SingleInstance::listen() {
    const QString name = serverName(m_dataFolder);
    // Holding the lock, this is the only process of the folder: a socket file left by one that
    // died is stale, and goes.
    QLocalServer::removeServer(name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::takeConnections);
    if (!m_server->listen(name))
        std::fprintf(stderr, "Tavrin cannot be brought back by starting it again: %s\n",
                     qUtf8Printable(m_server->errorString()));
}

void SingleInstance::stopListening() {
    if (m_server)
        m_server->close();
}

void SingleInstance::takeConnections() {
    while (QLocalSocket *peer = m_server->nextPendingConnection())
        watch(peer);
}

void SingleInstance::watch(QLocalSocket *peer) {
    // Only the user can reach the socket, so a peer is one of the user's own processes; still,
    // nothing but the exact message does anything.
    auto received = std::make_shared<QByteArray>();
    connect(peer, &QLocalSocket::readyRead, this, [this, peer, received] {
        *received += peer->read(activationMessage.size() + 1 - received->size());
        if (!activationMessage.startsWith(*received)) {
            peer->abort();
            return;
        }
        if (*received == activationMessage) {
            peer->disconnectFromServer();
            emit activationRequested();
        }
    });
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    QTimer::singleShot(peerPatienceMs, peer, &QLocalSocket::abort);
}

bool SingleInstance::sendActivation() const {
    QLocalSocket socket;
    socket.connectToServer(serverName(m_dataFolder));
    if (!socket.waitForConnected(socketWaitMs))
        return false;
    socket.write(activationMessage);
    if (!socket.waitForBytesWritten(socketWaitMs))
        return false;
    socket.disconnectFromServer();
    return true;
}
