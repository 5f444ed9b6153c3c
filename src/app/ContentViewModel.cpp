#include "app/ContentViewModel.h"

#include "app/UserDefaults.h"
#include "core/chat/Chat.h"

#include <QCoroTimer>

namespace {

// The check of the store's file refused it: the app says so once, whole (nothing done since the
// start was saved), and quits. A chat that could not be made for it is part of that.
bool refusedByItsCheck(const ChatStore *store) {
    if (!store)
        return false;
    QFuture<void> checked = store->checked();
    if (!checked.isFinished())
        return false;
    try {
        checked.waitForFinished();
    } catch (const StoreError &) {
        return true;
    }
    return false;
}

} // namespace

ContentViewModel::ContentViewModel(QObject *parent)
    : QObject(parent) {}

ContentViewModel::ContentViewModel(ChatStore *store, QObject *parent)
    : QObject(parent)
    , m_modelContext(std::make_unique<StoreChats>(store)) {
    watchStore(store);
}

ContentViewModel::~ContentViewModel() {
    if (m_chatIdentifier && m_shownIn)
        m_shownIn->hide(*m_chatIdentifier);
    leaveTemporaryChat();
}

void ContentViewModel::leaveTemporaryChat() {
    // A temporary chat left is stored nowhere: a keep of it the store refused is asked for no
    // more.
    ChatStore *store = m_modelContext ? m_modelContext->store() : nullptr;
    if (m_chat && !m_chatIdentifier && store)
        store->keepsNotMade().leave(*m_chat);
}

bool ContentViewModel::isShownElsewhere(const PersistentIdentifier &identifier) const {
    ChatStore *store = m_modelContext ? m_modelContext->store() : nullptr;
    if (!store)
        return false;
    LiveChats &live = store->liveChats();
    // This window's own previous chat stays on screen until the next one has loaded.
    const int own = m_chatIdentifier == identifier && m_shownIn == &live ? 1 : 0;
    return live.windowsShowing(identifier) - own > 0;
}

void ContentViewModel::restoreLastSelectedChat(ChatStore *store) {
    // A keep or a load in flight holds on to the context it started with.
    if (!m_modelContext || m_modelContext->store() != store) {
        if (m_modelContext && m_modelContext->store())
            disconnect(m_modelContext->store(), nullptr, this, nullptr);
        m_modelContext = std::make_unique<StoreChats>(store);
        watchStore(store);
    }
    const std::optional<QJsonValue> stored = UserDefaults::jsonValue(lastSelectedChatKey);
    m_lastSelectedChatID = stored ? PersistentIdentifier::fromJson(*stored) : std::nullopt;
    if (m_lastSelectedChatID)
        setSelectedChat(ChatSelection{m_lastSelectedChatID});
}

void ContentViewModel::watchStore(ChatStore *store) {
    if (store)
        connect(store, &ChatStore::chatChanged, this, &ContentViewModel::onStoreChange);
}

void ContentViewModel::onStoreChange(qint64 chatId, StoreChange::Kind kind) {
    if (kind != StoreChange::Kind::Deleted)
        return;
    // Deleted in another window, or by another window's clean-up: let it go as a chat whose
    // record is gone. The prompt's text stays where it is, in the window.
    if (m_selectedChat && m_selectedChat->identifier && m_selectedChat->identifier->rowID == chatId)
        letGoOfGoneChat(*m_selectedChat->identifier);
    else if (m_chatIdentifier && m_chatIdentifier->rowID == chatId)
        setChat(nullptr);
}

void ContentViewModel::setSelectedChat(const std::optional<ChatSelection> &selection) {
    const std::optional<ChatSelection> previous = m_selectedChat;
    m_selectedChat = selection;
    emit selectedChatChanged();
    selectChat(previous);
}

