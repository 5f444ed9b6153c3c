/*
 * Shows a chat's generated fragments either as a list of file rows or as a grid of decoded images,
 * with a two-tab picker switching between them. The view holds the chat weakly and reloads its
 * view model only when the ordered list of message ids changes. The model's loaded signal rebuilds
 * both lists, while imagesDecoded rebuilds only the grid. Each file row can be dragged out as a
 * file, previewed, exported through a save dialog or deleted, and its buttons are kept per row so
 * keyboard focus survives a rebuild. Previews and images open in one sheet at a time, and errors
 * in one alert at a time.
 */
#include "ui/fragments/ChatFragmentsView.h"

#include "core/chat/Chat.h"
#include "ui/fragments/FittedImageView.h"
#include "ui/fragments/FragmentPreviewView.h"
#include "ui/fragments/ImagesGridView.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Containers.h"
#include "ui/kit/ErrorAlert.h"
#include "ui/kit/FileDialogs.h"
#include "ui/kit/NTabPicker.h"
#include "ui/kit/NamedColor.h"
#include "ui/messages/FragmentViews.h"

#include <QApplication>
#include <QDialog>
#include <QDrag>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QUrl>

#include <algorithm>

namespace {

// The file's row part that can be dragged out: a drag offers the file `makeFile` writes.
class FileDragArea final : public QWidget {
public:
    // Wraps the given row in a layout without margins, so the whole row is the drag handle; the
    // open-hand cursor marks it as draggable.
    FileDragArea(QWidget *row, std::function<std::optional<QString>()> makeFile, QWidget *parent)
        : QWidget(parent)
        , m_makeFile(std::move(makeFile)) {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(row);
        setCursor(Qt::OpenHandCursor);
    }

protected:
    // Records where the press happened; only a left-button press arms a drag.
    void mousePressEvent(QMouseEvent *event) override {
        m_pressAt = event->position().toPoint();
        m_pressed = event->button() == Qt::LeftButton;
    }
    void mouseMoveEvent(QMouseEvent *event) override {
        // A drag starts once the left button, still held, has moved at least the platform's drag
        // distance in Manhattan length. For example, with a distance of 10, moving 6 right and 5
        // down (11) starts it.
        if (!m_pressed || !(event->buttons() & Qt::LeftButton) ||
            (event->position().toPoint() - m_pressAt).manhattanLength() <
                QApplication::startDragDistance())
            return;
        // The drag is disarmed before the file is made, so later moves of the same press start no
        // second drag, even when no file comes back.
        m_pressed = false;
        const auto path = m_makeFile();
        if (!path)
            return;
        // The drag image is a snapshot of the row itself, and exec offers the file only for
        // copying.
        auto *drag = new QDrag(this);
        auto *mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(*path)});
        drag->setMimeData(mime);
        drag->setPixmap(grab());
        drag->exec(Qt::CopyAction);
    }

private:
    std::function<std::optional<QString>()> m_makeFile;
    QPoint m_pressAt;
    bool m_pressed = false;
};

// A plain line in the palette's Mid role, vertical or horizontal by shape, used between a row's
// buttons and under each row.
QFrame *divider(QFrame::Shape shape, QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// The default save chooser opens a non-blocking save dialog filtered by the type's preferred MIME
// type, or else by its glob patterns, with the suggested file name preset. done runs only when a
// file is chosen, and parent is the connection's context, so the connection goes when parent is
// destroyed.
void chooseSaveLocation(QWidget *parent, const ChatFragmentsViewModel::ExportRequest &request,
                        std::function<void(const QString &)> done) {
    auto *dialog = FileDialogs::make(parent);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    const QString mime = request.type.preferredMimeType();
    // A type with neither a MIME type nor glob patterns gets no filter.
    if (!mime.isEmpty())
        dialog->setMimeTypeFilters({mime});
    else if (const QStringList globs = request.type.globPatterns(); !globs.isEmpty())
        dialog->setNameFilter(QStringLiteral("Files (%1)").arg(globs.join(u' ')));
    FileDialogs::suffixFollowsFilter(dialog);
    dialog->selectFile(request.fileName);
    QObject::connect(dialog, &QFileDialog::fileSelected, parent, std::move(done));
    dialog->open();
}

} // namespace

