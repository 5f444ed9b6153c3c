#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <mutex>

// The channel through which a running tool shows progress text on its tool call. The tool writes
// into it from wherever it runs; the tool-call round installs the reader, which receives every
// write as one chunk of bytes, in order. Writes with no reader, or after the reading end was
// closed, go nowhere: a tool never fails because nobody reads its progress.
class VerbosePipe final {
public:
    using Reader = std::function<void(const QByteArray &bytes)>;

    void write(QByteArrayView bytes);
    // The text as UTF-8.
    void write(const QString &text);

    // Replaces the reader; an empty reader removes it.
    void setReadabilityHandler(Reader reader);
    void closeReadingEnd();

private:
    std::mutex m_mutex;
    Reader m_reader;
    bool m_closed = false;
};
