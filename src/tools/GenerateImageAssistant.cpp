/*
 * Decodes the prompt, picks an image service for the chat's configured image model and awaits one
 * image. Success returns "Done" with the image as output and submitToGPT false. A failed decode, a
 * missing service and a missing image all throw AppError, whose text the registry passes to the
 * model.
 */
#include "tools/GenerateImageAssistant.h"

#include "core/chat/Chat.h"
#include "core/util/AppError.h"

QString
GPTToolFunction::GenerateImageAssistant::Input::propertyDescription(const QString &name) const {
    // Only "prompt" has a description; any other name gets an empty string.
    return name == u"prompt" ? QStringLiteral("The prompt for generating the image") : QString();
}

QCoro::Task<GPTToolFunction::Result>
GPTToolFunction::GenerateImageAssistant::execute(QString arguments, ToolContext context) {
    const std::optional<Input> input = decodeInput<Input>(arguments);
    if (!input)
        throw AppError(QString::fromLatin1(unableToDecodeInput));
    context.writeVerbose(QStringLiteral("Generate Image:\n"));
    const std::shared_ptr<const Chat> chat = context.chat();
    // Without a chat, default-constructed image settings are used, model name included.
    const ChatConfig::ImageGeneration settings =
        chat ? chat->config().imageGeneration : ChatConfig::ImageGeneration{};
    const ImageServiceLookup &lookup = context.services().image;
    // A missing lookup function counts the same as a lookup that finds no service.
    const std::unique_ptr<AIImageService> service = lookup ? lookup(settings.model) : nullptr;
    const QString promptLine = QStringLiteral("Prompt:\n\n") + input->prompt;
    // Without a service or an image the model is told so; "Done" would let it describe an image
    // that was never made.
    if (!service) {
        // The prompt is logged on both paths: before the throw here, and after the awaited
        // generation below.
        context.writeVerbose(promptLine);
        throw AppError(QStringLiteral("Error: no image service is available for the model \"%1\"")
                           .arg(settings.model));
    }
    const AIImageService::Result image =
        co_await service->generateImage(input->prompt, settings.options, context.cancellation());
    context.writeVerbose(promptLine);
    // A null image part of the service's result means nothing was made.
    if (!image.second)
        throw AppError(QStringLiteral("Error: the image service returned no image"));
    Result result;
    result.content = QStringLiteral("Done");
    result.output = Output{image.second, std::nullopt};
    result.submitToGPT = false;
    co_return result;
}
