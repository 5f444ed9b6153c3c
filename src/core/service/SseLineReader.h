#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Splits the bytes of an event stream into lines as they arrive. LF, CR LF and a lone CR each end
// a line; a line may be spread over several reads, and so may a CR LF pair (a CR at the end of one
// read followed by an LF at the start of the next is one line end, not two). Lines come out
// without their terminators.
class SseLineReader final {
public:
    void append(QByteArrayView bytes);

    // The next complete line, or nothing until more bytes arrive.
    std::optional<QByteArray> nextLine();

    // At the end of the body, once nextLine() gives nothing: the last line when it had no
    // terminator; nothing otherwise. The reader is empty afterwards.
    std::optional<QByteArray> finish();

private:
    QByteArray m_buffer;
    qsizetype m_lineStart = 0;   // first byte of the line being read
    qsizetype m_scanned = 0;     // bytes from m_lineStart already known to hold no terminator
    bool m_skipLineFeed = false; // the last line ended with a CR at the very end of the bytes
};
