/*
 * Shows a placeholder label until a chat is set, then one ChatFragmentsView built on first need
 * and reused for later chats; the chat's destroyed() signal, reconnected on each call, returns the
 * window to the placeholder.
 */
#include "ui/fragments/ChatFragmentsWindow.h"

#include "core/chat/Chat.h"
#include "ui/fragments/ChatFragmentsView.h"
#include "ui/kit/SecondaryWindow.h"
#include "ui/kit/Typography.h"

#include <QLabel>
#include <QVBoxLayout>

ChatFragmentsWindow::ChatFragmentsWindow(QWidget *parent)
    : QWidget(parent)
    , m_placeholder(new QLabel(QStringLiteral("No Generated Fragments"), this)) {
    setWindowTitle(QStringLiteral("Chat Fragments"));
    SecondaryWindow::closeOnEscape(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QFont font = Typography::font(TextStyle::title3);
    font.setBold(true);
    m_placeholder->setFont(font);
    m_placeholder->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_placeholder);
    resize(700, 600);
}

void ChatFragmentsWindow::setChat(const std::shared_ptr<Chat> &chat) {
    if (!chat) {
        // Once no chat is shown, the previous chat's destruction must no longer reach this window.
        disconnect(m_chatGone);
        if (m_pane) {
            // The pane goes entirely, so the next chat builds a new one with the default filter.
            m_pane->deleteLater();
            m_pane = nullptr;
        }
        m_placeholder->show();
        return;
    }
    m_placeholder->hide();
    disconnect(m_chatGone);
    // A chat released elsewhere leaves the window without one.
    m_chatGone = connect(chat.get(), &QObject::destroyed, this, [this] { setChat(nullptr); });
    if (m_pane) {
        // Setting the same chat again reloads nothing.
        if (m_pane->chat() != chat)
            m_pane->setChat(chat);
        return;
    }
    m_pane = new ChatFragmentsView(chat, this);
    layout()->addWidget(m_pane);
}
