#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// One Tavrin per data folder. The process that holds the folder's lock file is the one that
// runs; it listens on a local socket in the user's runtime folder, and a later start sends it
// the one activation message and leaves, before it touches the store, the settings or the hot
// key. A lock left by a process that died (kill -9, a crash) is taken over, and so is the socket
// file it left; another data folder, or another user, has a lock and a socket of its own.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    static inline const QByteArray activationMessage = QByteArrayLiteral("activate\n");

    enum class Claim {
        running,    // this process holds the lock: it is the one that runs
        handedOver, // another process holds it and took the activation
        unanswered, // another process holds it but never took the activation
    };

    explicit SingleInstance(QString dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and listens for later starts, or hands the activation to the process that
    // holds the lock. While the holder takes none (it is starting, or quitting and about to let
    // the lock go), it tries again until `patience` is over; a holder that goes meanwhile leaves
    // the lock to this process.
    Claim claim(std::chrono::milliseconds patience = std::chrono::seconds(10));
    // Quitting: later starts are no longer taken, so they wait for the lock instead of handing
    // over to a process that is going; the lock itself stays until this object goes.
    void stopListening();

    // The socket of the folder's running process: in the user's runtime folder, named after the
    // folder's canonical path.
    static QString serverName(const QString &dataFolder);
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
    QLocalServer *m_server = nullptr;
};
