/*
 * Implements the older read-file tool: it decodes a single file name, resolves it against the
 * chat's active directory, and returns the file's text decoded as UTF-8. Only undecodable
 * arguments throw. A missing active directory, an image, a file that cannot be opened and text too
 * large for the context window each come back as result text.
 */
#include "tools/ReadFile.h"

#include "core/chat/Chat.h"
#include "core/tokens/TokenCounter.h"
#include "core/util/AppError.h"
#include "core/util/RegularFile.h"
#include "knowledge/FileType.h"

#include <QFile>
#include <QStringDecoder>

QString GPTToolFunction::ReadFile::Input::propertyDescription(const QString &name) const {
    return name == u"file_name" ? QStringLiteral("Name of the file") : QString();
}

QCoro::Task<GPTToolFunction::Result> GPTToolFunction::ReadFile::execute(QString arguments,
                                                                        ToolContext context) {
    const std::optional<Input> input = decodeInput<Input>(arguments);
    // Malformed arguments are the one case reported as an exception rather than as result content.
    if (!input)
        throw AppError(QString::fromLatin1(unableToDecodeInput));
    const std::shared_ptr<const Chat> chat = context.chat();
    Result result;
    const std::optional<QUrl> url = resolveFileURL(
        input->file_name, chat ? chat->config().tools.activeDirectory : std::nullopt);
    if (!url) {
        result.content = QString::fromLatin1(activeDirectoryNotSet);
        co_return result;
    }
    // Images are recognised from the resolved URL before anything is opened, so their bytes are
    // never read.
    if (FileTypes::isImage(*url)) {
        result.content =
            QStringLiteral("This file ") + input->file_name + QStringLiteral(" is an image");
        co_return result;
    }
    // A FIFO or a device is never opened: it would hold the reply until something wrote to it.
    QFile file;
    if (const std::optional<QString> failure =
            RegularFile::openForReading(file, url->toLocalFile())) {
        result.content = QStringLiteral("Error reading file: ") + *failure;
        co_return result;
    }
    const QByteArray bytes = file.readAll();
    // Invalid sequences become replacement characters: the model still gets the readable rest.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    // Tokens are counted on the decoded text, so replacement characters count as well.
    const qint64 count = co_await countTokens(text);
    const qint64 window = chat ? chat->modelConfig().effectiveContextWindow() : 0;
    // A margin of 1000 tokens is kept below the window: with a window of 8000, a file of 7001
    // tokens is refused and one of 7000 passes.
    if (count > window - 1000) {
        result.content =
            QStringLiteral("Erorr: The file content is larger then the allowed context window");
        co_return result;
    }
    result.content = text;
    // The model receives only the text; the verbose output adds a header with the file name.
    result.verboseOutput =
        QStringLiteral("File:") + input->file_name + QStringLiteral(" \n\n ") + text;
    co_return result;
}
