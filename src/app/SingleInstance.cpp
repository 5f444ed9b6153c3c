#include "app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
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

// Whether the process at the other end runs as `user`.
bool peerIsUser(int fd, uid_t user) {
    ucred peer = {};
    socklen_t size = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == user;
}

// Why a file of this type is no lock file.
const char *notPlainFile(mode_t type) {
    if (S_ISDIR(type))
        return "it is a folder, not a plain file";
    if (S_ISSOCK(type))
        return "it is a socket, not a plain file";
    if (S_ISFIFO(type))
        return "it is a pipe, not a plain file";
    return "it is not a plain file";
}

// Whether the open file `fd` is the one `path` names now, itself and not through a link.
bool isSameFile(int fd, const QByteArray &path) {
    struct stat open = {}, named = {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.constData(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// What a lock file says of the process that wrote it, as QLockFile writes it too (so that
// Tavrins of either kind read each other's): its id, its program, its computer's host name and
// machine id, and the boot, a line each.
struct LockHolder {
    QString host;
    QByteArray machine;

    static QByteArray contents() {
        const QString program =
            QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName();
        return QByteArray::number(qint64(::getpid())) + '\n' + program.toUtf8() + '\n' +
               QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
               QSysInfo::bootUniqueId() + '\n';
    }

    // None when the file cannot be read as a lock: empty (a power loss right after a start
    // made it), cut short or garbled.
    static std::optional<LockHolder> read(int fd) {
        char bytes[1024];
        const ssize_t size = ::pread(fd, bytes, sizeof(bytes), 0);
        if (size <= 0)
            return std::nullopt;
        // The last line feed may be missing, and a file written elsewhere may end its lines with
        // CR LF: the host name is the third line either way.
        QList<QByteArray> lines = QByteArray(bytes, size).split('\n');
        for (QByteArray &line : lines)
            if (line.endsWith('\r'))
                line.chop(1);
        bool isNumber = false;
        if (lines.size() < 3 || lines[0].toLongLong(&isNumber) <= 0 || !isNumber)
            return std::nullopt;
        // A host name is printable ASCII; anything else is no name to show or compare.
        const QByteArray &host = lines[2];
        if (!std::all_of(host.cbegin(), host.cend(), [](char c) { return c > ' ' && c < 127; }))
            return std::nullopt;
        return LockHolder{QString::fromLatin1(host), lines.value(3)};
    }

    bool isOfAnotherComputer() const {
        // The machine id holds when the host was renamed; a name alone still tells computers
        // apart when there is no machine id.
        return !host.isEmpty() && host != QSysInfo::machineHostName() &&
               (machine.isEmpty() || machine != QSysInfo::machineUniqueId());
    }
};

} // namespace

SingleInstance::SingleInstance(QString dataFolder, QObject *parent)
    : QObject(parent)
    , m_dataFolder(std::move(dataFolder))
    , m_user(::getuid()) {}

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
    const QDeadlineTimer deadline(patience);
    for (;;) {
        switch (takeLock()) {
        case Lock::taken:
            // No process holds the lock, so what the file says is stale. One case is left: the
            // file was removed by hand under a Tavrin that still runs, and answers.
            if (sendActivation(deadline)) {
                ::close(std::exchange(m_lock, -1));
                return Claim::handedOver;
            }
            writeHolder();
            listen();
            return Claim::running;
        case Lock::heldElsewhere:
            return Claim::heldElsewhere;
        case Lock::failed:
            // No folder, no store to share: the start goes on and the store says why it cannot
            // open.
            if (!QFileInfo(m_dataFolder).isDir())
                return Claim::running;
            // A Tavrin that took the lock before it became unusable still answers here; with none
            // answering, a start cannot tell whether another one runs without a lock of its own,
            // and does not run beside it.
            return sendActivation(deadline) ? Claim::handedOver : Claim::lockFailed;
        case Lock::held:
            break;
        }
        if (sendActivation(deadline))
            return Claim::handedOver;
        if (deadline.hasExpired())
            return Claim::unanswered;
        const qint64 left = deadline.remainingTime(); // -1: no end
        QThread::msleep(left < 0 ? retryMs : std::min<unsigned long>(retryMs, left));
    }
}

SingleInstance::Lock SingleInstance::takeLock() {
    const QByteArray path = QFile::encodeName(lockFilePath(m_dataFolder));
    m_lockFault = LockFault::file;
    const auto fail = [this](const char *why) {
        m_lockError = QString::fromLocal8Bit(why);
        return Lock::failed;
    };
    // A folder this user cannot write takes neither the socket later starts meet at nor the
    // store's own files, whatever is in it already (a lock file a Tavrin left): the start does
    // not run there. Its mode is the user's to change, not Tavrin's.
    if (::faccessat(AT_FDCWD, QFile::encodeName(m_dataFolder).constData(), W_OK, AT_EACCESS) != 0 &&
        errno != ENOENT) {
        m_lockFault = LockFault::folder;
        return fail(std::strerror(errno));
    }
    for (;;) {
        // Never through a link, nor a dangling one: what it names, inside the folder or
        // anywhere else, is not the lock's to create or write. No wait at a pipe either.
        constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        int fd = ::open(path.constData(), O_RDWR | O_CREAT | flags, 0644);
        // A file this user cannot write (a file of root's) still holds the lock, which needs no
        // writing; only the holder's name is not written into it.
        if (fd < 0 && (errno == EACCES || errno == EROFS)) {
            const int denied = errno;
            fd = ::open(path.constData(), O_RDONLY | flags);
            // No file to open read-only: it is the folder that cannot be written.
            if (fd < 0 && errno == ENOENT) {
                m_lockFault = LockFault::folder;
                return fail(std::strerror(denied));
            }
        }
        if (fd < 0 && errno == ELOOP)
            return fail("it is a symbolic link");
        if (fd < 0) {
            // Some files cannot be opened at all and say so in words of their own (a socket:
            // "No such device or address"); what is in the way is named instead.
            const int failed = errno;
            struct stat found = {};
            if (::lstat(path.constData(), &found) == 0 && !S_ISREG(found.st_mode))
                return fail(notPlainFile(found.st_mode));
            return fail(std::strerror(failed));
        }
        Descriptor file(fd);
        struct stat opened = {};
        if (::fstat(file.get(), &opened) != 0)
            return fail(std::strerror(errno));
        if (!S_ISREG(opened.st_mode))
            return fail(notPlainFile(opened.st_mode));
        // Another name of the same file, elsewhere, would be written through as a link is.
        if (opened.st_nlink > 1)
            return fail("it is a hard link to another file");
        const bool locked = ::flock(file.get(), LOCK_EX | LOCK_NB) == 0;
        if (!locked && errno != EWOULDBLOCK)
            return fail(std::strerror(errno));
        // What the file says counts only for another computer: on this one, the lock tells
        // whether its process lives.
        const std::optional<LockHolder> holder = LockHolder::read(file.get());
        if (holder && holder->isOfAnotherComputer()) {
            m_holderHost = holder->host;
            return Lock::heldElsewhere;
        }
        if (!locked)
            return Lock::held;
        // Its holder may have removed the file between the open and the lock as it quit: the
        // lock counts only on the file the path names now.
        if (!isSameFile(file.get(), path))
            continue;
        m_lock = file.release();
        return Lock::taken;
    }
}

void SingleInstance::writeHolder() const {
    const QByteArray contents = LockHolder::contents();
    // For the reader's sake only (the lock is what counts): a failed write changes nothing.
    if (::ftruncate(m_lock, 0) == 0 &&
        ::pwrite(m_lock, contents.constData(), size_t(contents.size()), 0) == contents.size())
        ::fdatasync(m_lock);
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
    if (m_lock < 0)
        return;
    if (const Folder folder(m_dataFolder); folder.isOpen())
        ::unlinkat(folder.fd(), socketName, 0);
    // Removed while still held, so no start takes the lock of a file that is gone; only when it
    // is still this process's file (one removed by hand may have been made anew by another).
    const QByteArray path = QFile::encodeName(lockFilePath(m_dataFolder));
    if (isSameFile(m_lock, path))
        ::unlink(path.constData());
    ::close(std::exchange(m_lock, -1));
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
        // while the start need not wait for. It is also the hand-over itself: a start that gave
        // up on this try has withdrawn it, the answer cannot reach it, and nothing is shown.
        if (::send(int(peer->socketDescriptor()), shownAnswer.constData(),
                   size_t(shownAnswer.size()), MSG_NOSIGNAL) != shownAnswer.size()) {
            peer->abort();
            return;
        }
        peer->disconnectFromServer();
        emit activationRequested();
    });
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    QTimer::singleShot(peerPatienceMs, peer, &QLocalSocket::abort);
}

