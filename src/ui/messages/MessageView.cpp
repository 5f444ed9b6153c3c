#include "ui/messages/MessageView.h"

#include "core/chat/ChatMessage.h"
#include "ui/messages/AssistantMessageView.h"
#include "ui/messages/FragmentViews.h"
#include "ui/messages/UserMessageView.h"

#include <QVBoxLayout>

MessageView::MessageView(std::shared_ptr<ChatMessage> message, QWidget *parent)
    : QWidget(parent)
    , m_message(std::move(message)) {
    // Rows grow at their bottom (a streaming reply): only the new strip needs painting.
    setAttribute(Qt::WA_StaticContents);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(m_message.get(), &ChatMessage::roleChanged, this, &MessageView::rebuild);
    connect(m_message.get(), &ChatMessage::fragmentChanged, this, &MessageView::rebuild);
    rebuild();
}

void MessageView::rebuild() {
    const auto role = m_message->role();
    const std::shared_ptr<ChatFragment> fragment =
        role == ChatRole::fragment ? m_message->fragment() : nullptr;
    // A streamed reply writes its role with every piece: the same role (and fragment) keeps the
    // view, its blocks, its hover state and the parse in progress.
    if (m_built && role == m_builtRole && fragment == m_builtFragment)
        return;
    m_built = true;
    m_builtRole = role;
    m_builtFragment = fragment;
    delete m_content;
    m_content = nullptr;
    if (role == ChatRole::user)
        m_content = new UserMessageView(m_message, this);
    else if (role == ChatRole::assistant)
        m_content = new AssistantMessageView(m_message, new AssistantMessageViewModel, this);
    else if (role == ChatRole::fragment && m_message->fragment())
        m_content = new FragmentMessageView(m_message->fragment(), this);
    if (m_content)
        layout()->addWidget(m_content);
}
