/*
 * Converts a chat message to and from its stored form, and into the messages an AI service
 * receives, and keeps its parts linked to it. Loading builds the message first, then passes in
 * tool calls, fragment, attachments and related ids through the setters, so that tool calls and
 * the fragment take the message as their delegate. Every setter emits its signal. The content and
 * tool-call setters also drop the cached token cost. The fragment, attachment and related-id
 * setters tell the chat through reportChange. Tool calls report back through toolCallDidChange,
 * and the fragment through fragmentDidChange.
 */
#include "core/chat/ChatMessage.h"

#include "core/chat/PersistantChat.h"
#include "core/util/JpegData.h"
#include "core/util/Uuid.h"

namespace {
// Maps a chat role to the role a provider understands. Image and fragment roles, and an absent
// role, give nothing, which makes serviceMessage drop the message entirely.
std::optional<AIService::Role> serviceRole(const std::optional<ChatRole> &role) {
    if (!role)
        return std::nullopt;
    switch (*role) {
    case ChatRole::user:
        return AIService::Role::user;
    case ChatRole::assistant:
        return AIService::Role::assistant;
    case ChatRole::system:
        return AIService::Role::system;
    case ChatRole::tool:
        return AIService::Role::tool;
    case ChatRole::image:
    case ChatRole::fragment:
        break;
    }
    return std::nullopt;
}

// Builds the provider's form of one attachment. A file keeps its name and text; any other type is
// sent as an image carrying JPEG data.
AIService::Message::Attachment serviceAttachment(const ChatAttachment &attachment) {
    AIService::Message::Attachment converted;
    if (attachment.type() == ChatAttachment::AttachmentType::file) {
        converted.type = AIService::Message::Attachment::AttachmentType::file;
        converted.filename = attachment.filename();
        converted.fileContent = attachment.fileContent();
    } else {
        converted.type = AIService::Message::Attachment::AttachmentType::image;
        // Encoded afresh each time; a failed encoding still sends the attachment, without data.
        if (const std::optional<QImage> image = attachment.image())
            converted.data = jpegData(*image, kAttachmentJpegQuality);
    }
    return converted;
}
} // namespace

// Fields that have a setter are filled through it. No delegate is set yet, so reportChange in
// setAttachments tells no one. The token cost passed in is kept, because setToolCalls is not
// called here.
ChatMessage::ChatMessage(const std::optional<QString> &id, const std::optional<ChatRole> &role,
                         const std::optional<QString> &content, bool hidden,
                         const std::optional<QDateTime> &timestamp,
                         const ChatToolCallMap &toolCalls, const std::optional<qint64> &tokenCost,
                         const std::optional<ChatUsage> &usage,
                         const std::optional<QString> &generatedByModel,
                         const std::optional<AttachmentList> &attachments)
    : m_id(id.value_or(Uuid::newText()))
    , m_role(role)
    , m_content(content)
    // value_or would read the clock and the time zone even for a stored message.
    , m_timestamp(timestamp ? *timestamp : QDateTime::currentDateTime())
    , m_toolCalls(toolCalls) // taken as they are: the calls keep whatever delegate they had
{
    setHidden(hidden);
    setTokenCost(tokenCost);
    setUsage(usage);
    setGeneratedByModel(generatedByModel);
    setAttachments(attachments);
}

std::shared_ptr<ChatMessage>
ChatMessage::initFromPersistant(const PersistantChat::Message &stored) {
    // Attachments are left absent here and set below only when the store has a list, so a stored
    // empty list comes back as an empty list, not as none.
    auto message = std::make_shared<ChatMessage>(
        stored.id, chatRoleFromRawValue(stored.role.value_or(QString())), stored.content,
        stored.hidden, stored.timestamp, ChatToolCallMap{}, stored.tokenCost,
        ChatUsage::fromStored(stored.usage), stored.generatedByModel);
    // Keys are positions, so the stored order comes back. ToolCallKeyLess puts "10" after "9", so
    // eleven calls keyed "0" to "10" keep their order.
    ChatToolCallMap toolCalls;
    for (qsizetype i = 0; i < stored.toolCalls.size(); ++i)
        toolCalls[QString::number(i)] = ChatToolCall::fromPersisted(stored.toolCalls.at(i));
    message->setToolCalls(toolCalls);
    // setFragment makes this message the fragment's delegate; with no stored fragment it sets
    // none.
    message->setFragment(ChatFragment::fromPersisted(stored.fragment));
    if (stored.attachments) {
        AttachmentList attachments;
        for (const PersistantChat::Attachment &storedAttachment : *stored.attachments) {
            // An attachment that cannot be rebuilt is dropped, and the rest keep their order.
            if (auto attachment = ChatAttachment::initFromStored(storedAttachment))
                attachments.append(attachment);
        }
        message->setAttachments(attachments);
    }
    message->setRelatedMessageIDs(stored.relatedMessageID);
    // Rebuilding the tool calls is no change of the message: its stored cost still holds.
    message->setTokenCost(stored.tokenCost);
    return message;
}

PersistantChat::Message ChatMessage::stored() const {
    PersistantChat::Message stored;
    stored.id = m_id;
    if (m_role)
        stored.role = chatRoleRawValue(*m_role);
    stored.content = m_content;
    stored.hidden = m_hidden;
    stored.timestamp = m_timestamp;
    stored.tokenCost = m_tokenCost;
    stored.usage = ChatUsage::toStored(m_usage);
    stored.generatedByModel = m_generatedByModel;
    // Calls are written in key order, which initFromPersistant hands back as keys "0", "1" and so
    // on.
    for (const auto &[key, toolCall] : m_toolCalls)
        stored.toolCalls.append(toolCall->stored());
    if (m_fragment)
        stored.fragment = m_fragment->stored();
    if (m_attachments) {
        // Emplacing first keeps the difference between no list and an empty list in the stored
        // form.
        stored.attachments.emplace();
        for (const auto &attachment : *m_attachments)
            stored.attachments->append(attachment->stored());
    }
    stored.relatedMessageID = m_relatedMessageIDs;
    return stored;
}

