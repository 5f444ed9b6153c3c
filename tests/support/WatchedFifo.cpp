/*
 * Makes the FIFO with owner-only access and starts the thread that polls it. The destructor raises
 * the stop flag and joins that thread before it removes the FIFO.
 */
#include "support/WatchedFifo.h"

#include <QFile>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

WatchedFifo::WatchedFifo(const QString &path)
    : m_path(path) {
    const QByteArray native = QFile::encodeName(path);
    m_made = ::mkfifo(native.constData(), 0600) == 0;
    // When mkfifo fails, as it does for a path that already exists, no thread starts and the
    // destructor removes nothing.
    if (!m_made)
        return;
    m_watcher = std::thread([this, native] {
        while (!m_stop) {
            // A non-blocking open for writing succeeds only while a reader has the FIFO open.
            const int descriptor = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (descriptor >= 0) {
                m_opened = true;
                ::close(descriptor);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
}

WatchedFifo::~WatchedFifo() {
    m_stop = true;
    if (m_watcher.joinable())
        m_watcher.join();
    if (m_made)
        QFile::remove(m_path);
}
