#pragma once

#include "core/service/ServiceLookup.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class Chat;
class ChatViewModel;
class EditableTitle;
class IconButton;
class QLabel;
class QMenu;
class TextButton;

// The bar across the top of the chat view: the new-chat menu, the fragments and knowledge
// buttons and, for a temporary chat, "Keep" on the left; the editable title centred over the
// whole bar, after a crossed-out cloud for a temporary chat.
class ChatWindowToolbar final : public QWidget {
    Q_OBJECT
public:
    static inline const QString fragmentsScene = QStringLiteral("chat-fragments");
    static inline const QString knowledgeScene = QStringLiteral("chat-knowledge");
    static inline const QString knowledgeKeyMessage =
        QStringLiteral("Working with knowledge files requires OpenAI API key.");
    static inline const QString keepToolTip = QStringLiteral("Trasnfer chat to persistent storage");
    static inline const QString keepText = QStringLiteral("Keep");
    static inline const QString keepingText = QStringLiteral("Keeping…");
    static constexpr int barHeight = 48;
    // The title of a chat that has none.
    static inline const QString defaultTitle = QStringLiteral("New Chat");

    // The widest the title row may be for the chat view's measured width.
    static int maxTitleWidth(int titleWidth);

    explicit ChatWindowToolbar(ChatViewModel *viewModel, QWidget *parent = nullptr);

    void setChat(const std::shared_ptr<Chat> &chat);
    std::shared_ptr<Chat> chat() const { return m_chat; }
    // Whether the chat shown is being kept: until the store has it, "Keep" stays, disabled and
    // reading "Keeping…", and the chat shows as temporary.
    void setKeeping(bool keeping);
    bool isKeeping() const { return m_keeping; }
    // true: a new temporary chat; false: a new stored one. Without it the menu does nothing.
    void setOnNewChat(std::function<void(bool temporary)> onNewChat);
    // Opens a window by scene identifier.
    void setOpenWindow(std::function<void(const QString &scene)> openWindow);
    // Tells whether an embeddings service (an OpenAI key) exists now.
    void setEmbeddingsLookup(EmbeddingsServiceLookup lookup);
    // The chat view's measured width; before the first measurement it is 200.
    void setTitleWidth(int width);

    IconButton *newChatButton() const { return m_newChat; }
    QMenu *newChatMenu() const { return m_newChatMenu; }
    IconButton *fragmentsButton() const { return m_fragments; }
    IconButton *knowledgeButton() const { return m_knowledge; }
    TextButton *keepButton() const { return m_keep; }
    QLabel *temporarySymbol() const { return m_cloud; }
    EditableTitle *title() const { return m_title; }
    QWidget *titleRow() const { return m_titleRow; }

    void openKnowledge();
    void keep();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void followChat();
    void placeTitleRow();

    ChatViewModel *m_viewModel;
    std::shared_ptr<Chat> m_chat;
    std::function<void(bool)> m_onNewChat;
    std::function<void(const QString &)> m_openWindow;
    EmbeddingsServiceLookup m_embeddings;
    int m_titleWidth = 200;
    bool m_keeping = false;
    IconButton *m_newChat;
    QMenu *m_newChatMenu;
    IconButton *m_fragments;
    IconButton *m_knowledge;
    TextButton *m_keep;
    QWidget *m_titleRow;
    QLabel *m_cloud;
    EditableTitle *m_title;
    QList<QMetaObject::Connection> m_chatConnections;
};
