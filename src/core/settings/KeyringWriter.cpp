/*
 * Queues keyring writes by entry name and sends them to a SecretStore only after a pause in
 * typing. schedule replaces the queued secret for a name or appends it, then restarts the
 * single-shot pause timer, whose timeout calls writeNow. writeNow marks the queue due and starts a
 * writeDue coroutine unless one is running. That coroutine takes entries in order, removes the
 * entry when the secret is empty, emits written for each answer and settled when it stops. flush
 * drives writeNow and waits on settled until the writer is idle or the deadline passes.
 */
#include "core/settings/KeyringWriter.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QPointer>

KeyringWriter::KeyringWriter(SecretStore &secrets, QObject *parent)
    : QObject(parent)
    , m_secrets(secrets)
    , m_pause(this) {
    m_pause.setSingleShot(true);
    m_pause.setInterval(typingPause);
    connect(&m_pause, &QTimer::timeout, this, &KeyringWriter::writeNow);
}

void KeyringWriter::schedule(const QString &name, const QString &secret) {
    auto found = std::find_if(m_waiting.begin(), m_waiting.end(),
                              [&name](const auto &waiting) { return waiting.first == name; });
    if (found != m_waiting.end())
        found->second = secret;
    else
        m_waiting.append({name, secret});
    // Still typing: nothing goes before the next pause, also when a write was asked for.
    m_due = false;
    m_pause.start();
}

void KeyringWriter::writeNow() {
    m_pause.stop();
    if (m_waiting.isEmpty())
        return;
    m_due = true;
    if (!m_writing)
        QCoro::connect(writeDue(), this, [] {});
}

bool KeyringWriter::isPending(const QString &name) const {
    if (m_writing && m_writingName == name)
        return true;
    return std::any_of(m_waiting.cbegin(), m_waiting.cend(),
                       [&name](const auto &waiting) { return waiting.first == name; });
}

QCoro::Task<> KeyringWriter::writeDue() {
    m_writing = true;
    QPointer<KeyringWriter> self(this);
    // m_due is read again on each turn: a schedule call during an await clears it, and the loop
    // stops after the current entry, leaving the rest for the next pause.
    while (m_due && !m_waiting.isEmpty()) {
        const auto [name, secret] = m_waiting.takeFirst();
        m_writingName = name;
        const SecretStore::Status status = secret.isEmpty()
                                               ? co_await m_secrets.remove(name)
                                               : co_await m_secrets.write(name, secret);
        // The writer may be destroyed during the await or by a slot connected to written, so
        // nothing is touched after either without this check.
        if (!self)
            co_return;
        emit written(name, secret, status);
        if (!self)
            co_return;
    }
    m_writingName.clear();
    m_writing = false;
    m_due = false;
    emit settled();
}

QCoro::Task<bool> KeyringWriter::flush(std::chrono::milliseconds timeout) {
    // A negative timeout waits for as long as it takes.
    const QDeadlineTimer deadline =
        timeout.count() < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeout);
    QPointer<KeyringWriter> self(this);
    while (self && !isIdle()) {
        writeNow();
        // A keyring that answers at once is done here already.
        if (isIdle())
            break;
        const auto remaining = std::chrono::milliseconds(deadline.remainingTime());
        if (deadline.hasExpired())
            co_return false;
        co_await qCoro(this, &KeyringWriter::settled, remaining);
    }
    co_return true;
}
