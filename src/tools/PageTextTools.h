#pragma once

#include "tools/GPTToolFunction.h"

// Hands a model the readable text of one web page: downloaded capped, scripts removed, the
// document's text taken. Offered to no model at present; registered for the helpers.
class GPTToolFunction::ScrapeURLv2 final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "ScrapeURLv2";

    struct Input {
        QString url;

        QString propertyDescription(const QString &name) const;
        static auto fields() { return std::tuple{ToolInput::field("url", &Input::url)}; }
    };

    static Input sampleInput() { return Input{QStringLiteral("https://www.example.com")}; }

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override;
};

// The older page tool: a plain download, or with `delayedRetrieval` a page rendered in a browser
// view, which this build does not have. Registered nowhere.
class GPTToolFunction::ScrapeURL final : public GPTToolFunction {
public:
    static constexpr const char *typeName = "ScrapeURL";

    struct Input {
        QString url;
        std::optional<bool> delayedRetrieval;

        QString propertyDescription(const QString &name) const;
        static auto fields() {
            return std::tuple{ToolInput::field("url", &Input::url),
                              ToolInput::field("delayedRetrieval", &Input::delayedRetrieval)};
        }
    };

    static Input sampleInput() { return Input{QStringLiteral("https://www.example.com"), false}; }

    QCoro::Task<Result> execute(QString arguments, ToolContext context) override;

    // The body of `from` as text: "Error: Unable to decode" when it is not UTF-8, "Error: " and
    // the transport's text when the download fails.
    static QCoro::Task<QString> fetchHTML(QUrl from, ToolContext context);
    // A browser view would render the page; there is none in this build, so this always fails.
    static QCoro::Task<QString> wkFetchHTML(QUrl from);

    static inline const QString noBrowserView = QStringLiteral(
        "Error: Reading a page in a browser view is not available in this version of Tavrin");
};

namespace PageText {

// The address a page tool fetches: "http://" made "https://" anywhere in the text; throws
// "Error: Invalid URL" for a text that is no URL.
QUrl pageURL(const QString &text);
// The text of a page's markup; "No useful content was extracted" when there is none.
QString contentOf(const QString &html);
// contentOf on the thread pool, with the scripts removed first when `withoutScripts`: a page
// may be tens of megabytes.
QCoro::Task<QString> contentLater(QString html, bool withoutScripts);
// Whether the user lets the web tools reach local addresses.
bool allowLocalAddresses();

} // namespace PageText
