#include "ui/chat/ChatViewModel.h"

#include "core/chat/Chat.h"
#include "core/service/AIServiceError.h"
#include "knowledge/DropFilesModel.h"
#include "ui/chat/FailureLeftWithChat.h"
#include "ui/chat/SendGivingBackUnsent.h"

#include <QEasingCurve>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>

#include <algorithm>

namespace {

// Follows one exchange's changes of its chat's messages and tells which change brings the chat
// to two messages, the moment the automatic title is asked. A user message the exchange adds
// counts once its send is accepted, that is once its reply follows it: a send refused for the
// context limit takes its message out again, and neither its text nor its coming and going may
// bring a title request.
class TitleWatch final {
public:
    explicit TitleWatch(qsizetype count)
        : m_count(count) {}

    bool asks(const Chat::MessageList &messages) {
        const qsizetype was = std::exchange(m_count, messages.size());
        const qsizetype removed =
            m_sent.removeIf([&](const QString &id) { return !holds(messages, id); });
        if (messages.size() > was && !messages.isEmpty() &&
            messages.last()->role() == ChatRole::user)
            m_sent.append(messages.last()->id());
        if (!m_secondUnanswered.isEmpty()) {
            const QString waiting = std::exchange(m_secondUnanswered, QString());
            if (!holds(messages, waiting))
                return false;
            if (messages.last()->id() != waiting)
                return true;
            m_secondUnanswered = waiting;
            return false;
        }
        if (removed > 0 || was == messages.size() || messages.size() != 2)
            return false;
        if (!m_sent.contains(messages.last()->id()))
            return true;
        m_secondUnanswered = messages.last()->id();
        return false;
    }

private:
    // From the newest: a message the exchange added stands near the end.
    static bool holds(const Chat::MessageList &messages, const QString &id) {
        return std::any_of(messages.crbegin(), messages.crend(),
                           [&id](const auto &message) { return message->id() == id; });
    }

    qsizetype m_count;
    QStringList m_sent;         // user messages this exchange added
    QString m_secondUnanswered; // a sent message that made the second, its reply not yet in
};

} // namespace

ChatViewModel::ChatViewModel(ChatSendingFactory makeCoordinator, ToolDefinitions toolDefinitions,
                             QObject *parent)
    : QObject(parent)
    , m_makeCoordinator(std::move(makeCoordinator))
    , m_toolDefinitions(std::move(toolDefinitions))
    , m_titleFade(new QVariantAnimation(this)) {
    m_titleFade->setDuration(titleFadeDurationMs);
    m_titleFade->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_titleFade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setTitleOpacity(value.toDouble()); });
}

// Ending the view model cancels nothing: its jobs see it gone and change nothing more.
ChatViewModel::~ChatViewModel() = default;

void ChatViewModel::setChat(const std::shared_ptr<Chat> &chat) {
    const bool changed = bool(m_chat) != bool(chat) || (chat && m_chat->id() != chat->id());
    if (!changed) {
        m_chat = chat;
        return;
    }
    const bool hadChat = bool(m_chat);
    const bool wasLoading = isChatLoading();
    m_chat = chat;
    // Every chat asks for its own title: a new chat wants one again (the setter only clears).
    if (!m_needTitleRefresh) {
        m_needTitleRefresh = true;
        emit needTitleRefreshChanged();
    }
    watchChat();
    chatDidChange();
    // The failure of an exchange whose window had closed is told here, once.
    takeUnshownFailure();
    // The loading state is the shown chat's: another chat may have an exchange running or not.
    if (isChatLoading() != wasLoading)
        emit isChatLoadingChanged();
    emit chatChanged();
    // A chat shown with two messages is at two as one reaching them is, whatever the chat shown
    // before held: a chat kept from the quick prompt, or one whose title failed, asks here. The
    // first chat shown (a new window's, one after none) is no change: opening a window sends
    // nothing by itself.
    if (hadChat && m_chat)
        askForTitleAtTwoMessages();
}

void ChatViewModel::chatDidChange() {
    m_titleFade->stop();
    setTitleOpacity(0.0);
    // The handles stay; each cancelled job clears its own flag when it ends.
    m_titleTask.cancellation.cancel();
    // A cancelled attempt brings no title: the chat left asks again when next at two messages,
    // also when it comes back before the job has ended.
    if (const std::shared_ptr<Chat> left = m_automaticTitle.chat.lock())
        left->automaticTitleFailed(m_automaticTitle.attempt);
    m_automaticTitle = {};
    m_chatTask.cancellation.cancel();
    m_coordinator = m_chat ? m_makeCoordinator(m_chat) : nullptr;
    refreshContextMarker();
    // An earlier scheduled fade-in is not cancelled: two quick changes fade in after the first.
    QTimer::singleShot(titleFadeDelayMs, this, &ChatViewModel::fadeInTitle);
}

