/*
 * Implements the read-file tool over three sources chosen by the input: the chat's generated file
 * fragments, its knowledge documents, or the active directory. execute dispatches on the source
 * and gathers optional text, then applies one token check against the context window less a
 * 1000-token reserve. readFile handles the active directory: it checks the file type, parses on
 * the background pool with a byte cap derived from that same limit, and throws on failure. When no
 * active directory is set, the active-directory case falls back to a generated file of the same
 * name.
 */
#include "tools/ReadFileV2.h"

#include "core/chat/Chat.h"
#include "core/tokens/TokenCounter.h"
#include "core/util/AppError.h"
#include "core/util/BackgroundPool.h"
#include "knowledge/DocumentText.h"
#include "knowledge/FileParser.h"
#include "knowledge/FileType.h"

#include <QCoroFuture>
#include <QtConcurrentRun>

namespace {

// Without a chat there is no active directory, so path resolution gets nullopt.
std::optional<QString> activeDirectoryOf(const std::shared_ptr<const Chat> &chat) {
    return chat ? chat->config().tools.activeDirectory : std::nullopt;
}

// The window a read must fit in, less the room kept for the rest of the exchange. A configured
// window of 0 means the model's own, as everywhere else.
qint64 limitOf(const std::shared_ptr<const Chat> &chat) {
    // For example, an effective window of 8000 gives a limit of 7000 tokens.
    return (chat ? chat->modelConfig().effectiveContextWindow() : 0) - 1000;
}

} // namespace

QString GPTToolFunction::ReadFileV2::Input::propertyDescription(const QString &name) const {
    if (name == u"file_name")
        return QStringLiteral("Name of the file");
    if (name == u"source")
        return QStringLiteral("Where to read the file from: Generated Files, Knowledge Files or "
                              "form the Active Directory");
    return {};
}

std::optional<QString> GPTToolFunction::ReadFileV2::generatedFile(const Chat &chat,
                                                                  const QString &fileName) {
    // Messages are walked in chat order and the first match is returned, so earlier files win over
    // later ones with the same name.
    for (const auto &message : chat.messages()) {
        // Only fragment messages that actually carry a fragment can hold a generated file.
        if (message->role() != ChatRole::fragment || !message->fragment())
            continue;
        const auto fragment = message->fragment();
        if (fragment->fragmentType() == ChatFragment::FragmentType::file &&
            fragment->name() == fileName)
            return fragment->content();
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> GPTToolFunction::ReadFileV2::readFile(ToolContext context,
                                                                          QString fileName) {
    const std::optional<QUrl> url = resolveFileURL(fileName, activeDirectoryOf(context.chat()));
    // An unresolvable name yields none instead of an error; execute then tries the generated
    // files.
    if (!url)
        co_return std::nullopt;
    const QString path = url->toLocalFile();
    const std::optional<FileType> type = FileType::forPath(path);
    bool supported = false;
    // A type is supported when it conforms to any supported document type; a path whose type
    // cannot be determined is unsupported.
    if (type)
        for (const FileType &documentType : FileTypes::supportedDocumentTypes())
            supported = supported || type->conformsTo(documentType);
    if (!supported)
        throw AppError(QStringLiteral("Unsupported file type."));
    // Reading and decoding a file is slow work: the pool does it; its error is passed on. A
    // file whose size alone shows it over the window is refused unread (a log of gigabytes
    // would otherwise be read whole, only to be refused), and no more of a file is read than
    // the window can take.
    struct Parsed {
        std::optional<QString> text;
        std::optional<QString> error;
        bool tooLarge = false;
    };
    // The limit is computed here and captured by value, because the lambda runs on a pool thread.
    const qint64 limit = limitOf(context.chat());
    QFuture<Parsed> parsing = QtConcurrent::run(BackgroundPool::instance(), [path, limit] {
        try {
            // The byte cap only bounds how much is read; the token count below makes the final
            // decision.
            return Parsed{FileParser::parse(path, TokenCounter::mostBytesWithin(limit)),
                          std::nullopt};
        } catch (const FileParser::TooLarge &) {
            // The size refusal is kept apart from other failures so that it maps to the tooLarge
            // message.
            return Parsed{std::nullopt, std::nullopt, true};
        } catch (const std::exception &error) {
            // The exception becomes a string on the pool thread and is thrown again as AppError
            // once the coroutine resumes.
            return Parsed{std::nullopt, localizedDescription(error)};
        }
    });
    Parsed parsed = co_await parsing;
    // A reader error takes precedence over the size flag.
    if (parsed.error)
        throw AppError(*parsed.error);
    if (parsed.tooLarge)
        throw AppError(QString::fromLatin1(tooLarge));
    std::optional<QString> text = std::move(parsed.text);
    const qint64 count = co_await countKnowledgeTokens(text);
    // The limit is computed again from the chat at this point, after the await.
    if (count > limitOf(context.chat()))
        throw AppError(QString::fromLatin1(tooLarge));
    co_return text;
}

QCoro::Task<GPTToolFunction::Result> GPTToolFunction::ReadFileV2::execute(QString arguments,
                                                                          ToolContext context) {
    const std::optional<Input> input = decodeInput<Input>(arguments);
    if (!input)
        throw AppError(QString::fromLatin1(unableToDecodeInput));
    const std::shared_ptr<const Chat> chat = context.chat();
    std::optional<QString> text;
    // Each case either sets text or leaves it empty. The first two write their verbose line even
    // when nothing was found.
    switch (input->source) {
    case Source::generatedFiles:
        if (chat)
            text = generatedFile(*chat, input->file_name);
        context.writeVerbose(QStringLiteral("Read ") + input->file_name +
                             QStringLiteral(" from Fragments"));
        break;
    case Source::knowledgeContextFiles: {
        std::shared_ptr<const ChatDocument> found;
        if (chat)
            for (const auto &document : chat->documents())
                if (document->path() == input->file_name) {
                    found = document;
                    break;
                }
        if (found) {
            // Read from the store where the text stays there.
            QCoro::Task<std::optional<QString>> reading = DocumentText::readBack(std::move(found));
            text = co_await reading;
        }
        context.writeVerbose(QStringLiteral("Read ") + input->file_name +
                             QStringLiteral(" from Knowledge files"));
        break;
    }
    case Source::activeDirectoryFiles: {
        // Exceptions from readFile leave execute uncaught; only a null result leads to the
        // fallback below.
        std::optional<QString> read = co_await readFile(context, input->file_name);
        if (read) {
            text = std::move(read);
            context.writeVerbose(QStringLiteral("Read ") + input->file_name +
                                 QStringLiteral(" from the active directory"));
        } else if (chat) {
            // The fallback runs only when no active directory is set. Its success writes no
            // verbose line.
            text = generatedFile(*chat, input->file_name);
        }
        break;
    }
    }

    Result result;
    // Any source that found nothing ends in the same message, which is also echoed to the verbose
    // output.
    if (!text) {
        result.content = QStringLiteral("Error reading file or there's no content available");
        context.writeVerbose(result.content);
        co_return result;
    }
    // This check applies to all three sources; text from the active directory has already passed a
    // similar one in readFile.
    const qint64 count = co_await countTokens(*text);
    if (count > limitOf(chat)) {
        result.content = QString::fromLatin1(tooLarge);
        co_return result;
    }
    result.content = *text;
    result.verboseOutput =
        QStringLiteral("File:") + input->file_name + QStringLiteral(" \n\n ") + *text;
    co_return result;
}
