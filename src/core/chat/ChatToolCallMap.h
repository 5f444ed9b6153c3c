#pragma once

#include "core/chat/ChatToolCall.h"

#include <QString>

#include <map>
#include <memory>

// Tool calls are keyed by their position as decimal text. Text order would put "10" before
// "2", so decimal keys compare by value; anything else sorts after them, as text.
struct ToolCallKeyLess {
    bool operator()(const QString &left, const QString &right) const;
};

using ChatToolCallMap = std::map<QString, std::shared_ptr<ChatToolCall>, ToolCallKeyLess>;
