#pragma once

#include "tools/GPTToolFunction.h"

// Reads one file for the model: a file an earlier tool call generated in this chat, a knowledge
// document, or a file of the active directory. Changes nothing.
class GPTToolFunction::ReadFileV2 final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "ReadFileV2";

    enum class Source { generatedFiles, knowledgeContextFiles, activeDirectoryFiles };

    struct Input {
        QString file_name;
        Source source = Source::generatedFiles;

        QString propertyDescription(const QString &name) const;
        static auto fields() {
            return std::tuple{ToolInput::field("file_name", &Input::file_name),
                              ToolInput::field("source", &Input::source)};
        }
    };

    static Input sampleInput() { return Input{QStringLiteral("main.cpp"), Source::generatedFiles}; }

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override;

    // The text of a file of the active directory; none when there is no active directory. Throws
    // "Unsupported file type.", the refusal of a path outside, the reader's error and the
    // context-window refusal.
    QCoro::Task<std::optional<QString>> readFile(ToolContext context, QString fileName);

    // The content of the oldest generated file of that name; none without one.
    static std::optional<QString> generatedFile(const Chat &chat, const QString &fileName);

    static inline const char *const tooLarge =
        "Erorr: The file content is larger then the allowed context window";
};

template<> struct ToolEnum<GPTToolFunction::ReadFileV2::Source> {
    using Source = GPTToolFunction::ReadFileV2::Source;
    static QList<Source> allCases() {
        return {Source::generatedFiles, Source::knowledgeContextFiles,
                Source::activeDirectoryFiles};
    }
    static QString rawValue(Source source) {
        switch (source) {
        case Source::generatedFiles:
            return QStringLiteral("generatedFiles");
        case Source::knowledgeContextFiles:
            return QStringLiteral("knowledgeContextFiles");
        case Source::activeDirectoryFiles:
            return QStringLiteral("activeDirectoryFiles");
        }
        return {};
    }
};
