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

    // Out of sight in a long list: the message's texts let go of their drawing and keep their
    // text and height (MarkdownTextView::setResting); false makes it again.
    void setResting(bool resting);
    // Far out of sight in a long list: the view lets go of its content (its views, the reply's
    // parsed blocks, their documents) and keeps its height; false builds the content again, and
    // the height is kept until the content is parsed and laid out (at the same width, to that
    // very height), so that nothing moves meanwhile.
    void setDormant(bool dormant);
    bool isDormant() const { return m_dormant; }
    // Whether the content may be let go of: built, parsed and laid out (its height is final),
    // and nothing in it has the keyboard, a selection or an open alert.
    bool canLetGo() const;

protected:
    bool event(QEvent *event) override;

private:
    void rebuild();
    bool isSettled() const;
    void releaseHeightIfSettled();

    std::shared_ptr<ChatMessage> m_message;
    QWidget *m_content = nullptr;
    bool m_built = false;
    std::optional<ChatRole> m_builtRole;
    std::shared_ptr<ChatFragment> m_builtFragment;
    bool m_dormant = false;
    bool m_holdingHeight = false;
    int m_heldWidth = -1;
};
