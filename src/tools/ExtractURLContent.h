#pragma once

#include "tools/GPTToolFunction.h"

#include <functional>

// Gives the model the readable text of one web page; a page too long for the chat's knowledge
// window is cut into chunks, embedded, and only the passages closest to the model's question go
// back, within the same window.
class GPTToolFunction::ExtractURLContent final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "ExtractURLContent";
    static constexpr qint64 chunkMaximum = 3000;
    static constexpr double similarityThreshold = 0.3;
    static constexpr const char *missingEmbeddingsKey =
        "Error: This page is longer than the knowledge window, and finding the passages that "
        "answer the question needs an OpenAI API key, which is not set. Add an OpenAI API key in "
        "Settings, API Keys.";

    struct Input {
        QString vectorQuery;
        QString url;

        QString propertyDescription(const QString &name) const;
        static auto fields() {
            return std::tuple{ToolInput::field("vectorQuery", &Input::vectorQuery),
                              ToolInput::field("url", &Input::url)};
        }
    };

    static Input sampleInput() {
        return Input{QStringLiteral("What are the opening hours?"),
                     QStringLiteral("https://www.example.com")};
    }

    // Downloads one page as text. The registry's instances use the capped download with the
    // user's address policy; tests put a download of their own here.
    using PageFetch = std::function<QCoro::Task<QString>(QUrl url, Cancellation cancellation)>;

    explicit ExtractURLContent(PageFetch fetch = {});

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override;

private:
    PageFetch m_fetch;
};
