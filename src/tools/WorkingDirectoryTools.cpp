/*
 * Two tools over the chat's active directory. One asks the user for a folder through the shared
 * chooser and returns it both as text and as an Output holding the file URL. The other reads the
 * directory from the chat's config and reports it, or why it cannot.
 */
#include "tools/WorkingDirectoryTools.h"

#include "core/chat/Chat.h"
#include "tools/DirectoryChooser.h"

QCoro::Task<std::optional<QUrl>> GPTToolFunction::SetWorkingDirectory::selectDirectory() {
    DirectoryChooser *chooser = DirectoryChooser::shared();
    // With no shared chooser nothing can be asked, so this ends the same way as a cancel.
    if (!chooser)
        co_return std::nullopt;
    const std::optional<QString> path = co_await chooser->selectFolder();
    if (!path)
        co_return std::nullopt;
    co_return QUrl::fromLocalFile(*path);
}

QCoro::Task<GPTToolFunction::Result>
GPTToolFunction::SetWorkingDirectory::execute(QString, ToolContext context) {
    const std::optional<QUrl> directory = co_await selectDirectory();
    Result result;
    // No chooser and a cancelled choice both give this one error text and leave the Output unset.
    if (!directory) {
        result.content = QStringLiteral("Error setting active directory");
        context.writeVerbose(result.content);
        co_return result;
    }
    // The plain path, a space kept as a space: the form the active directory is stored in.
    const QString path = directory->toLocalFile();
    context.writeVerbose(QStringLiteral("Active diretory set to: ") + path);
    result.content = path;
    result.output = Output{*directory};
    co_return result;
}

QCoro::Task<GPTToolFunction::Result>
GPTToolFunction::GetWorkingDirectory::execute(QString, ToolContext context) {
    const std::shared_ptr<const Chat> chat = context.chat();
    const std::optional<QString> directory =
        chat ? chat->config().tools.activeDirectory : std::nullopt;
    Result result;
    if (!directory) {
        result.content = QStringLiteral("Active directory not set.");
        context.writeVerbose(result.content);
    } else if (const std::optional<QString> gone = activeDirectoryGone(directory)) {
        result.content = *gone;
        context.writeVerbose(*gone);
    } else {
        result.content = *directory;
        context.writeVerbose(QStringLiteral("Acive directory: ") + *directory);
    }
    co_return result;
}
