#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <sys/types.h>

class QDeadlineTimer;
class QLocalSocket;
class QSocketNotifier;

// One Tavrin per data folder. The process that holds the folder's lock file is the one that
// runs; it listens on a local socket in the data folder itself, so every start of that folder
// meets it there, whatever runtime folder its session has, and no other user can put a socket
// in its place. A later start sends it the one activation message and counts the start handed
// over only once the running process has answered that it acted on it. The lock is a lock held on
// the file, which goes with the process that holds it: a file no process holds is taken over,
// whatever a process that died (kill -9, a crash, a power loss) left in it, and so is the socket
// file it left. A file that names another computer is left alone: with a home shared between
// computers, its Tavrin may hold the folder there. The lock file is only ever a plain file of the
// folder's own: a link in its place is never followed, so nothing outside the folder is written,
// and a start that cannot take the lock hands over to a Tavrin that answers at the socket, or
// does not run at all.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    static inline const QByteArray activationMessage = QByteArrayLiteral("activate\n");
    // The running process's answer: it took the message and is bringing its chat window back.
    static inline const QByteArray shownAnswer = QByteArrayLiteral("shown\n");

    enum class Claim {
        running,       // this process holds the lock: it is the one that runs
        handedOver,    // another process holds it and answered the activation
        unanswered,    // another process holds it but never answered the activation
        heldElsewhere, // the lock names another computer, whose Tavrin may hold the folder
        lockFailed,    // the lock file cannot be taken, and no running process answered
    };

    explicit SingleInstance(QString dataFolder, QObject *parent = nullptr);
    // Releases the lock and the socket, as release() does.
    ~SingleInstance() override;

    // Takes the lock and listens for later starts, or hands the activation to the process that
    // holds the lock. While the holder answers none (it is starting, or quitting and about to
    // let the lock go), it tries again until `patience` is over, and no try outlasts it; a try
    // it gives up is withdrawn, so the holder never acts on it. A holder that goes meanwhile
    // leaves the lock to this process.
    Claim claim(std::chrono::milliseconds patience = std::chrono::seconds(10));
    // After `heldElsewhere`: the computer the lock file names.
    QString holderHost() const { return m_holderHost; }
    // Where a lock that could not be taken failed: the file in the lock's place, or the data
    // folder, where no lock file can be made.
    enum class LockFault { file, folder };
    // After `lockFailed`: why the lock file could not be taken, and where.
    QString lockError() const { return m_lockError; }
    LockFault lockFault() const { return m_lockFault; }
    // The user whose running process a start hands over to: this process's own, never another
    // one's. Tests stand in another user here.
    void setUser(uid_t user) { m_user = user; }

    // Quitting: no start is taken any more, also none whose message is on its way, so each one
    // waits for the lock instead of handing over to a process that is going.
    void stopListening();
    // The end of the quit: the socket file and the lock go, and a start waiting for them runs.
    void release();

    // Where the folder's running process listens: a socket file in the folder itself.
    static QString socketPath(const QString &dataFolder);
    static QString lockFilePath(const QString &dataFolder);

signals:
    // A later start asked for a chat window.
    void activationRequested();

private:
    enum class Lock { taken, held, heldElsewhere, failed };
    Lock takeLock();
    void writeHolder() const;
    void listen();
    void takeConnections();
    void watch(QLocalSocket *peer);
    bool sendActivation(const QDeadlineTimer &patience) const;

    QString m_dataFolder;
    uid_t m_user;
    // The lock file, held open with its lock while this process runs.
    int m_lock = -1;
    QString m_holderHost;
    QString m_lockError;
    LockFault m_lockFault = LockFault::file;
    int m_listener = -1;
    QSocketNotifier *m_notifier = nullptr;
    QList<QPointer<QLocalSocket>> m_peers;
};
