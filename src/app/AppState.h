#pragma once

#include <QHash>
#include <QObject>

#include <memory>
#include <optional>

class Chat;

// Which chat the chat window showed last, for the windows that follow the chat in front. The
// reference is weak: it reads as absent once no chat window shows that chat any more, even while
// work still running on it (a reply coming in, a file being added) keeps the chat itself alive.
class AppState final : public QObject {
    Q_OBJECT
public:
    enum class SizeClass { compact, regular };
    // A chat window's hold on the chat it shows. Windows showing one chat share one hold.
    using ShownChat = std::shared_ptr<const void>;

    static AppState &shared();

    std::shared_ptr<Chat> selectedChat() const;
    // Puts the chat in front. The window keeps the hold while it shows the chat: once every
    // window showing it has let go, the chat is no longer in front and selectedChatChanged()
    // tells the readers so.
    [[nodiscard]] ShownChat setSelectedChat(const std::shared_ptr<Chat> &chat);

    std::optional<SizeClass> horizontalSizeClass() const { return m_horizontalSizeClass; }
    void setHorizontalSizeClass(std::optional<SizeClass> sizeClass);

signals:
    void selectedChatChanged();
    void horizontalSizeClassChanged();

private:
    struct Showing;

    AppState() = default;
    void letGo(const Showing *showing);

    QHash<const Chat *, std::weak_ptr<Showing>> m_showing;
    const Showing *m_selected = nullptr;
    std::optional<SizeClass> m_horizontalSizeClass;
};
