/*
 * Runs the vision tool. It decodes the question and file names and resolves each name against the
 * active directory of the chat's config. It keeps the files that pass an open-and-read-one-byte
 * check, then asks a fresh helper chat about those images through the helper exchange. The result
 * carries that chat's reply and token counts. Problems with the input give a plain text result
 * instead of an error: an unresolvable name, or no usable image.
 */
#include "tools/VisionAssistant.h"

#include "core/chat/Chat.h"
#include "core/util/AppError.h"
#include "core/util/RegularFile.h"
#include "tools/HelperChatReply.h"
#include "tools/HelperExchange.h"

#include <QFile>

QString GPTToolFunction::VisionAssistant::Input::propertyDescription(const QString &name) const {
    if (name == u"question")
        return QStringLiteral("Question about the image");
    if (name == u"files")
        return QStringLiteral("Array of the input image files");
    return {};
}

QCoro::Task<GPTToolFunction::Result>
GPTToolFunction::VisionAssistant::execute(QString arguments, ToolContext context) {
    const std::optional<Input> input = decodeInput<Input>(arguments);
    if (!input)
        throw AppError(QString::fromLatin1(unableToDecodeInput));
    const std::shared_ptr<const Chat> chat = context.chat();
    // Without a chat, the default config supplies the active directory and the helper chat's
    // settings.
    const ChatConfig config = chat ? chat->config() : ChatConfig::defaultConfig();

    Result result;
    QList<QUrl> images;
    for (const QString &name : input->files) {
        const std::optional<QUrl> url = resolveFileURL(name, config.tools.activeDirectory);
        // A single name that does not resolve ends the whole call, even if the other names would.
        if (!url) {
            result.content = QString::fromLatin1(activeDirectoryNotSet);
            co_return result;
        }
        // A file that cannot be read (missing, a folder, a FIFO) is passed over; the exchange
        // reads the pictures themselves, so one byte tells enough here.
        QFile file;
        if (!RegularFile::openForReading(file, url->toLocalFile()) && !file.read(1).isEmpty())
            images.append(*url);
    }
    if (images.isEmpty()) {
        result.content = QStringLiteral("Error: No images found");
        co_return result;
    }
    HelperExchange *const helper = context.helperExchange();
    // Without a helper exchange, the result is returned as built so far, with no content set.
    if (!helper)
        co_return result;
    auto assistant = std::make_shared<Chat>(
        std::nullopt, config, true,
        QStringLiteral("You are a helper to another GPT. The user is a GPT Model. Answer its "
                       "question about the attached images."));
    co_await helper->sendWithImages(assistant, input->question, images, context.cancellation());
    // The answer and its token counts are read back from the helper chat once the exchange has
    // finished.
    const HelperChatReply reply = HelperChatReply::of(*assistant);
    // A reply without text gives empty content rather than an error.
    result.content = reply.text.value_or(QString());
    result.inputTokens = reply.inputTokens;
    result.outputTokens = reply.outputTokens;
    co_return result;
}
