#include "tools/ToolCallsHandler.h"

#include "core/chat/Chat.h"
#include "core/util/Base64.h"
#include "core/util/Utf8.h"
#include "tools/GPTTools.h"
#include "tools/ToolCallsHandlerWait.h"
#include "tools/ToolConsole.h"
#include "tools/VerbosePipe.h"

#include <QPointer>

namespace {

bool isOffered(const ToolCallsHandler::Tools &tools, const QString &name) {
    if (!tools)
        return false;
    return std::any_of(tools->cbegin(), tools->cend(),
                       [&](const AIService::Tool &tool) { return tool.function.name == name; });
}

// The ids as a list of texts prints in debug form: ["call_1", "call_2"].
QString debugList(const QStringList &ids) {
    QStringList quoted;
    for (QString id : ids) {
        id.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        quoted.append(u'"' + id + u'"');
    }
    return u'[' + quoted.join(QStringLiteral(", ")) + u']';
}

// Runs one call. The context (the pipe, the chat, the registry) lives in this frame, so a call
// left behind by a stop still has everything it refers to.
QCoro::Task<GPTToolFunction::Result> callTool(QString name, QString arguments,
                                              ToolContext context) {
    const GPTTools *registry = context.allTools();
    if (!registry)
        co_return GPTToolFunction::Result{};
    GPTToolFunction::Result result =
        co_await registry->callFunction(std::move(name), std::move(arguments), std::move(context));
    co_return result;
}

// Runs a call and closes its pipe's reading end when the tool is done, however it ends, then
// runs `atEnd`. A call left behind by a stop keeps its pipe until then: a stopped command still
// writes the tail of its output and the note that it was stopped, and they belong on the call.
QCoro::Task<GPTToolFunction::Result> closingPipeAtEnd(QCoro::Task<GPTToolFunction::Result> call,
                                                      std::shared_ptr<VerbosePipe> pipe,
                                                      std::function<void()> atEnd) {
    struct CloseAtEnd {
        std::shared_ptr<VerbosePipe> pipe;
        std::function<void()> then;
        ~CloseAtEnd() {
            pipe->closeReadingEnd();
            then();
        }
    } closing{std::move(pipe), std::move(atEnd)};
    co_return co_await std::move(call);
}

template<class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };

} // namespace

ToolCallsHandler::ToolCallsHandler(std::shared_ptr<Chat> chat,
                                   std::shared_ptr<const ToolEnvironment> environment,
                                   FollowUp followUp)
    : m_chat(std::move(chat))
    , m_environment(std::move(environment))
    , m_followUp(std::move(followUp)) {}

void ToolCallsHandler::cancel() {
    if (m_taskGroup)
        m_taskGroup->cancel();
    clearLoading();
}

void ToolCallsHandler::clearLoading() const {
    // The message whose calls run; a tool may have added a fragment message after it since.
    std::shared_ptr<ChatMessage> message = m_message;
    if (!message) {
        const Chat::MessageList messages = m_chat->messages();
        if (messages.isEmpty())
            return;
        message = messages.last();
    }
    for (const auto &[key, call] : message->toolCalls())
        call->setIsLoading(false);
}

bool ToolCallsHandler::writesInto(const QString &messageID) const {
    return m_taskGroup && ranFor(messageID);
}

bool ToolCallsHandler::ranFor(const QString &messageID) const {
    return (m_message && m_message->id() == messageID) || m_added.contains(messageID);
}

bool ToolCallsHandler::stopped(const Cancellation &cancellation) const {
    return cancellation.isCancelled() || (m_taskGroup && m_taskGroup->isCancelled());
}

QCoro::Task<> ToolCallsHandler::handleToolCalls(Tools tools, Cancellation cancellation) {
    const Chat::MessageList messages = m_chat->messages();
    if (messages.isEmpty())
        co_return;
    const std::shared_ptr<ChatMessage> message = messages.last();
    const ChatToolCallMap calls = message->toolCalls();
    // A call that has its result has run (or was refused) already and is never run again; a
    // reply whose every call has one asks for no round.
    if (std::all_of(calls.cbegin(), calls.cend(),
                    [](const auto &entry) { return entry.second->result().has_value(); }))
        co_return;
    m_message = message;

    QList<GPTToolFunction::Result> results; // every answer of the round, in finishing order
    m_taskGroup = Cancellation();
    QStringList handled;
    const ChatToolCall *cutShort = nullptr; // the call whose tool a stop may leave behind
    for (const auto &[key, call] : calls) {
        if (!call->functionName() || !call->functionArguments() || handled.contains(call->id()))
            continue;
        handled.append(call->id());
        if (call->result())
            continue;
        if (!isOffered(tools, *call->functionName())) {
            const GPTToolFunction::Result refused{
                QStringLiteral("Error: this Tool Call is disabled by the user")};
            results.append(refused);
            applyResult(*message, *call, refused);
            continue;
        }
        call->setIsLoading(true);
        if (stopped(cancellation))
            break;
        cutShort = call.get();
        const std::optional<GPTToolFunction::Result> result = co_await runCall(*call, cancellation);
        if (!result || stopped(cancellation))
            break;
        results.append(*result);
        applyResult(*message, *call, *result);
        if (stopped(cancellation))
            break;
        if (!std::holds_alternative<std::monostate>(result->output))
            co_await applyToolOutput(result->output);
    }
    if (stopped(cancellation))
        markNotRun(calls, ChatToolCall::NotRun::stopped, cutShort);
    m_taskGroup.reset();

    // No call stays loading after the round: a stopped one is abandoned, and a skipped one
    // never runs.
    clearLoading();
    // Results live on the calls; they reach the store with the message.
    m_chat->messageDidChange(message.get());

    QStringList ids;
    for (const auto &[key, call] : calls)
        ids.append(call->id());
    ToolConsole::printLine(QStringLiteral("Submit toolcalls ") + debugList(ids) +
                           QStringLiteral(" results to GPT"));
    // A stopped exchange ends here: no follow-up request.
    cancellation.throwIfCancelled();
    co_await m_followUp(std::move(tools), std::move(cancellation));
}

