#pragma once

#include <QString>

#include <functional>
#include <memory>

class ChatStore;
class StoreError;

// Where the chat store lives and how the app opens it at start-up.
class TavrinAppCommon final {
public:
    // <generic data location>/Tavrin/tavrin_database.store, e.g.
    // ~/.local/share/Tavrin/tavrin_database.store. The folder is made when the store opens.
    static QString storeConfiguration();
    // Opens the store at storeConfiguration(); throws StoreError. The store is local only.
    static std::unique_ptr<ChatStore> sharedModelContainer();
    // As above, but a failure is first shown by `explain` (given the store's path), then printed
    // as one line on standard output, and the process ends with "Failed to configure SwiftData
    // container.": the app cannot run without it. The file is left as it was.
    using Explain = std::function<void(const QString &path, const StoreError &error)>;
    static std::unique_ptr<ChatStore> sharedModelContainerOrExit(const Explain &explain = {});
};
