#pragma once

#include "core/service/ServiceLookup.h"

#include <memory>
#include <optional>

class AppLifecycle;
class QuitSignals;
class SingleInstance;
class TavrinApp;

// A start of Tavrin once it holds its data folder, as its main runs it: the store opened (or its
// box shown, and the process ends), the app and its quit sequence, the first chat window at once,
// and the tray item and the check of the store's file once that window has shown its first
// frame: asking the desktop for a tray host takes a while, the check reads the whole file, and
// the window needs neither.
class AppStart final {
public:
    // A quit signal ends the boxes of the start and of the quit (`quitSignals`); `instance` takes
    // later starts (none where no hand-over is needed); `services` stand in for the providers'
    // under the user's keys (tests).
    AppStart(QuitSignals &quitSignals, SingleInstance *instance,
             std::optional<ServiceLookup> services = std::nullopt);
    ~AppStart();
    AppStart(const AppStart &) = delete;
    AppStart &operator=(const AppStart &) = delete;

    TavrinApp &app() { return *m_app; }
    // Runs the event loop until Tavrin has quit; what the process ends with.
    int exec();

private:
    std::unique_ptr<TavrinApp> m_app;
    std::unique_ptr<AppLifecycle> m_lifecycle;
};
