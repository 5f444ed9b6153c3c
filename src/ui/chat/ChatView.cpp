#include "ui/chat/ChatView.h"

#include "core/chat/Chat.h"
#include "core/settings/NotificationCenter.h"
#include "knowledge/DropFilesModel.h"
#include "ui/chat/AttachedFilesBar.h"
#include "ui/chat/ChatViewModel.h"
#include "ui/chat/FileDropTarget.h"
#include "ui/chat/FilePicker.h"
#include "ui/chat/PromptBarView.h"
#include "ui/chat/SlideSplitGeometry.h"
#include "ui/kit/ErrorAlert.h"
#include "ui/kit/FollowedColor.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/Typography.h"
#include "ui/kit/WindowNotification.h"
#include "ui/messages/ChatMessagesViewNew.h"
#include "ui/messages/MessageNotification.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int topBarHeight = 48;
constexpr int promptSideMargin = 80;
constexpr int promptMaximumWidth = 1000;
constexpr int overlaySymbolSize = 48;

} // namespace

ChatView::ChatView(ChatViewModel *viewModel, std::unique_ptr<FilePicker> picker, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_picker(picker ? std::move(picker) : std::make_unique<DialogFilePicker>())
    , m_dropFilesModel(new DropFilesModel(FileTypes::supportedDocumentTypes(), this)) {
    m_viewModel->setParent(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget(this);
    outer->addWidget(m_content);

    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *topBar = new QWidget(m_content);
    topBar->setFixedHeight(topBarHeight);
    // Padded on the trailing side, which a spacing item keeps in a right-to-left layout too
    // (a layout's margins stay where they are).
    m_topBarSlot = new QHBoxLayout(topBar);
    m_topBarSlot->setContentsMargins(0, 0, 0, 0);
    m_topBarSlot->setSpacing(0);
    m_topBarSlot->addSpacing(20);
    column->addWidget(topBar);
    m_messageList = new ChatMessagesViewNew(new ChatMessagesViewModel(this), m_content);
    // The split view's right handle strip lies over the centre's right edge; the list ends
    // before it, so its scroll bar can be taken anywhere across its width.
    m_messageList->setContentsMargins(
        0, 0, int(SlideSplitGeometry::buttonWidth + SlideSplitGeometry::spacing), 2);
    column->addWidget(m_messageList, 1);
    buildPromptArea(column);
    buildDropOverlay();
    m_content->setVisible(false);

    new FileDropTarget(this, m_dropFilesModel);
    connect(m_dropFilesModel, &DropFilesModel::isTargetedChanged, this,
            [this] { m_dropOverlay->setVisible(m_chat && m_dropFilesModel->isTargeted()); });
    connect(m_dropFilesModel, &DropFilesModel::attachmentsChanged, this,
            &ChatView::followAttachments);
    connect(m_viewModel, &ChatViewModel::isChatLoadingChanged, this, [this] {
        m_promptBar->setLoading(m_viewModel->isChatLoading());
        updateMessageList();
    });
    connect(m_viewModel, &ChatViewModel::chatChanged, this, &ChatView::updateMessageList);
    connect(m_viewModel, &ChatViewModel::lastContextMessageIDChanged, this,
            &ChatView::updateMessageList);
    connect(m_viewModel, &ChatViewModel::errorMessageChanged, this, &ChatView::followError);
    connect(m_viewModel, &ChatViewModel::textNotSent, m_promptBar, &PromptBarView::giveBack);
    connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, this,
            &ChatView::onNotification);
}

ChatView::~ChatView() = default;

void ChatView::buildPromptArea(QVBoxLayout *column) {
    auto *area = new QWidget(m_content);
    area->setObjectName(QStringLiteral("promptArea"));
    area->setMaximumWidth(promptMaximumWidth + 2 * promptSideMargin);
    auto *layout = new QVBoxLayout(area);
    layout->setContentsMargins(promptSideMargin, 0, promptSideMargin,
                               layout->contentsMargins().bottom());

    m_filesBar = new AttachedFilesBar(m_dropFilesModel, area);
    m_filesBar->setMaximumHeight(maximumFilesBarHeight);
    m_filesBar->setVisible(false);
    layout->addWidget(m_filesBar);

    m_promptBar = new PromptBarView(std::make_shared<PromptBarView::Style>(), area);
    // Files dropped on the editor belong to the whole view, not into the text.
    m_promptBar->editor()->setAcceptDrops(false);
    connect(m_promptBar, &PromptBarView::submitted, this,
            [this](const QString &text) { m_viewModel->send(text, m_dropFilesModel); });
    connect(m_promptBar, &PromptBarView::cancelRequested, this, &ChatView::stopGenerating);
    connect(m_promptBar, &PromptBarView::attachmentRequested, this, &ChatView::openFilePicker);
    connect(m_messageList, &ChatMessagesViewNew::focusedRowDropped, m_promptBar,
            [bar = m_promptBar] { bar->setFocus(Qt::OtherFocusReason); });
    layout->addWidget(m_promptBar);
    // Centred between two stretches rather than by alignment, which would hold it at its size
    // hint: it takes the width it may have, up to its maximum.
    auto *row = new QHBoxLayout;
    row->addStretch(0);
    row->addWidget(area, 1);
    row->addStretch(0);
    column->addLayout(row);
}

void ChatView::buildDropOverlay() {
    m_dropOverlay = new QWidget(this);
    m_dropOverlay->setAutoFillBackground(true);
    QPalette palette = m_dropOverlay->palette();
    palette.setColor(QPalette::Window, NamedColor::color("Background 1", 0.9));
    m_dropOverlay->setPalette(palette);
    auto *layout = new QVBoxLayout(m_dropOverlay);
    layout->addStretch(1);
    auto *symbol = new QLabel(m_dropOverlay);
    FollowedColor::symbol(symbol, QStringLiteral("rectangle.and.paperclip"), overlaySymbolSize,
                          QPalette::WindowText);
    symbol->setContentsMargins(0, 0, 0, 10);
    auto *title = new QLabel("Drop Files", m_dropOverlay);
    title->setFont(Typography::font(TextStyle::title));
    auto *subtitle = new QLabel("to add them to the conversation", m_dropOverlay);
    subtitle->setFont(Typography::font(TextStyle::body));
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    for (QLabel *label : {symbol, title, subtitle})
        layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    m_dropOverlay->setVisible(false);
}

void ChatView::setTopBar(QWidget *topBar) {
    m_topBarSlot->insertWidget(0, topBar);
}

// The list shows the chat of the view model's coordinator, so it follows chat changes too.
void ChatView::updateMessageList() {
    const auto &coordinator = m_viewModel->coordinator();
    m_messageList->setInputs(coordinator ? coordinator->chat() : nullptr,
                             m_viewModel->isChatLoading(), m_viewModel->lastContextMessageID());
}

void ChatView::setChat(const std::shared_ptr<Chat> &chat) {
    m_chat = chat;
    m_content->setVisible(bool(chat));
    // A change to no chat is not passed on: the view model keeps its chat until another shows.
    if (chat)
        m_viewModel->setChat(chat);
    else
        m_dropOverlay->setVisible(false);
}

void ChatView::stopGenerating() {
    m_viewModel->stopGenerating();
}

void ChatView::openFilePicker() {
    if (m_pickerOpen)
        return;
    m_pickerOpen = true;
    QList<FileType> types = m_dropFilesModel->supportedDocumentUTTypes();
    types.append(FileType::image());
    QPointer<ChatView> self(this);
    m_picker->pickFiles(this, types, [self](const QList<QUrl> &files) {
        if (!self)
            return;
        self->m_pickerOpen = false;
        FileAttachmentList picked;
        for (const QUrl &url : files)
            picked.append(FileAttachment::create(url));
        // Old attachments first, then the picked ones in the panel's order, in one change.
        self->m_dropFilesModel->appendAttachments(picked);
    });
}

void ChatView::giveBack(const QString &text, const FileAttachmentList &attachments) {
    if (!text.trimmed().isEmpty())
        m_promptBar->giveBack(text);
    FileAttachmentList files;
    const FileAttachmentList attached = m_dropFilesModel->attachments();
    for (const auto &file : attachments)
        if (std::none_of(attached.cbegin(), attached.cend(),
                         [&file](const auto &held) { return held->id() == file->id(); }))
            files.append(file);
    if (!files.isEmpty())
        m_dropFilesModel->appendAttachments(files);
}

void ChatView::followAttachments() {
    m_filesBar->setVisible(!m_dropFilesModel->attachments().isEmpty());
}

void ChatView::followError() {
    ErrorAlert::follow(m_errorAlert, this, m_viewModel->errorMessage(),
                       [this] { m_viewModel->setErrorMessage(std::nullopt); });
}

void ChatView::onNotification(const QString &name, const QVariant &object) {
    if (!m_chat)
        return;
    const bool regenerate = name == "assistantMessage-regenerate";
    const bool remove = name == "assistantMessage-delete" || name == "userMessage-delete";
    if (!regenerate && !remove)
        return;
    // Every window hears the notification; only the one whose chat holds the message acts, so
    // another window's running reply is not cancelled and its chat not rewritten. Of two windows
    // showing the same chat, each with its own copy, only the one the button was pressed in acts:
    // the other would ask for a second reply or delete from its copy too.
    if (!WindowNotification::isFor(object, this))
        return;
    const std::optional<QString> id = MessageNotification::messageId(object);
    const Chat::MessageList messages = m_chat->messages();
    if (!id || std::none_of(messages.cbegin(), messages.cend(),
                            [&id](const auto &m) { return m->id() == *id; }))
        return;
    if (regenerate)
        m_viewModel->regenerate(id);
    else
        m_viewModel->deleteMessage(id);
}

void ChatView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    m_dropOverlay->setGeometry(rect());
    m_dropOverlay->raise();
}
