#pragma once

#include "tools/GPTToolFunction.h"

// The whole text of one PDF file of the active directory. Offered to no model.
class GPTToolFunction::ReadPDF final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "ReadPDF";

    struct Input {
        QString file_name;

        QString propertyDescription(const QString &name) const;
        static auto fields() {
            return std::tuple{ToolInput::field("file_name", &Input::file_name)};
        }
    };

    static Input sampleInput() { return Input{QStringLiteral("file.pdf")}; }

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override;

    // The text of the PDF at `path`; none when the reader is missing or the file is no readable
    // PDF. Never throws.
    static QCoro::Task<std::optional<QString>> pdfText(QString path);

    static inline const char *const cantBeRead = "Error: PDF can't be read";
};
