/*
 * Checks that Cancellation copies share one state, so a cancel through any copy is seen by all of
 * them. Callbacks from onCancel run at most once, and only while their Registration is held. A
 * callback registered after cancel runs at once. none() ignores cancel. Also covers a registration
 * that outlives the state, a cancel from another thread, and CancelledError's text.
 */
#include "support/TestMain.h"

#include "core/util/Cancellation.h"

#include <QThread>

#include <atomic>
#include <memory>

// Cancellation is shared by copies, runs its callbacks once, and never fires for none().
class tst_Cancellation : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void copiesShareOneState() {
        Cancellation owner;
        const Cancellation copy = owner;
        QVERIFY(!copy.isCancelled());
        // Before cancel, throwIfCancelled returns normally.
        copy.throwIfCancelled();
        owner.cancel();
        QVERIFY(copy.isCancelled());
        QVERIFY_THROWS_EXCEPTION(CancelledError, copy.throwIfCancelled());
    }

    void callbackRunsOnceOnCancel() {
        Cancellation cancellation;
        int runs = 0;
        const auto registration = cancellation.onCancel([&] { ++runs; });
        QCOMPARE(runs, 0);
        cancellation.cancel();
        // The second cancel must not run the callback again.
        cancellation.cancel();
        QCOMPARE(runs, 1);
    }

    void callbackRegisteredAfterCancelRunsAtOnce() {
        Cancellation cancellation;
        cancellation.cancel();
        int runs = 0;
        // The state is already cancelled, so the callback runs inside onCancel itself.
        const auto registration = cancellation.onCancel([&] { ++runs; });
        QCOMPARE(runs, 1);
    }

    void droppedRegistrationDoesNotRun() {
        Cancellation cancellation;
        int runs = 0;
        {
            // This registration is destroyed at the closing brace, before cancel, so its callback
            // never runs. runs ending at 10 and not 11 shows this.
            const auto registration = cancellation.onCancel([&] { ++runs; });
        }
        auto kept = cancellation.onCancel([&] { runs += 10; });
        // Moving the registration carries the callback over, and the callback still fires through
        // moved.
        auto moved = std::move(kept);
        kept.reset(); // a moved-from registration holds nothing
        cancellation.cancel();
        QCOMPARE(runs, 10);
    }

    void registrationOutlivingStateIsHarmless() {
        auto captured = std::make_shared<int>(0);
        const std::weak_ptr<int> watch = captured;
        Cancellation::Registration registration;
        {
            Cancellation cancellation;
            registration = cancellation.onCancel([captured] { ++*captured; });
            // Drops the test's own reference, so from here the callback's capture is the only
            // owner watch can see.
            captured.reset();
            QVERIFY(!watch.expired()); // the state holds the callback
        }
        // The registration does not keep the state (and the callback's captures) alive, and
        // letting go of it afterwards touches nothing that is gone.
        QVERIFY(watch.expired());
        // Resetting and then moving an empty registration must not touch the state that is already
        // gone.
        registration.reset();
        Cancellation::Registration moved = std::move(registration);
        moved.reset();
    }

    void noneIsNeverCancelled() {
        const Cancellation none = Cancellation::none();
        QVERIFY(!none.canBeCancelled());
        int runs = 0;
        const auto registration = none.onCancel([&] { ++runs; });
        // cancel on none() does nothing: the state stays uncancelled and the callback never runs.
        none.cancel();
        QVERIFY(!none.isCancelled());
        none.throwIfCancelled();
        QCOMPARE(runs, 0);
        QVERIFY(!Cancellation::none().isCancelled());
    }

    void cancelFromAnotherThread() {
        Cancellation cancellation;
        std::atomic<int> runs = 0;
        const auto registration = cancellation.onCancel([&] { ++runs; });
        // The lambda captures a copy of the Cancellation, which shares the same state, so
        // cancelling it on the worker thread is seen here.
        QThread *thread = QThread::create([cancellation] { cancellation.cancel(); });
        thread->start();
        QVERIFY(thread->wait(5000));
        delete thread;
        QVERIFY(cancellation.isCancelled());
        // The counter is atomic because the callback runs on the worker thread that called cancel.
        QCOMPARE(runs.load(), 1);
    }

    void cancelledErrorHasText() {
        const CancelledError error;
        QCOMPARE(error.localizedDescription(), QStringLiteral("Cancelled"));
    }
};

QTEST_GUILESS_MAIN(tst_Cancellation)
#include "tst_Cancellation.moc"
