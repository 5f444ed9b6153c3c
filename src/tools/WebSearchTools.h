#pragma once

#include "tools/GPTToolFunction.h"

// Searches the web through a helper conversation: the chat's tools model gets the one search tool
// below, searches as often as it likes, and its final answer goes back to the calling model.
class GPTToolFunction::SearchWebAssistant final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "SearchWebAssistant";

    struct Input {
        QString query;

        QString propertyDescription(const QString &name) const;
        static auto fields() { return std::tuple{ToolInput::field("query", &Input::query)}; }
    };

    static Input sampleInput() { return Input{QStringLiteral("What is new on example.com?")}; }

    static inline const QString helperPrompt = QStringLiteral(
        "You are a helper to another GPT. Your task is to perform web search with the provided "
        "tool and return the result in the most useful way.");

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override;
};

// One query to the web-search service; the first five hits as JSON text. Only the helper
// conversation above is offered it. The subscription token is the user's own, from the keyring.
class GPTToolFunction::SearchBraveWeb final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "SearchBraveWeb";

    struct Input {
        QString query;

        QString propertyDescription(const QString &name) const;
        static auto fields() { return std::tuple{ToolInput::field("query", &Input::query)}; }
    };

    // One hit, as it is decoded from the reply and encoded again for the model.
    struct Result {
        QString title;
        QString description;
        QString url;
    };

    static Input sampleInput() { return Input{QStringLiteral("best new gadgets")}; }
    static QUrl defaultBaseURL() {
        return QUrl(QStringLiteral("https://api.search.brave.com/res/v1/web/search"));
    }

    static inline const QString tokenMissing = QStringLiteral("Error: Web search token not set");

    // A token and an address other than the service's (tests); the token is read from the
    // settings at each call when none is given.
    explicit SearchBraveWeb(QUrl baseURL = defaultBaseURL(),
                            std::optional<QString> apiKey = std::nullopt);

    QCoro::Task<GPTToolFunction::Result> execute(QString arguments, ToolContext context) override;

    QCoro::Task<QString> search(QString query, Cancellation cancellation);
    static QString formatResults(const QByteArray &body);

private:
    const QUrl m_baseURL;
    const std::optional<QString> m_apiKey;
};
