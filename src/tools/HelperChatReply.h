#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

class Chat;

// What a helper chat answered once its exchange is over: the text of its last message and the
// tokens its replies used, added up.
struct HelperChatReply {
    std::optional<QString> text;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;

    static HelperChatReply of(const Chat &chat);
};
