#include "app/AppStart.h"
#include "app/CrashLog.h"
#include "app/QuitSignals.h"
#include "app/SingleInstance.h"
#include "store/TavrinAppCommon.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>

#include <cstdio>
#include <cstdlib>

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

    // One Tavrin per data folder: a second start brings back the running one and leaves before
    // it opens the store, reads the settings or grabs the hot key, which the running one holds.
    const QString dataFolder = QFileInfo(TavrinAppCommon::storeConfiguration()).absolutePath();
    SingleInstance instance(dataFolder);
    switch (instance.claim()) {
    case SingleInstance::Claim::running:
        break;
    case SingleInstance::Claim::handedOver:
        return EXIT_SUCCESS;
    case SingleInstance::Claim::unanswered:
        std::fputs("Tavrin is already running but does not answer.\n", stderr);
        return EXIT_FAILURE;
    case SingleInstance::Claim::heldElsewhere: {
        // A home shared between computers: only the user knows whether that one still runs it.
        const QByteArray host = instance.holderHost().toUtf8();
        std::fprintf(
            stderr,
            "Tavrin is already running on the computer \"%s\": its lock file %s says "
            "so.\nIf Tavrin does not run on \"%s\", remove that file and start Tavrin "
            "again.\n",
            host.constData(),
            qUtf8Printable(QDir::toNativeSeparators(SingleInstance::lockFilePath(dataFolder))),
            host.constData());
        return EXIT_FAILURE;
    }
    case SingleInstance::Claim::lockFailed:
        // Without the lock another start could not tell this one runs: two would write to one
        // store.
        if (instance.lockFault() == SingleInstance::LockFault::folder) {
            std::fprintf(
                stderr,
                "Tavrin could not take its lock file %s: its data folder %s cannot be "
                "written (%s).\nWithout the lock file, another Tavrin could run on the "
                "same data folder, so Tavrin does not start. Make that folder writable "
                "and start Tavrin again.\n",
                qUtf8Printable(QDir::toNativeSeparators(SingleInstance::lockFilePath(dataFolder))),
                qUtf8Printable(QDir::toNativeSeparators(dataFolder)),
                qUtf8Printable(instance.lockError()));
            return EXIT_FAILURE;
        }
        std::fprintf(
            stderr,
            "Tavrin could not take its lock file %s: %s.\nWithout it, another Tavrin could run on "
            "the same data folder, so Tavrin does not start. Remove or mend that file and start "
            "Tavrin again.\n",
            qUtf8Printable(QDir::toNativeSeparators(SingleInstance::lockFilePath(dataFolder))),
            qUtf8Printable(instance.lockError()));
        return EXIT_FAILURE;
    }
    CrashLog::install();
    // From here on a logout or a terminal's Ctrl+C quits as Quit does; a start that waited for
    // the lock above could still be ended at once.
    QuitSignals quitSignals;

    AppStart start(quitSignals, &instance);
    return start.exec();
}