void ContentViewModel::letGoOfGoneChat(const PersistentIdentifier &gone) {
    m_selectedChat = std::nullopt;
    emit selectedChatChanged();
    // The gone chat is not looked at again: its number may name a chat made since (a store file
    // replaced), which is no empty chat left behind here.
    selectChat(std::nullopt, false);
    // No choice of the user's: what is remembered may be another window's pick since, and is
    // forgotten only when it names the gone chat.
    const std::optional<QJsonValue> stored = UserDefaults::jsonValue(lastSelectedChatKey);
    m_lastSelectedChatID = stored ? PersistentIdentifier::fromJson(*stored) : std::nullopt;
    if (m_lastSelectedChatID == gone) {
        UserDefaults::setJSONValue(std::nullopt, lastSelectedChatKey);
        m_lastSelectedChatID = std::nullopt;
    }
}

void ContentViewModel::selectChat(const std::optional<ChatSelection> &previous, bool remember,
                                  std::shared_ptr<Chat> temporary) {
    ++m_loadGeneration; // cancels the load in flight, whatever comes next
    if (!m_selectedChat) {
        setIsLoading(false);
        setChat(nullptr);
    } else if (!m_selectedChat->identifier) {
        setIsLoading(false);
        setChat(temporary ? std::move(temporary) : std::make_shared<Chat>());
    } else if (m_chat &&
               (m_chatIdentifier == m_selectedChat->identifier ||
                (!m_chatIdentifier && isLiveChatOf(m_chat, *m_selectedChat->identifier)))) {
        // The chat shown already: it stays, with any reply it is running, rather than a second
        // live copy of the same stored chat taking its place. So does the temporary chat shown
        // once it is kept as it is: the window goes on with it, the prompt being typed included.
        setIsLoading(false);
        if (m_chatIdentifier != m_selectedChat->identifier)
            setChat(m_chat, m_selectedChat->identifier);
    } else {
        setIsLoading(true);
        loadSelectedChat(*m_selectedChat->identifier, m_loadGeneration);
    }
    if (remember)
        rememberSelection();
    deleteIfEmpty(previous);
}

QCoro::Task<> ContentViewModel::loadSelectedChat(PersistentIdentifier identifier,
                                                 quint64 generation) {
    if (!m_modelContext)
        co_return;
    QPointer<ContentViewModel> self(this);
    QCoro::Task<std::shared_ptr<Chat>> opening = m_modelContext->openChat(identifier);
    std::shared_ptr<Chat> chat;
    try {
        chat = co_await opening;
    } catch (const StoreError &) {
        // Not read, not gone: the chat stays selected with nothing shown, and selecting it again
        // reads it again. The store has said what could not be read.
        if (self && generation == m_loadGeneration) {
            setIsLoading(false);
            setChat(nullptr);
        }
        co_return;
    }
    if (!self || generation != m_loadGeneration)
        co_return; // cancelled: a newer selection owns the pane now
    if (!chat) {
        // The record is gone (deleted elsewhere, or a stale remembered id): select nothing.
        letGoOfGoneChat(identifier);
        co_return;
    }
    setIsLoading(false);
    setChat(chat, identifier);
}

void ContentViewModel::rememberSelection() {
    const std::optional<PersistentIdentifier> current =
        m_selectedChat ? m_selectedChat->identifier : std::nullopt;
    if (current == m_lastSelectedChatID)
        return;
    UserDefaults::setJSONValue(
        current ? std::optional<QJsonValue>(current->toJson()) : std::nullopt, lastSelectedChatKey);
    m_lastSelectedChatID = current;
}

bool ContentViewModel::isSelected(const PersistentIdentifier &identifier) const {
    return m_selectedChat && m_selectedChat->identifier == identifier;
}

