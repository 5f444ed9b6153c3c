#include "ui/quickprompt/QuickPromptViewModel.h"

#include "core/chat/Chat.h"
#include "core/service/AIServiceError.h"
#include "core/service/HttpExchange.h"
#include "core/settings/NotificationCenter.h"
#include "ui/chat/SendGivingBackUnsent.h"

#include <QScopeGuard>
#include <QTextStream>
#include <QVariantMap>

#include <utility>

namespace {

// The failure and its code, as two lines on standard output; the code of a network failure is
// Qt's, 0 for anything else.
void printFailure(const std::exception_ptr &error) {
    QString text = QStringLiteral("Unknown Error");
    int code = 0;
    try {
        std::rethrow_exception(error);
    } catch (const HttpExchange::TransportError &e) {
        text = e.localizedDescription();
        code = e.code();
    } catch (const std::exception &e) {
        text = AIServiceError::displayText(e);
    } catch (...) {
    }
    QTextStream(stdout) << text << '\n' << code << Qt::endl;
}

} // namespace

std::shared_ptr<QuickPromptViewModel>
QuickPromptViewModel::create(ChatSendingFactory makeCoordinator, ToolDefinitions toolDefinitions,
                             Actions actions) {
    return std::shared_ptr<QuickPromptViewModel>(new QuickPromptViewModel(
        std::move(makeCoordinator), std::move(toolDefinitions), std::move(actions)));
}

QuickPromptViewModel::QuickPromptViewModel(ChatSendingFactory makeCoordinator,
                                           ToolDefinitions toolDefinitions, Actions actions)
    : m_makeCoordinator(std::move(makeCoordinator))
    , m_toolDefinitions(std::move(toolDefinitions))
    , m_actions(std::move(actions))
    , m_chat(std::make_shared<Chat>()) {}

QuickPromptViewModel::~QuickPromptViewModel() = default;

void QuickPromptViewModel::setErrorMessage(const std::optional<QString> &message) {
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

void QuickPromptViewModel::setMakePersistant(bool value) {
    if (m_makePersistant == value)
        return;
    const bool kept = !m_makePersistant && value;
    m_makePersistant = value;
    emit makePersistantChanged();
    if (kept)
        transferToMainWindow();
}

void QuickPromptViewModel::keep(const QString &promptText, const FileAttachmentList &attachments) {
    if (m_makePersistant)
        return;
    m_keptPromptText = promptText;
    m_keptAttachments = attachments;
    setMakePersistant(true);
}

void QuickPromptViewModel::submitFromCompact(const QString &text,
                                             const FileAttachmentList &attachments) {
    if (text.trimmed().isEmpty() || !m_compactView)
        return;
    if (!m_coordinator && m_makeCoordinator)
        m_coordinator = m_makeCoordinator(m_chat);
    m_compactView = false;
    emit compactViewChanged();
    startSend(text, attachments);
    // Beside the send, which sets the marker again when it ends; the later write wins.
    markerTask(weak_from_this(), m_coordinator);
}

void QuickPromptViewModel::startSend(const QString &text, const FileAttachmentList &attachments) {
    // A prompt of blanks is an empty one (a provider refuses a message of blanks). It asks for a
    // reply to the messages already there, as after a send the provider refused; an empty chat
    // has nothing to answer.
    if (m_handedOver || (text.trimmed().isEmpty() && m_chat->messages().isEmpty()))
        return;
    setChatLoading(true);
    // A job still running is replaced, not cancelled: the bar does not submit while loading.
    m_chatTask = Job{++m_nextSerial, Cancellation()};
    sendTask(shared_from_this(), m_coordinator, m_chatTask, text, attachments);
}

QCoro::Task<> QuickPromptViewModel::sendTask(std::shared_ptr<QuickPromptViewModel> self,
                                             std::shared_ptr<ChatSending> coordinator, Job job,
                                             QString text, FileAttachmentList attachments) {
    // A main window showing the chat once it is kept waits for the reply, and shows its stop.
    // The chat holds the exchange, so a stop pressed there ends it and its tool-call round.
    const std::shared_ptr<Chat> chat = self->m_chat;
    const quint64 running = ChatSending::beginResponding(*chat, coordinator, job.cancellation);
    const auto responded = qScopeGuard([chat, running] { chat->endResponding(running); });
    try {
        job.cancellation.throwIfCancelled();
        const ChatSending::Tools tools = self->toolDefinitions();
        // A named lambda: g++ 12 releases the captures of a lambda made within a co_await's
        // arguments twice. After "Keep" the panel has gone: the prompt stays in the kept chat.
        // A panel closed otherwise drops its chat, and what it held with it.
        const auto giveBack = [model = self.get(), attachments](const QString &unsent) {
            if (model->m_handedOver)
                return false;
            emit model->textNotSent(unsent, attachments);
            return true;
        };
        if (coordinator)
            co_await sendGivingBackUnsent(coordinator, text, tools, attachments, job.cancellation,
                                          giveBack);
        job.cancellation.throwIfCancelled();
        if (job.serial == self->m_chatTask.serial)
            self->setChatLoading(false);
        std::optional<QString> marker;
        if (coordinator)
            marker = co_await coordinator->lastContextMessageID();
        self->setLastContextMessageID(marker);
    } catch (...) {
        self->fail(std::current_exception());
        if (job.serial == self->m_chatTask.serial)
            self->setChatLoading(false);
    }
}

QCoro::Task<> QuickPromptViewModel::markerTask(std::weak_ptr<QuickPromptViewModel> self,
                                               std::shared_ptr<ChatSending> coordinator) {
    std::optional<QString> marker;
    if (coordinator)
        marker = co_await coordinator->lastContextMessageID();
    if (const auto model = self.lock())
        model->setLastContextMessageID(marker);
}

void QuickPromptViewModel::fail(const std::exception_ptr &error) {
    printFailure(error);
    const std::optional<QString> text = alertText(error);
    if (!text)
        return;
    // After "Keep" the panel has closed: the main window that shows the chat shows the error.
    // One the panel showed before is not shown again.
    if (m_handedOver)
        NotificationCenter::defaultCenter().post(
            QStringLiteral("keptChatFailed"),
            QVariantMap{{QStringLiteral("chat"), QVariant::fromValue(m_chat)},
                        {QStringLiteral("errorMessage"), *text}});
    else
        setErrorMessage(text);
}

std::optional<QString> QuickPromptViewModel::alertText(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return std::nullopt;
    } catch (const HttpExchange::TransportError &e) {
        if (e.code() == QNetworkReply::OperationCanceledError)
            return std::nullopt;
        return e.localizedDescription();
    } catch (const std::exception &e) {
        return AIServiceError::displayText(e);
    } catch (...) {
        return QStringLiteral("Unknown Error");
    }
}

