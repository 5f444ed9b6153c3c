#include "knowledge/Pause.h"

#include "knowledge/Wakeup.h"

#include <QPointer>
#include <QTimer>

QCoro::Task<void> pauseFor(std::chrono::milliseconds duration, Cancellation cancellation) {
    if (cancellation.isCancelled())
        co_return;
    Wakeup wakeup;
    Wakeup *const waiting = &wakeup;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [waiting] { waiting->wake(); });
    // Queued to the timer's thread, so a cancellation from another thread wakes the waiter on
    // its own thread; a call still queued when the pause is over goes away with the timer. The
    // registration is dropped before the timer.
    const QPointer<QTimer> target(&timer);
    const Cancellation::Registration registration = cancellation.onCancel([target, waiting] {
        QMetaObject::invokeMethod(
            target.data(), [waiting] { waiting->wake(); }, Qt::QueuedConnection);
    });
    timer.start(duration);
    co_await wakeup.wait();
}
