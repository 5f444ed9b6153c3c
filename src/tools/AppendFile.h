#pragma once

#include "tools/GPTToolFunction.h"

// Appends text to an existing file of the active directory. Never creates a file. Offered to no
// model.
class GPTToolFunction::AppendFile final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "AppendFile";

    struct Input {
        QString content;
        QString file_name;

        QString propertyDescription(const QString &name) const;
        static auto fields() {
            return std::tuple{ToolInput::field("content", &Input::content),
                              ToolInput::field("file_name", &Input::file_name)};
        }
    };

    static Input sampleInput() {
        return Input{QStringLiteral("content"), QStringLiteral("index.html")};
    }

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override;
};
