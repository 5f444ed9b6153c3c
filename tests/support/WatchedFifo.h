#pragma once

#include <QString>

#include <atomic>
#include <thread>

// A FIFO for tests of code that must never read one. A reader that opens it would wait there
// for a writer for good; a watcher thread plays that writer: it looks for a reader every 50 ms
// and, on finding one, notes it and opens and closes the write end, so the reader reads an
// empty file and the test ends instead of hanging. `wasOpened()` then tells the fault.
class WatchedFifo final {
public:
    // Makes the FIFO at `path` (which must not exist) and starts watching it.
    explicit WatchedFifo(const QString &path);
    ~WatchedFifo();
    WatchedFifo(const WatchedFifo &) = delete;
    WatchedFifo &operator=(const WatchedFifo &) = delete;

    bool isMade() const { return m_made; }
    // Whether anything opened the FIFO for reading since it was made.
    bool wasOpened() const { return m_opened; }

private:
    QString m_path;
    bool m_made = false;
    std::atomic<bool> m_opened = false;
    std::atomic<bool> m_stop = false;
    std::thread m_watcher;
};
