#pragma once

#include "core/chat/Chat.h"
#include "core/service/AIServiceMessage.h"
#include "core/service/AIServiceProviderKeys.h"
#include "core/service/AIServiceTool.h"
#include "core/service/ServiceLookup.h"
#include "core/util/Cancellation.h"
#include "engine/ChunkQueueSequence.h"
#include "knowledge/FileAttachment.h"
#include "tools/ToolEnvironment.h"

#include <QCoroTask>
#include <QDateTime>
#include <QSet>

#include <memory>
#include <optional>

class AttachmentsRead;
class ToolCallsHandler;

// Runs the exchanges of one chat with its model: turns what the user typed and attached into a
// message, builds the context that fits the chat's window, sends it through a one-shot or a
// streaming request, and hands a reply that asks for tools to the tool rounds.
//
// Everything runs in coroutines on the GUI thread; file text, picture scaling and token counting
// go to the thread pool. One Cancellation stops an exchange at any await point: the network reply
// is aborted at once and CancelledError reaches the caller of send, which never shows it.
class ChatServiceCoordinator {
public:
    class ChatContextRequest;
    class ChatContextStreamRequest;

    using Tools = std::optional<QList<AIService::Tool>>;

    static const QString contextLimitError;
    // One send runs at most this many tool rounds; a reply that asks for more ends the exchange
    // with toolRoundsLimitError, so a model that keeps calling tools stops costing.
    static constexpr int maxToolRounds = 20;
    static const QString toolRoundsLimitError;
    // A regenerate answered with neither text nor a tool call: the old reply stays.
    static const QString emptyReplyError;
    static const QString titleInstruction;
    static constexpr qint64 titleTokenBudget = 1000;

    // Services come from `lookup` (empty: none, every request is an unsupported model); the tool
    // rounds run their calls in `tools` (none: every call gives the empty result).
    ChatServiceCoordinator(std::shared_ptr<Chat> chat, bool stream, ChatServiceLookup lookup = {},
                           std::shared_ptr<const ToolEnvironment> tools = {});
    virtual ~ChatServiceCoordinator();
    ChatServiceCoordinator(const ChatServiceCoordinator &) = delete;
    ChatServiceCoordinator &operator=(const ChatServiceCoordinator &) = delete;

    const std::shared_ptr<Chat> &chat() const { return m_chat; }
    bool stream() const { return m_stream; }
    // The request in flight; after a failed run, the failed request until the next exchange.
    const std::shared_ptr<ChatContextRequest> &chatRequest() const { return m_chatRequest; }
    // The tool round in progress, for the stop action; after a failed round, that round.
    const std::shared_ptr<ToolCallsHandler> &toolCallsHandler() const { return m_toolCallsHandler; }

    // The clock and sleep of the streaming requests' silence rule (tests replace them).
    void setStreamClock(ChunkQueueSequence::Clock clock) { m_streamClock = std::move(clock); }

    // One exchange: with a text, a new user message with the attachments; without one, the chat
    // as it stands is sent again (attachments ignored), as a tool round's follow-up does. Throws
    // contextLimitError when the message the request continues from (the new one, or else the
    // chat's newest, such as the tool results of a round) does not fit the window, and sends
    // nothing then; a request's error, or CancelledError. A request refused before it goes out
    // (no service for the model, files it does not take) leaves the chat as it was: no reply
    // joins it and the new user message leaves it again.
    virtual QCoro::Task<> send(std::optional<QString> text, Tools tools,
                               FileAttachmentList attachments, Cancellation cancellation);

    // The prompt of the last send with text that ended with it out of the chat (refused before
    // it went out, too long for the window, stopped once its files were read), as the user
    // message it was to be, with its files read; taken once. None after a send that kept it, or
    // that ended before its files were read. For a caller whose prompt field has gone, so that
    // the prompt can stay in its chat, unsent.
    std::shared_ptr<ChatMessage> takeUnsentPrompt() { return std::exchange(m_unsentPrompt, {}); }

    // Asks again for the reply `messageID`: the context is the chat before it, less the tool
    // messages that answer no call, and the old reply with everything after it stays until the
    // new reply starts to arrive, which then takes its place in one change (those tool messages
    // go in the same change). A request that fails or is stopped before that changes nothing,
    // and so does a reply with neither text nor a tool call, which throws emptyReplyError. An id
    // not in the chat (or of such a tool message) sends nothing, and so does a message before it
    // that does not fit the window, which throws contextLimitError. Throws what send throws.
    virtual QCoro::Task<> regenerate(QString messageID, Tools tools, Cancellation cancellation);

    // Removes the message at `index` and every later one in one change; the number of messages
    // removes nothing.
    virtual void removeMessages(qsizetype index);

    // Whether the running exchange still writes into the message: the reply arriving now, the
    // reply a regenerate replaces from the regenerate's start until the new one starts to
    // arrive, and from the moment a tool round's calls run until its follow-up's context is
    // built, the reply whose calls they are and the messages its tools added. An exchange leaves
    // every other message alone, also those it added before.
    bool writesInto(const QString &messageID) const;

