#include "app/AppLifecycle.h"

#include "app/SingleInstance.h"
#include "app/TavrinApp.h"
#include "core/settings/AppSettings.h"
#include "core/util/AppError.h"
#include "engine/ChatServiceCoordinator.h"
#include "engine/PromptBeingRead.h"
#include "tools/RunTerminalCommand.h"
#include "tools/RunningCommands.h"
#include "ui/knowledge/KnowledgeBeingAdded.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>

#include <QCoroTimer>

using namespace std::chrono_literals;

namespace {

// A stopped command gets the stop's grace and then SIGKILL; this bounds the wait for the runs
// to see their processes gone.
constexpr std::chrono::milliseconds runsEndWait = 3s;
// How often the runs are looked at meanwhile.
constexpr std::chrono::milliseconds runsPoll = 10ms;
// A key typed just before the quit still goes to the keyring. A keyring that is locked asks for
// its password first: time to type it, but a quit that ends when nobody answers (the key was then
// kept for this session only, as when no keyring answers at all).
constexpr std::chrono::milliseconds keyringWriteWait = 60s;

} // namespace

AppLifecycle::AppLifecycle(TavrinApp &app, SingleInstance *instance, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_instance(instance) {
    if (m_instance)
        connect(m_instance, &SingleInstance::activationRequested, &m_app,
                &TavrinApp::showChatWindow);
    // Every quit reaches the application object as its Quit event, whoever asked for it.
    QCoreApplication::instance()->installEventFilter(this);
}

AppLifecycle::~AppLifecycle() {
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool AppLifecycle::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::Quit || watched != QCoreApplication::instance())
        return false;
    // The first quit runs the sequence, which ends the event loop itself; the ones asked for
    // meanwhile (a second Ctrl+Q, a signal) are that same quit.
    if (!m_quitting) {
        m_quitting = true;
        QCoro::connect(quit(), this, [] {});
    }
    return true;
}

QCoro::Task<> AppLifecycle::quit() {
    // Nothing opens and no exchange starts from now on: what the user would type or ask for
    // meanwhile would be lost with the quit.
    m_app.beginQuit();
    // The knowledge files still being added stop as their stop buttons stop them: the rest of a
    // file would go to the embeddings service for a document the quit could not wait for. The
    // quit's box names them once the store is done.
    const QList<KnowledgeBeingAdded::NotAdded> notAdded = KnowledgeBeingAdded::stopAll();
    // No start is taken any more: one made from now on waits for the lock and runs after this.
    if (m_instance)
        m_instance->stopListening();
    // The commands end as the user's stop ends them, and what they printed stays on their calls.
    // Each step below is caught: whatever one of them meets, the quit goes on and ends.
    try {
        co_await endRunningCommands();
    } catch (const std::exception &error) {
        qWarning("Quit: %s", qUtf8Printable(localizedDescription(error)));
    }
    try {
        co_await m_app.settings().flushSecrets(keyringWriteWait);
    } catch (const std::exception &error) {
        qWarning("Quit: %s", qUtf8Printable(localizedDescription(error)));
    }
    try {
        // The replies still streaming are kept as they stand.
        ChatServiceCoordinator::saveRepliesInFlight();
    } catch (const std::exception &error) {
        qWarning("Quit: %s", qUtf8Printable(localizedDescription(error)));
    }
    try {
        // Every write queued so far reaches the store's file, and the store closes.
        QCoro::Task<> closing = m_app.closeStore();
        co_await closing;
    } catch (const std::exception &error) {
        qWarning("Quit: %s", qUtf8Printable(localizedDescription(error)));
    }
    try {
        // The files of prompts kept unsent as they were read, which the prompts go without.
        m_app.showNotAdded(notAdded, PromptBeingRead::takeFilesNotRead());
    } catch (const std::exception &error) {
        qWarning("Quit: %s", qUtf8Printable(localizedDescription(error)));
    }
    try {
        m_app.settings().writeOut();
    } catch (const std::exception &error) {
        qWarning("Quit: %s", qUtf8Printable(localizedDescription(error)));
    }
    // Last: a start waiting for the lock runs, and finds everything this run wrote. Qt emits
    // aboutToQuit only once the loop has returned, and its handlers still write (the settings'
    // sync, the chat settings pane's carry); connected now, the release runs after all of them.
    if (m_instance)
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, m_instance,
                &SingleInstance::release, Qt::SingleShotConnection);
    QCoreApplication::exit(0);
}

QCoro::Task<> AppLifecycle::endRunningCommands() {
    RunningCommands::stopAll();
    const QDeadlineTimer deadline(runsEndWait);
    while (RunningCommands::any() && !deadline.hasExpired())
        co_await QCoro::sleepFor(runsPoll);
    // A run hands its last output to its call through the event loop: one more turn.
    co_await QCoro::sleepFor(0ms);
    // Whatever is left (a run that never came back to the loop) is ended here, at once.
    RunningCommands::endAll(GPTToolFunction::RunTerminalCommand::terminationGrace);
}