ChatFragmentsView::ChatFragmentsView(const std::shared_ptr<Chat> &chat, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(new ChatFragmentsViewModel(this))
    , m_dragFolder(dragFilesDirectory())
    , m_saveChooser(chooseSaveLocation)
    , m_picker(new NTabPicker(m_selectedFilter,
                              {{QStringLiteral("files"), QStringLiteral("Files")},
                               {QStringLiteral("images"), QStringLiteral("Images")}},
                              this))
    , m_filesList(new QWidget(this))
    , m_filesLayout(new QVBoxLayout(m_filesList))
    , m_grid(new ImagesGridView(this)) {
    // The content scrolls only vertically inside a frameless area; the vertical bar is always on,
    // so the width stays the same whether or not the list outgrows the pane.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // With the viewport not filling, the colour from paintEvent shows through.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(20);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Generated Fragments"), content);
    applyTitleStyle1(title);
    // Title and picker have equal stretch factors, so they split the header width evenly.
    header->addWidget(title, 1);
    m_picker->setFixedHeight(32);
    m_picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header->addWidget(m_picker, 1);
    column->addLayout(header);
    m_filesLayout->setContentsMargins(0, 0, 0, 0);
    m_filesLayout->setSpacing(10);
    // Both the file list and the grid sit in the column, and applyFilter shows only one of them.
    column->addWidget(m_filesList);
    column->addWidget(m_grid);
    // The stretch keeps short content at the top.
    column->addStretch(1);
    scroll->setWidget(content);
    // After setWidget(), which turns the filling on: the lists lie on the pane's "v2b1".
    content->setAutoFillBackground(false);

    connect(m_picker, &NTabPicker::selectionValueChanged, this,
            [this](const QVariant &value) { setSelectedFilter(value.toString()); });
    // A new load replaces both the rows and the grid.
    connect(m_viewModel, &ChatFragmentsViewModel::loaded, this, [this] {
        rebuildFiles();
        rebuildImages();
    });
    // Images decoded later refill only the grid.
    connect(m_viewModel, &ChatFragmentsViewModel::imagesDecoded, this,
            &ChatFragmentsView::rebuildImages);
    // A pressed cell shows its image alone in a sheet; for an index out of range, QList::value
    // gives an empty QImage instead of failing.
    connect(m_grid, &ImagesGridView::imagePressed, this, [this](int index) {
        m_selectedImage = m_grid->images().value(index);
        auto *view = new FittedImageView(m_selectedImage, 6);
        auto *box = new QWidget;
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->addWidget(view);
        layout->addStretch(1);
        showSheet(box);
    });

    // First appearance: an only kind of fragment chooses the filter.
    setChat(chat);
    // setChat runs first, so the filter is chosen after the first load has been requested.
    setSelectedFilter(m_viewModel->filterAfterFirstLoad(m_selectedFilter));
}

// The old chat's messagesChanged connection is cut before the new one is made, so only the current
// chat triggers reloads. A null chat leaves the view empty.
void ChatFragmentsView::setChat(const std::shared_ptr<Chat> &chat) {
    disconnect(m_messagesConnection);
    m_chat = chat;
    if (chat)
        m_messagesConnection =
            connect(chat.get(), &Chat::messagesChanged, this, &ChatFragmentsView::messagesChanged);
    reload();
}

// Stores the message ids in order, as the key that messagesChanged compares against, then loads
// the model. If the chat is gone, the model is cleared and the id list stays empty.
void ChatFragmentsView::reload() {
    m_messageIds.clear();
    const auto chat = m_chat.lock();
    if (!chat) {
        m_viewModel->clear();
        return;
    }
    for (const auto &message : chat->messages())
        m_messageIds.append(message->id());
    m_viewModel->load(*chat);
}

// For example, ids [a, b] becoming [b, a] reloads, while an edit inside a keeps [a, b] and does
// nothing. A chat that is gone gives an empty list, which reloads only if ids were stored.
void ChatFragmentsView::messagesChanged() {
    // Only a message added, removed or moved reloads; a change inside a message does not.
    const auto chat = m_chat.lock();
    QStringList ids;
    if (chat)
        for (const auto &message : chat->messages())
            ids.append(message->id());
    if (ids != m_messageIds)
        reload();
}

// Keeps the stored filter, the picker's selection and the visible list in step, whether the change
// came from the picker or from code.
void ChatFragmentsView::setSelectedFilter(const QString &filter) {
    m_selectedFilter = filter;
    m_picker->setSelectionValue(filter);
    applyFilter();
}

void ChatFragmentsView::applyFilter() {
    // Any filter value other than "files" shows the image grid.
    const bool files = m_selectedFilter == QStringLiteral("files");
    m_filesList->setVisible(files);
    m_grid->setVisible(!files);
}

// Each row's buttons are stored as preview, save, delete; a row or index out of range gives null.
IconButton *ChatFragmentsView::previewButton(int row) const {
    return m_rowButtons.value(row).value(0);
}

IconButton *ChatFragmentsView::saveButton(int row) const {
    return m_rowButtons.value(row).value(1);
}

IconButton *ChatFragmentsView::deleteButton(int row) const {
    return m_rowButtons.value(row).value(2);
}

void ChatFragmentsView::rebuildFiles() {
    // The rows are made anew on every change. The keyboard on a row's button comes back to that
    // button of the same row, or, its row deleted, to the same button of the row that takes its
    // place (else of the one before): the button that goes would otherwise leave it nowhere.
    // The window's own focus widget: a sheet open over the window gives the keyboard back to it.
    const QStringList keysBefore = rowKeys(m_shownFiles);
    // Finds the row and the button within it that hold the window's focus, stopping at the first
    // match.
    int focusedRow = -1;
    int focusedButton = -1;
    if (auto *focus = qobject_cast<IconButton *>(window()->focusWidget()))
        for (int row = 0; row < m_rowButtons.size() && focusedRow < 0; ++row)
            if (const int at = m_rowButtons[row].indexOf(focus); at >= 0) {
                focusedRow = row;
                focusedButton = at;
            }
    if (focusedRow >= 0)
        setFocus(Qt::OtherFocusReason);
    // Old rows are hidden at once but deleted only once control returns to the event loop.
    while (QLayoutItem *item = m_filesLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_rowButtons.clear();
    // Rows list the files newest first, and m_shownFiles keeps that order for rowKeys and the
    // focus restore.
    m_shownFiles = ChatFragmentsViewModel::newestFirst(m_viewModel->files());
    for (const auto &fragment : m_shownFiles) {
        auto *entry = new QWidget(m_filesList);
        auto *entryLayout = new QVBoxLayout(entry);
        entryLayout->setContentsMargins(0, 0, 0, 0);
        entryLayout->setSpacing(10);
        auto *row = new QHBoxLayout;
        auto *fileRow =
            new FileRowView(fragment->name().value_or(QString()), fragment->lastDate(), entry);
        // A row's file is written only when a drag on it starts.
        row->addWidget(new FileDragArea(
            fileRow, [this, fragment] { return makeDragFile(fragment); }, entry));
        row->addStretch(1);
        auto *preview = new IconButton(QStringLiteral("eye.fill"), entry);
        auto *save = new IconButton(QStringLiteral("square.and.arrow.down.fill"), entry);
        auto *remove = new IconButton(QStringLiteral("trash.fill"), entry);
        preview->setAccessibleName(QStringLiteral("Preview"));
        save->setAccessibleName(QStringLiteral("Save"));
        remove->setAccessibleName(QStringLiteral("Delete"));
        row->addWidget(preview);
        row->addWidget(save);
        auto *line = divider(QFrame::VLine, entry);
        row->addSpacing(5);
        row->addWidget(line);
        row->addSpacing(5);
        row->addWidget(remove);
        entryLayout->addLayout(row);
        entryLayout->addWidget(divider(QFrame::HLine, entry));
        m_filesLayout->addWidget(entry);
        m_rowButtons.append({preview, save, remove});
        connect(preview, &QAbstractButton::clicked, this,
                [this, fragment] { showPreview(fragment); });
        connect(save, &QAbstractButton::clicked, this,
                [this, fragment] { exportFragment(fragment); });
        // Deleting rebuilds the rows, so it runs after the click has finished with its button.
        connect(remove, &QAbstractButton::clicked, this, [this, fragment] {
            QMetaObject::invokeMethod(
                this, [this, fragment] { deleteFragment(fragment); }, Qt::QueuedConnection);
        });
    }
    // If no button had focus, or no rows remain, focus stays on the view itself.
    if (focusedRow < 0 || m_rowButtons.isEmpty())
        return;
    // Example: with three rows, focus on row 1 and that fragment deleted, its key is gone, so row
    // becomes min(1, 1) = 1, the row taking its place. Had row 2 been deleted, min(2, 1) = 1 is
    // the row before.
    qsizetype row = rowKeys(m_shownFiles).indexOf(keysBefore.value(focusedRow));
    if (row < 0)
        row = std::min<qsizetype>(focusedRow, m_rowButtons.size() - 1);
    // focusedButton is 0, 1 or 2, an index every row has.
    m_rowButtons[row].value(focusedButton)->setFocus(Qt::OtherFocusReason);
}

// For example, ids x, y, x give the keys x#0, y#0, x#1. Fragments without an id share one counter.
QStringList ChatFragmentsView::rowKeys(const ChatFragmentsViewModel::FragmentList &files) {
    // A fragment carried by two messages has two rows: its count so far tells them apart.
    QStringList keys;
    QHash<QString, int> seen;
    for (const auto &fragment : files) {
        const QString id = fragment->id().value_or(QString());
        keys.append(id + QLatin1Char('#') + QString::number(seen[id]++));
    }
    return keys;
}

// The images and m_gridFragments are filled together, so index i in the grid matches index i in
// m_gridFragments.
void ChatFragmentsView::rebuildImages() {
    QList<QImage> images;
    m_gridFragments.clear();
    for (const auto &fragment : ChatFragmentsViewModel::newestFirst(m_viewModel->images())) {
        // A fragment whose data is missing or not a PNG or JPEG image has no cell; one still
        // being decoded gets its cell when it is ready.
        const std::optional<QImage> image = m_viewModel->decodedImage(*fragment);
        if (!image || image->isNull())
            continue;
        images.append(*image);
        m_gridFragments.append(fragment);
    }
    m_grid->setImages(images);
}

// Only one sheet is open at a time, and the previous one is deleted on close. open() makes the new
// sheet window-modal and sizes it 40 smaller than the view but at least 480 by 360; for example, a
// 600 by 300 view gives 560 by 360.
void ChatFragmentsView::showSheet(QWidget *content) {
    if (m_sheet)
        m_sheet->close();
    auto *sheet = new QDialog(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SheetWrapper(content, sheet));
    sheet->resize(std::max(480, width() - 40), std::max(360, height() - 40));
    // Closing any sheet, including an image sheet, clears the previewed fragment.
    connect(sheet, &QDialog::finished, this, [this] { m_previewFragment.reset(); });
    m_sheet = sheet;
    sheet->open();
}

void ChatFragmentsView::showPreview(const std::shared_ptr<ChatFragment> &fragment) {
    showSheet(new FragmentPreviewView(fragment, true, 0));
    // This is set after showSheet, because closing an earlier sheet there runs its finished
    // handler, which resets this field.
    m_previewFragment = fragment;
}

// A fragment without an export request saves nothing. Only the content is captured for the
// callback, and a write error shows in the alert.
void ChatFragmentsView::exportFragment(const std::shared_ptr<ChatFragment> &fragment) {
    const auto request = ChatFragmentsViewModel::exportRequest(*fragment);
    if (!request)
        return;
    const QString content = request->content;
    m_saveChooser(this, *request, [this, content](const QString &path) {
        if (const auto error = ChatFragmentsViewModel::writeExport(path, content))
            showError(*error);
    });
}

// Does nothing once the chat is gone.
void ChatFragmentsView::deleteFragment(const std::shared_ptr<ChatFragment> &fragment) {
    if (const auto chat = m_chat.lock())
        ChatFragmentsViewModel::deleteFragment(*chat, *fragment);
}

// A missing path makes FileDragArea start no drag.
std::optional<QString>
ChatFragmentsView::makeDragFile(const std::shared_ptr<ChatFragment> &fragment) const {
    return ChatFragmentsViewModel::writeDragFile(*fragment, m_dragFolder).path;
}

// An open alert is closed before the new one opens, so at most one shows.
void ChatFragmentsView::showError(const QString &message) {
    if (m_errorAlert)
        m_errorAlert->close();
    m_errorAlert = ErrorAlert::make(this, message);
    m_errorAlert->open();
}

// Fills the whole view with "v2b1", which shows through the scroll viewport and content, since
// neither fills its own background.
void ChatFragmentsView::paintEvent(QPaintEvent *) {
    QPainter(this).fillRect(rect(), NamedColor::color(QStringLiteral("v2b1")));
}