    // The id of the oldest message the next request would carry, absent when none.
    virtual QCoro::Task<std::optional<QString>> lastContextMessageID();

    // A short title from a small model of the preference list; absent without a key for one of
    // them. Throws what the send throws, and CancelledError.
    virtual QCoro::Task<std::optional<QString>> generateTitle(Cancellation cancellation);

    // Hands what has arrived of every reply streaming now to its chat's store; runs before the
    // store closes when the application quits. Then also the prompts whose files are still being
    // read join their chats, with the files read so far.
    static void saveRepliesInFlight();
    // Whether exchanges start. Off from the moment the application quits: its exchanges would be
    // lost with it, so a send, a regenerate or a title asked then throws CancelledError before
    // the chat changes or anything goes out (a prompt's text is given back to its field). Turned
    // off, it also stops every exchange under way as a stop does: one still building its context
    // sends nothing, one reading its attachments sends nothing and keeps its prompt in its chat
    // with the files read, a reply arriving keeps what came, and no more tool of a round runs.
    static void setStartsExchanges(bool starts);
    static bool startsExchanges();

    // Takes the failed exchange out of the chat when the model refused what it was sent.
    virtual void handleRequestError(const std::exception &error);

    // The context: the system message (unless left out; never counted against the limit), then
    // the newest messages whose token costs and attachment estimates fit the limit (the
    // configuration's context window when none is given). Stores missing costs on messages.
    // With `messageCount`, only the chat's first that many messages are considered.
    static QCoro::Task<QList<AIService::Message>>
    buildChatContext(std::shared_ptr<Chat> chat, std::optional<qint64> limit,
                     bool omitSystemMessage, std::optional<qsizetype> messageCount = std::nullopt);

    // Where the window begins: the index of the oldest of the newest messages whose token costs
    // and attachment estimates fit `window` (the size of `messages` when not even the newest
    // fits). Stores missing costs on messages.
    static QCoro::Task<qsizetype> windowStart(Chat::MessageList messages, QString model,
                                              qint64 window);

    // The message attachments of the attached files; files without text and pictures that were
    // never loaded are left out silently. Each is also handed to `read` as soon as it is made.
    static QCoro::Task<ChatMessage::AttachmentList>
    makeAttachments(FileAttachmentList attachments, std::shared_ptr<AttachmentsRead> read = {});

    static QString systemText(const QStringList &systemMessages, const QStringList &memoryLines,
                              const QDateTime &now);

    // The first model of the title preference list that the keys reach.
    static std::optional<QString> titleModel(const AIService::ProviderKeys &keys);

    // The one user message of a title request: the instruction, then "role:content" lines.
    static QList<AIService::Message> titlePrompt(const QList<AIService::Message> &context);

    bool operator==(const ChatServiceCoordinator &other) const;

protected:
    // The request of a send or a regenerate, then the tool rounds its reply asks for. `prompt`:
    // the user message the send added, which leaves the chat when the request is refused before
    // it goes out.
    QCoro::Task<> requestAndRunTools(Tools tools, QList<AIService::Message> context,
                                     Cancellation cancellation,
                                     std::shared_ptr<ChatMessage> prompt = nullptr);
    // Runs the one-shot or streaming request into a new response message, which joins the chat
    // as the request goes out.
    virtual QCoro::Task<> performRequest(Tools tools, QList<AIService::Message> context,
                                         Cancellation cancellation);

    // The tool rounds: run the calls the last reply asked for and send again without text, until
    // a reply asks for none.
    virtual QCoro::Task<> handleToolCalls(Tools tools, Cancellation cancellation);

private:
    std::shared_ptr<Chat> m_chat;
    const bool m_stream;
    const ChatServiceLookup m_lookup;
    const std::shared_ptr<const ToolEnvironment> m_tools;
    ChunkQueueSequence::Clock m_streamClock = ChunkQueueSequence::Clock::system();
    std::shared_ptr<ChatContextRequest> m_chatRequest;
    // The request whose reply is arriving now, and the reply it is to replace.
    std::shared_ptr<ChatContextRequest> m_writing;
    std::optional<QString> m_writingReplaced;
    std::shared_ptr<ToolCallsHandler> m_toolCallsHandler;
    std::shared_ptr<ChatMessage> m_unsentPrompt;
    int m_toolRounds = 0;        // the rounds of the current send so far
    bool m_followUpSend = false; // the next send is a round's follow-up, not a new send
    // The reply the next request replaces once its answer starts to arrive (regenerate).
    std::optional<QString> m_replacedMessageID;
    // The tool messages without a call that leave the chat with the replaced reply.
    QSet<QString> m_replacedOrphans;
    // While a regenerate builds its context, the reply it is to replace; while a round's
    // follow-up builds its context, the flag (the round is m_toolCallsHandler's).
    std::optional<QString> m_buildingReplacement;
    bool m_buildingFollowUp = false;
};