void ChatViewModel::watchChat() {
    for (const auto &connection : std::as_const(m_chatConnections))
        disconnect(connection);
    m_chatConnections.clear();
    m_messageCount = m_chat ? m_chat->messages().size() : 0;
    m_contextWindow = m_chat ? m_chat->config().chat.contextWindow : 0;
    if (!m_chat)
        return;
    m_chatConnections.append(connect(m_chat.get(), &Chat::messagesChanged, this, [this] {
        const qsizetype count = m_chat->messages().size();
        if (count == m_messageCount)
            return;
        m_messageCount = count;
        askForTitleAtTwoMessages();
    }));
    m_chatConnections.append(connect(m_chat.get(), &Chat::configChanged, this, [this] {
        const qint64 window = m_chat->config().chat.contextWindow;
        if (window == m_contextWindow)
            return;
        m_contextWindow = window;
        refreshContextMarker();
    }));
    m_chatConnections.append(connect(m_chat.get(), &Chat::isRespondingChanged, this,
                                     &ChatViewModel::isChatLoadingChanged));
    m_chatConnections.append(connect(m_chat.get(), &Chat::unshownFailureChanged, this,
                                     &ChatViewModel::takeUnshownFailure));
}

void ChatViewModel::askForTitleAtTwoMessages() {
    // While an exchange runs on the chat, the exchange asks for the title its messages bring
    // (runExchange), not every window showing the chat.
    if (m_messageCount == 2 && !m_chat->isResponding())
        askForAutomaticTitle();
}

void ChatViewModel::askForAutomaticTitle() {
    // One attempt at a time for a chat, here or in another window; a chat that has a title, or
    // got an answer without one, asks no more. A failed or cancelled attempt gives its mark
    // back, so the next time at two messages asks again.
    if (!m_needTitleRefresh || !m_coordinator || m_chat->title() || m_chat->automaticTitleAsked())
        return;
    startTitle(m_chat->askAutomaticTitle());
}

void ChatViewModel::fadeInTitle() {
    m_titleFade->stop();
    m_titleFade->setStartValue(m_titleOpacity);
    m_titleFade->setEndValue(1.0);
    m_titleFade->start();
}

ChatViewModel::Job ChatViewModel::startJob(Job &slot) {
    slot = Job{++m_nextSerial, Cancellation()};
    return slot;
}

void ChatViewModel::send(const QString &text, DropFilesModel *dropFilesModel) {
    if (!m_coordinator)
        return;
    // A prompt of blanks is an empty one (a provider refuses a message of blanks). It asks for a
    // reply to the messages already there, as after a send the provider refused; an empty chat
    // has nothing to answer.
    const bool empty = text.trimmed().isEmpty();
    if (empty && m_chat->messages().isEmpty())
        return;
    if (m_chat->isResponding()) {
        if (!empty)
            emit textNotSent(text);
        return;
    }
    const Job job = startJob(m_chatTask);
    runExchange(this, m_coordinator, job,
                [self = QPointer(this), coordinator = m_coordinator, job, text,
                 drop = QPointer(dropFilesModel)](ChatSending::Tools tools) -> QCoro::Task<> {
                    const FileAttachmentList taken =
                        drop ? drop->attachments() : FileAttachmentList{};
                    // A named lambda: g++ 12 releases the captures of a lambda made within a
                    // co_await's arguments twice. The window closed, the prompt stays in its
                    // chat.
                    const auto giveBack = [self](const QString &unsent) {
                        if (!self)
                            return false;
                        emit self->textNotSent(unsent);
                        return true;
                    };
                    co_await sendGivingBackUnsent(coordinator, text, tools, taken, job.cancellation,
                                                  giveBack);
                    // Files attached while the reply streamed stay for the next prompt.
                    if (drop && !taken.isEmpty()) {
                        QSet<QString> sent;
                        for (const auto &attachment : taken)
                            sent.insert(attachment->id());
                        FileAttachmentList kept = drop->attachments();
                        kept.removeIf([&sent](const auto &a) { return sent.contains(a->id()); });
                        drop->setAttachments(kept);
                    }
                });
}

void ChatViewModel::regenerate(const std::optional<QString> &messageID) {
    if (!m_coordinator || !messageID || isChatLoading())
        return;
    const Job job = startJob(m_chatTask);
    runExchange(this, m_coordinator, job,
                [self = QPointer(this), coordinator = m_coordinator, job,
                 id = *messageID](ChatSending::Tools tools) -> QCoro::Task<> {
                    // An id no longer in the chat requests nothing; the marker is still renewed.
                    co_await coordinator->regenerate(id, tools, job.cancellation);
                    // The new reply takes the old one's place in one change, so a chat of two
                    // never reaches two again on the way: one whose title failed asks here.
                    const std::shared_ptr<Chat> chat = coordinator->chat();
                    if (chat->messages().size() == 2)
                        askForTitleOfExchange(self, coordinator, chat.get());
                });
}

