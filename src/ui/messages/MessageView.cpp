#include "ui/messages/MessageView.h"

#include "core/chat/ChatMessage.h"
#include "markdown/MarkdownActor.h"
#include "ui/markdown/MarkdownBlocksView.h"
#include "ui/markdown/MarkdownTextView.h"
#include "ui/messages/AssistantMessageView.h"
#include "ui/messages/FragmentViews.h"
#include "ui/messages/UserMessageView.h"

#include <QApplication>
#include <QEvent>
#include <QVBoxLayout>

#include <algorithm>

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

void MessageView::setResting(bool resting) {
    for (MarkdownTextView *text : findChildren<MarkdownTextView *>())
        text->setResting(resting);
}

bool MessageView::isSettled() const {
    if (!m_content)
        return false;
    if (const auto *reply = qobject_cast<const AssistantMessageView *>(m_content)) {
        const bool parsed = !m_message->content() || m_message->content()->isEmpty() ||
                            reply->blocksView()->blockCount() > 0;
        if (!parsed || !reply->viewModel()->actor()->isIdle())
            return false;
    }
    // A view just added to a layout is shown from the event loop; until then the layout leaves
    // it out, and the content's height lacks it.
    auto views = m_content->findChildren<QWidget *>();
    views.append(m_content);
    return std::none_of(views.cbegin(), views.cend(), [](const QWidget *view) {
        const auto *text = qobject_cast<const MarkdownTextView *>(view);
        return (text && text->isLayingOut()) ||
               (view->isHidden() && !view->testAttribute(Qt::WA_WState_ExplicitShowHide));
    });
}

bool MessageView::canLetGo() const {
    if (!isSettled() || isAncestorOf(QApplication::focusWidget()))
        return false;
    if (const auto *reply = qobject_cast<const AssistantMessageView *>(m_content);
        reply && reply->regenerateAlert())
        return false;
    const auto texts = m_content->findChildren<MarkdownTextView *>();
    return std::none_of(texts.cbegin(), texts.cend(),
                        [](const MarkdownTextView *text) { return text->hasSelection(); });
}

void MessageView::setDormant(bool dormant) {
    if (dormant == m_dormant)
        return;
    m_dormant = dormant;
    if (dormant) {
        setFixedHeight(height());
        m_holdingHeight = true;
        m_heldWidth = width();
        delete m_content;
        m_content = nullptr;
        m_built = false;
        return;
    }
    rebuild();
    // At another width the content has another height: its own, at once.
    if (width() != m_heldWidth)
        m_heldWidth = -1;
    releaseHeightIfSettled();
}

void MessageView::releaseHeightIfSettled() {
    if (!m_holdingHeight || m_dormant || (m_heldWidth == width() && !isSettled()))
        return;
    m_holdingHeight = false;
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
}

bool MessageView::event(QEvent *event) {
    // The content built again asks for its place once parsed and laid out.
    if (event->type() == QEvent::LayoutRequest)
        releaseHeightIfSettled();
    return QWidget::event(event);
}

void MessageView::rebuild() {
    if (m_dormant)
        return; // built when it wakes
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
