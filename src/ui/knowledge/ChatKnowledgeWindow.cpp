#include "ui/knowledge/ChatKnowledgeWindow.h"

#include "ui/kit/Typography.h"
#include "ui/knowledge/ChatKnowledgeView.h"

#include <QLabel>
#include <QVBoxLayout>

ChatKnowledgeWindow::ChatKnowledgeWindow(EmbeddingsServiceLookup embeddings, QWidget *parent)
    : QWidget(parent)
    , m_embeddings(std::move(embeddings))
    , m_layout(new QVBoxLayout(this)) {
    setWindowTitle(QStringLiteral("Chat Knowledge"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    resize(480, 420);
    setChat(nullptr);
}

void ChatKnowledgeWindow::setChat(const std::shared_ptr<Chat> &chat) {
    if (chat && chat == m_chat.lock() && m_pane)
        return;
    if (!chat && m_placeholder)
        return;
    delete m_pane;
    m_pane = nullptr;
    delete m_placeholder;
    m_placeholder = nullptr;
    m_chat = chat;
    if (chat) {
        m_pane = new ChatKnowledgeView(chat, m_embeddings, {}, this);
        m_layout->addWidget(m_pane);
        return;
    }
    m_placeholder = new QLabel(QStringLiteral("No Knowledge Yet.\nDrop Files To Add"), this);
    m_placeholder->setTextFormat(Qt::PlainText);
    QFont font = Typography::font(TextStyle::title3);
    font.setBold(true);
    m_placeholder->setFont(font);
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_layout->addWidget(m_placeholder);
}
