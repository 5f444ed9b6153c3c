#include "ui/chat/ChatViewModel.h"

#include "core/chat/Chat.h"
#include "core/service/AIServiceError.h"
#include "knowledge/DropFilesModel.h"
#include "ui/chat/SendGivingBackUnsent.h"

#include <QEasingCurve>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>

#include <algorithm>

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
    const qsizetype previousCount = m_messageCount;
    const bool hadChat = bool(m_chat);
    m_chat = chat;
    // Every chat asks for its own title: a new chat wants one again (the setter only clears).
    if (!m_needTitleRefresh) {
        m_needTitleRefresh = true;
        emit needTitleRefreshChanged();
    }
    watchChat();
    chatDidChange();
    updateChatLoading();
    emit chatChanged();
    // Switching to a chat with another number of messages counts as a change of that number.
    // The first chat shown (a new window's, one after none) is no change: opening a window
    // sends nothing by itself.
    if (hadChat && m_chat && m_messageCount != previousCount)
        onMessageCountChanged();
}

void ChatViewModel::chatDidChange() {
    m_titleFade->stop();
    setTitleOpacity(0.0);
    // The handles stay; each cancelled job clears its own flag when it ends.
    m_titleTask.cancellation.cancel();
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
        onMessageCountChanged();
    }));
    m_chatConnections.append(connect(m_chat.get(), &Chat::configChanged, this, [this] {
        const qint64 window = m_chat->config().chat.contextWindow;
        if (window == m_contextWindow)
            return;
        m_contextWindow = window;
        refreshContextMarker();
    }));
    m_chatConnections.append(
        connect(m_chat.get(), &Chat::isRespondingChanged, this, &ChatViewModel::updateChatLoading));
    m_chatConnections.append(connect(m_chat.get(), &Chat::stopRespondingRequested, this, [this] {
        if (m_isChatLoading && m_exchangeChat == m_chat)
            stopOwnExchange();
    }));
}

