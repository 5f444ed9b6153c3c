#pragma once

#include "core/settings/SecretStore.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

#include <chrono>

// Writes secrets to the keyring once an edit is done rather than at every keystroke, and one at a
// time. A keyring that is locked, or not made yet, asks for a password in a window of its own for
// every write it is given: a write per keystroke brought a stack of those windows, the first one
// taking the keyboard in the middle of the key being typed. An edit is done when typing pauses
// for `typingPause` or when writeNow() is asked for (the field is left, the user goes on, the app
// quits); edits made while a write is under way go into the next write.
class KeyringWriter final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds typingPause{1000};

    explicit KeyringWriter(SecretStore &secrets, QObject *parent = nullptr);

    // `secret` is to be kept under `name` (an empty one removes the entry); it replaces what
    // waits for that name, and the pause starts again.
    void schedule(const QString &name, const QString &secret);
    // Writes everything waiting now, one write after the other.
    void writeNow();
    // Writes everything waiting and returns once the keyring has answered for all of it, or
    // false once `timeout` has passed first (a negative one never passes).
    QCoro::Task<bool> flush(std::chrono::milliseconds timeout);

    bool isIdle() const { return m_waiting.isEmpty() && !m_writing; }
    // Whether a write for `name` waits or is under way.
    bool isPending(const QString &name) const;

signals:
    // The keyring's answer to the write of `secret` under `name`.
    void written(const QString &name, const QString &secret, SecretStore::Status status);
    // The writes asked for have ended; edits made meanwhile may still wait for their pause.
    void settled();

private:
    QCoro::Task<> writeDue();

    SecretStore &m_secrets;
    QTimer m_pause;
    // One secret per name, in the order first asked for.
    QList<QPair<QString, QString>> m_waiting;
    QString m_writingName;
    bool m_writing = false;
    // writeNow() was asked for: what waits goes without its pause.
    bool m_due = false;
};
