#pragma once

#include "tools/GPTToolFunction.h"

// Hands a question about a PDF of the active directory, with the PDF's text, to a helper chat
// and answers with what it replies. Offered to no model.
class GPTToolFunction::ReadPDFAssistant final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "ReadPDFAssistant";

    struct Input {
        QString prompt;
        QString files; // one path

        QString propertyDescription(const QString &name) const;
        static auto fields() {
            return std::tuple{ToolInput::field("prompt", &Input::prompt),
                              ToolInput::field("files", &Input::files)};
        }
    };

    static Input sampleInput() {
        return Input{QStringLiteral("Tell me somethin"), QStringLiteral("file.pdf")};
    }

    static inline const char *const systemMessage =
        "You are a helper to another GPT. The user is a GPT Model. Your task is to extract "
        "content from the pdf file and return only the information that is asked of you.";

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override;
};
