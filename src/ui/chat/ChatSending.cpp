/*
 * Registers the exchange with the chat through two callbacks that hold the coordinator weakly.
 * Once the coordinator is gone, the cancel callback does nothing and no message counts as written
 * into.
 */
#include "ui/chat/ChatSending.h"

#include "core/chat/Chat.h"

quint64 ChatSending::beginResponding(Chat &chat, const std::weak_ptr<ChatSending> &sending,
                                     const Cancellation &cancellation) {
    return chat.beginResponding(
        cancellation,
        [sending] {
            if (const std::shared_ptr<ChatSending> held = sending.lock())
                held->cancelToolCalls();
        },
        [sending](const QString &messageID) {
            const std::shared_ptr<ChatSending> held = sending.lock();
            return held && held->writesInto(messageID);
        });
}
