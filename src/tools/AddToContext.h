#pragma once

#include "tools/GPTToolFunction.h"

// Keeps a text for the rest of the chat. The tool only hands the text back; the tool round appends
// it to the chat's memory, which every later request carries in its system text.
class GPTToolFunction::AddToContext final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "AddToContext";

    struct Input {
        QString text;

        QString propertyDescription(const QString &name) const;
        static auto fields() { return std::tuple{ToolInput::field("text", &Input::text)}; }
    };

    using Output = ToolOutput::Memory;

    static Input sampleInput() { return Input{QStringLiteral("Hello world")}; }

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override;
};
