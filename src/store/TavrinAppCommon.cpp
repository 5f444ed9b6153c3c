#include "store/TavrinAppCommon.h"

#include "store/ChatStore.h"

#include <QDir>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>

QString TavrinAppCommon::storeConfiguration() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("Tavrin/tavrin_database.store"));
}

std::unique_ptr<ChatStore> TavrinAppCommon::sharedModelContainer() {
    auto store = std::make_unique<ChatStore>();
    store->open(storeConfiguration());
    return store;
}

std::unique_ptr<ChatStore> TavrinAppCommon::sharedModelContainerOrExit(const Explain &explain) {
    try {
        return sharedModelContainer();
    } catch (const StoreError &error) {
        if (explain)
            explain(storeConfiguration(), error);
        std::printf("%s\n", qUtf8Printable(error.text()));
        std::fflush(stdout);
        std::fputs("Failed to configure SwiftData container.\n", stderr);
        std::exit(EXIT_FAILURE);
    }
}