QCoro::Task<> ChatViewModel::runExchange(QPointer<ChatViewModel> self,
                                         std::shared_ptr<ChatSending> coordinator, Job job,
                                         Exchange exchange) {
    // The chat holds the exchange while it runs, not this window: every window showing the
    // chat shows it loading and can stop it, also after this window has closed.
    const std::shared_ptr<Chat> chat = coordinator->chat();
    const quint64 running = ChatSending::beginResponding(*chat, coordinator, job.cancellation);
    const auto responded = qScopeGuard([chat, running] { chat->endResponding(running); });
    const QMetaObject::Connection titling = watchForTitle(self, coordinator);
    const auto watched = qScopeGuard([titling] { QObject::disconnect(titling); });
    try {
        const ChatSending::Tools tools =
            self ? self->toolsFor(*coordinator->chat()) : ChatSending::Tools();
        job.cancellation.throwIfCancelled();
        co_await exchange(tools);
        job.cancellation.throwIfCancelled();
        const std::optional<QString> marker = co_await coordinator->lastContextMessageID();
        if (self)
            self->finishChatTask(job.serial, marker);
    } catch (...) {
        // The window closed: its failure waits with the chat for the window that shows it.
        if (self)
            self->report(std::current_exception());
        else if (const std::optional<QString> text = failureText(std::current_exception()))
            FailureLeftWithChat::leave(chat, *text);
    }
}

QMetaObject::Connection
ChatViewModel::watchForTitle(QPointer<ChatViewModel> self,
                             const std::shared_ptr<ChatSending> &coordinator) {
    Chat *chat = coordinator->chat().get();
    const std::weak_ptr<ChatSending> sending = coordinator;
    return connect(chat, &Chat::messagesChanged, chat,
                   [self, sending, chat, watch = TitleWatch(chat->messages().size())]() mutable {
                       if (watch.asks(chat->messages()))
                           askForTitleOfExchange(self, sending, chat);
                   });
}

void ChatViewModel::askForTitleOfExchange(QPointer<ChatViewModel> self,
                                          const std::weak_ptr<ChatSending> &sending, Chat *chat) {
    // Through the window that started the exchange while that window shows the chat, else
    // without a window, so that the chat gets its one title whichever window is left, or none.
    if (self && self->m_chat.get() == chat) {
        self->askForAutomaticTitle();
        return;
    }
    const std::shared_ptr<ChatSending> held = sending.lock();
    if (!held || chat->title() || chat->automaticTitleAsked())
        return;
    runTitle(QPointer<ChatViewModel>(), held, held->chat(), Job{0, Cancellation()},
             chat->askAutomaticTitle());
}

void ChatViewModel::deleteMessage(const std::optional<QString> &messageID) {
    if (!messageID || !m_chat)
        return;
    const Chat::MessageList messages = m_chat->messages();
    const auto found = std::find_if(messages.cbegin(), messages.cend(),
                                    [&](const auto &m) { return m->id() == *messageID; });
    const QStringList related =
        found != messages.cend() ? (*found)->relatedMessageIDs() : QStringList{};
    // A reply that streams goes on while older messages go. One it still writes into would be
    // filled, and its tools run, for a message no longer there: the exchange stops first, as
    // the stop button stops it.
    if (m_chat->isWrittenByExchange(*messageID) ||
        std::any_of(related.cbegin(), related.cend(),
                    [this](const QString &id) { return m_chat->isWrittenByExchange(id); }))
        stopGenerating();
    // Two writes, so a stored chat saves each; related messages are followed one level only.
    Chat::MessageList remaining = m_chat->messages();
    remaining.removeIf([&](const auto &m) { return m->id() == *messageID; });
    m_chat->setMessages(remaining);
    remaining.removeIf([&](const auto &m) { return related.contains(m->id()); });
    m_chat->setMessages(remaining);
}

void ChatViewModel::rename(const std::shared_ptr<Chat> &chat, const QString &title) {
    if (!chat)
        return;
    // A request of another window, or of an exchange whose window has closed, finds the chat
    // named when it answers; this window's ends at once, and its spinner with it.
    chat->setTitleByUser(title);
    if (chat == m_chat)
        m_titleTask.cancellation.cancel();
    setNeedTitleRefresh(false);
}

void ChatViewModel::generateTitle() {
    startTitle(0);
}

