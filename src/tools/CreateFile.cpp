#include "tools/CreateFile.h"

#include "core/chat/Chat.h"
#include "core/util/AppError.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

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
        const std::optional<QUrl> url = resolveFileURL(input->file_name, directory);
        if (!url)
            throw AppError(QStringLiteral("The folder \"%1\" doesn't exist.").arg(*directory));
        // The resolved path: a link inside that points inside is written through, to its target.
        const QString path = url->toLocalFile();
        const QString parent = QFileInfo(path).absolutePath();
        if (!QFileInfo::exists(parent) && !QDir().mkpath(parent))
            throw AppError(QStringLiteral("The folder \"%1\" couldn't be created.").arg(parent));
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw AppError(QStringLiteral("The file \"%1\" couldn't be saved: %2")
                               .arg(input->file_name, file.errorString()));
        file.write(input->content.toUtf8());
        if (!file.commit())
            throw AppError(QStringLiteral("The file \"%1\" couldn't be saved: %2")
                               .arg(input->file_name, file.errorString()));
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
