#include "tools/CreateFile.h"

#include "core/chat/Chat.h"
#include "core/util/AppError.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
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

// Writes `content` as `name` inside `directory`, creating the directory first when it is gone
// (a chat keeps its active directory after the folder was moved or deleted): the failure's
// text, none on success. Disk work with a flush: the pool's, never the GUI thread's.
std::optional<QString> writeInside(const QString &directory, const QString &name,
                                   const QString &content) {
    if (QDir::isAbsolutePath(directory) && !QFileInfo::exists(directory) &&
        !QDir().mkpath(directory))
        return QStringLiteral("The folder \"%1\" couldn't be created.").arg(directory);
    if (!QDir::isAbsolutePath(directory) || !QFileInfo(directory).isDir())
        return QStringLiteral("The folder \"%1\" doesn't exist.").arg(directory);
    const std::optional<QString> inside = GPTToolFunction::pathInsideDirectory(name, directory);
    if (!inside)
        return QString::fromLatin1(GPTToolFunction::outsideActiveDirectory);
    // The resolved path: a link inside that points inside is written through, to its target.
    const QString parent = QFileInfo(*inside).absolutePath();
    if (!QFileInfo::exists(parent) && !QDir().mkpath(parent))
        return QStringLiteral("The folder \"%1\" couldn't be created.").arg(parent);
    QSaveFile file(*inside);
    if (!file.open(QIODevice::WriteOnly) || file.write(content.toUtf8()) < 0 || !file.commit())
        return QStringLiteral("The file \"%1\" couldn't be saved: %2")
            .arg(name, file.errorString());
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
    QString suffix;
    if (directory && !directory->isEmpty()) {
        QFuture<std::optional<QString>> writing = QtConcurrent::run(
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
    Result result;
    result.content = QStringLiteral("Done.") + suffix;
    result.output = Output{input->file_name, input->content};
    result.submitToGPT = false;
    co_return result;
}
