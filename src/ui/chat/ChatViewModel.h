#pragma once

#include "ui/chat/ChatSending.h"

#include <QObject>
#include <QPointer>
#include <QVariantAnimation>

#include <memory>
#include <optional>

class Chat;
class DropFilesModel;

// The controller of the chat window: the shown chat, its coordinator, the running exchange and
// title generation, the flags a window shows while they run, the context marker and the text of
// the last failure. It knows nothing of widgets; the chat view presents and forwards.
//
// Jobs are coroutines on the GUI thread. Each holds the view model only through a QPointer, so a
// job that outlives it changes nothing; each keeps the coordinator it started with.
class ChatViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isChatLoading READ isChatLoading NOTIFY isChatLoadingChanged)
    Q_PROPERTY(bool isTitleLoading READ isTitleLoading NOTIFY isTitleLoadingChanged)
    Q_PROPERTY(bool needTitleRefresh READ needTitleRefresh WRITE setNeedTitleRefresh NOTIFY
                   needTitleRefreshChanged)
    Q_PROPERTY(double titleOpacity READ titleOpacity NOTIFY titleOpacityChanged)

public:
    // The tool definitions an exchange of `chat` offers its model; none offers no tools.
    using ToolDefinitions = std::function<ChatSending::Tools(const Chat &chat)>;

    explicit ChatViewModel(ChatSendingFactory makeCoordinator, ToolDefinitions toolDefinitions,
                           QObject *parent = nullptr);
    ~ChatViewModel() override;

    std::shared_ptr<Chat> chat() const { return m_chat; }
    // A chat with the id of the current one changes nothing; any other change cancels the running
    // jobs, makes a new coordinator, renews the marker and fades the title back in.
    void setChat(const std::shared_ptr<Chat> &chat);

    const std::shared_ptr<ChatSending> &coordinator() const { return m_coordinator; }
    std::optional<QString> lastContextMessageID() const { return m_lastContextMessageID; }
    // An exchange runs on the shown chat, started here or in any other window, also one closed
    // since.
    bool isChatLoading() const;
    bool isTitleLoading() const { return m_isTitleLoading; }
    bool needTitleRefresh() const { return m_needTitleRefresh; }
    // Only ever lowered: a rename in the top bar turns the automatic title off.
    void setNeedTitleRefresh(bool value);
    // The top bar's rename of its chat (the shown one): the chat takes the user's title and no
    // automatic title replaces it, neither a later one nor one already on its way, here or in
    // another window.
    void rename(const std::shared_ptr<Chat> &chat, const QString &title);
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString> &message);
    double titleOpacity() const { return m_titleOpacity; }

    // An empty or blank text asks for a reply to the chat's messages, adds none and leaves the
    // files unsent; in a chat without messages it does nothing. The files attached when the send
    // started leave the bar once it succeeds; those attached while the reply streams stay for
    // the next prompt. While an exchange runs on the chat, a text goes back to the prompt.
    void send(const QString &text, DropFilesModel *dropFilesModel);
    // Ignored while an exchange runs.
    void regenerate(const std::optional<QString> &messageID);
    // At once, also while an exchange runs, which goes on; deleting a message the exchange still
    // writes into (the reply streaming, the reply whose tool calls run) stops it first.
    void deleteMessage(const std::optional<QString> &messageID);
    void generateTitle();
    // The automatic title, asked when the shown chat is at two messages, wants one and no
    // exchange runs on it. Done by the view model itself when the chat reaches two messages or
    // a chat of two is switched to; the window calls it for a chat that came with its messages.
    void askForTitleAtTwoMessages();
    void refreshContextMarker();
    // The prompt bar's stop: ends the tool-call round of the exchange running on the shown chat,
    // whichever window started it, drops orphaned tool messages and cancels the exchange, which
    // then ends quietly.
    void stopGenerating();
    ChatSending::Tools availableTools() const;

    static constexpr int titleFadeDelayMs = 600;
    static constexpr int titleFadeDurationMs = 600;

signals:
    void chatChanged();
    void lastContextMessageIDChanged();
    void isChatLoadingChanged();
    void isTitleLoadingChanged();
    void needTitleRefreshChanged();
    void errorMessageChanged();
    void titleOpacityChanged();
    // A send ended before its user message was kept in the chat: its text goes back to the prompt.
    void textNotSent(const QString &text);

private:
    struct Job {
        quint64 serial = 0;
        Cancellation cancellation = Cancellation::none();
    };
    // One attempt at a chat's automatic title (Chat::askAutomaticTitle).
    struct AutomaticTitle {
        std::weak_ptr<Chat> chat;
        quint64 attempt = 0;
    };

    // One send or regenerate between the shared steps: tools first, then the marker.
    using Exchange = std::function<QCoro::Task<>(ChatSending::Tools tools)>;
    static QCoro::Task<> runExchange(QPointer<ChatViewModel> self,
                                     std::shared_ptr<ChatSending> coordinator, Job job,
                                     Exchange exchange);
    static QMetaObject::Connection watchForTitle(QPointer<ChatViewModel> self,
                                                 const std::shared_ptr<ChatSending> &coordinator);
    // The automatic title that an exchange's messages bring, asked through `self` while it shows
    // the chat, else without a window.
    static void askForTitleOfExchange(QPointer<ChatViewModel> self,
                                      const std::weak_ptr<ChatSending> &sending, Chat *chat);
    static QCoro::Task<> runTitle(QPointer<ChatViewModel> self,
                                  std::shared_ptr<ChatSending> coordinator,
                                  std::shared_ptr<Chat> chat, Job job, quint64 automaticAttempt);
    static QCoro::Task<> runContextMarker(QPointer<ChatViewModel> self,
                                          std::shared_ptr<ChatSending> coordinator);

    Job startJob(Job &slot);
    ChatSending::Tools toolsFor(const Chat &chat) const;
    void chatDidChange();
    void watchChat();
    void askForAutomaticTitle();
    // The attempt of the automatic title, or 0 for one the user asked for.
    void startTitle(quint64 automaticAttempt);
    void endTitleJob(quint64 serial);
    void fadeInTitle();
    void finishChatTask(quint64 serial, const std::optional<QString> &marker);
    void report(const std::exception_ptr &error);
    // What the window says of a failure; none for a stop or a chat change.
    static std::optional<QString> failureText(const std::exception_ptr &error);
    void takeUnshownFailure();
    void setTitleLoading(bool loading);
    void setLastContextMessageID(const std::optional<QString> &id);
    void setTitleOpacity(double opacity);

    const ChatSendingFactory m_makeCoordinator;
    const ToolDefinitions m_toolDefinitions;
    std::shared_ptr<Chat> m_chat;
    std::shared_ptr<ChatSending> m_coordinator;
    std::optional<QString> m_lastContextMessageID;
    Job m_chatTask;
    Job m_titleTask;
    quint64 m_nextSerial = 0;
    bool m_isTitleLoading = false;
    bool m_needTitleRefresh = true;
    AutomaticTitle m_automaticTitle; // the title job's, when it asks for the automatic title
    std::optional<QString> m_errorMessage;
    double m_titleOpacity = 1.0;
    QVariantAnimation *m_titleFade = nullptr;
    qsizetype m_messageCount = 0;
    qint64 m_contextWindow = 0;
    QList<QMetaObject::Connection> m_chatConnections;
};
