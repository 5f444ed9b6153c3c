#include "store/TavrinAppCommon.h"

#include "store/ChatStore.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>

QString TavrinAppCommon::storeConfiguration() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("Tavrin/tavrin_database.store"));
}

std::unique_ptr<ChatStore> TavrinAppCommon::sharedModelContainer() {
    auto store = std::make_unique<ChatStore>();
    // The check reads the whole file: it waits for the first window, which needs none of it.
    store->open(storeConfiguration(), StoreConnection::busyTimeoutMs, ChatStore::CheckStart::later);
    return store;
}

std::unique_ptr<ChatStore> TavrinAppCommon::sharedModelContainerOrExit(const Explain &explain) {
    const QString path = storeConfiguration();
    // Looked at before the open: a file the open made and then could not use was not the user's.
    const bool existed = QFileInfo::exists(path);
    try {
        return sharedModelContainer();
    } catch (const StoreError &error) {
        const QString said = refusal(path, error, existed ? FileLeft::asItWas : FileLeft::none);
        // At once: a terminal or a session's log has the reason while the box waits for OK.
        std::fprintf(
            stderr, "%s\n",
            qUtf8Printable(QString(said).replace(QStringLiteral("\n\n"), QStringLiteral("\n"))));
        std::fflush(stderr);
        if (explain)
            explain(said);
        std::printf("%s\n", qUtf8Printable(error.text()));
        std::fflush(stdout);
        std::exit(EXIT_FAILURE);
    }
}

QString TavrinAppCommon::refusal(const QString &path, const StoreError &error, FileLeft file) {
    QString text = QStringLiteral("Tavrin could not open its chat store %1: %2\n\n")
                       .arg(QDir::toNativeSeparators(path), error.text());
    switch (file) {
    case FileLeft::none:
        break;
    case FileLeft::asItWas:
        text += QStringLiteral("The file was left as it was. ");
        break;
    case FileLeft::asItWasMeanwhile:
        text += QStringLiteral("The file was left as it was: nothing done in Tavrin since it "
                               "started was saved to it. ");
        break;
    }
    return text + QStringLiteral("Tavrin quits now.");
}

QString TavrinAppCommon::damageFoundAtQuit(const QString &path, const QString &reason) {
    return QStringLiteral("Tavrin found its chat store %1 damaged: %2\n\nThe file was left as it "
                          "was then: nothing more was saved to it. Tavrin quits now.")
        .arg(QDir::toNativeSeparators(path), reason);
}