void QuickPromptViewModel::cancel() {
    m_chatTask.cancellation.cancel();
}

void QuickPromptViewModel::closeQuickPanel() {
    if (m_actions.closeQuickPanel)
        m_actions.closeQuickPanel();
}

ChatSending::Tools QuickPromptViewModel::toolDefinitions() const {
    return m_toolDefinitions ? m_toolDefinitions(*m_chat) : ChatSending::Tools();
}

void QuickPromptViewModel::transferToMainWindow() {
    // At once, a reply still coming in included: the main window stores the chat itself then,
    // and shows the reply going on into it. Waiting for the reply's end would move a main window
    // the user may be working in by then. The panel goes; this controller stays with the send.
    m_handedOver = true;
    // In one turn: a main window exists (its root view has the store from its start) before the
    // notification reaches it.
    if (m_actions.openMainWindowIfNeeded)
        m_actions.openMainWindowIfNeeded();
    NotificationCenter::defaultCenter().post(QStringLiteral("makeChatPersistant"),
                                             QVariant::fromValue(m_chat));
    // The panel's prompt goes with its chat: a prompt the chat's model refused comes back there
    // with its files, for another model or another try.
    if (!m_keptPromptText.trimmed().isEmpty() || !m_keptAttachments.isEmpty())
        NotificationCenter::defaultCenter().post(
            QStringLiteral("keptChatPrompt"),
            QVariantMap{{QStringLiteral("chat"), QVariant::fromValue(m_chat)},
                        {QStringLiteral("text"), std::exchange(m_keptPromptText, {})},
                        {QStringLiteral("attachments"),
                         QVariant::fromValue(std::exchange(m_keptAttachments, {}))}});
    closeQuickPanel();
}

void QuickPromptViewModel::setChatLoading(bool loading) {
    if (m_isChatLoading == loading)
        return;
    m_isChatLoading = loading;
    emit isChatLoadingChanged();
}

void QuickPromptViewModel::setLastContextMessageID(const std::optional<QString> &id) {
    if (m_lastContextMessageID == id)
        return;
    m_lastContextMessageID = id;
    emit lastContextMessageIDChanged();
}
