/*
 * Sums a finished helper chat's reply tokens and takes its final text.
 */
#include "tools/HelperChatReply.h"

#include "core/chat/Chat.h"

// Only assistant messages with usage count, and a missing count adds 0. The text is the last
// message's content whatever its role, and none for an empty chat.
HelperChatReply HelperChatReply::of(const Chat &chat) {
    HelperChatReply reply;
    const auto messages = chat.messages();
    for (const auto &message : messages) {
        if (message->role() != ChatRole::assistant || !message->usage())
            continue;
        reply.inputTokens += message->usage()->inputTokens.value_or(0);
        reply.outputTokens += message->usage()->outputTokens.value_or(0);
    }
    if (!messages.isEmpty())
        reply.text = messages.last()->content();
    return reply;
}