QCoro::Task<> ContentViewModel::deleteIfEmpty(std::optional<ChatSelection> previous) {
    if (!previous || !previous->identifier || !m_modelContext)
        co_return;
    const PersistentIdentifier identifier = *previous->identifier;
    // The chat still (or again) selected here, or shown in another window, is never removed
    // under the user's eyes.
    if (isSelected(identifier) || isShownElsewhere(identifier))
        co_return;
    QPointer<ContentViewModel> self(this);
    ++m_pendingChecks;
    // Decided after the event that moved the selection away: a store that answers at once must
    // not remove a chat that the same moment selects again.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return;
    if (isSelected(identifier) || isShownElsewhere(identifier)) {
        --m_pendingChecks;
        emit emptyChatChecked(identifier, false);
        co_return;
    }
    // What the file holds: a first message still on its way to it is not counted here, which
    // the deletion below makes up for.
    QCoro::Task<std::optional<qint64>> counting = m_modelContext->messageCount(identifier);
    const std::optional<qint64> count = co_await counting;
    if (!self)
        co_return;
    bool removed = false;
    if (count && *count == 0 && !isSelected(identifier) && !isShownElsewhere(identifier)) {
        // The file alone is not the whole chat: the store looks again at what it holds, in the
        // file and waiting for it, as it deletes.
        QCoro::Task<bool> deleting = m_modelContext->deleteIfEmpty(identifier);
        removed = co_await deleting;
        if (!self)
            co_return;
    }
    --m_pendingChecks;
    emit emptyChatChecked(identifier, removed);
}

void ContentViewModel::newChat(std::optional<bool> temporary) {
    if (temporary.value_or(false))
        setSelectedChat(ChatSelection{});
    else
        createStoredChat();
}

QCoro::Task<> ContentViewModel::createStoredChat() {
    if (!m_modelContext)
        co_return;
    QPointer<ContentViewModel> self(this);
    QCoro::Task<std::optional<PersistentIdentifier>> creating = m_modelContext->createChat();
    std::optional<PersistentIdentifier> identifier;
    try {
        identifier = co_await creating;
    } catch (const StoreError &error) {
        if (self && !refusedByItsCheck(m_modelContext->store()))
            emit chatNotMade(newChatNotMadeText.arg(error.text()));
        co_return;
    }
    if (self && identifier)
        setSelectedChat(ChatSelection{identifier});
}

void ContentViewModel::createNewChat(const std::shared_ptr<Chat> &chat) {
    if (chat)
        keepChat(chat);
}

bool ContentViewModel::isKeeping(const std::shared_ptr<Chat> &chat) const {
    return chat && m_keeping.contains(chat);
}

bool ContentViewModel::isLiveChatOf(const std::shared_ptr<Chat> &chat,
                                    const PersistentIdentifier &identifier) const {
    ChatStore *store = m_modelContext ? m_modelContext->store() : nullptr;
    return chat && store && store->liveChats().find(identifier) == chat;
}

QCoro::Task<> ContentViewModel::keepChat(std::shared_ptr<Chat> chat) {
    // One keep at a time: a second press while the store works would store the chat twice.
    if (!m_modelContext || m_keeping.contains(chat) || chat->persistantBacking())
        co_return;
    QPointer<ContentViewModel> self(this);
    // The selection when the user kept the chat: one made here while the store works is the
    // user's later choice, and the kept chat waits in the list rather than replacing it.
    const quint64 kept = m_loadGeneration;
    m_keeping.append(chat);
    emit keepingChanged();
    // The chat shown here is stored as it is, not as a copy: a prompt sent, a reply, a knowledge
    // file that lands while the store works (another program's lock can hold it for seconds)
    // goes into the stored chat, not into a copy left behind. So does the rest of a reply still
    // coming in (the quick prompt's), which the window then shows going on.
    QCoro::Task<std::optional<PersistentIdentifier>> keeping =
        chat == m_chat || chat->isResponding() ? m_modelContext->keepInPlace(chat)
                                               : m_modelContext->keep(chat);
    std::optional<PersistentIdentifier> identifier;
    QString failure;
    try {
        identifier = co_await keeping;
    } catch (const StoreError &error) {
        failure = error.text();
    }
    if (!self)
        co_return;
    m_keeping.removeAll(chat);
    emit keepingChanged();
    if (identifier) {
        if (kept == m_loadGeneration) {
            m_keptIdentifier = identifier;
            setSelectedChat(ChatSelection{identifier});
        }
        co_return;
    }
    if (failure.isNull())
        co_return; // the store is gone
    // Tavrin quits: the store makes the keep once more as it closes, with the rest, and the
    // quit's box names the chat if the file still refuses it. The windows have gone. Or the
    // file's check refused it, and the app says that alone as it quits.
    if (ChatStore *store = m_modelContext->store(); store && store->isClosing())
        co_return;
    if (refusedByItsCheck(m_modelContext->store()))
        co_return;
    // Not stored: the chat stays temporary and in sight, so that nothing of it is lost and it
    // can be kept again once the store takes it. The quick prompt's chat has left its panel: it
    // shows here, in place of what this window shows since, unless that would cut a reply coming
    // in or lose a temporary chat with the user's work in it; then another window shows it.
    const QString message = keptChatNotMadeText.arg(failure);
    if (m_chat == chat || canGiveWay())
        showNotKept(chat, message);
    else
        emit notKeptChatNeedsAPlace(chat, message);
}

