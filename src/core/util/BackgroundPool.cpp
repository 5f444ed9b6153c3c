#include "core/util/BackgroundPool.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace BackgroundPool {

QThreadPool *instance() {
    static QThreadPool threads;
    [[maybe_unused]] static const bool made = [] {
        threads.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        // Tasks end while the application object is still there: their results are posted to
        // its event loop, and some read what it holds.
        qAddPostRoutine([] { threads.waitForDone(); });
        return true;
    }();
    return &threads;
}

} // namespace BackgroundPool
