#pragma once

#include "core/service/ServiceLookup.h"

#include <QList>
#include <QWidget>

#include <memory>

class Chat;
class ChatKnowledgeView;
class QLabel;
class QVBoxLayout;

// The "Chat Knowledge" window: the knowledge pane of the chat the main window shows, or a
// placeholder while it shows none. A new pane (with its own state) comes with every other chat,
// except that the pane of a chat whose files are still being read and embedded is kept, hidden,
// until they are done: coming back to that chat shows their rows again and a file in flight is
// not taken twice.
class ChatKnowledgeWindow final : public QWidget {
    Q_OBJECT
public:
    explicit ChatKnowledgeWindow(EmbeddingsServiceLookup embeddings, QWidget *parent = nullptr);

    void setChat(const std::shared_ptr<Chat> &chat);
    // None while the placeholder shows.
    ChatKnowledgeView *pane() const { return m_pane; }
    QLabel *placeholder() const { return m_placeholder; }

private:
    void setPane(ChatKnowledgeView *pane);
    void putAside(ChatKnowledgeView *pane);

    const EmbeddingsServiceLookup m_embeddings;
    QVBoxLayout *m_layout;
    std::weak_ptr<Chat> m_chat;
    ChatKnowledgeView *m_pane = nullptr;
    QLabel *m_placeholder = nullptr;
    QList<ChatKnowledgeView *> m_working; // hidden panes of other chats with files in flight
};
