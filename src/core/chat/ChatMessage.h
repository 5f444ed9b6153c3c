#pragma once

#include "core/chat/ChatAttachment.h"
#include "core/chat/ChatDelegates.h"
#include "core/chat/ChatFragment.h"
#include "core/chat/ChatRole.h"
#include "core/chat/ChatToolCallMap.h"
#include "core/chat/ChatUsage.h"
#include "core/chat/PersistantChat.h"
#include "core/service/AIServiceMessage.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// One entry of a conversation. It owns its tool calls, fragment and attachments and holds its
// chat weakly. Only a new fragment, new attachments or new related ids (and a fragment's
// content or vector) tell the chat by themselves; whoever changes the rest calls the chat's
// messageDidChange when it wants the message saved.
class ChatMessage final : public QObject, public ChatToolCallDelegate, public ChatFragmentDelegate {
    Q_OBJECT
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(std::optional<ChatRole> role READ role WRITE setRole NOTIFY roleChanged)
    Q_PROPERTY(std::optional<QString> content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(QDateTime timestamp READ timestamp WRITE setTimestamp NOTIFY timestampChanged)
    Q_PROPERTY(bool hidden READ hidden WRITE setHidden NOTIFY hiddenChanged)
    Q_PROPERTY(
        std::optional<qint64> tokenCost READ tokenCost WRITE setTokenCost NOTIFY tokenCostChanged)
    Q_PROPERTY(std::optional<ChatUsage> usage READ usage WRITE setUsage NOTIFY usageChanged)
    Q_PROPERTY(std::optional<QString> generatedByModel READ generatedByModel WRITE
                   setGeneratedByModel NOTIFY generatedByModelChanged)
    Q_PROPERTY(QStringList relatedMessageIDs READ relatedMessageIDs WRITE setRelatedMessageIDs
                   NOTIFY relatedMessageIDsChanged)

public:
    using AttachmentList = QList<std::shared_ptr<ChatAttachment>>;

    explicit ChatMessage(const std::optional<QString> &id = std::nullopt,
                         const std::optional<ChatRole> &role = std::nullopt,
                         const std::optional<QString> &content = std::nullopt, bool hidden = false,
                         const std::optional<QDateTime> &timestamp = std::nullopt,
                         const ChatToolCallMap &toolCalls = {},
                         const std::optional<qint64> &tokenCost = std::nullopt,
                         const std::optional<ChatUsage> &usage = std::nullopt,
                         const std::optional<QString> &generatedByModel = std::nullopt,
                         const std::optional<AttachmentList> &attachments = std::nullopt);

    // Tool calls come back keyed "0", "1", ... in stored order, whatever their ids.
    static std::shared_ptr<ChatMessage> initFromPersistant(const PersistantChat::Message &stored);
    // A copy of everything the store keeps, taken now.
    PersistantChat::Message stored() const;

    // The message as the providers see it: nothing for image, fragment and role-less messages;
    // otherwise the message followed by one tool message per tool call, in key order.
    QList<AIService::Message> serviceMessage() const;

    QString debugDescription() const;

    QString id() const { return m_id; }
    std::optional<ChatRole> role() const { return m_role; }
    std::optional<QString> content() const { return m_content; }
    QDateTime timestamp() const { return m_timestamp; }
    bool hidden() const { return m_hidden; }
    std::optional<qint64> tokenCost() const { return m_tokenCost; }
    const ChatToolCallMap &toolCalls() const { return m_toolCalls; }
    std::optional<ChatUsage> usage() const { return m_usage; }
    std::optional<QString> generatedByModel() const { return m_generatedByModel; }
    std::shared_ptr<ChatFragment> fragment() const { return m_fragment; }
    std::optional<AttachmentList> attachments() const { return m_attachments; }
    QStringList relatedMessageIDs() const { return m_relatedMessageIDs; }
    ChatMessageDelegate *delegate() const { return m_delegate.get(); }

    void setRole(const std::optional<ChatRole> &role);
    // New text makes the cached token cost stale, so it is cleared.
    void setContent(const std::optional<QString> &content);
    void setTimestamp(const QDateTime &timestamp);
    void setHidden(bool hidden);
    void setTokenCost(const std::optional<qint64> &tokenCost);
    // Adopts every call that has no live message yet; clears the cached token cost.
    void setToolCalls(const ChatToolCallMap &toolCalls);
    void setUsage(const std::optional<ChatUsage> &usage);
    void setGeneratedByModel(const std::optional<QString> &generatedByModel);
    void setFragment(const std::shared_ptr<ChatFragment> &fragment);
    void setAttachments(const std::optional<AttachmentList> &attachments);
    void setRelatedMessageIDs(const QStringList &relatedMessageIDs);
    void setDelegate(WeakDelegate<ChatMessageDelegate> delegate) { m_delegate = delegate; }

    // A tool call's name, arguments, result or usage changed: only the cached cost goes stale.
    void toolCallDidChange(ChatToolCall *toolCall) override;
    void fragmentDidChange(ChatFragment *fragment) override;

    bool operator==(const ChatMessage &other) const { return m_id == other.m_id; }

signals:
    void roleChanged();
    void contentChanged();
    void timestampChanged();
    void hiddenChanged();
    void tokenCostChanged();
    void toolCallsChanged();
    void usageChanged();
    void generatedByModelChanged();
    void fragmentChanged();
    void attachmentsChanged();
    void relatedMessageIDsChanged();

private:
    void reportChange();
    void clearTokenCost();

    const QString m_id;
    std::optional<ChatRole> m_role;
    std::optional<QString> m_content;
    QDateTime m_timestamp;
    bool m_hidden = false;
    std::optional<qint64> m_tokenCost;
    ChatToolCallMap m_toolCalls;
    std::optional<ChatUsage> m_usage;
    std::optional<QString> m_generatedByModel;
    std::shared_ptr<ChatFragment> m_fragment;
    std::optional<AttachmentList> m_attachments;
    QStringList m_relatedMessageIDs;
    WeakDelegate<ChatMessageDelegate> m_delegate;
};

inline size_t qHash(const ChatMessage &message, size_t seed = 0) {
    return qHash(message.id(), seed);
}
