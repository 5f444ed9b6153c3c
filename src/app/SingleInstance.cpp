#include "app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char socketName[] = "tavrin.socket";
// How long a start waits for the running process to answer one try; a process whose event
// loop runs answers at once, whatever else it does.
constexpr int answerWaitMs = 3000;
// Between two tries while the lock's holder answers none.
constexpr unsigned long retryMs = 50;
// A peer that connects and never completes the message is cut off after this.
constexpr int peerPatienceMs = 5000;

// A descriptor closed when it goes.
class Descriptor final {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The data folder, held open: the socket's address names the folder by its own path when that
// fits the few bytes an address has (107), and through the open folder otherwise, which fits
// whatever its depth.
class Folder final {
public:
    explicit Folder(const QString &path)
        : m_path(path)
        , m_fd(::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

    bool isOpen() const { return m_fd.get() >= 0; }
    int fd() const { return m_fd.get(); }

    std::optional<sockaddr_un> socketAddress() const {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        QByteArray path = QFile::encodeName(QDir(m_path).filePath(QLatin1String(socketName)));
        if (path.size() >= qsizetype(sizeof(address.sun_path)))
            path = "/proc/self/fd/" + QByteArray::number(m_fd.get()) + '/' + socketName;
        if (path.size() >= qsizetype(sizeof(address.sun_path)))
            return std::nullopt;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        return address;
    }

private:
    QString m_path;
    Descriptor m_fd;
};

// Whether the process at the other end runs as this process's user.
bool peerIsOwnUser(int fd) {
    ucred peer = {};
    socklen_t size = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

} // namespace

SingleInstance::SingleInstance(QString dataFolder, QObject *parent)
    : QObject(parent)
    , m_dataFolder(std::move(dataFolder)) {}

SingleInstance::~SingleInstance() {
    release();
}

QString SingleInstance::lockFilePath(const QString &dataFolder) {
    return QDir(dataFolder).filePath(QStringLiteral("tavrin.lock"));
}

QString SingleInstance::socketPath(const QString &dataFolder) {
    return QDir(dataFolder).filePath(QLatin1String(socketName));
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
    const Folder folder(m_dataFolder);
    const std::optional<sockaddr_un> address = folder.socketAddress();
    const auto fail = [](const char *what) {
        std::fprintf(stderr, "Tavrin cannot be brought back by starting it again: %s\n", what);
    };
    if (!folder.isOpen() || !address)
        return fail(std::strerror(errno));
    // Holding the lock, this is the only process of the folder: a socket file left by one that
    // died is stale, and goes.
    ::unlinkat(folder.fd(), socketName, 0);
    Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0 ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr *>(&*address), sizeof(*address)) !=
            0 ||
        ::listen(listener.get(), SOMAXCONN) != 0)
        return fail(std::strerror(errno));
    // The folder is the user's; the socket is too.
    ::fchmodat(folder.fd(), socketName, S_IRUSR | S_IWUSR, 0);
    m_listener = listener.release();
    m_notifier = new QSocketNotifier(m_listener, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SingleInstance::takeConnections);
}

void SingleInstance::stopListening() {
    delete std::exchange(m_notifier, nullptr);
    if (m_listener >= 0)
        ::close(std::exchange(m_listener, -1));
    // Messages taken but not answered are never answered: their starts wait for the lock.
    for (const QPointer<QLocalSocket> &peer : std::as_const(m_peers))
        if (peer)
            peer->abort();
    m_peers.clear();
}

void SingleInstance::release() {
    stopListening();
    if (!m_lock || !m_lock->isLocked())
        return;
    if (const Folder folder(m_dataFolder); folder.isOpen())
        ::unlinkat(folder.fd(), socketName, 0);
    m_lock->unlock();
}

void SingleInstance::takeConnections() {
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        auto *peer = new QLocalSocket(this);
        if (!peer->setSocketDescriptor(fd)) {
            ::close(fd);
            delete peer;
            continue;
        }
        watch(peer);
    }
}

void SingleInstance::watch(QLocalSocket *peer) {
    m_peers.removeAll(nullptr);
    m_peers.append(peer);
    // Only the user reaches the socket, so a peer is one of the user's own processes; still,
    // nothing but the exact message does anything, and a peer that sends anything else, or
    // never finishes, is cut off.
    auto received = std::make_shared<QByteArray>();
    connect(peer, &QLocalSocket::readyRead, this, [this, peer, received] {
        *received += peer->read(activationMessage.size() + 1 - received->size());
        if (!activationMessage.startsWith(*received)) {
            peer->abort();
            return;
        }
        if (*received != activationMessage)
            return;
        // The answer first: it says the message was taken, and showing the window may take a
        // while the start need not wait for.
        peer->write(shownAnswer);
        peer->flush();
        peer->disconnectFromServer();
        emit activationRequested();
    });
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    QTimer::singleShot(peerPatienceMs, peer, &QLocalSocket::abort);
}

bool SingleInstance::sendActivation() const {
    const Folder folder(m_dataFolder);
    const std::optional<sockaddr_un> address = folder.socketAddress();
    if (!folder.isOpen() || !address)
        return false;
    const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0 || ::connect(socket.get(), reinterpret_cast<const sockaddr *>(&*address),
                                      sizeof(*address)) != 0)
        return false;
    // Whatever listens there, only a process of this user can take the start.
    if (!peerIsOwnUser(socket.get()))
        return false;
    if (::send(socket.get(), activationMessage.constData(), size_t(activationMessage.size()),
               MSG_NOSIGNAL) != activationMessage.size())
        return false;
    QByteArray answer;
    const QDeadlineTimer deadline(answerWaitMs);
    while (answer.size() < shownAnswer.size()) {
        pollfd readable = {socket.get(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false; // no answer in time: a process stopped, or busy past reason
        char bytes[16];
        const ssize_t read =
            ::recv(socket.get(), bytes, size_t(shownAnswer.size() - answer.size()), 0);
        if (read < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (read <= 0)
            return false; // cut off: the process is quitting
        answer.append(bytes, read);
    }
    return answer == shownAnswer;
}
