#pragma once

#include "core/service/AIImageService.h"
#include "tools/GPTToolFunction.h"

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

    using Output = ToolOutput::Image;

    static Input sampleInput() { return Input{}; }

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override;
};
