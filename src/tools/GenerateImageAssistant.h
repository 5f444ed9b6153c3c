#pragma once

#include "core/service/AIImageService.h"
#include "tools/GPTToolFunction.h"

#include <functional>

// Makes one image from the model's prompt with the chat's image model and settings. The tool
// round keeps the image as an image fragment of the chat.
class GPTToolFunction::GenerateImageAssistant final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "GenerateImageAssistant";

    struct Input {
        QString prompt;

        QString propertyDescription(const QString &name) const;
        static auto fields() { return std::tuple{ToolInput::field("prompt", &Input::prompt)}; }
    };

    struct Output {
        std::optional<QString> imageBase64;
        std::optional<QString> revisedPrompt;
    };

    static Input sampleInput() { return Input{}; }

    // Where the service for an image model comes from: the service factory, unless a test puts a
    // fake in its place (an empty source restores the factory).
    using ServiceSource = std::function<std::unique_ptr<AIImageService>(const QString &model)>;
    static void setServiceSource(ServiceSource source);

    QCoro::Task<Result> execute(QString arguments, ChatServiceCoordinator *coordinator,
                                VerbosePipe *verbosePipe, Cancellation cancellation) override;
};
