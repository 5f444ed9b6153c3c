#include "app/AppStart.h"

#include "app/AppLifecycle.h"
#include "app/QuitSignals.h"
#include "app/TavrinApp.h"
#include "core/settings/AppSettings.h"
#include "store/ChatStore.h"

#include <QApplication>

#include <cstdlib>

AppStart::AppStart(QuitSignals &quitSignals, SingleInstance *instance,
                   std::optional<ServiceLookup> services) {
    // The settings apply the appearance as they are made, so the hooks come first.
    TavrinApp::installPlatformHooks();
    AppSettings &settings = AppSettings::shared();
    std::unique_ptr<ChatStore> store = TavrinApp::openStoreOrExit(&quitSignals);
    m_app = services ? std::make_unique<TavrinApp>(std::move(store), settings, std::move(*services))
                     : std::make_unique<TavrinApp>(std::move(store), settings);
    m_app->endQuitBoxesOn(&quitSignals);
    m_lifecycle = std::make_unique<AppLifecycle>(*m_app, instance);
    // At once: the window waits for the keyring itself before it decides on the API-key gate.
    m_app->finishStartAfterFirstFrame(m_app->windows().open(TavrinApp::mainWindowID));
}

AppStart::~AppStart() = default;

int AppStart::exec() {
    const int ended = QApplication::exec();
    return m_app->storeRefused() ? EXIT_FAILURE : ended;
}
