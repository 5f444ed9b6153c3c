/*
 * Builds one chat's knowledge pane: a scroll area holding a header with the add button, a column
 * of rows for files being ingested and a column of rows for stored documents, with a drop overlay
 * on top. Each view model signal rebuilds one column from scratch. rebuildKeepingKeyboard carries
 * the keyboard focus across each rebuild, using the row's key and the focused button's object
 * name. Picked and dropped files both go into the drop-files model, whose attachments are then
 * moved into the view model. View model errors open a single alert, which is reused while messages
 * keep coming and discarded once they are cleared.
 */
#include "ui/knowledge/ChatKnowledgeView.h"

#include "core/chat/Chat.h"
#include "knowledge/DropFilesModel.h"
#include "ui/chat/FileDropTarget.h"
#include "ui/chat/FilePicker.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/ErrorAlert.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/SystemSymbol.h"
#include "ui/kit/Typography.h"
#include "ui/knowledge/LoadingIndicator.h"
#include "ui/messages/FragmentViews.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Plain text format, so file names are never read as rich text.
QLabel *plainLabel(const QString &text, TextStyle style, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Typography::font(style));
    return label;
}

// What a row stands for: the path of a file being read, the id of a document.
constexpr char rowKey[] = "rowKey";

// Deletes each row widget at once, so a row and any focused button in it are gone before the
// layout is refilled.
void clearLayout(QVBoxLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            delete widget;
        delete item;
    }
}

} // namespace

ChatKnowledgeView::ChatKnowledgeView(std::shared_ptr<Chat> chat, EmbeddingsServiceLookup embeddings,
                                     std::unique_ptr<FilePicker> picker, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(new ViewModel(std::move(chat), std::move(embeddings), {}, this))
    , m_dropFilesModel(new DropFilesModel(FileTypes::supportedDocumentTypes(), this))
    , m_picker(picker ? std::move(picker) : std::make_unique<DialogFilePicker>()) {
    setAutoFillBackground(true);
    QPalette background = palette();
    // The pane paints its own background, which shows through the scroll content because that
    // content does not fill its own.
    background.setColor(QPalette::Window, NamedColor::color(QStringLiteral("v2b1")));
    setPalette(background);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    // Resizable, so the content takes the viewport's width and the rows stretch with the pane.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus); // the buttons inside are the stops
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll);

    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setSpacing(10);
    column->setContentsMargins(20, 20, 20, 20);

    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(plainLabel(QStringLiteral("Chat Knowledge"), TextStyle::body, content));
    QLabel *note =
        plainLabel(QStringLiteral("Add text files, PDFs and CSVs to expand assistant knowledge."),
                   TextStyle::footnote, content);
    note->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(note);
    header->addLayout(titles);
    header->addStretch();
    auto *add = new IconButton(QStringLiteral("doc.fill.badge.plus"), content);
    // Kept as the place the keyboard goes when a rebuild removes the row it was on.
    m_add = add;
    add->setObjectName(QStringLiteral("addButton"));
    add->setToolTip(QStringLiteral("Add files"));
    connect(add, &QAbstractButton::clicked, this, &ChatKnowledgeView::openFilePicker);
    header->addWidget(add);
    column->addLayout(header);

    m_loadingRows = new QVBoxLayout;
    m_loadingRows->setSpacing(10);
    column->addLayout(m_loadingRows);
    m_documentRows = new QVBoxLayout;
    m_documentRows->setSpacing(10);
    column->addLayout(m_documentRows);
    column->addStretch();
    scroll->setWidget(content);

    // The drop overlay covers the whole pane while a drag hovers over it.
    m_overlay = new QWidget(this);
    m_overlay->setAutoFillBackground(true);
    QPalette cover = m_overlay->palette();
    cover.setColor(QPalette::Window, NamedColor::color(QStringLiteral("Background 1"), 0.9));
    m_overlay->setPalette(cover);
    auto *overlayColumn = new QVBoxLayout(m_overlay);
    overlayColumn->setAlignment(Qt::AlignCenter);
    m_overlaySymbol = new QLabel(m_overlay);
    m_overlaySymbol->setAlignment(Qt::AlignCenter);
    m_overlaySymbol->setContentsMargins(0, 0, 0, 10);
    m_overlayTitle = plainLabel(QString(), TextStyle::title, m_overlay);
    m_overlayTitle->setAlignment(Qt::AlignCenter);
    m_overlayNote = plainLabel(QString(), TextStyle::body, m_overlay);
    m_overlayNote->setAlignment(Qt::AlignCenter);
    m_overlayNote->setForegroundRole(QPalette::PlaceholderText);
    overlayColumn->addWidget(m_overlaySymbol);
    overlayColumn->addWidget(m_overlayTitle);
    overlayColumn->addWidget(m_overlayNote);
    // Stays hidden until followDrag sees a drag over the pane. resizeEvent and followDrag keep it
    // sized to the whole pane.
    m_overlay->hide();

    new FileDropTarget(this, m_dropFilesModel);
    // Both the hover state and the file-type check feed followDrag, which redraws the overlay from
    // the model's current values.
    connect(m_dropFilesModel, &DropFilesModel::isTargetedChanged, this,
            &ChatKnowledgeView::followDrag);
    connect(m_dropFilesModel, &DropFilesModel::hasUnsupportedUTTypeChanged, this,
            &ChatKnowledgeView::followDrag);
    connect(m_dropFilesModel, &DropFilesModel::attachmentsChanged, this,
            &ChatKnowledgeView::followAttachments);
    connect(m_viewModel, &ViewModel::loadingFilesChanged, this,
            &ChatKnowledgeView::rebuildLoadingRows);
    connect(m_viewModel, &ViewModel::documentsChanged, this,
            &ChatKnowledgeView::rebuildDocumentRows);
    connect(m_viewModel, &ViewModel::errorMessageChanged, this, &ChatKnowledgeView::followError);
    // Fills both columns from the view model's current state, because the signals only report
    // later changes.
    rebuildLoadingRows();
    rebuildDocumentRows();
}