void ChatViewModel::onMessageCountChanged() {
    // Once per chat: a chat that has a title, or asked already, asks no more. The window whose
    // exchange brought the messages asks, not every window showing the chat.
    if (otherExchangeRuns())
        return;
    if (m_needTitleRefresh && m_messageCount == 2 && !m_chat->title() &&
        !m_titleAsked.contains(m_chat->id())) {
        m_titleAsked.insert(m_chat->id());
        generateTitle();
    }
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
    if (!m_coordinator || text.trimmed().isEmpty())
        return;
    if (otherExchangeRuns()) {
        emit textNotSent(text);
        return;
    }
    m_exchangeChat = m_chat;
    setChatLoading(true);
    const Job job = startJob(m_chatTask);
    runExchange(this, m_coordinator, job,
                [self = QPointer(this), coordinator = m_coordinator, job, text,
                 drop = QPointer(dropFilesModel)](ChatSending::Tools tools) -> QCoro::Task<> {
                    const FileAttachmentList taken =
                        drop ? drop->attachments() : FileAttachmentList{};
                    // A named lambda: g++ 12 releases the captures of a lambda made within a
                    // co_await's arguments twice.
                    const auto giveBack = [self](const QString &unsent) {
                        if (self)
                            emit self->textNotSent(unsent);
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
    m_exchangeChat = m_chat;
    setChatLoading(true);
    const Job job = startJob(m_chatTask);
    runExchange(this, m_coordinator, job,
                [coordinator = m_coordinator, job,
                 id = *messageID](ChatSending::Tools tools) -> QCoro::Task<> {
                    // An id no longer in the chat requests nothing; the marker is still renewed.
                    co_await coordinator->regenerate(id, tools, job.cancellation);
                });
}

QCoro::Task<> ChatViewModel::runExchange(QPointer<ChatViewModel> self,
                                         std::shared_ptr<ChatSending> coordinator, Job job,
                                         Exchange exchange) {
    // Other windows showing the chat wait while it runs.
    const std::shared_ptr<Chat> chat = coordinator->chat();
    chat->beginResponding();
    const auto responded = qScopeGuard([chat] { chat->endResponding(); });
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
        if (self)
            self->handleChatError(std::current_exception(), job.serial);
    }
}

void ChatViewModel::deleteMessage(const std::optional<QString> &messageID) {
    if (!messageID || !m_chat || isChatLoading())
        return;
    const Chat::MessageList messages = m_chat->messages();
    const auto found = std::find_if(messages.cbegin(), messages.cend(),
                                    [&](const auto &m) { return m->id() == *messageID; });
    const QStringList related =
        found != messages.cend() ? (*found)->relatedMessageIDs() : QStringList{};
    // Two writes, so a stored chat saves each; related messages are followed one level only.
    Chat::MessageList remaining = messages;
    remaining.removeIf([&](const auto &m) { return m->id() == *messageID; });
    m_chat->setMessages(remaining);
    remaining.removeIf([&](const auto &m) { return related.contains(m->id()); });
    m_chat->setMessages(remaining);
}

void ChatViewModel::generateTitle() {
    if (!m_chat || !m_coordinator)
        return;
    setTitleLoading(true);
    const Job job = startJob(m_titleTask);
    runTitle(this, m_coordinator, m_chat, job);
}

QCoro::Task<> ChatViewModel::runTitle(QPointer<ChatViewModel> self,
                                      std::shared_ptr<ChatSending> coordinator,
                                      std::shared_ptr<Chat> chat, Job job) {
    try {
        const std::optional<QString> title = co_await coordinator->generateTitle(job.cancellation);
        if (title) {
            job.cancellation.throwIfCancelled();
            chat->setTitle(*title);
        }
        if (self) {
            // The flag belongs to the chat shown; after a switch it is the next chat's.
            if (self->m_chat == chat)
                self->setNeedTitleRefresh(false);
            if (self->m_titleTask.serial == job.serial)
                self->setTitleLoading(false);
        }
    } catch (...) {
        if (self) {
            self->report(std::current_exception());
            if (self->m_titleTask.serial == job.serial)
                self->setTitleLoading(false);
        }
    }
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
    stopOwnExchange();
    // The stop shown for another window's exchange on this chat ends that one.
    if (otherExchangeRuns())
        m_chat->stopResponding();
}

void ChatViewModel::stopOwnExchange() {
    if (m_coordinator) {
        m_coordinator->cancelToolCalls();
        m_coordinator->chat()->removeOrphanToolMessages();
    }
    m_chatTask.cancellation.cancel();
}

ChatSending::Tools ChatViewModel::availableTools() const {
    return m_chat ? toolsFor(*m_chat) : ChatSending::Tools();
}

ChatSending::Tools ChatViewModel::toolsFor(const Chat &chat) const {
    return m_toolDefinitions ? m_toolDefinitions(chat) : ChatSending::Tools();
}

void ChatViewModel::finishChatTask(quint64 serial, const std::optional<QString> &marker) {
    // A job that is no longer the current one leaves flag and marker to the newer job.
    if (serial != m_chatTask.serial)
        return;
    setChatLoading(false);
    setLastContextMessageID(marker);
}

void ChatViewModel::handleChatError(const std::exception_ptr &error, quint64 serial) {
    report(error);
    if (serial == m_chatTask.serial)
        setChatLoading(false);
}

void ChatViewModel::report(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        // A stop or a chat change: nothing to show.
    } catch (const std::exception &e) {
        setErrorMessage(AIServiceError::displayText(e));
    } catch (...) {
        setErrorMessage(QStringLiteral("Unknown Error"));
    }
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

void ChatViewModel::setChatLoading(bool loading) {
    m_isChatLoading = loading;
    if (!loading)
        m_exchangeChat.reset();
    updateChatLoading();
}

bool ChatViewModel::isChatLoading() const {
    return m_isChatLoading || (m_chat && m_chat->isResponding());
}

bool ChatViewModel::otherExchangeRuns() const {
    if (!m_chat || !m_chat->isResponding())
        return false;
    // The count includes this window's own exchange while it runs on the shown chat.
    return !(m_isChatLoading && m_exchangeChat == m_chat);
}

void ChatViewModel::updateChatLoading() {
    const bool loading = isChatLoading();
    if (m_shownChatLoading == loading)
        return;
    m_shownChatLoading = loading;
    emit isChatLoadingChanged();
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
