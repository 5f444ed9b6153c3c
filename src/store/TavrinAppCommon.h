#pragma once

#include <QString>

#include <memory>

class ChatStore;

// Where the chat store lives and how the app opens it at start-up.
class TavrinAppCommon final {
public:
    // <generic data location>/Tavrin/tavrin_database.store, e.g.
    // ~/.local/share/Tavrin/tavrin_database.store. The folder is made when the store opens.
    static QString storeConfiguration();
    // Opens the store at storeConfiguration(); throws StoreError. The store is local only.
    static std::unique_ptr<ChatStore> sharedModelContainer();
    // As above, but a failure prints the error as one line on standard output and ends the
    // process with "Failed to configure SwiftData container.": the app cannot run without it.
    static std::unique_ptr<ChatStore> sharedModelContainerOrExit();
};
