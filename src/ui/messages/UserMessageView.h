#pragma once

#include <QWidget>

#include <memory>

class ChatMessage;
class MarkdownTextView;
class UserMessageHoverMenu;
class QVBoxLayout;

// What the user sent: the text (inline Markdown rendered) and the attached files and images in a
// rounded "v2b6" bubble, with a copy and delete menu while the pointer is over it.
class UserMessageView final : public QWidget {
    Q_OBJECT
public:
    static const QString deleteNotification;

    explicit UserMessageView(std::shared_ptr<ChatMessage> message, QWidget *parent = nullptr);

    MarkdownTextView *textView() const { return m_text; }
    UserMessageHoverMenu *hoverMenu() const { return m_menu; }
    QWidget *attachmentsView() const { return m_attachments; }
    bool hovering() const { return m_hovering; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void updateContent();
    void updateAttachments();

    std::shared_ptr<ChatMessage> m_message;
    QWidget *m_bubble;
    MarkdownTextView *m_text;
    QWidget *m_attachments;
    UserMessageHoverMenu *m_menu;
    bool m_hovering = false;
};