ChatKnowledgeView::~ChatKnowledgeView() {
    // The QPointer is null if the alert is already gone. deleteLater leaves the deletion to the
    // event loop.
    if (m_alert)
        m_alert->deleteLater();
}

QMessageBox *ChatKnowledgeView::errorAlert() const {
    return m_alert;
}

QStringList ChatKnowledgeView::loadingRowNames() const {
    QStringList names;
    for (int i = 0; i < m_loadingRows->count(); ++i)
        if (QWidget *row = m_loadingRows->itemAt(i)->widget())
            if (auto *file = row->findChild<FileRowView *>())
                names.append(file->nameLabel()->text());
    return names;
}

QStringList ChatKnowledgeView::documentRowNames() const {
    QStringList names;
    for (int i = 0; i < m_documentRows->count(); ++i)
        if (QWidget *row = m_documentRows->itemAt(i)->widget())
            if (auto *file = row->findChild<FileRowView *>())
                names.append(file->nameLabel()->text());
    return names;
}

void ChatKnowledgeView::openFilePicker() {
    // A second click while the picker is open does nothing. The flag is cleared only when the
    // picker's callback runs.
    if (m_pickerOpen)
        return;
    m_pickerOpen = true;
    // The view may be destroyed before the picker answers, and the guarded pointer then makes the
    // callback do nothing.
    QPointer<ChatKnowledgeView> self(this);
    m_picker->pickFiles(this, m_dropFilesModel->supportedDocumentUTTypes(),
                        [self](const QList<QUrl> &files) {
                            if (!self)
                                return;
                            self->m_pickerOpen = false;
                            FileAttachmentList picked;
                            for (const QUrl &url : files)
                                picked.append(FileAttachment::create(url));
                            // Picked files go into the drop model, the same place
                            // followAttachments takes dropped attachments from for ingestion.
                            self->m_dropFilesModel->appendAttachments(picked);
                        });
}

void ChatKnowledgeView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Keeps the overlay covering the whole pane as it resizes, even while it is hidden.
    m_overlay->setGeometry(rect());
}

void ChatKnowledgeView::rebuildLoadingRows() {
    rebuildKeepingKeyboard(m_loadingRows, [this] {
        for (const QString &path : m_viewModel->loadingFiles()) {
            auto *row = new QWidget;
            // The path is the row's key, so rebuildKeepingKeyboard can find the same file's row
            // after a rebuild.
            row->setProperty(rowKey, path);
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->addWidget(new LoadingIndicator(row));
            auto *file = new FileRowView(path, std::nullopt, row);
            auto *faded = new QGraphicsOpacityEffect(file);
            // The file name stays readable but is dimmed to 30% opacity while the file is
            // ingested.
            faded->setOpacity(0.3);
            file->setGraphicsEffect(faded);
            line->addWidget(file);
            line->addStretch();
            auto *stop = new IconButton(QStringLiteral("stop.fill"), row);
            stop->setObjectName(QStringLiteral("stopButton"));
            stop->setToolTip(QStringLiteral("Stop"));
            connect(stop, &QAbstractButton::clicked, this,
                    [this, path] { m_viewModel->stopLoading(path); });
            line->addWidget(stop);
            m_loadingRows->addWidget(row);
        }
    });
}

