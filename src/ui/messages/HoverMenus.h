#pragma once

#include <QWidget>

#include <memory>

class ChatMessage;
class IconButton;
class QLabel;

// The menu under an assistant reply: scroll to top, copy, regenerate, delete, then the token
// usage and the model. Hidden menus keep their place in the layout.
class MessageHoverMenu final : public QWidget {
    Q_OBJECT
public:
    explicit MessageHoverMenu(std::shared_ptr<ChatMessage> message, QWidget *parent = nullptr);

    IconButton *button(const QString &symbol) const;
    QString usageText() const; // the usage and model items as shown, for tests
    void setShown(bool shown);

signals:
    // The regenerate button was pressed while regenerating asks first.
    void regenerateAlertRequested();

private:
    void updateUsage();

    std::shared_ptr<ChatMessage> m_message;
    QList<IconButton *> m_buttons;
    QWidget *m_usage;
};

// The menu under a user message: copy and delete, at the leading edge.
class UserMessageHoverMenu final : public QWidget {
    Q_OBJECT
public:
    explicit UserMessageHoverMenu(std::shared_ptr<ChatMessage> message, QWidget *parent = nullptr);
    IconButton *button(const QString &symbol) const;
    void setShown(bool shown);

private:
    std::shared_ptr<ChatMessage> m_message;
    QList<IconButton *> m_buttons;
};

// Copies a message's content; a message without content copies nothing.
void copyMessageContent(const ChatMessage &message);
