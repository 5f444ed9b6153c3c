#pragma once

#include "core/service/ServiceLookup.h"

#include <QWidget>

#include <memory>

class Chat;
class ChatKnowledgeView;
class QLabel;
class QVBoxLayout;

// The "Chat Knowledge" window: the knowledge pane of the chat the main window shows, or a
// placeholder while it shows none. A new pane (with its own state) comes with every other chat.
class ChatKnowledgeWindow final : public QWidget {
    Q_OBJECT
public:
    explicit ChatKnowledgeWindow(EmbeddingsServiceLookup embeddings, QWidget *parent = nullptr);

    void setChat(const std::shared_ptr<Chat> &chat);
    // None while the placeholder shows.
    ChatKnowledgeView *pane() const { return m_pane; }
    QLabel *placeholder() const { return m_placeholder; }

private:
    const EmbeddingsServiceLookup m_embeddings;
    QVBoxLayout *m_layout;
    std::weak_ptr<Chat> m_chat;
    ChatKnowledgeView *m_pane = nullptr;
    QLabel *m_placeholder = nullptr;
};
