#include "engine/Sleep.h"

#include <QCoroSignal>
#include <QPointer>
#include <QTimer>

namespace {

// Wakes the sleeper from the timer or from a cancellation on any thread.
class Wakeup final : public QObject {
    Q_OBJECT
signals:
    void wake();
};

} // namespace

QCoro::Task<void> sleepFor(std::chrono::milliseconds duration, Cancellation cancellation) {
    cancellation.throwIfCancelled();
    Wakeup wakeup;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &wakeup, &Wakeup::wake);
    const QPointer<Wakeup> target(&wakeup);
    // Queued, so a cancellation from another thread wakes the sleeper on its own thread; the
    // registration is dropped before the wakeup object goes away.
    const Cancellation::Registration registration = cancellation.onCancel([target] {
        QMetaObject::invokeMethod(
            target.data(),
            [target] {
                if (target)
                    emit target->wake();
            },
            Qt::QueuedConnection);
    });
    timer.start(duration);
    co_await qCoro(&wakeup, &Wakeup::wake);
    cancellation.throwIfCancelled();
}

#include "Sleep.moc"
