/*
 * Holds one tool call's fields, converts them to and from the stored form, and reports field
 * changes to the owning message. The name, arguments, result and usage setters call reportChange,
 * which reaches the delegate. Verbose output and the loading flag only emit their signal. A call
 * that never ran is recognised from its result text alone.
 */
#include "core/chat/ChatToolCall.h"

#include "core/chat/PersistantChat.h"

ChatToolCall::ChatToolCall(const QString &id, const std::optional<QString> &functionName,
                           const std::optional<QString> &functionArguments,
                           const std::optional<QString> &result,
                           const std::optional<ChatUsage> &usage, bool isLoading,
                           const QString &verboseOutput)
    : m_id(id) {
    // The setters emit their signals here, but no delegate is set yet, so no message is told.
    setFunctionName(functionName);
    setFunctionArguments(functionArguments);
    setResult(result);
    setUsage(usage);
    setIsLoading(isLoading);
    setVerboseOutput(verboseOutput);
}

std::shared_ptr<ChatToolCall> ChatToolCall::fromPersisted(const PersistantChat::ToolCall &stored) {
    return std::make_shared<ChatToolCall>(stored.id, stored.functionName, stored.functionArguments,
                                          stored.result, ChatUsage::fromStored(stored.usage), false,
                                          stored.verboseOutput);
}

PersistantChat::ToolCall ChatToolCall::stored() const {
    return {
        m_id,           m_functionName, m_functionArguments, m_result, ChatUsage::toStored(m_usage),
        m_verboseOutput};
}

QString ChatToolCall::notRunResult(NotRun why) {
    switch (why) {
    case NotRun::stopped:
        return QStringLiteral("Error: this Tool Call did not run: the user stopped the reply "
                              "before it started");
    case NotRun::roundLimit:
        return QStringLiteral("Error: this Tool Call did not run: the reply asked for more tool "
                              "rounds in a row than the app allows");
    }
    // Reached only for a value outside the enum.
    return {};
}

std::optional<ChatToolCall::NotRun> ChatToolCall::notRunReason() const {
    // Matched by exact text, so changing the wording in notRunResult stops recognising calls
    // stored with the old wording.
    for (const NotRun why : {NotRun::stopped, NotRun::roundLimit})
        if (m_result == notRunResult(why))
            return why;
    return std::nullopt;
}

void ChatToolCall::setFunctionName(const std::optional<QString> &functionName) {
    m_functionName = functionName;
    emit functionNameChanged();
    reportChange();
}

void ChatToolCall::setFunctionArguments(const std::optional<QString> &functionArguments) {
    m_functionArguments = functionArguments;
    emit functionArgumentsChanged();
    reportChange();
}

void ChatToolCall::setResult(const std::optional<QString> &result) {
    m_result = result;
    emit resultChanged();
    reportChange();
}

void ChatToolCall::setVerboseOutput(const QString &verboseOutput) {
    m_verboseOutput = verboseOutput;
    emit verboseOutputChanged();
}

void ChatToolCall::setIsLoading(bool isLoading) {
    m_isLoading = isLoading;
    emit isLoadingChanged();
}

void ChatToolCall::setUsage(const std::optional<ChatUsage> &usage) {
    m_usage = usage;
    emit usageChanged();
    reportChange();
}

void ChatToolCall::appendArguments(const QString &piece) {
    // Absent arguments count as empty: pieces "{"a"" and ":1}" give "{"a":1}". Each piece reports
    // a change, so the message drops its cost every time.
    setFunctionArguments(m_functionArguments.value_or(QString()) + piece);
}

QString ChatToolCall::debugDescription() const {
    return QStringLiteral("toolCall ") + m_id + QStringLiteral(" (function: ") +
           m_functionName.value_or(QString()) + QStringLiteral(", argumnets: ") +
           m_functionArguments.value_or(QString()) + QStringLiteral(")");
}

void ChatToolCall::reportChange() {
    // Nothing is reported while the call has no message or its message is gone.
    if (ChatToolCallDelegate *delegate = m_delegate.get())
        delegate->toolCallDidChange(this);
}
