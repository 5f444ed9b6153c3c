#pragma once

#include "core/chat/ChatAttachment.h"
#include "core/chat/ChatConfig.h"
#include "core/chat/ChatDelegates.h"
#include "core/chat/ChatDocument.h"
#include "core/chat/ChatFragment.h"
#include "core/chat/ChatMessage.h"
#include "core/chat/ChatRole.h"
#include "core/chat/ChatToolCall.h"
#include "core/chat/ChatUsage.h"
#include "core/chat/PersistantChatActor.h"
#include "core/service/AIServiceChunk.h"
#include "core/util/Cancellation.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

struct PersistantChat;

// The live form of one conversation, shared by everything that shows or changes it, always on
// the GUI thread. A persistent chat hands every write of a stored property to its store actor
// at once, without waiting; a chat without an actor (a temporary one, or one still loading)
// keeps its changes in memory only.
class Chat final : public QObject, public ChatMessageDelegate {
    Q_OBJECT
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(ChatConfig config READ config WRITE setConfig NOTIFY configChanged)
    Q_PROPERTY(std::optional<QString> userSystemMessage READ userSystemMessage WRITE
                   setUserSystemMessage NOTIFY userSystemMessageChanged)
    Q_PROPERTY(QStringList memoryMessages READ memoryMessages WRITE setMemoryMessages NOTIFY
                   memoryMessagesChanged)
    Q_PROPERTY(std::optional<QString> title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(
        bool toolAssistant READ toolAssistant WRITE setToolAssistant NOTIFY toolAssistantChanged)
    Q_PROPERTY(bool isFavourite READ isFavourite WRITE setIsFavourite NOTIFY isFavouriteChanged)
    Q_PROPERTY(QString internalSystemMessage READ internalSystemMessage WRITE
                   setInternalSystemMessage NOTIFY internalSystemMessageChanged)

public:
    using Message = ChatMessage;
    using Role = ChatRole;
    using ToolCall = ChatToolCall;
    using Usage = ChatUsage;
    using Fragment = ChatFragment;
    using Document = ChatDocument;
    using Attachment = ChatAttachment;
    using Config = ChatConfig;
    using MessageList = QList<std::shared_ptr<ChatMessage>>;
    using DocumentList = QList<std::shared_ptr<ChatDocument>>;

    // The built-in system prompt of a new chat.
    static const QString defaultInternalSystemMessage;

    // Absent arguments give a new id, the application settings' configuration and the
    // built-in prompt. Creation hands nothing to a store.
    explicit Chat(const std::optional<QString> &id = std::nullopt,
                  const std::optional<ChatConfig> &config = std::nullopt,
                  bool toolAssistant = false,
                  const std::optional<QString> &internalSystemMessage = std::nullopt);
    // A long chat let go of gives its messages' memory back to the system (FreeMemory).
    ~Chat() override;

    // Builds the live chat of a stored one. Nothing of the loading is written back: the store
    // actor from `container` is attached only once the chat is complete.
    static std::shared_ptr<Chat> initFromPersistant(const PersistantChat &stored,
                                                    PersistantChatContainer &container);

    QString id() const { return m_id; }
    ChatConfig config() const { return m_config; }
    std::optional<QString> userSystemMessage() const { return m_userSystemMessage; }
    QStringList memoryMessages() const { return m_memoryMessages; }
    MessageList messages() const { return m_messages; }
    DocumentList documents() const { return m_documents; }
    std::optional<QString> title() const { return m_title; }
    bool toolAssistant() const { return m_toolAssistant; }
    bool isFavourite() const { return m_isFavourite; }
    std::shared_ptr<PersistantChatActor> persistantBacking() const { return m_persistantBacking; }
    QString internalSystemMessage() const { return m_internalSystemMessage; }

    // Every write runs its store hook, also one that assigns the value already held.
    void setConfig(const ChatConfig &config);
    void setUserSystemMessage(const std::optional<QString> &userSystemMessage);
    void setMemoryMessages(const QStringList &memoryMessages);
    // Hands the store the messages gained and lost by id; becomes the delegate of each one gained.
    void setMessages(const MessageList &messages);
    void setDocuments(const DocumentList &documents);
    void setTitle(const std::optional<QString> &title);
    void setToolAssistant(bool toolAssistant);
    void setIsFavourite(bool isFavourite);
    void setPersistantBacking(const std::shared_ptr<PersistantChatActor> &persistantBacking);
    void setInternalSystemMessage(const QString &internalSystemMessage);

    void appendMessage(const std::shared_ptr<ChatMessage> &message);

    // Whether the stored chat was deleted (in any window). Work still running for it, such as
    // files being added to its knowledge, stops then: nothing of it could be kept.
    bool isDeleted() const { return m_isDeleted; }
    void markDeleted();

    // Stores the configuration in use when the stored chat holds none: one stored before chats
    // kept their own runs on the settings read when it was loaded, and from its first exchange on
    // it keeps them, whatever the settings become. Does nothing for any other chat.
    void keepConfigInUse();

    // The model group that drives this chat: the tools group for a tool assistant.
    BaseChatConfig modelConfig() const;
    // The request options of this chat's model group, with the stored slider positions turned
    // into the model's own values.
    AIService::Config serviceConfig() const;
    // The internal prompt, then the user's ("" when there is none).
    QStringList systemMessages() const;

    // The `tool` messages among the last six that answer no call; a provider refuses them.
    MessageList orphanToolMessages() const;
    // Drops orphanToolMessages().
    void removeOrphanToolMessages();

    void messageDidChange(ChatMessage *message) override;
    void tokenCostDidChange(ChatMessage *message) override;

    // Whether an exchange runs on this chat. The chat holds its running exchanges, not the
    // window that started one: every window showing the chat shows it running, waits for it to
    // end before it sends, and can stop it, also once the window that started it has closed.
    bool isResponding() const { return !m_exchanges.isEmpty(); }
    // Holds an exchange that starts now until endResponding() with the number returned.
    // `cancellation` is the one the exchange consults; `stopToolRound` ends its tool-call round
    // in progress, if any; `writesInto` tells whether it still writes into a message.
    quint64 beginResponding(const Cancellation &cancellation,
                            std::function<void()> stopToolRound = {},
                            std::function<bool(const QString &)> writesInto = {});
    void endResponding(quint64 exchange);
    // Whether a running exchange still writes into the message (the reply arriving, the reply
    // whose tool calls run).
    bool isWrittenByExchange(const QString &messageID) const;
    // The stop of any window showing the chat, or of the store deleting it: the tool-call round
    // of each running exchange ends, the orphaned tool messages go, then each exchange is
    // cancelled and ends quietly.
    void stopResponding();

    // Whether the automatic title of this live chat is being asked for or was answered: every
    // window showing the chat sees it reach two messages, and one of them asks (or the exchange
    // that brought them, once its window has closed). An attempt that fails or is cancelled
    // gives the mark back, so the chat's next time at two messages asks once more.
    bool automaticTitleAsked() const { return m_automaticTitleAttempt != 0; }
    // Marks the chat asked; returns the number of this attempt.
    quint64 askAutomaticTitle() { return m_automaticTitleAttempt = ++m_automaticTitleAttempts; }
    // The attempt failed or was cancelled: the mark goes, unless a later attempt holds it.
    void automaticTitleFailed(quint64 attempt) {
        if (m_automaticTitleAttempt == attempt)
            m_automaticTitleAttempt = 0;
    }

    // The user named the chat: a title request under way for it, automatic or asked for, in any
    // window, answers into nothing, and no automatic title is asked any more.
    void setTitleByUser(const QString &title);
    // How many names the user gave the chat: a title request keeps the count it started with and
    // writes its answer only while the count is unchanged.
    quint64 userTitles() const { return m_userTitles; }

    // The failure of an exchange that ended with no window to show it (one started in the quick
    // prompt and kept, one whose window closed): a window showing the chat takes it, once, now or
    // when it next shows the chat.
    void setUnshownFailure(const QString &message) {
        m_unshownFailure = message;
        emit unshownFailureChanged();
    }
    bool hasUnshownFailure() const { return m_unshownFailure.has_value(); }
    std::optional<QString> takeUnshownFailure() {
        std::optional<QString> failure = std::exchange(m_unshownFailure, {});
        if (failure)
            emit unshownFailureChanged();
        return failure;
    }

    bool operator==(const Chat &other) const { return m_id == other.m_id; }

signals:
    void configChanged();
    void userSystemMessageChanged();
    void memoryMessagesChanged();
    void messagesChanged();
    void documentsChanged();
    void titleChanged();
    void toolAssistantChanged();
    void isFavouriteChanged();
    void persistantBackingChanged();
    void internalSystemMessageChanged();
    // Once, when the stored chat is deleted.
    void deleted();
    void isRespondingChanged();
    void unshownFailureChanged();

private:
    bool isOrphanToolMessage(qsizetype index) const;

    const QString m_id;
    ChatConfig m_config;
    std::optional<QString> m_userSystemMessage;
    QStringList m_memoryMessages;
    MessageList m_messages;
    // How many of m_messages carry each id.
    QHash<QString, qsizetype> m_messageIDCounts;
    DocumentList m_documents;
    std::optional<QString> m_title;
    bool m_toolAssistant = false;
    bool m_isFavourite = false;
    // The configuration came from the settings at load, not from the chat's stored record.
    bool m_configFromSettings = false;
    bool m_isDeleted = false;
    std::shared_ptr<PersistantChatActor> m_persistantBacking;
    QString m_internalSystemMessage;

    struct RunningExchange {
        quint64 number = 0;
        Cancellation cancellation;
        std::function<void()> stopToolRound;
        std::function<bool(const QString &)> writesInto;
    };
    QList<RunningExchange> m_exchanges;
    quint64 m_lastExchange = 0;
    quint64 m_automaticTitleAttempt = 0; // the attempt holding the mark; 0 while unasked
    quint64 m_automaticTitleAttempts = 0;
    quint64 m_userTitles = 0;
    std::optional<QString> m_unshownFailure;
};
