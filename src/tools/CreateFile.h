#pragma once

#include "tools/GPTToolFunction.h"

// Writes a text file the model asks for into the active directory (when one is set). Its output
// becomes a file fragment of the chat either way, so the model can read it back.
class GPTToolFunction::CreateFile final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "CreateFile";

    struct Input {
        QString content;
        QString file_name;

        QString propertyDescription(const QString &name) const;
        static auto fields() {
            return std::tuple{ToolInput::field("content", &Input::content),
                              ToolInput::field("file_name", &Input::file_name)};
        }
    };

    using Output = ToolOutput::File;

    static Input sampleInput() {
        return Input{QStringLiteral("content"), QStringLiteral("index.html")};
    }

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override;
};
