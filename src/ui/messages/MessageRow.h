#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class ChatMessage;
class MessageView;

// A message's row in the chat window's list: the message's view with the list's side padding, at
// most maxWidth wide, with extra room above and below by role. It reports its first appearance
// once. Out of sight it rests (its texts let go of their drawing); far out of sight it lets go of
// its content and keeps its height.
class MessageRow final : public QWidget {
public:
    MessageRow(const std::shared_ptr<ChatMessage> &message, int sidePadding, int maxWidth,
               std::function<void()> appeared, QWidget *parent);

    MessageView *view() const { return m_view; }
    // Counts as appeared now, without being shown (a row made where the list does not lay rows
    // out); it does not count again when shown.
    void markAppeared();

    bool isResting() const { return m_resting; }
    void setResting(bool resting);
    // Whether the row has been near the visible ones.
    bool wasSeen() const { return m_seen; }
    void setSeen() { m_seen = true; }

    // Whether the row stands where the list's layout puts it, at the height its content asks
    // for: a row not yet shown, or whose content changed since the last layout pass, does not,
    // and its height is no height to hold.
    bool isPlaced() const;
    // Lets go of the content, keeping the row's height, when that height is final: the row is
    // placed (or, out of the layout, was when it left it) and its view may let go (nothing in it
    // has the keyboard, a selection or an open alert). Returns whether it did.
    bool letGo(bool laidOut);
    // Builds the content again (its texts rest again once laid out if the row rests).
    void wake();

    // A height to hold for a row not laid out yet, from the length of its text at `width`.
    static int estimatedHeight(const ChatMessage &message, int width, const QFontMetrics &font);

protected:
    void showEvent(QShowEvent *event) override;

private:
    MessageView *m_view;
    std::function<void()> m_appeared;
    bool m_resting = false;
    bool m_seen = false;
};
