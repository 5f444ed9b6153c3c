/*
 * Builds the expanded quick-prompt form: a header with the close and Keep buttons, the message
 * list taking the spare height, and a centred prompt area holding the files bar and the prompt
 * bar, with a drop zone over everything. Button presses and prompt actions leave as signals.
 * setInputs passes the chat to the message list and the loading state to the bar. Submitted files
 * are cleared from the model as they go, and giveBack restores them when a send is refused.
 */
#include "ui/quickprompt/QuickExapndedView.h"

#include "knowledge/DropFilesModel.h"
#include "ui/chat/AttachedFilesBar.h"
#include "ui/chat/FileDropTarget.h"
#include "ui/chat/FilePicker.h"
#include "ui/chat/PromptBarView.h"
#include "ui/kit/Buttons.h"
#include "ui/quickprompt/ChatMessagesView.h"
#include "ui/quickprompt/QuickDropZone.h"
#include "ui/quickprompt/QuickFilePicking.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int expandedHeaderPadding = 10;
constexpr int expandedHeaderSpacing = 5;
constexpr int expandedPromptSideMargin = 80;
constexpr int expandedPromptMaximumWidth = 1000;
constexpr int expandedFilesBarHeight = 70;
} // namespace

QuickExapndedView::QuickExapndedView(std::unique_ptr<FilePicker> picker, QWidget *parent)
    : QWidget(parent)
    , m_picker(picker ? std::move(picker) : std::make_unique<DialogFilePicker>())
    , m_dropFilesModel(new DropFilesModel(FileTypes::supportedDocumentTypes(), this)) {
    // The form never gets shorter than minimumHeight.
    setMinimumHeight(minimumHeight);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto *header = new QHBoxLayout;
    header->setSpacing(expandedHeaderSpacing);
    header->setContentsMargins(expandedHeaderPadding, expandedHeaderPadding, expandedHeaderPadding,
                               0);
    m_closeButton = new CircleXButton(this);
    m_closeButton->setToolTip(QStringLiteral("Close chat session"));
    m_closeButton->setAction([this] { emit closeRequested(); });
    header->addWidget(m_closeButton, 0, Qt::AlignTop);
    header->addStretch(1);
    m_keepButton = new TextButton(QStringLiteral("Keep"), this);
    m_keepButton->setLeadingSymbol(QStringLiteral("square.and.arrow.down.fill"));
    m_keepButton->setControlSize(ControlSize::regular);
    m_keepButton->setToolTip(QStringLiteral("Trasnfer chat to persistent storage"));
    connect(m_keepButton, &QAbstractButton::clicked, this, &QuickExapndedView::keepToggled);
    header->addWidget(m_keepButton, 0, Qt::AlignTop);
    column->addLayout(header);

    m_messageList = new ChatMessagesView(this);
    column->addWidget(m_messageList, 1);

    auto *area = new QWidget(this);
    // The prompt's width plus both side margins, 1000 + 2 × 80 = 1160 at most, so the bar itself
    // stays within 1000.
    area->setMaximumWidth(expandedPromptMaximumWidth + 2 * expandedPromptSideMargin);
    auto *prompt = new QVBoxLayout(area);
    prompt->setContentsMargins(expandedPromptSideMargin, 0, expandedPromptSideMargin,
                               prompt->contentsMargins().bottom());
    m_filesBar = new AttachedFilesBar(m_dropFilesModel, area);
    m_filesBar->setMaximumHeight(expandedFilesBarHeight);
    m_filesBar->setVisible(false);
    prompt->addWidget(m_filesBar);
    m_promptBar = new PromptBarView(std::make_shared<PromptBarView::Style>(), area);
    m_promptBar->setInFloatingPanel(true);
    // As in the compact form, drops go to the form's target and not into the editor.
    m_promptBar->editor()->setAcceptDrops(false);
    connect(m_promptBar, &PromptBarView::submitted, this, [this](const QString &text) {
        // Copied before any clearing, so the signal still carries the files that were attached.
        const FileAttachmentList attachments = m_dropFilesModel->attachments();
        // A blank prompt sends no files (at most it asks for a reply to the chat as it stands),
        // so they stay for the next one. Sent ones leave before the submit goes on: a send
        // refused before it ever waits gives them back within it.
        if (!text.trimmed().isEmpty())
            m_dropFilesModel->setAttachments({});
        emit submitted(text, attachments);
    });
    connect(m_promptBar, &PromptBarView::cancelRequested, this,
            &QuickExapndedView::cancelRequested);
    connect(m_promptBar, &PromptBarView::attachmentRequested, this,
            &QuickExapndedView::openFilePicker);
    prompt->addWidget(m_promptBar);
    column->addWidget(area, 0, Qt::AlignHCenter);

    m_dropZone = new QuickDropZone(Qt::Vertical, this);
    new FileDropTarget(this, m_dropFilesModel);
    connect(m_dropFilesModel, &DropFilesModel::isTargetedChanged, this, [this] {
        // Unlike in the compact form, the prompt bar keeps taking pointer events during a drag.
        m_dropZone->setVisible(m_dropFilesModel->isTargeted());
        m_dropZone->raise();
    });
    connect(m_dropFilesModel, &DropFilesModel::attachmentsChanged, this,
            [this] { m_filesBar->setVisible(!m_dropFilesModel->attachments().isEmpty()); });
    setFocusProxy(m_promptBar);
}

