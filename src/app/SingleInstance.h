#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

class QLocalSocket;
class QLockFile;
class QSocketNotifier;

// One Tavrin per data folder. The process that holds the folder's lock file is the one that
// runs; it listens on a local socket in the data folder itself, so every start of that folder
// meets it there, whatever runtime folder its session has, and no other user can put a socket
// in its place. A later start sends it the one activation message and counts the start handed
// over only once the running process has answered that it acted on it. A lock left by a process
// that died (kill -9, a crash) is taken over, and so is the socket file it left.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    static inline const QByteArray activationMessage = QByteArrayLiteral("activate\n");
    // The running process's answer: it took the message and is bringing its chat window back.
    static inline const QByteArray shownAnswer = QByteArrayLiteral("shown\n");

    enum class Claim {
        running,    // this process holds the lock: it is the one that runs
        handedOver, // another process holds it and answered the activation
        unanswered, // another process holds it but never answered the activation
    };

    explicit SingleInstance(QString dataFolder, QObject *parent = nullptr);
    // Releases the lock and the socket, as release() does.
    ~SingleInstance() override;

    // Takes the lock and listens for later starts, or hands the activation to the process that
    // holds the lock. While the holder answers none (it is starting, or quitting and about to
    // let the lock go), it tries again until `patience` is over; a holder that goes meanwhile
    // leaves the lock to this process.
    Claim claim(std::chrono::milliseconds patience = std::chrono::seconds(10));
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
    void listen();
    void takeConnections();
    void watch(QLocalSocket *peer);
    bool sendActivation() const;

    QString m_dataFolder;
    std::unique_ptr<QLockFile> m_lock;
    int m_listener = -1;
    QSocketNotifier *m_notifier = nullptr;
    QList<QPointer<QLocalSocket>> m_peers;
};
