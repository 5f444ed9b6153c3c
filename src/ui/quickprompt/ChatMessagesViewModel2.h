#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class Chat;

// The state of the quick prompt's message list without its widgets: the chat listed, whether the
// list follows the bottom, how many rows have appeared and whether laying out is over.
class ChatMessagesViewModel2 final : public QObject {
    Q_OBJECT
public:
    explicit ChatMessagesViewModel2(QObject *parent = nullptr);

    std::shared_ptr<Chat> chat() const { return m_chat; }
    bool scrollToBottom() const { return m_scrollToBottom; }
    int loadedMessageCounter() const { return m_loadedMessageCounter; }
    bool loaded() const { return m_loaded; }

    // The coordinator's chat. The first value is taken as it is; later, only a chat with another
    // id (or none) counts as a change: the counter goes back to 0, laying out starts again and the
    // list follows the bottom. True when it counted as a change.
    bool showChat(const std::shared_ptr<Chat> &chat);

    // A message row came on screen (also again after scrolling back). True when the list follows
    // the bottom, so that a scroll to the bottom is due.
    bool rowAppeared(const QString &messageId);
    // The bottom row came on screen or left it.
    void setBottomVisible(bool visible);

    // Whether the context marker stands above this message.
    static bool showsMarker(const std::optional<QString> &lastContextMessageID,
                            const QString &messageId);

signals:
    void chatChanged();
    void loadedChanged(bool loaded);
    void loadedMessageCounterChanged(int counter);

private:
    void setLoaded(bool loaded);

    std::shared_ptr<Chat> m_chat;
    bool m_seenChat = false;
    bool m_scrollToBottom = true;
    int m_loadedMessageCounter = 0;
    bool m_loaded = false;
};
