#pragma once

#include "core/service/AIServiceTool.h"
#include "core/util/Cancellation.h"
#include "knowledge/FileAttachment.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Chat;
class ChatMessage;

// What the chat window needs of the coordinator of one chat. The window's controller works only
// through this, so it can be driven by a scripted coordinator in tests.
class ChatSending {
public:
    using Tools = std::optional<QList<AIService::Tool>>;

    virtual ~ChatSending() = default;

    virtual std::shared_ptr<Chat> chat() const = 0;
    // One exchange: with a non-empty text a user message with the attachments, then the reply
    // and its tool-call rounds. Throws CancelledError once `cancellation` fires.
    virtual QCoro::Task<> send(std::optional<QString> text, Tools tools,
                               FileAttachmentList attachments, Cancellation cancellation) = 0;
    // The prompt of the last send that ended with it out of the chat (refused before it went
    // out, too long for the window, stopped once its files were read), as the user message it
    // was to be with its files read; taken once. None when the send kept it or never read its
    // files.
    virtual std::shared_ptr<ChatMessage> takeUnsentPrompt() = 0;
    // The oldest user or assistant message the next request would still carry.
    virtual QCoro::Task<std::optional<QString>> lastContextMessageID() = 0;
    // A short title for the chat, or none when no model for titles is available.
    virtual QCoro::Task<std::optional<QString>> generateTitle(Cancellation cancellation) = 0;
    // Asks again for the reply `messageID`. The old reply and everything after it stay until the
    // new reply starts to arrive, which then replaces them in one write; a failure or a stop
    // before that leaves the chat as it was. An id not in the chat sends nothing.
    virtual QCoro::Task<> regenerate(QString messageID, Tools tools, Cancellation cancellation) = 0;
    // Stops a running tool-call round, if there is one.
    virtual void cancelToolCalls() = 0;
    // Whether the running exchange still writes into the message (the reply arriving, the reply
    // whose tool calls run): deleting such a message has to stop the exchange first.
    virtual bool writesInto(const QString &messageID) const = 0;

    // Holds an exchange of `sending` on `chat` until Chat::endResponding with the number
    // returned: every window showing the chat can then stop its tool-call round and knows which
    // messages it writes into. The chat holds the coordinator weakly, so a chat never keeps its
    // own coordinator alive.
    static quint64 beginResponding(Chat &chat, const std::weak_ptr<ChatSending> &sending,
                                   const Cancellation &cancellation);
};

// Makes the coordinator of a chat (streaming on, no tool-call round running yet).
using ChatSendingFactory = std::function<std::shared_ptr<ChatSending>(std::shared_ptr<Chat>)>;
