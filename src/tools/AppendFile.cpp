#include "tools/AppendFile.h"

#include "core/chat/Chat.h"
#include "core/util/AppError.h"

#include <QFile>
#include <QFileInfo>

QString GPTToolFunction::AppendFile::Input::propertyDescription(const QString &name) const {
    if (name == u"content")
        return QStringLiteral(" The contents to append to the file.");
    if (name == u"file_name")
        return QStringLiteral("The name of the file. Exmaple: index.html");
    return {};
}

QCoro::Task<GPTToolFunction::Result> GPTToolFunction::AppendFile::execute(QString arguments,
                                                                          ToolContext context) {
    const std::optional<Input> input = decodeInput<Input>(arguments);
    if (!input)
        throw AppError(QString::fromLatin1(unableToDecodeInput));
    const std::shared_ptr<const Chat> chat = context.chat();
    const std::optional<QString> directory =
        chat ? chat->config().tools.activeDirectory : std::nullopt;
    Result result;
    if (!directory) {
        result.content = QString::fromLatin1(activeDirectoryNotSet);
        co_return result;
    }
    const std::optional<QUrl> url = resolveFileURL(input->file_name, directory);
    const QString path = url ? url->toLocalFile() : QString();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        throw AppError(QStringLiteral("Error: File ") + input->file_name +
                       QStringLiteral(" doesn't exist."));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw AppError(QStringLiteral("Error: Can't open ") + input->file_name +
                       QStringLiteral(" for writing."));
    const QByteArray bytes = input->content.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw AppError(file.errorString());
    file.close();
    result.content = QStringLiteral("Done.");
    result.verboseOutput =
        QStringLiteral("File:") + input->file_name + QStringLiteral(" \n\n ") + input->content;
    co_return result;
}