QuickExapndedView::~QuickExapndedView() = default;

QWidget *QuickExapndedView::dropZone() const {
    return m_dropZone;
}

void QuickExapndedView::setInputs(const std::shared_ptr<Chat> &chat, bool isChatLoading,
                                  const std::optional<QString> &lastContextMessageID) {
    m_messageList->setInputs(chat, lastContextMessageID);
    // A send has finished when the bar was loading and the owner now says it is not; this is read
    // before the new state is set.
    const bool finished = m_promptBar->isLoading() && !isChatLoading;
    m_promptBar->setLoading(isChatLoading);
    // The bar gave up the focus while it was disabled; the next prompt is typed at once.
    if (finished && isActiveWindow())
        m_promptBar->setFocusRequested(true);
}

void QuickExapndedView::openFilePicker() {
    pickQuickPromptFiles(*m_picker, this, m_dropFilesModel);
}

void QuickExapndedView::giveBack(const QString &text, const FileAttachmentList &attachments) {
    m_promptBar->giveBack(text);
    // Files attached since the refused submit are kept after the returned ones, and a file whose
    // id is already among them is not added twice. Example: returned [a, b] and current [b, c]
    // give [a, b, c].
    FileAttachmentList files = attachments;
    for (const auto &later : m_dropFilesModel->attachments())
        if (std::none_of(files.cbegin(), files.cend(),
                         [&later](const auto &file) { return file->id() == later->id(); }))
            files.append(later);
    m_dropFilesModel->setAttachments(files);
}

bool QuickExapndedView::focusNextPrevChild(bool next) {
    // Also asked when the control that has the keyboard hides (a message's button whose row
    // went): the next control of the chain would get it, another message's button that the next
    // Return presses. What the user types in the panel goes to its prompt.
    QWidget *focus = QApplication::focusWidget();
    // Steps in only when the focused widget is inside this form and has just been hidden, the
    // prompt is shown and editable, and the editor does not already have the focus; otherwise Qt's
    // usual focus chain runs.
    if (focus && isAncestorOf(focus) && !focus->isVisible() && m_promptBar->isVisibleTo(this) &&
        m_promptBar->editor()->isEnabled() && focus != m_promptBar->editor()) {
        m_promptBar->setFocusRequested(true);
        // Returning true tells Qt the focus change was handled, so no other child takes the focus.
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void QuickExapndedView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Kept over the whole form on every resize, since the zone is outside the layouts.
    m_dropZone->setGeometry(rect());
}
