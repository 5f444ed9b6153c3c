/*
 * Decodes the model's arguments and hands the text back unchanged as a Memory output, after
 * echoing it on the verbose channel.
 */
#include "tools/AddToContext.h"

#include "core/util/AppError.h"

QString GPTToolFunction::AddToContext::Input::propertyDescription(const QString &name) const {
    return name == u"text" ? QStringLiteral("The text to add to the context.") : QString();
}

QCoro::Task<GPTToolFunction::Result> GPTToolFunction::AddToContext::execute(QString arguments,
                                                                            ToolContext context) {
    const std::optional<Input> input = decodeInput<Input>(arguments);
    // A failed decode ends the call with an error, so nothing empty is kept as memory.
    if (!input)
        throw AppError(QString::fromLatin1(unableToDecodeInput));
    context.writeVerbose(QStringLiteral("Add to context:") + input->text);
    Result result;
    result.output = Output{input->text};
    co_return result;
}
