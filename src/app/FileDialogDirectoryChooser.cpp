#include "app/FileDialogDirectoryChooser.h"

#include "app/WindowRegistry.h"
#include "ui/kit/Utils.h"

QCoro::Task<std::optional<QString>> FileDialogDirectoryChooser::selectFolder() {
    // Asked from a chat window ("Change" in its chat settings, a tool of its reply): the dialog
    // is that window's, above it, and comes back with it when Tavrin is brought forward.
    const std::optional<QUrl> folder =
        co_await Utils::selectDirectory(WindowRegistry::front(QStringLiteral("Chat")));
    co_return folder ? std::optional<QString>(folder->toLocalFile()) : std::nullopt;
}