void ChatKnowledgeView::rebuildDocumentRows() {
    rebuildKeepingKeyboard(m_documentRows, [this] {
        for (const auto &document : m_viewModel->documentRows()) {
            auto *row = new QWidget;
            // A document row is keyed by the document id, not by its path.
            row->setProperty(rowKey, document->id());
            auto *stack = new QVBoxLayout(row);
            stack->setContentsMargins(0, 0, 0, 0);
            auto *line = new QHBoxLayout;
            line->addWidget(new FileRowView(document->path(), std::nullopt, row));
            line->addStretch();
            auto *remove = new IconButton(QStringLiteral("trash.fill"), row);
            remove->setObjectName(QStringLiteral("deleteButton"));
            remove->setToolTip(QStringLiteral("Delete"));
            // Copied out so the lambda keeps only the id string and does not hold the shared
            // document.
            const QString id = document->id();
            connect(remove, &QAbstractButton::clicked, this,
                    [this, id] { m_viewModel->deleteDocument(id); });
            line->addWidget(remove);
            stack->addLayout(line);
            auto *divider = new QFrame(row);
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Plain);
            divider->setForegroundRole(QPalette::Mid);
            stack->addWidget(divider);
            m_documentRows->addWidget(row);
        }
    });
}

void ChatKnowledgeView::rebuildKeepingKeyboard(QVBoxLayout *rows,
                                               const std::function<void()> &fill) {
    QWidget *focus = QApplication::focusWidget();
    QVariant key;
    QString button;
    for (int i = 0; i < rows->count(); ++i)
        if (QWidget *row = rows->itemAt(i)->widget(); row && focus && row->isAncestorOf(focus)) {
            key = row->property(rowKey);
            button = focus->objectName();
        }
    // The keyboard moves to "Add files" before the rows are deleted, so deleting the focused
    // button cannot hand it to another row.
    if (key.isValid())
        m_add->setFocus(Qt::OtherFocusReason);
    clearLayout(rows);
    fill();
    if (!key.isValid())
        return;
    // Worked: the keyboard is on the delete button of document "a", another document arrives and
    // the column is rebuilt. The new row keyed "a" is found and its "deleteButton" takes the
    // focus. Had "a" been deleted, no row would match and the keyboard would stay on "Add files".
    for (int i = 0; i < rows->count(); ++i)
        if (QWidget *row = rows->itemAt(i)->widget(); row && row->property(rowKey) == key)
            if (auto *same = row->findChild<QWidget *>(button))
                same->setFocus(Qt::OtherFocusReason);
}

void ChatKnowledgeView::followDrag() {
    const bool unsupported = m_dropFilesModel->hasUnsupportedUTType();
    const QColor primary = palette().color(QPalette::WindowText);
    // Drawn at the title size, 22 pixels, at the widget's device pixel ratio so it stays sharp.
    // Red marks a drag the pane cannot take.
    m_overlaySymbol->setPixmap(SystemSymbol::pixmap(
        unsupported ? QStringLiteral("rectangle.slash") : QStringLiteral("rectangle.and.paperclip"),
        Typography::pixelSize(TextStyle::title), unsupported ? QColor(Qt::red) : primary,
        devicePixelRatioF()));
    m_overlayTitle->setText(unsupported ? QStringLiteral("Unsupported Documents")
                                        : QStringLiteral("Drop Documents"));
    m_overlayNote->setText(unsupported ? QStringLiteral("This file type is not supported")
                                       : QStringLiteral("Add them to the conversation"));
    m_overlay->setGeometry(rect());
    // The texts are set even while the overlay is hidden. Only isTargeted decides visibility, and
    // raise puts the overlay above its sibling widgets.
    m_overlay->setVisible(m_dropFilesModel->isTargeted());
    if (m_overlay->isVisible())
        m_overlay->raise();
}

void ChatKnowledgeView::followAttachments() {
    const FileAttachmentList attachments = m_dropFilesModel->attachments();
    // Clearing the model below may announce a change again, and this check ends that call.
    if (attachments.isEmpty())
        return;
    // The model is emptied before ingestion, so the attachments it held are handed over only once.
    m_dropFilesModel->setAttachments({});
    m_viewModel->ingestAttachments(attachments);
}

void ChatKnowledgeView::followError() {
    const std::optional<QString> message = m_viewModel->errorMessage();
    if (!message) {
        // With no error left, the alert is hidden and dropped. The QPointer then becomes null, so
        // the next error builds a new alert.
        if (m_alert) {
            m_alert->hide();
            m_alert->deleteLater();
        }
        return;
    }
    if (!m_alert) {
        // Built once and reused until the error is cleared. When the user closes it,
        // clearErrorMessage signals back here and the alert is discarded.
        m_alert = ErrorAlert::make(this);
        // Guarded because the alert can finish after the view model is gone.
        QPointer<ViewModel> model(m_viewModel);
        connect(m_alert, &QMessageBox::finished, this, [model] {
            if (model)
                model->clearErrorMessage();
        });
    }
    // Only the last error is shown.
    m_alert->setText(*message);
    // open() shows the alert without a nested event loop, so followError returns at once.
    m_alert->open();
}