bool SingleInstance::sendActivation(const QDeadlineTimer &patience) const {
    const Folder folder(m_dataFolder);
    const std::optional<sockaddr_un> address = folder.socketAddress();
    if (!folder.isOpen() || !address)
        return false;
    const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0 || ::connect(socket.get(), reinterpret_cast<const sockaddr *>(&*address),
                                      sizeof(*address)) != 0)
        return false;
    // Whatever listens there, only a process of this user can take the start.
    if (!peerIsUser(socket.get(), m_user))
        return false;
    if (::send(socket.get(), activationMessage.constData(), size_t(activationMessage.size()),
               MSG_NOSIGNAL) != activationMessage.size())
        return false;
    QByteArray answer;
    // A try ends after its own wait, or with the start's patience if that ends first.
    const QDeadlineTimer deadline = std::min(QDeadlineTimer(answerWaitMs), patience);
    const auto receive = [&] {
        char bytes[16];
        const ssize_t read =
            ::recv(socket.get(), bytes, size_t(shownAnswer.size() - answer.size()), MSG_DONTWAIT);
        if (read > 0)
            answer.append(bytes, read);
        return read;
    };
    while (answer.size() < shownAnswer.size()) {
        pollfd readable = {socket.get(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break; // no answer in time: a process stopped, or busy past reason
        if (const ssize_t read = receive(); read == 0 || (read < 0 && errno != EINTR))
            return false; // cut off: the process is quitting
    }
    if (answer.size() < shownAnswer.size()) {
        // Given up: the try is withdrawn. From here on the running process cannot answer it, so
        // it does not act on it; an answer that came before is still read, and counts.
        ::shutdown(socket.get(), SHUT_RD);
        while (answer.size() < shownAnswer.size() && receive() > 0) {
        }
    }
    return answer == shownAnswer;
}
