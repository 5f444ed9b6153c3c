#pragma once

#include "core/service/AIServiceChatResponse.h"
#include "core/service/AIServiceRole.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace Anthropic {

struct Usage {
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;
};

// A whole messages reply. Every field is optional; a role outside the four neutral roles or a
// block type other than "text" and "tool_use" fails the whole decode.
struct ChatResponse {
    struct ContentItem {
        enum class ContentItemType { text, toolUse };

        std::optional<ContentItemType> type;
        std::optional<QString> text;
        std::optional<QString> id;
        std::optional<QString> name;
        // A tool-use block's "input", written again as pretty-printed JSON text.
        std::optional<QString> input;
    };

    std::optional<QString> id;
    std::optional<QString> type;
    std::optional<AIService::Role> role;
    std::optional<QList<ContentItem>> content;
    std::optional<Usage> usage;

    // Throws DecodingError. A body that holds an "error" object is no reply and fails too, so
    // that it is thrown as the error body it is.
    static ChatResponse decode(const QByteArray &bytes);

    // The neutral whole reply: text blocks joined with two line feeds, tool-use blocks with an
    // id and a name as tool calls, the role (assistant when absent) and the token counts.
    AIService::ChatResponse makeResponseChunk() const;
};

} // namespace Anthropic
