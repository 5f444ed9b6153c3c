#include "tools/WorkingDirectoryTools.h"

#include "core/chat/Chat.h"
#include "tools/DirectoryChooser.h"
#include "tools/ToolChat.h"

QCoro::Task<std::optional<QUrl>> GPTToolFunction::SetWorkingDirectory::selectDirectory() {
    DirectoryChooser *chooser = DirectoryChooser::shared();
    if (!chooser)
        co_return std::nullopt;
    const std::optional<QString> path = co_await chooser->selectFolder();
    if (!path)
        co_return std::nullopt;
    co_return QUrl::fromLocalFile(*path);
}

QCoro::Task<GPTToolFunction::Result>
GPTToolFunction::SetWorkingDirectory::execute(QString, ChatServiceCoordinator *,
                                              VerbosePipe *verbosePipe, Cancellation) {
    const std::optional<QUrl> directory = co_await selectDirectory();
    Result result;
    if (!directory) {
        result.content = QStringLiteral("Error setting active directory");
        writeVerbose(verbosePipe, result.content);
        co_return result;
    }
    // The plain path, a space kept as a space: the form the active directory is stored in.
    const QString path = directory->toLocalFile();
    writeVerbose(verbosePipe, QStringLiteral("Active diretory set to: ") + path);
    result.content = path;
    result.output = Output{*directory};
    co_return result;
}

QCoro::Task<GPTToolFunction::Result>
GPTToolFunction::GetWorkingDirectory::execute(QString, ChatServiceCoordinator *coordinator,
                                              VerbosePipe *verbosePipe, Cancellation) {
    const std::shared_ptr<Chat> chat = ToolChat::chatOf(coordinator);
    const std::optional<QString> directory =
        chat ? chat->config().tools.activeDirectory : std::nullopt;
    Result result;
    if (!directory) {
        result.content = QStringLiteral("Active directory not set.");
        writeVerbose(verbosePipe, result.content);
    } else {
        result.content = *directory;
        writeVerbose(verbosePipe, QStringLiteral("Acive directory: ") + *directory);
    }
    co_return result;
}
