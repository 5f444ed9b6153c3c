#pragma once

#include "core/chat/ChatConfig.h"
#include "tools/GPTToolFunction.h"

// Lets the model look into the knowledge documents of its chat: the passages most similar to its
// query, each with the path of its file, as many as the chat's knowledge budget holds.
class GPTToolFunction::SearchDocumentsFunction final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "SearchDocumentsFunction";
    static constexpr double similarityThreshold = 0.31;
    static constexpr const char *missingEmbeddingsKey =
        "Error: Searching the knowledge files needs an OpenAI API key, which is not set. Add an "
        "OpenAI API key in Settings, API Keys.";

    struct Input {
        QString query;

        QString propertyDescription(const QString &name) const;
        static auto fields() { return std::tuple{ToolInput::field("query", &Input::query)}; }
    };

    static Input sampleInput() { return Input{QStringLiteral("best new cars")}; }

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override;

    // The chat's knowledge window when set; otherwise the context window of its conversation
    // model.
    static qint64 budget(const ChatConfig &config);
};
