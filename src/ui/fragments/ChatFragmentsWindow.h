#pragma once

#include <QWidget>

#include <memory>

class Chat;
class ChatFragmentsView;
class QLabel;

// The "Chat Fragments" window: the fragments of the chat the main window shows, or "No Generated
// Fragments" while it shows none. A change of chat keeps the pane (and its filter) and reloads it.
class ChatFragmentsWindow final : public QWidget {
    Q_OBJECT
public:
    explicit ChatFragmentsWindow(QWidget *parent = nullptr);

    void setChat(const std::shared_ptr<Chat> &chat);

    // The pane, or none while no chat is shown.
    ChatFragmentsView *pane() const { return m_pane; }
    QLabel *placeholder() const { return m_placeholder; }

private:
    ChatFragmentsView *m_pane = nullptr;
    QLabel *m_placeholder;
    QMetaObject::Connection m_chatGone;
};
