#pragma once

#include "app/StoreChats.h"
#include "core/chat/ChatSelection.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class Chat;

// The selection of one main window and the live chat shown for it: nothing, the temporary chat
// (a selection without identifier; never stored) or a stored chat, loaded in a cancellable
// task. It also remembers the selected stored chat across launches and removes stored chats
// that were left without any message. A stored chat deleted anywhere (another window's list,
// another window's clean-up) is let go here too, as one whose record is gone.
class ContentViewModel final : public QObject {
    Q_OBJECT
public:
    static inline const QString lastSelectedChatKey = QStringLiteral("lastSelectedChatID");
    // What the user hears when the store cannot make the chat asked for; %1 is the store's
    // reason.
    static inline const QString newChatNotMadeText =
        QStringLiteral("The new chat could not be made: %1\n\nNothing was made.");
    static inline const QString keptChatNotMadeText = QStringLiteral(
        "The chat could not be kept: %1\n\nNothing was made; the chat stays temporary.");

    explicit ContentViewModel(QObject *parent = nullptr);
    // With the app's store from the start: a chat kept before the window first shows is stored.
    explicit ContentViewModel(ChatStore *store, QObject *parent = nullptr);
    ~ContentViewModel() override;

    // Called when the root view comes on screen, with the app's store (the one it was made with,
    // if any).
    void restoreLastSelectedChat(ChatStore *store);

    std::optional<ChatSelection> selectedChat() const { return m_selectedChat; }
    // Every assignment, also of an equal value, runs the selection handler.
    void setSelectedChat(const std::optional<ChatSelection> &selection);

    std::shared_ptr<Chat> chat() const { return m_chat; }
    bool isLoading() const { return m_isLoading; }
    std::optional<PersistentIdentifier> lastSelectedChatID() const { return m_lastSelectedChatID; }

    // true: a fresh temporary chat; false or absent: a new, empty stored chat.
    void newChat(std::optional<bool> temporary);
    // Stores the live chat and selects the stored chat, unless another chat was selected here
    // meanwhile. The chat this window shows, and one with a reply still coming in (the quick
    // prompt's), becomes the stored chat itself: what is sent or added to it while the store
    // works is stored with it. The quick prompt's chat at rest is stored as a copy. One keep of
    // a chat at a time; a chat that has a store already is not kept again. A chat the store
    // refuses stays temporary and is shown, so nothing of it is lost: here, unless that would
    // cut what the chat shown here runs or lose what the user put into it. As the store closes (a
    // quit) nothing is shown: the store keeps the chat with its last try, or the quit names it as
    // not kept.
    void createNewChat(const std::shared_ptr<Chat> &chat);
    // Whether a keep of the chat runs here now.
    bool isKeeping(const std::shared_ptr<Chat> &chat) const;
    // Whether the chat shown here may give way to another with nothing of it cut or lost: no
    // reply is coming into it, no keep of it runs here, and it is no temporary chat (stored
    // nowhere) holding anything of the user's: messages, knowledge, a system prompt, or work the
    // window holds for it.
    bool canGiveWay() const;
    // Tells whether the window holds work of the user's for the temporary chat shown that is not
    // in the chat yet: a prompt typed and not sent, files attached, knowledge files being added.
    void setHoldsUnsentWork(std::function<bool(const Chat &chat)> holdsUnsentWork) {
        m_holdsUnsentWork = std::move(holdsUnsentWork);
    }
    // Shows a chat the store did not keep as this window's temporary chat, and says why.
    void showNotKept(const std::shared_ptr<Chat> &chat, const QString &message);
    // An error that ended the reply of a chat kept while it came in, from outside any window:
    // it waits in the chat, which is held here until a window shows it (whichever window shows
    // the stored chat gets this live chat while it is held).
    void reportKeptChatError(const std::shared_ptr<Chat> &chat, const QString &message);
    // The waiting error of the chat now shown, once.
    std::optional<QString> takeKeptChatError();
    // Whether the chat now shown is the one this window kept last, once: it came with its
    // messages rather than reaching them here.
    bool takeKeptChatShown();

    // Deletion checks still waiting for the store.
    int pendingChecks() const { return m_pendingChecks; }

signals:
    void selectedChatChanged();
    void chatChanged();
    void isLoadingChanged();
    // A deletion check finished; `deleted` tells whether it removed the chat.
    void emptyChatChecked(PersistentIdentifier identifier, bool deleted);
    // A new or kept chat could not be made: what to tell the user.
    void chatNotMade(const QString &message);
    // The store did not keep a chat that this window cannot show without cutting what its own
    // chat runs or losing it (the quick prompt's chat, kept here while a reply comes into the
    // chat shown, or while it is a temporary chat with the user's work): it goes to another
    // window, with what to tell the user.
    void notKeptChatNeedsAPlace(const std::shared_ptr<Chat> &chat, const QString &message);
    // A keep started or ended here.
    void keepingChanged();

private:
    // `temporary` is the chat a selection without identifier shows; a new one when none.
    void selectChat(const std::optional<ChatSelection> &previous, bool remember = true,
                    std::shared_ptr<Chat> temporary = nullptr);
    void showAsTemporary(const std::shared_ptr<Chat> &chat);
    void leaveTemporaryChat();
    bool isLiveChatOf(const std::shared_ptr<Chat> &chat,
                      const PersistentIdentifier &identifier) const;
    void letGoOfGoneChat(const PersistentIdentifier &gone);
    QCoro::Task<> loadSelectedChat(PersistentIdentifier identifier, quint64 generation);
    void rememberSelection();
    QCoro::Task<> deleteIfEmpty(std::optional<ChatSelection> previous);
    QCoro::Task<> createStoredChat();
    QCoro::Task<> keepChat(std::shared_ptr<Chat> chat);
    void setChat(const std::shared_ptr<Chat> &chat,
                 std::optional<PersistentIdentifier> identifier = std::nullopt);
    void setIsLoading(bool loading);
    bool isSelected(const PersistentIdentifier &identifier) const;
    bool isShownElsewhere(const PersistentIdentifier &identifier) const;
    void watchStore(ChatStore *store);
    void onStoreChange(qint64 chatId, StoreChange::Kind kind);

    std::unique_ptr<StoreChats> m_modelContext;
    std::optional<ChatSelection> m_selectedChat;
    std::shared_ptr<Chat> m_chat;
    // The stored chat m_chat was loaded from; none for the temporary chat.
    std::optional<PersistentIdentifier> m_chatIdentifier;
    // The live chats this window is counted in while it shows m_chatIdentifier.
    QPointer<LiveChats> m_shownIn;
    std::optional<PersistentIdentifier> m_lastSelectedChatID;
    bool m_isLoading = false;
    // Bumped by every selection: a load whose generation is no longer current was cancelled.
    quint64 m_loadGeneration = 0;
    int m_pendingChecks = 0;
    // The chats whose keep runs here now.
    QList<std::shared_ptr<Chat>> m_keeping;
    // Kept chats whose failure no window has shown yet.
    QList<std::shared_ptr<Chat>> m_unshownFailures;
    // The stored chat this window kept last, until it is shown here.
    std::optional<PersistentIdentifier> m_keptIdentifier;
    std::function<bool(const Chat &chat)> m_holdsUnsentWork;
};
