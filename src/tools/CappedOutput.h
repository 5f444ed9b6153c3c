#pragma once

#include <QByteArray>
#include <QString>

// Text that keeps at most the first and the last `cap` bytes of what was appended (as UTF-8,
// cut between characters), with a marker line in place of what was left out, so a command that
// prints without end cannot exhaust memory or the store.
class CappedOutput final {
public:
    explicit CappedOutput(qsizetype cap = 1 << 20);

    // Returns the part of `text` that went into the head (all of it until the head is full).
    QString append(const QString &text);

    QString text() const { return QString::fromUtf8(m_head) + rest(); }
    // What follows the head: the tail, after the marker line when something was left out.
    QString rest() const;
    // Bytes left out between head and tail.
    qint64 droppedBytes() const;

    static QString marker(qint64 droppedBytes);

private:
    // Where the kept tail starts in m_tail.
    qsizetype tailStart() const;

    qsizetype m_cap;
    QByteArray m_head;
    QByteArray m_tail;
    qint64 m_dropped = 0;
};
