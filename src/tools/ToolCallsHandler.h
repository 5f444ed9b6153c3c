#pragma once

#include "core/chat/ChatToolCallMap.h"
#include "core/service/AIServiceTool.h"
#include "core/util/Cancellation.h"
#include "tools/GPTToolFunction.h"
#include "tools/ToolEnvironment.h"

#include <QCoroTask>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

class Chat;
class ChatFragment;
class ChatMessage;
class ChatToolCall;

// Runs one round of tool calls: every call of the chat's last message goes through the all-tools
// registry, one after another; each answer is written onto its call, the tools' outputs are
// applied to the chat, and the conversation is sent again, which leads to the next round until a
// reply asks for no tool. Everything here runs on the GUI thread, inside the exchange's task.
class ToolCallsHandler {
public:
    using Tools = std::optional<QList<AIService::Tool>>;
    // The follow-up request: no text, the same tools, no attachments.
    using FollowUp = std::function<QCoro::Task<>(Tools tools, Cancellation cancellation)>;

    // Calls run through the environment's registry and reach its services; the follow-up send
    // goes to `followUp` (the coordinator that made this handler).
    ToolCallsHandler(std::shared_ptr<Chat> chat, std::shared_ptr<const ToolEnvironment> environment,
                     FollowUp followUp);
    virtual ~ToolCallsHandler() = default;

    // The stop action: ends the walk at its next check and clears every loading flag of the last
    // message. The exchange's own cancellation is what ends the tool in flight and the request.
    virtual void cancel();

    // Returns at once when the last message asks for no tool, or every call of it has its result
    // already; else runs the calls that have none and returns when the follow-up send returns,
    // failing with its error. A stopped round makes no follow-up send and throws CancelledError;
    // the calls it never started get the not-run result.
    virtual QCoro::Task<> handleToolCalls(Tools tools, Cancellation cancellation);

    // Applies one tool output to the chat: a memory text, an image or file fragment, or the
    // active directory.
    virtual QCoro::Task<> applyToolOutput(ToolOutput::Any output);

    // Whether the round still writes into the message: while its calls run, the reply whose calls
    // they are and the messages its tools added.
    bool writesInto(const QString &messageID) const;
    // Whether the message is the reply whose calls the round ran, or one its tools added.
    bool ranFor(const QString &messageID) const;

    // Gives the not-run result to each call of `calls` that a round would run but that has no
    // result: one with a name and arguments whose id came first. A call without them, or a
    // repeated id, is skipped as a round skips it. `cutShort`, the call whose tool a stop ended,
    // keeps what its tool left.
    static void markNotRun(const ChatToolCallMap &calls, ChatToolCall::NotRun why,
                           const ChatToolCall *cutShort = nullptr);

private:
    bool stopped(const Cancellation &cancellation) const;
    void applyResult(ChatMessage &message, ChatToolCall &call,
                     const GPTToolFunction::Result &result) const;
    QCoro::Task<std::optional<GPTToolFunction::Result>> runCall(ChatToolCall &call,
                                                                Cancellation cancellation);
    void addFragmentMessage(const std::shared_ptr<ChatFragment> &fragment,
                            const std::shared_ptr<ChatMessage> &linking);
    void clearLoading() const;

    std::shared_ptr<Chat> m_chat;
    std::shared_ptr<const ToolEnvironment> m_environment;
    FollowUp m_followUp;
    std::optional<Cancellation> m_taskGroup; // present while a walk runs
    std::shared_ptr<ChatMessage> m_message;  // the reply whose calls the round runs
    QStringList m_added;                     // the messages its tools added
};
