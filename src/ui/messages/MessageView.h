#pragma once

#include "core/chat/ChatRole.h"

#include <QWidget>

#include <memory>
#include <optional>

class ChatFragment;
class ChatMessage;

// The one view a message list places per message: it shows the view for the message's role and
// follows changes of the role. System, tool, image and role-less messages show nothing.
class MessageView final : public QWidget {
    Q_OBJECT
public:
    explicit MessageView(std::shared_ptr<ChatMessage> message, QWidget *parent = nullptr);

    std::shared_ptr<ChatMessage> message() const { return m_message; }
    QWidget *content() const { return m_content; }

private:
    void rebuild();

    std::shared_ptr<ChatMessage> m_message;
    QWidget *m_content = nullptr;
    bool m_built = false;
    std::optional<ChatRole> m_builtRole;
    std::shared_ptr<ChatFragment> m_builtFragment;
};
