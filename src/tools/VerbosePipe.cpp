#include "tools/VerbosePipe.h"

void VerbosePipe::write(QByteArrayView bytes) {
    // Held while the reader runs, so closing the reading end waits for a chunk in flight and no
    // chunk arrives after it.
    const std::lock_guard lock(m_mutex);
    if (!m_closed && m_reader && !bytes.isEmpty())
        m_reader(bytes.toByteArray());
}

void VerbosePipe::write(const QString &text) {
    write(QByteArrayView(text.toUtf8()));
}

void VerbosePipe::setReadabilityHandler(Reader reader) {
    const std::lock_guard lock(m_mutex);
    m_reader = std::move(reader);
}

void VerbosePipe::closeReadingEnd() {
    const std::lock_guard lock(m_mutex);
    m_closed = true;
    m_reader = nullptr;
}
