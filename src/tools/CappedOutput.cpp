#include "tools/CappedOutput.h"

namespace {

bool continuationByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

} // namespace

CappedOutput::CappedOutput(qsizetype cap)
    : m_cap(cap) {}

QString CappedOutput::append(const QString &text) {
    QByteArray bytes = text.toUtf8();
    QString toHead;
    if (m_head.size() < m_cap && m_tail.isEmpty()) {
        qsizetype taken = qMin(bytes.size(), m_cap - m_head.size());
        while (taken > 0 && taken < bytes.size() && continuationByte(bytes.at(taken)))
            --taken;
        toHead = QString::fromUtf8(bytes.constData(), taken);
        m_head += bytes.left(taken);
        bytes.remove(0, taken);
        if (bytes.isEmpty())
            return toHead;
        // The character that did not fit whole starts the tail; the head is closed from now on.
    }
    m_tail += bytes;
    // Trimmed in steps, so a stream of small appends does not move the whole tail each time.
    if (m_tail.size() > 2 * m_cap) {
        const qsizetype cut = tailStart();
        m_dropped += cut;
        m_tail.remove(0, cut);
    }
    return toHead;
}

qsizetype CappedOutput::tailStart() const {
    if (m_tail.size() <= m_cap)
        return 0;
    qsizetype cut = m_tail.size() - m_cap;
    while (cut < m_tail.size() && continuationByte(m_tail.at(cut)))
        ++cut;
    return cut;
}

qint64 CappedOutput::droppedBytes() const {
    return m_dropped + tailStart();
}

QString CappedOutput::marker(qint64 droppedBytes) {
    return QStringLiteral("\n[... %1 bytes of output left out ...]\n").arg(droppedBytes);
}

QString CappedOutput::rest() const {
    const qsizetype start = tailStart();
    const QString tail = QString::fromUtf8(m_tail.constData() + start, m_tail.size() - start);
    const qint64 dropped = droppedBytes();
    return dropped == 0 ? tail : marker(dropped) + tail;
}
