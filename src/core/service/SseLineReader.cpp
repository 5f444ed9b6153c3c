/*
 * Buffers appended bytes and hands out lines one by one: nextLine() resumes its search where the
 * previous call stopped and remembers a CR at the end of the data, so append() can drop bytes
 * already handed out and a CR LF split across reads still ends one line.
 */
#include "core/service/SseLineReader.h"

#include <algorithm>

void SseLineReader::append(QByteArrayView bytes) {
    // Drop what was handed out already before the buffer grows, so it never holds more than one
    // partial line plus the newest bytes.
    if (m_lineStart > 0) {
        m_buffer.remove(0, m_lineStart);
        m_lineStart = 0;
    }
    m_buffer.append(bytes);
}

std::optional<QByteArray> SseLineReader::nextLine() {
    const char *data = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    if (m_skipLineFeed && m_lineStart < size) {
        m_skipLineFeed = false;
        if (data[m_lineStart] == '\n')
            ++m_lineStart;
    }
    const char *begin = data + m_lineStart + m_scanned;
    const char *end = data + size;
    const char *found = std::find_if(begin, end, [](char c) { return c == '\n' || c == '\r'; });
    if (found == end) {
        // The next call searches only bytes appended since; for example, 5 bytes without a
        // terminator make the next search start at offset 5.
        m_scanned = size - m_lineStart;
        return std::nullopt;
    }
    const qsizetype at = found - data;
    QByteArray line(data + m_lineStart, at - m_lineStart);
    m_lineStart = at + 1;
    m_scanned = 0;
    if (*found == '\r') {
        if (m_lineStart < size) {
            if (data[m_lineStart] == '\n')
                ++m_lineStart;
        } else {
            // Whether an LF follows is unknown until the next append.
            m_skipLineFeed = true;
        }
    }
    return line;
}

std::optional<QByteArray> SseLineReader::finish() {
    std::optional<QByteArray> rest;
    if (m_lineStart < m_buffer.size())
        rest = m_buffer.mid(m_lineStart);
    m_buffer.clear();
    m_lineStart = 0;
    m_scanned = 0;
    m_skipLineFeed = false;
    return rest;
}
