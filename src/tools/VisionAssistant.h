#pragma once

#include "tools/GPTToolFunction.h"

// Answers a question about image files of the active directory through a helper chat that is
// sent the pictures. Offered to no model.
class GPTToolFunction::VisionAssistant final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "VisionAssistant";

    struct Input {
        QString question;
        QList<QString> files;

        QString propertyDescription(const QString &name) const;
        static auto fields() {
            return std::tuple{ToolInput::field("question", &Input::question),
                              ToolInput::field("files", &Input::files)};
        }
    };

    static Input sampleInput() {
        return Input{QStringLiteral("whats in thist image"),
                     {QStringLiteral("file.jpg"), QStringLiteral("file2.jpg")}};
    }

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override;
};