bool ContentViewModel::canGiveWay() const {
    if (!m_chat)
        return true;
    // Leaving a chat stops the reply this window runs in it; a keep of it under way here shows
    // it again when the store refuses it.
    if (m_chat->isResponding() || m_keeping.contains(m_chat))
        return false;
    if (m_chatIdentifier)
        return true;
    // The temporary chat is stored nowhere: what the user put into it goes with it.
    return m_chat->messages().isEmpty() && m_chat->documents().isEmpty() &&
           m_chat->userSystemMessage().value_or(QString()).isEmpty() &&
           !(m_holdsUnsentWork && m_holdsUnsentWork(*m_chat));
}

void ContentViewModel::showNotKept(const std::shared_ptr<Chat> &chat, const QString &message) {
    if (m_chat != chat)
        showAsTemporary(chat);
    emit chatNotMade(message);
}

void ContentViewModel::showAsTemporary(const std::shared_ptr<Chat> &chat) {
    const std::optional<ChatSelection> previous = m_selectedChat;
    m_selectedChat = ChatSelection{};
    emit selectedChatChanged();
    selectChat(previous, true, chat);
}

void ContentViewModel::reportKeptChatError(const std::shared_ptr<Chat> &chat,
                                           const QString &message) {
    if (!chat)
        return;
    chat->setUnshownFailure(message);
    m_unshownFailures.removeIf([](const auto &held) { return !held->hasUnshownFailure(); });
    if (m_unshownFailures.contains(chat))
        return;
    m_unshownFailures.append(chat);
    // A chat deleted meanwhile is shown nowhere again.
    connect(chat.get(), &Chat::deleted, this, [this, held = std::weak_ptr<Chat>(chat)] {
        if (const std::shared_ptr<Chat> gone = held.lock())
            m_unshownFailures.removeAll(gone);
    });
}

std::optional<QString> ContentViewModel::takeKeptChatError() {
    const std::optional<QString> failure = m_chat ? m_chat->takeUnshownFailure() : std::nullopt;
    // Taken here or by another window showing the chat.
    m_unshownFailures.removeIf([](const auto &held) { return !held->hasUnshownFailure(); });
    return failure;
}

bool ContentViewModel::takeKeptChatShown() {
    if (!m_chat || !m_keptIdentifier || m_chatIdentifier != m_keptIdentifier)
        return false;
    m_keptIdentifier.reset();
    return true;
}

void ContentViewModel::setChat(const std::shared_ptr<Chat> &chat,
                               std::optional<PersistentIdentifier> identifier) {
    if (m_chat != chat)
        leaveTemporaryChat();
    // The windows showing a stored chat are counted with its store's live chats: another
    // window's clean-up of an empty chat must not delete it.
    if (m_chatIdentifier && m_shownIn)
        m_shownIn->hide(*m_chatIdentifier);
    m_shownIn = nullptr;
    m_chatIdentifier = chat ? identifier : std::nullopt;
    ChatStore *store = m_modelContext ? m_modelContext->store() : nullptr;
    if (m_chatIdentifier && store) {
        m_shownIn = &store->liveChats();
        m_shownIn->show(*m_chatIdentifier);
    }
    m_chat = chat;
    emit chatChanged();
}

void ContentViewModel::setIsLoading(bool loading) {
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}
