/*
 * Appends the model's text to a file that already exists inside the chat's active directory. The
 * name is resolved with resolveFileURL, which throws for a vanished directory, an unusable name or
 * a path that leads outside. The append then runs on the background pool. A failure text it
 * returns becomes an AppError for the model.
 */
#include "tools/AppendFile.h"

#include "core/chat/Chat.h"
#include "core/util/AppError.h"
#include "core/util/BackgroundPool.h"
#include "core/util/RegularFile.h"
#include "core/util/WholeFileWrite.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QtConcurrentRun>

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
    // With no chat or no directory set, the model gets a normal result that says so rather than an
    // error.
    if (!directory) {
        result.content = QString::fromLatin1(activeDirectoryNotSet);
        co_return result;
    }
    const std::optional<QUrl> url = resolveFileURL(input->file_name, directory);
    const QString path = url ? url->toLocalFile() : QString();
    // resolveFileURL gives none for a directory that is not absolute, so an empty path here is
    // reported as a missing file too.
    if (path.isEmpty() || !QFileInfo::exists(path))
        throw AppError(QStringLiteral("Error: File ") + input->file_name +
                       QStringLiteral(" doesn't exist."));
    // Disk work with a sync: the pool's. A failed append is taken back whole, so the file never
    // ends in a cut piece of the content.
    QFuture<std::optional<QString>> appending =
        QtConcurrent::run(BackgroundPool::instance(), [path, bytes = input->content.toUtf8()] {
            return WholeFileWrite::append(path, bytes);
        });
    // A returned text means the append failed; none means every byte was written.
    if (const std::optional<QString> failure = co_await appending) {
        // A folder, FIFO or device is refused as the read tools refuse it.
        if (*failure == QLatin1String(RegularFile::unsupported))
            throw AppError(*failure);
        throw AppError(QStringLiteral("Error: Can't write to ") + input->file_name +
                       QStringLiteral(": ") + *failure);
    }
    result.content = QStringLiteral("Done.");
    // The verbose log shows the name and the appended text, while the model only sees Done.
    result.verboseOutput =
        QStringLiteral("File:") + input->file_name + QStringLiteral(" \n\n ") + input->content;
    co_return result;
}