void ChatViewModel::startTitle(quint64 automaticAttempt) {
    if (!m_chat || !m_coordinator)
        return;
    setTitleLoading(true);
    m_automaticTitle = {m_chat, automaticAttempt};
    runTitle(this, m_coordinator, m_chat, startJob(m_titleTask), automaticAttempt);
}

QCoro::Task<> ChatViewModel::runTitle(QPointer<ChatViewModel> self,
                                      std::shared_ptr<ChatSending> coordinator,
                                      std::shared_ptr<Chat> chat, Job job,
                                      quint64 automaticAttempt) {
    const quint64 userTitles = chat->userTitles();
    try {
        const std::optional<QString> title = co_await coordinator->generateTitle(job.cancellation);
        if (title) {
            job.cancellation.throwIfCancelled();
            // A title the user typed meanwhile stays.
            if (chat->userTitles() == userTitles)
                chat->setTitle(*title);
        }
        if (self) {
            // The flag belongs to the chat shown; after a switch it is the next chat's.
            if (self->m_chat == chat)
                self->setNeedTitleRefresh(false);
            self->endTitleJob(job.serial);
        }
    } catch (...) {
        if (automaticAttempt)
            chat->automaticTitleFailed(automaticAttempt);
        if (self) {
            self->report(std::current_exception());
            self->endTitleJob(job.serial);
        }
    }
}

void ChatViewModel::endTitleJob(quint64 serial) {
    // An older job's end leaves the flag and the attempt to the newer job.
    if (serial != m_titleTask.serial)
        return;
    // Ended: a chat change no longer gives back the mark of an attempt that was answered.
    m_automaticTitle = {};
    setTitleLoading(false);
}

void ChatViewModel::refreshContextMarker() {
    runContextMarker(this, m_coordinator);
}

QCoro::Task<> ChatViewModel::runContextMarker(QPointer<ChatViewModel> self,
                                              std::shared_ptr<ChatSending> coordinator) {
    std::optional<QString> marker;
    if (coordinator)
        marker = co_await coordinator->lastContextMessageID();
    if (self)
        self->setLastContextMessageID(marker);
}

void ChatViewModel::stopGenerating() {
    // Whichever window started the exchange, the chat holds it: its tool-call round ends, the
    // orphaned tool messages go and it is cancelled. A job of this window still ending on a chat
    // shown before was cancelled when the chat changed.
    if (m_coordinator)
        m_coordinator->chat()->stopResponding();
}

ChatSending::Tools ChatViewModel::availableTools() const {
    return m_chat ? toolsFor(*m_chat) : ChatSending::Tools();
}

ChatSending::Tools ChatViewModel::toolsFor(const Chat &chat) const {
    return m_toolDefinitions ? m_toolDefinitions(chat) : ChatSending::Tools();
}

void ChatViewModel::finishChatTask(quint64 serial, const std::optional<QString> &marker) {
    // A job that is no longer the current one leaves the marker to the newer job.
    if (serial == m_chatTask.serial)
        setLastContextMessageID(marker);
}

void ChatViewModel::report(const std::exception_ptr &error) {
    if (const std::optional<QString> text = failureText(error))
        setErrorMessage(text);
}

std::optional<QString> ChatViewModel::failureText(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        // A stop or a chat change: nothing to show.
        return std::nullopt;
    } catch (const std::exception &e) {
        return AIServiceError::displayText(e);
    } catch (...) {
        return QStringLiteral("Unknown Error");
    }
}

void ChatViewModel::takeUnshownFailure() {
    if (const std::optional<QString> failure = m_chat ? m_chat->takeUnshownFailure() : std::nullopt)
        setErrorMessage(failure);
}

void ChatViewModel::setNeedTitleRefresh(bool value) {
    if (value || !m_needTitleRefresh)
        return;
    m_needTitleRefresh = false;
    emit needTitleRefreshChanged();
}

void ChatViewModel::setErrorMessage(const std::optional<QString> &message) {
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

bool ChatViewModel::isChatLoading() const {
    return m_chat && m_chat->isResponding();
}

void ChatViewModel::setTitleLoading(bool loading) {
    if (m_isTitleLoading == loading)
        return;
    m_isTitleLoading = loading;
    emit isTitleLoadingChanged();
}

void ChatViewModel::setLastContextMessageID(const std::optional<QString> &id) {
    if (m_lastContextMessageID == id)
        return;
    m_lastContextMessageID = id;
    emit lastContextMessageIDChanged();
}

void ChatViewModel::setTitleOpacity(double opacity) {
    if (qFuzzyCompare(m_titleOpacity, opacity))
        return;
    m_titleOpacity = opacity;
    emit titleOpacityChanged();
}
