#include "tools/CreateFile.h"

#include "core/chat/Chat.h"
#include "core/util/AppError.h"
#include "core/util/BackgroundPool.h"
#include "core/util/WholeFileWrite.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent>

QString GPTToolFunction::CreateFile::Input::propertyDescription(const QString &name) const {
    if (name == u"content")
        return QStringLiteral(
            "Text or code to be written into the file. This can include any form of text, from "
            "simple notes to complex programming code, allowing for versatile file creation and "
            "management");
    if (name == u"file_name")
        return QStringLiteral(
            "The name of the file to be created. This have to include the file extension");
    return {};
}

namespace {

// Writes `content` as `name` inside `directory`: the failure's text, none on success. Disk work
// with a flush: the pool's, never the GUI thread's.
std::optional<QString> writeInside(const QString &directory, const QString &name,
                                   const QString &content) {
    if (!QDir::isAbsolutePath(directory) || !QFileInfo(directory).isDir())
        return QStringLiteral("The folder \"%1\" doesn't exist.").arg(directory);
    if (GPTToolFunction::isUnusableFileName(name))
        return QString::fromLatin1(GPTToolFunction::unusableFileName);
    const std::optional<QString> inside = GPTToolFunction::pathInsideDirectory(name, directory);
    if (!inside)
        return QString::fromLatin1(GPTToolFunction::outsideActiveDirectory);
    // The resolved path: a link inside that points inside is written through, to its target.
    const QString parent = QFileInfo(*inside).absolutePath();
    if (!QFileInfo::exists(parent) && !QDir().mkpath(parent))
        return QStringLiteral("The folder \"%1\" couldn't be created.").arg(parent);
    // Whole or not at all: a full disk leaves neither a cut file nor a changed old one.
    if (const std::optional<QString> failure = WholeFileWrite::replace(*inside, content.toUtf8()))
        return QStringLiteral("The file \"%1\" couldn't be saved: %2").arg(name, *failure);
    return std::nullopt;
}

} // namespace

QCoro::Task<GPTToolFunction::Result> GPTToolFunction::CreateFile::execute(QString arguments,
                                                                          ToolContext context) {
    const std::optional<Input> input = decodeInput<Input>(arguments);
    if (!input)
        throw AppError(QString::fromLatin1(unableToDecodeInput));
    context.writeVerbose(QStringLiteral("Create ") + input->file_name);

    const std::shared_ptr<const Chat> chat = context.chat();
    const std::optional<QString> directory =
        chat ? chat->config().tools.activeDirectory : std::nullopt;
    Result result;
    result.output = Output{input->file_name, input->content};
    result.submitToGPT = false;
    if (const std::optional<QString> gone = activeDirectoryGone(directory)) {
        // A folder the user deleted or moved away is not made again behind their back. The text
        // still becomes a generated file of the chat, and the model is told where it is.
        context.writeVerbose(*gone);
        result.content = *gone + QStringLiteral(" The file ") + input->file_name +
                         QStringLiteral(" was not saved to disk; it is kept in the chat.");
        co_return result;
    }
    QString suffix;
    if (directory && !directory->isEmpty()) {
        QFuture<std::optional<QString>> writing = QtConcurrent::run(
            BackgroundPool::instance(),
            [directory = *directory, name = input->file_name, content = input->content] {
                return writeInside(directory, name, content);
            });
        const std::optional<QString> failure = co_await writing;
        if (failure)
            throw AppError(*failure);
        const QString saved = QStringLiteral("Saved as file ") + input->file_name +
                              QStringLiteral(" in the active directory");
        context.writeVerbose(saved);
        suffix = u' ' + saved;
    }
    result.content = QStringLiteral("Done.") + suffix;
    co_return result;
}