void ToolCallsHandler::markNotRun(const ChatToolCallMap &calls, ChatToolCall::NotRun why,
                                  const ChatToolCall *cutShort) {
    // A call that stays without a result would look answered and reach the model as an empty
    // answer; the one whose tool the stop cut short keeps what its tool wrote, as it was left.
    QStringList seen;
    for (const auto &[key, call] : calls) {
        if (!call->functionName() || !call->functionArguments() || seen.contains(call->id()))
            continue;
        seen.append(call->id());
        if (call.get() != cutShort && !call->result())
            call->setResult(ChatToolCall::notRunResult(why));
    }
}

QCoro::Task<std::optional<GPTToolFunction::Result>>
ToolCallsHandler::runCall(ChatToolCall &call, Cancellation cancellation) {
    auto pipe = std::make_shared<VerbosePipe>();
    const QPointer<ChatToolCall> target(&call);
    pipe->setReadabilityHandler([target](const QByteArray &bytes) {
        // A chunk that is not UTF-8 by itself is dropped; the next ones still show.
        const std::optional<QString> text = Utf8::decodeStrict(bytes);
        if (!text || !target)
            return;
        QMetaObject::invokeMethod(
            target.data(),
            [target, text = *text] {
                if (target)
                    target->setVerboseOutput(target->verboseOutput() + text);
            },
            Qt::QueuedConnection);
    });
    // The round hands its message to the store when it ends; what a call left behind by a stop
    // still writes comes later, and is handed on once the tool is done, after its last chunk.
    const auto leftBehind = std::make_shared<bool>(false);
    const auto handOnLate = [target, leftBehind, chat = m_chat, message = m_message] {
        if (!target || !message)
            return;
        QMetaObject::invokeMethod(
            target.data(),
            [leftBehind, chat, message] {
                // A reply deleted meanwhile is not written back.
                if (*leftBehind && chat->messages().contains(message))
                    chat->messageDidChange(message.get());
            },
            Qt::QueuedConnection);
    };
    std::optional<GPTToolFunction::Result> result =
        co_await ToolCallsHandlerWait::awaitUnlessCancelled(
            closingPipeAtEnd(callTool(*call.functionName(), *call.functionArguments(),
                                      ToolContext(m_chat, cancellation, pipe, m_environment)),
                             pipe, handOnLate),
            cancellation);
    *leftBehind = !result;
    co_return result;
}

void ToolCallsHandler::applyResult(ChatMessage &message, ChatToolCall &call,
                                   const GPTToolFunction::Result &result) const {
    call.setResult(result.content.isEmpty() ? QStringLiteral("Done") : result.content);
    const ChatUsage usage{result.inputTokens.value_or(0), result.outputTokens.value_or(0)};
    call.setUsage(usage);
    const ChatUsage total = message.usage().value_or(ChatUsage{0, 0});
    message.setUsage(ChatUsage{total.inputTokens.value_or(0) + *usage.inputTokens,
                               total.outputTokens.value_or(0) + *usage.outputTokens});
    call.setIsLoading(false);
}

QCoro::Task<> ToolCallsHandler::applyToolOutput(ToolOutput::Any output) {
    const Chat::MessageList messages = m_chat->messages();
    const std::shared_ptr<ChatMessage> linking = messages.isEmpty() ? nullptr : messages.last();
    std::visit(
        Overloaded{
            [](std::monostate) {},
            [&](const ToolOutput::Memory &memory) {
                m_chat->setMemoryMessages(m_chat->memoryMessages() << memory.content);
            },
            [&](const ToolOutput::Image &image) {
                if (!image.imageBase64)
                    return;
                const std::optional<QByteArray> bytes =
                    Base64::decodeStrict(image.imageBase64->toUtf8());
                if (!bytes)
                    return;
                auto fragment = std::make_shared<ChatFragment>(ChatFragment::FragmentType::image);
                fragment->setImageData(*bytes);
                addFragmentMessage(fragment, linking);
            },
            [&](const ToolOutput::File &file) {
                if (!file.content)
                    return;
                const EmbeddingsServiceLookup embeddings =
                    m_environment ? m_environment->services.embeddings : EmbeddingsServiceLookup();
                addFragmentMessage(
                    ChatFragment::makeFile(file.filename, file.content, std::nullopt, embeddings),
                    linking);
            },
            [&](const ToolOutput::ActiveDirectory &directory) {
                ChatConfig config = m_chat->config();
                config.tools.activeDirectory = directory.dirURL.toLocalFile();
                m_chat->setConfig(config);
            },
        },
        output);
    co_return;
}

void ToolCallsHandler::addFragmentMessage(const std::shared_ptr<ChatFragment> &fragment,
                                          const std::shared_ptr<ChatMessage> &linking) {
    auto message = std::make_shared<ChatMessage>(std::nullopt, ChatRole::fragment, std::nullopt,
                                                 false, QDateTime::currentDateTime());
    message->setFragment(fragment);
    m_added.append(message->id());
    m_chat->appendMessage(message);
    if (linking)
        linking->setRelatedMessageIDs(linking->relatedMessageIDs() << message->id());
}
