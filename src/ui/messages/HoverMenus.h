#pragma once

#include <QWidget>

#include <memory>

class ChatMessage;
class IconButton;
class QLabel;
class QLayout;

// A row of buttons under a message, shown while the pointer is over the message or while one of
// its buttons has the keyboard focus: Tab reaches the buttons, so the one it is on shows (with
// its focus mark) and is scrolled into view, never pressed unseen. Hidden menus keep their place
// in the layout.
class MessageButtonsMenu : public QWidget {
    Q_OBJECT
public:
    IconButton *button(const QString &symbol) const;
    // Whether the pointer is over the message.
    void setShown(bool shown);
    bool isShown() const;

protected:
    explicit MessageButtonsMenu(QWidget *parent);
    // A row of small icon buttons, one per symbol, in order; each shows the menu while it has
    // the focus.
    QLayout *addButtons(const QStringList &symbols);
    bool eventFilter(QObject *watched, QEvent *event) override;

    QList<IconButton *> m_buttons;

private:
    void showOrHide();

    bool m_hovered = false;
};

// The menu under an assistant reply: scroll to top, copy, regenerate, delete, then the token
// usage and the model.
class MessageHoverMenu final : public MessageButtonsMenu {
    Q_OBJECT
public:
    explicit MessageHoverMenu(std::shared_ptr<ChatMessage> message, QWidget *parent = nullptr);

    QString usageText() const; // the usage and model items as shown, for tests

signals:
    // The regenerate button was pressed while regenerating asks first.
    void regenerateAlertRequested();

private:
    void updateUsage();

    std::shared_ptr<ChatMessage> m_message;
    QWidget *m_usage;
};

// The menu under a user message: copy and delete, at the leading edge.
class UserMessageHoverMenu final : public MessageButtonsMenu {
    Q_OBJECT
public:
    explicit UserMessageHoverMenu(std::shared_ptr<ChatMessage> message, QWidget *parent = nullptr);

private:
    std::shared_ptr<ChatMessage> m_message;
};

// Copies a message's content; a message without content copies nothing.
void copyMessageContent(const ChatMessage &message);
