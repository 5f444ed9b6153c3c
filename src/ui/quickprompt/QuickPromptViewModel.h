#pragma once

#include "ui/chat/ChatSending.h"

#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class Chat;

// The controller of the quick-prompt panel's one temporary conversation, without widgets: the
// chat, its coordinator (made by the first submit, which also leaves the compact form), the
// running send, the context marker, the text of the error alert and "Keep".
//
// Owned through shared pointers: a running send holds its controller, so the chat and the
// coordinator outlive the panel that started them, also after "Keep", when the reply goes on
// into the kept chat.
class QuickPromptViewModel final : public QObject,
                                   public std::enable_shared_from_this<QuickPromptViewModel> {
    Q_OBJECT
public:
    using ToolDefinitions = std::function<ChatSending::Tools(const Chat &chat)>;

    // What the controller asks of the app around it.
    struct Actions {
        // Drops the panel, this controller's view with it.
        std::function<void()> closeQuickPanel;
        // Opens a main window when the app has none, so a kept chat has a window to show it.
        std::function<void()> openMainWindowIfNeeded;
    };

    static std::shared_ptr<QuickPromptViewModel>
    create(ChatSendingFactory makeCoordinator, ToolDefinitions toolDefinitions, Actions actions);
    ~QuickPromptViewModel() override;

    std::shared_ptr<Chat> chat() const { return m_chat; }
    // None before the first submit.
    const std::shared_ptr<ChatSending> &coordinator() const { return m_coordinator; }
    bool compactView() const { return m_compactView; }
    bool isChatLoading() const { return m_isChatLoading; }
    std::optional<QString> lastContextMessageID() const { return m_lastContextMessageID; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    // The alert's "OK" clears it.
    void setErrorMessage(const std::optional<QString> &message);
    bool makePersistant() const { return m_makePersistant; }
    // "Keep": a change from false to true hands the chat to the main window at once, a reply
    // still coming in with it, and closes the panel.
    void setMakePersistant(bool value);
    // "Keep" with what the panel's prompt holds: a prompt given back by a refusal, or typed and
    // not sent, and its files go with the chat, into the prompt of the chat window that keeps
    // it.
    void keep(const QString &promptText, const FileAttachmentList &attachments);
    // Whether the chat has gone to the main window; a later failure of its reply is shown there,
    // and a prompt its send would give back stays in the chat, unsent.
    bool isHandedOver() const { return m_handedOver; }

    // The compact form's submit: makes the coordinator, switches to the expanded form, sends.
    // A blank text does nothing: the chat has no message yet to answer.
    void submitFromCompact(const QString &text, const FileAttachmentList &attachments);
    // The expanded form's submit. An empty or blank text asks for a reply to the chat's
    // messages, adds none and sends no files; in a chat without messages it does nothing.
    void startSend(const QString &text, const FileAttachmentList &attachments);
    // The stop button: cancels the running send, which then ends quietly.
    void cancel();
    // Command-W and "Close chat session": the conversation is dropped, a running reply goes on
    // into the dropped chat.
    void closeQuickPanel();

    // The tools one request of the chat offers, as its configuration is now.
    ChatSending::Tools toolDefinitions() const;

    // Whether the error is shown in the alert: no for a cancellation, also a cancelled network
    // load. Its text when shown.
    static std::optional<QString> alertText(const std::exception_ptr &error);

signals:
    void compactViewChanged();
    void isChatLoadingChanged();
    void lastContextMessageIDChanged();
    void errorMessageChanged();
    void makePersistantChanged();
    // A send ended before its user message was kept in the chat: its text goes back to the prompt
    // and its files to the bar.
    void textNotSent(const QString &text, const FileAttachmentList &attachments);

private:
    struct Job {
        quint64 serial = 0;
        Cancellation cancellation = Cancellation::none();
    };

    QuickPromptViewModel(ChatSendingFactory makeCoordinator, ToolDefinitions toolDefinitions,
                         Actions actions);
    static QCoro::Task<> sendTask(std::shared_ptr<QuickPromptViewModel> self,
                                  std::shared_ptr<ChatSending> coordinator, Job job, QString text,
                                  FileAttachmentList attachments);
    static QCoro::Task<> markerTask(std::weak_ptr<QuickPromptViewModel> self,
                                    std::shared_ptr<ChatSending> coordinator);
    void fail(const std::exception_ptr &error);
    void transferToMainWindow();
    void setChatLoading(bool loading);
    void setLastContextMessageID(const std::optional<QString> &id);

    const ChatSendingFactory m_makeCoordinator;
    const ToolDefinitions m_toolDefinitions;
    const Actions m_actions;
    const std::shared_ptr<Chat> m_chat;
    std::shared_ptr<ChatSending> m_coordinator;
    Job m_chatTask;
    quint64 m_nextSerial = 0;
    bool m_makePersistant = false;
    // What the panel's prompt held at "Keep".
    QString m_keptPromptText;
    FileAttachmentList m_keptAttachments;
    bool m_handedOver = false;
    bool m_isChatLoading = false;
    std::optional<QString> m_lastContextMessageID;
    bool m_compactView = true;
    std::optional<QString> m_errorMessage;
};
