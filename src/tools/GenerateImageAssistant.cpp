#include "tools/GenerateImageAssistant.h"

#include "core/chat/Chat.h"
#include "core/service/AIServiceFactory.h"
#include "core/util/AppError.h"
#include "tools/ToolChat.h"

namespace {

GPTToolFunction::GenerateImageAssistant::ServiceSource &serviceSource() {
    static GPTToolFunction::GenerateImageAssistant::ServiceSource source;
    return source;
}

} // namespace

void GPTToolFunction::GenerateImageAssistant::setServiceSource(ServiceSource source) {
    serviceSource() = std::move(source);
}

QString
GPTToolFunction::GenerateImageAssistant::Input::propertyDescription(const QString &name) const {
    return name == u"prompt" ? QStringLiteral("The prompt for generating the image") : QString();
}

QCoro::Task<GPTToolFunction::Result> GPTToolFunction::GenerateImageAssistant::execute(
    QString arguments, ChatServiceCoordinator *coordinator, VerbosePipe *verbosePipe,
    Cancellation cancellation) {
    const std::optional<Input> input = decodeInput<Input>(arguments);
    if (!input)
        throw AppError(QString::fromLatin1(unableToDecodeInput));
    writeVerbose(verbosePipe, QStringLiteral("Generate Image:\n"));
    const std::shared_ptr<Chat> chat = ToolChat::chatOf(coordinator);
    const ChatConfig::ImageGeneration settings =
        chat ? chat->config().imageGeneration : ChatConfig::ImageGeneration{};
    const std::unique_ptr<AIImageService> service =
        serviceSource() ? serviceSource()(settings.model) : AIService::imageService(settings.model);
    const QString promptLine = QStringLiteral("Prompt:\n\n") + input->prompt;
    // Without a service or an image the model is told so; "Done" would let it describe an image
    // that was never made.
    if (!service) {
        writeVerbose(verbosePipe, promptLine);
        throw AppError(QStringLiteral("Error: no image service is available for the model \"%1\"")
                           .arg(settings.model));
    }
    const AIImageService::Result image =
        co_await service->generateImage(input->prompt, settings.options, cancellation);
    writeVerbose(verbosePipe, promptLine);
    if (!image.second)
        throw AppError(QStringLiteral("Error: the image service returned no image"));
    Result result;
    result.content = QStringLiteral("Done");
    result.output = Output{image.second, std::nullopt};
    result.submitToGPT = false;
    co_return result;
}
