#include "app/CrashLog.h"
#include "app/TavrinApp.h"
#include "core/settings/AppSettings.h"
#include "store/ChatStore.h"
#include "store/TavrinAppCommon.h"

#include <QApplication>
#include <QCoroTask>
#include <QIcon>
#include <QTimer>

#ifndef TAVRIN_VERSION
#define TAVRIN_VERSION "1.0.0"
#endif

int main(int argc, char *argv[]) {
    Q_INIT_RESOURCE(app);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrin"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tavrin"));
    QApplication::setApplicationVersion(QStringLiteral(TAVRIN_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("tavrin"));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("tavrin"), QIcon(QStringLiteral(":/app/tavrin.svg"))));
    CrashLog::install();

    // The settings apply the appearance as they are made, so the hooks come first.
    TavrinApp::installPlatformHooks();
    AppSettings &settings = AppSettings::shared();

    TavrinApp app(TavrinAppCommon::sharedModelContainerOrExit(), settings);
    app.installTrayItem();

    // The gate decides on the keys when the first window appears, so the keys are read from
    // the keyring first; a keyring that does not answer delays the window by at most 3 s.
    bool opened = false;
    auto openFirstWindow = [&app, &opened] {
        if (opened)
            return;
        opened = true;
        app.windows().open(TavrinApp::mainWindowID);
    };
    QTimer::singleShot(3000, &app, openFirstWindow);
    QCoro::connect(settings.loadApiKeys(), &app, openFirstWindow);

    return QApplication::exec();
}
