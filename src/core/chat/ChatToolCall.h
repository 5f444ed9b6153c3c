#pragma once

#include "core/chat/ChatDelegates.h"
#include "core/chat/ChatUsage.h"
#include "core/chat/PersistantChat.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// One call of a local tool that a model asked for, kept on its assistant message. Writes of
// the name, arguments, result and usage tell the message; progress and the loading flag don't.
class ChatToolCall final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(std::optional<QString> functionName READ functionName WRITE setFunctionName NOTIFY
                   functionNameChanged)
    Q_PROPERTY(std::optional<QString> functionArguments READ functionArguments WRITE
                   setFunctionArguments NOTIFY functionArgumentsChanged)
    Q_PROPERTY(std::optional<QString> result READ result WRITE setResult NOTIFY resultChanged)
    Q_PROPERTY(
        QString verboseOutput READ verboseOutput WRITE setVerboseOutput NOTIFY verboseOutputChanged)
    Q_PROPERTY(bool isLoading READ isLoading WRITE setIsLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(std::optional<ChatUsage> usage READ usage WRITE setUsage NOTIFY usageChanged)

public:
    explicit ChatToolCall(const QString &id, const std::optional<QString> &functionName = {},
                          const std::optional<QString> &functionArguments = {},
                          const std::optional<QString> &result = {},
                          const std::optional<ChatUsage> &usage = {}, bool isLoading = false,
                          const QString &verboseOutput = {});

    // A stored call comes back idle: the store does not keep the loading flag.
    static std::shared_ptr<ChatToolCall> fromPersisted(const PersistantChat::ToolCall &stored);
    PersistantChat::ToolCall stored() const;

    QString id() const { return m_id; }
    std::optional<QString> functionName() const { return m_functionName; }
    std::optional<QString> functionArguments() const { return m_functionArguments; }
    std::optional<QString> result() const { return m_result; }
    QString verboseOutput() const { return m_verboseOutput; }
    bool isLoading() const { return m_isLoading; }
    std::optional<ChatUsage> usage() const { return m_usage; }
    // Why a call's tool never started: the user stopped the reply first, or the reply asked for
    // one tool round more than the app runs for one message.
    enum class NotRun { stopped, roundLimit };
    // The result of a call whose tool never started. It is what the model reads for that call,
    // and what its row shows as not run; being the result, it is kept with the call and comes
    // back with it from the store.
    static QString notRunResult(NotRun why = NotRun::stopped);
    std::optional<NotRun> notRunReason() const;
    bool didNotRun() const { return notRunReason().has_value(); }
    ChatToolCallDelegate *delegate() const { return m_delegate.get(); }

    void setFunctionName(const std::optional<QString> &functionName);
    void setFunctionArguments(const std::optional<QString> &functionArguments);
    void setResult(const std::optional<QString> &result);
    void setVerboseOutput(const QString &verboseOutput);
    void setIsLoading(bool isLoading);
    void setUsage(const std::optional<ChatUsage> &usage);
    void setDelegate(WeakDelegate<ChatToolCallDelegate> delegate) { m_delegate = delegate; }

    // Streamed pieces of the arguments are joined with nothing between them.
    void appendArguments(const QString &piece);

    QString debugDescription() const;

signals:
    void functionNameChanged();
    void functionArgumentsChanged();
    void resultChanged();
    void verboseOutputChanged();
    void isLoadingChanged();
    void usageChanged();

private:
    void reportChange();

    const QString m_id;
    std::optional<QString> m_functionName;
    std::optional<QString> m_functionArguments;
    std::optional<QString> m_result;
    QString m_verboseOutput;
    bool m_isLoading = false;
    std::optional<ChatUsage> m_usage;
    WeakDelegate<ChatToolCallDelegate> m_delegate;
};
