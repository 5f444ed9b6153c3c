/*
 * Implements a tool that returns the text of one PDF from the active directory. pdfText is also
 * used by ReadPDFAssistant. execute resolves the name and writes a verbose header, then awaits
 * pdfText. pdfText accepts only an existing file with a pdf extension and parses it on the
 * background pool, turning any standard exception into none.
 */
#include "tools/ReadPDF.h"

#include "core/chat/Chat.h"
#include "core/util/AppError.h"
#include "core/util/BackgroundPool.h"
#include "knowledge/FileParser.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QtConcurrentRun>

QString GPTToolFunction::ReadPDF::Input::propertyDescription(const QString &name) const {
    return name == u"file_name" ? QStringLiteral("Name of the file") : QString();
}

QCoro::Task<std::optional<QString>> GPTToolFunction::ReadPDF::pdfText(QString path) {
    // The reader takes the file for a PDF by its extension; anything else is no PDF here.
    if (QFileInfo(path).suffix().compare(u"pdf", Qt::CaseInsensitive) != 0 ||
        !QFileInfo(path).isFile())
        co_return std::nullopt;
    QFuture<std::optional<QString>> parsed =
        QtConcurrent::run(BackgroundPool::instance(), [path]() -> std::optional<QString> {
            try {
                // The file is parsed with no byte cap, so the whole document's text is returned.
                return FileParser::parse(path);
            } catch (const std::exception &) {
                // Swallowing the exception here is what keeps pdfText from ever throwing.
                return std::nullopt;
            }
        });
    std::optional<QString> text = co_await parsed;
    co_return text;
}

QCoro::Task<GPTToolFunction::Result> GPTToolFunction::ReadPDF::execute(QString arguments,
                                                                       ToolContext context) {
    const std::optional<Input> input = decodeInput<Input>(arguments);
    if (!input)
        throw AppError(QString::fromLatin1(unableToDecodeInput));
    const std::shared_ptr<const Chat> chat = context.chat();
    const std::optional<QString> directory =
        chat ? chat->config().tools.activeDirectory : std::nullopt;
    context.writeVerbose(QStringLiteral("Read PDF ") + input->file_name + QStringLiteral(":\n"));
    Result result;
    const std::optional<QUrl> url = resolveFileURL(input->file_name, directory);
    // Without an active directory the tool answers with a message instead of failing.
    if (!url) {
        result.content = QString::fromLatin1(activeDirectoryNotSet);
        co_return result;
    }
    const std::optional<QString> text = co_await pdfText(url->toLocalFile());
    // An unreadable file becomes the cantBeRead text, so the model always gets some content.
    result.content = text ? *text : QString::fromLatin1(cantBeRead);
    co_return result;
}
