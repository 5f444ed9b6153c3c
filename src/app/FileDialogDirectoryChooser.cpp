#include "app/FileDialogDirectoryChooser.h"

#include "ui/kit/Utils.h"

QCoro::Task<std::optional<QString>> FileDialogDirectoryChooser::selectFolder() {
    const std::optional<QUrl> folder = co_await Utils::selectDirectory();
    co_return folder ? std::optional<QString>(folder->toLocalFile()) : std::nullopt;
}
