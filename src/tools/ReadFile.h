#pragma once

#include "tools/GPTToolFunction.h"

// The older read-file tool: one text file of the active directory. Offered to no model.
class GPTToolFunction::ReadFile final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "ReadFile";

    struct Input {
        QString file_name;

        QString propertyDescription(const QString &name) const;
        static auto fields() {
            return std::tuple{ToolInput::field("file_name", &Input::file_name)};
        }
    };

    static Input sampleInput() { return Input{QStringLiteral("main.cpp")}; }

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override;
};
