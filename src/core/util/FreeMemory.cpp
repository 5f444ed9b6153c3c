#include "core/util/FreeMemory.h"

#include "core/util/BackgroundPool.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void FreeMemory::giveBackSoon() {
#if defined(__GLIBC__)
    static std::atomic<bool> pending = false;
    if (pending.exchange(true))
        return;
    const auto start = [] {
        BackgroundPool::instance()->start([] {
            pending = false;
            ::malloc_trim(0);
        });
    };
    if (QCoreApplication *const application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(application, start, Qt::QueuedConnection);
    } else {
        // No event loop and no pool to hand it to (the program is ending): here and now.
        pending = false;
        ::malloc_trim(0);
    }
#endif
}
