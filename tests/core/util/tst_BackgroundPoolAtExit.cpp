#include "core/util/BackgroundPool.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThreadPool>

#include <atomic>
#include <memory>

// The app's own pool as the application object goes: work still running then ends before the
// object is gone, so the results it posts and what it reads there are still in place. The test
// makes and ends an application object of its own.
namespace {

struct Work {
    QSemaphore started;
    QSemaphore appGoing;
    QSemaphore appGone;
    std::atomic<bool> sawTheApplication = false;
    std::atomic<bool> ended = false;
};

// Shared with the work, which outlives the test function where the pool does not wait for it.
std::shared_ptr<Work> work = std::make_shared<Work>();

// Runs in the application object's destructor, before the routines added earlier (the pool's
// wait among them): the work goes on as the application goes.
void releaseTheWork() {
    work->appGoing.release();
}

} // namespace

class tst_BackgroundPoolAtExit final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void workRunningAtExitEndsBeforeTheApplicationGoes() {
        int argc = 1;
        char name[] = "tst_BackgroundPoolAtExit";
        char *argv[] = {name, nullptr};
        auto application = std::make_unique<QCoreApplication>(argc, argv);
        BackgroundPool::instance()->start([state = work] {
            state->started.release();
            state->appGoing.tryAcquire(1, 10000);
            // Where nothing waits for the work, the application is gone by the end of this
            // pause; where the pool is waited for, the pause runs out with it still there.
            state->appGone.tryAcquire(1, 500);
            state->sawTheApplication = QCoreApplication::instance() != nullptr;
            state->ended = true;
        });
        work->started.acquire();
        qAddPostRoutine(releaseTheWork);

        application.reset();
        work->appGone.release();
        QVERIFY(work->ended);
        QVERIFY(work->sawTheApplication);
    }
};

QTEST_APPLESS_MAIN(tst_BackgroundPoolAtExit)
#include "tst_BackgroundPoolAtExit.moc"
