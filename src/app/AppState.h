#pragma once

#include <QObject>

#include <memory>
#include <optional>

class Chat;

// Which chat the chat window showed last, for the windows that follow the chat in front. The
// reference is weak: once that chat is released it reads as absent.
class AppState final : public QObject {
    Q_OBJECT
public:
    enum class SizeClass { compact, regular };

    static AppState &shared();

    std::shared_ptr<Chat> selectedChat() const { return m_selectedChat.lock(); }
    void setSelectedChat(const std::shared_ptr<Chat> &chat);

    std::optional<SizeClass> horizontalSizeClass() const { return m_horizontalSizeClass; }
    void setHorizontalSizeClass(std::optional<SizeClass> sizeClass);

signals:
    void selectedChatChanged();
    void horizontalSizeClassChanged();

private:
    AppState() = default;

    std::weak_ptr<Chat> m_selectedChat;
    std::optional<SizeClass> m_horizontalSizeClass;
};