QList<AIService::Message> ChatMessage::serviceMessage() const {
    const std::optional<AIService::Role> role = serviceRole(m_role);
    if (!role)
        return {};

    AIService::Message main;
    main.id = m_id;
    main.role = *role;
    // Absent content goes out as an empty string.
    main.content = m_content.value_or(QString(""));
    if (m_attachments) {
        for (const auto &attachment : *m_attachments)
            main.attachments.append(serviceAttachment(*attachment));
    }

    QList<AIService::Message> toolMessages;
    // Example: two calls give three messages. The first is this one, listing both calls. Then
    // comes one tool message per call, carrying only that call, its id and its result (empty when
    // there is none yet). All three share this message's id.
    if (!m_toolCalls.empty()) {
        main.toolCalls.emplace();
        for (const auto &[key, toolCall] : m_toolCalls) {
            AIService::ToolCall call;
            call.id = toolCall->id();
            call.type = QStringLiteral("function");
            call.function.name = toolCall->functionName().value_or(QString(""));
            call.function.arguments = toolCall->functionArguments();
            main.toolCalls->append(call);

            AIService::Message answer;
            answer.id = m_id;
            answer.role = AIService::Role::tool;
            answer.content = toolCall->result().value_or(QString(""));
            answer.toolCalls = QList<AIService::ToolCall>{call};
            answer.toolCallID = toolCall->id();
            toolMessages.append(answer);
        }
    }
    return QList<AIService::Message>{main} + toolMessages;
}

QString ChatMessage::debugDescription() const {
    QStringList calls;
    for (const auto &[key, toolCall] : m_toolCalls)
        calls.append(QLatin1Char('"') + key + QStringLiteral("\": ") +
                     toolCall->debugDescription());
    const QString map =
        calls.isEmpty() ? QStringLiteral("[:]")
                        : QLatin1Char('[') + calls.join(QStringLiteral(", ")) + QLatin1Char(']');
    // Example: id "m1", no cost, role user, content "hi" and no calls give "m1\ntokens:0 role:user
    // content:hi, toolCalls:[:]". An absent cost prints as 0.
    return m_id + QStringLiteral("\ntokens:") + QString::number(m_tokenCost.value_or(0)) +
           QStringLiteral(" role:") + (m_role ? chatRoleRawValue(*m_role) : QString()) +
           QStringLiteral(" content:") + m_content.value_or(QString()) +
           QStringLiteral(", toolCalls:") + map;
}

void ChatMessage::setRole(const std::optional<ChatRole> &role) {
    m_role = role;
    emit roleChanged();
}

void ChatMessage::setContent(const std::optional<QString> &content) {
    m_content = content;
    emit contentChanged();
    // Cleared after the signal, so tokenCostChanged, when it fires, follows contentChanged.
    clearTokenCost();
}

void ChatMessage::setTimestamp(const QDateTime &timestamp) {
    m_timestamp = timestamp;
    emit timestampChanged();
}

void ChatMessage::setHidden(bool hidden) {
    m_hidden = hidden;
    emit hiddenChanged();
}

void ChatMessage::setTokenCost(const std::optional<qint64> &tokenCost) {
    m_tokenCost = tokenCost;
    emit tokenCostChanged();
}

void ChatMessage::setToolCalls(const ChatToolCallMap &toolCalls) {
    m_toolCalls = toolCalls;
    for (const auto &[key, toolCall] : m_toolCalls) {
        // A call that still belongs to another live message stays with it.
        if (!toolCall->delegate())
            toolCall->setDelegate(this);
    }
    emit toolCallsChanged();
    clearTokenCost();
}

void ChatMessage::setUsage(const std::optional<ChatUsage> &usage) {
    m_usage = usage;
    emit usageChanged();
}

void ChatMessage::setGeneratedByModel(const std::optional<QString> &generatedByModel) {
    m_generatedByModel = generatedByModel;
    emit generatedByModelChanged();
}

void ChatMessage::setFragment(const std::shared_ptr<ChatFragment> &fragment) {
    m_fragment = fragment;
    // The fragment is always taken over, unlike tool calls, so its later changes reach this
    // message.
    if (m_fragment)
        m_fragment->setUpdateDelegate(this);
    emit fragmentChanged();
    reportChange();
}

void ChatMessage::setAttachments(const std::optional<AttachmentList> &attachments) {
    m_attachments = attachments;
    emit attachmentsChanged();
    reportChange();
}

void ChatMessage::setRelatedMessageIDs(const QStringList &relatedMessageIDs) {
    m_relatedMessageIDs = relatedMessageIDs;
    emit relatedMessageIDsChanged();
    reportChange();
}

void ChatMessage::toolCallDidChange(ChatToolCall *toolCall) {
    Q_UNUSED(toolCall);
    clearTokenCost();
}

void ChatMessage::fragmentDidChange(ChatFragment *fragment) {
    Q_UNUSED(fragment);
    // A fragment change is passed on to the chat so it can save the message.
    reportChange();
}

void ChatMessage::reportChange() {
    // Nothing is reported while the message has no chat or its chat is gone.
    if (ChatMessageDelegate *delegate = m_delegate.get())
        delegate->messageDidChange(this);
}

void ChatMessage::clearTokenCost() {
    // tokenCostChanged fires only when a cost was cached; clearing an absent cost sends no signal.
    if (m_tokenCost)
        setTokenCost(std::nullopt);
}
