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
    // Opens the store at storeConfiguration(); throws StoreError. The store is local only. The
    // check of the whole file that follows the open (ChatStore::checked()) starts once the app
    // asks for it (ChatStore::startCheck()), or with the first write.
    static std::unique_ptr<ChatStore> sharedModelContainer();
    // As above, but a failure is written at once to standard error as refusal() words it, then
    // shown by `explain` (given those words), then printed as one line on standard output, and
    // the process ends with a failure: the app cannot run without its store.
    using Explain = std::function<void(const QString &refusal)>;
    static std::unique_ptr<ChatStore> sharedModelContainerOrExit(const Explain &explain = {});

    // What became of the store's file when Tavrin could not use it.
    enum class FileLeft {
        none,             // there was no file, and none was made
        asItWas,          // the file is as it was before the start
        asItWasMeanwhile, // as it was, though Tavrin ran meanwhile: nothing done since was saved
    };
    // What the user is told when the store at `path` cannot be used: the file, why, and that
    // Tavrin quits.
    static QString refusal(const QString &path, const StoreError &error, FileLeft file);
    // What the user is told when damage in the store at `path` was met as Tavrin quit, once its
    // check had passed: the file, why, that nothing was saved to it after, and that Tavrin quits.
    static QString damageFoundAtQuit(const QString &path, const QString &reason);
};
