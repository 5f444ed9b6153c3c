/*
 * Implements a tool that answers a question about a PDF through a helper chat. execute resolves
 * the path against the active directory and extracts the text with ReadPDF::pdfText. It then sends
 * the prompt and that text to a new Chat through the context's HelperExchange, and returns the
 * helper's reply with its token counts. Path and read failures come back as result text; a missing
 * helper exchange throws.
 */
#include "tools/ReadPDFAssistant.h"

#include "core/chat/Chat.h"
#include "core/util/AppError.h"
#include "tools/GPTTools.h"
#include "tools/HelperChatReply.h"
#include "tools/HelperExchange.h"
#include "tools/ReadPDF.h"

QString GPTToolFunction::ReadPDFAssistant::Input::propertyDescription(const QString &name) const {
    if (name == u"prompt")
        return QStringLiteral("What information to get from the pdf");
    if (name == u"files")
        return QStringLiteral("The PDF file path");
    return {};
}

QCoro::Task<GPTToolFunction::Result>
GPTToolFunction::ReadPDFAssistant::execute(QString arguments, ToolContext context) {
    const std::optional<Input> input = decodeInput<Input>(arguments);
    if (!input)
        throw AppError(QString::fromLatin1(unableToDecodeInput));
    const std::shared_ptr<const Chat> chat = context.chat();
    // Without a chat the default configuration is used; it supplies the active directory and the
    // helper chat's settings.
    const ChatConfig config = chat ? chat->config() : ChatConfig::defaultConfig();

    // The helper gets the document's text in its message: it has no tool that could read it.
    Result result;
    const std::optional<QUrl> url = resolveFileURL(input->files, config.tools.activeDirectory);
    if (!url) {
        result.content = QString::fromLatin1(activeDirectoryNotSet);
        co_return result;
    }
    const std::optional<QString> text = co_await ReadPDF::pdfText(url->toLocalFile());
    if (!text) {
        result.content = QString::fromLatin1(ReadPDF::cantBeRead);
        co_return result;
    }
    HelperExchange *const helper = context.helperExchange();
    // Unlike the failures above, a missing helper exchange is raised as an error rather than
    // returned as content.
    if (!helper)
        throw AppError(QStringLiteral("Unable to extract PDF"));

    std::optional<QList<AIService::Tool>> tools;
    if (const GPTTools *allTools = context.allTools()) {
        QList<AIService::Tool> definitions =
            allTools->toolDefinitions({}, QList<const Type *>{&type<ReadPDF>()});
        // An empty definition list leaves tools as nullopt rather than passing an empty list to
        // the helper.
        if (!definitions.isEmpty())
            tools = std::move(definitions);
    }
    auto assistant =
        std::make_shared<Chat>(std::nullopt, config, true, QString::fromLatin1(systemMessage));
    const QString message = input->prompt + QStringLiteral("\n\nThe text of the PDF file ") +
                            input->files + QStringLiteral(":\n") + *text;
    // The caller's cancellation is passed on, so stopping the tool also stops the helper exchange.
    co_await helper->send(assistant, message, tools, context.cancellation());

    const HelperChatReply reply = HelperChatReply::of(*assistant);
    // A missing or empty reply turns into the fixed failure text.
    result.content = reply.text && !reply.text->isEmpty() ? *reply.text
                                                          : QStringLiteral("Unable to extract PDF");
    result.verboseOutput = input->prompt;
    // The helper's token usage is reported on this result.
    result.inputTokens = reply.inputTokens;
    result.outputTokens = reply.outputTokens;
    co_return result;
}
