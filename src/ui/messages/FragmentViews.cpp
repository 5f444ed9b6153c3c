/*
 * Builds the widgets that show a file or image fragment inside a message, and lets the user
 * preview, export, save or drag it out. FragmentMessageView picks a FileFragmentView or an
 * ImageFragmentView by the fragment's type. Both views drag the same way: a press records the
 * point, and a move past the drag distance writes the data into a per-process temporary folder; a
 * drag that copies the file's URL starts only after that write succeeded. Images arrive through
 * FragmentImageDecoder's decoded signal and are drawn by ScaledPicture. Exports and saves open a
 * save dialog without blocking and do their work in its fileSelected callback.
 */
#include "ui/messages/FragmentViews.h"

#include "core/chat/ChatFragment.h"
#include "ui/fragments/ChatFragmentsViewModel.h"
#include "ui/fragments/FragmentImageDecoder.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Containers.h"
#include "ui/kit/ErrorAlert.h"
#include "ui/kit/FileDialogs.h"
#include "ui/kit/FollowedColor.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/Typography.h"
#include "ui/markdown/MessageTextStyle.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDrag>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>

namespace {

// Flushes after each line, so the outcome shows at once even when stdout is piped and buffered.
void printLine(const QString &line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Writes `data` to `name` (base name only) in the drag folder; the path, or the error text.
std::pair<std::optional<QString>, QString> writeDragData(const QString &name,
                                                         const QByteArray &data) {
    // Only the last path component is kept, so "a/b.txt" is written as "b.txt" in the drag folder.
    // Two fragments with the same name share one path, and the later drag replaces the earlier
    // file.
    const QString base = QFileInfo(name).fileName();
    const QString path =
        dragFilesDirectory() + u'/' + (base.isEmpty() ? QStringLiteral("file") : base);
    // QSaveFile writes to a temporary file and puts it in place only on commit, so a failed write
    // leaves any earlier file at the path as it was; the error text comes from whichever step
    // failed.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {std::nullopt, file.errorString()};
    file.write(data);
    if (!file.commit())
        return {std::nullopt, file.errorString()};
    return {path, QString()};
}

// A null pressAt means no press is armed: it is cleared once a drag starts, and the image view
// clears it for presses outside the picture. The distance is Manhattan, so with a drag distance of
// 10 a move of (6,5) starts a drag.
bool startsDrag(const QPoint &pressAt, QMouseEvent *event) {
    return (event->buttons() & Qt::LeftButton) && !pressAt.isNull() &&
           (event->position().toPoint() - pressAt).manhattanLength() >=
               QApplication::startDragDistance();
}

// exec runs the drag until it is dropped or cancelled and offers only a copy; the drag object is
// parented to the source widget.
void dragFile(QWidget *source, const QString &path, const QPixmap &preview) {
    auto *drag = new QDrag(source);
    auto *mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(path)});
    drag->setMimeData(mime);
    if (!preview.isNull())
        drag->setPixmap(preview);
    drag->exec(Qt::CopyAction);
}

// Encodes into memory. A null image, or a failed encode, gives no data, and callers then write
// nothing.
std::optional<QByteArray> pngData(const QImage &image) {
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return std::nullopt;
    return bytes;
}

// A function-local static shared by every FileFragmentView; it stays empty until setPreviewFactory
// is called, and showPreview then falls back to plain text.
FileFragmentView::PreviewFactory &previewFactory() {
    static FileFragmentView::PreviewFactory factory;
    return factory;
}

// The picture of an image fragment: its own size at most, scaled down to the width it is
// given with its proportions kept, so a large generated image never widens the message list.
class ScaledPicture final : public QWidget {
public:
    explicit ScaledPicture(QWidget *parent)
        : QWidget(parent) {
        // Height-for-width lets the layout ask heightForWidth, so the row's height follows the
        // width it gets.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setPicture(const QImage &image) {
        m_picture = QPixmap::fromImage(image);
        updateGeometry();
        update();
    }

    QSize sizeHint() const override { return m_picture.isNull() ? QSize(1, 1) : m_picture.size(); }
    QSize minimumSizeHint() const override { return QSize(1, 1); }
    bool hasHeightForWidth() const override { return !m_picture.isNull(); }
    // For example, a 2000x1000 picture at width 500 shows 500 wide and 250 high; at width 3000 it
    // stays 2000x1000. The qMax keeps a very flat picture at least 1 high: 1000x1 at width 400
    // would otherwise give 0.
    int heightForWidth(int width) const override {
        if (m_picture.isNull() || m_picture.width() == 0)
            return 0;
        const int shown = qMin(width, m_picture.width());
        return qMax(1, m_picture.height() * shown / m_picture.width());
    }

    // The picture's rectangle inside the widget: as wide as fits, proportions kept, at the right.
    QRect pictureRect() const {
        if (m_picture.isNull())
            return {};
        // The widget's size is first capped at the picture's own size and then fitted with its
        // proportions kept. An 800x400 picture in a 900x500 widget shows 800x400 at x 100; in a
        // 600x300 widget it shows 600x300 at x 0.
        const QSize shown =
            m_picture.size().scaled(size().boundedTo(m_picture.size()), Qt::KeepAspectRatio);
        return QRect(QPoint(width() - shown.width(), 0), shown);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        if (m_picture.isNull())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRect target = pictureRect();
        QPainterPath path;
        // The corners are rounded by clipping to a 12px rounded rectangle, not by masking the
        // pixmap.
        path.addRoundedRect(QRectF(target), 12, 12);
        p.setClipPath(path);
        p.drawPixmap(target, m_picture);
    }

private:
    QPixmap m_picture;
};

// The extension in its outlined box, drawn in colours the palette holds when it paints: a style
// sheet would keep those of the appearance it was polished in, dark text on a dark pane after a
// switch to dark.
class ExtensionBadge final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Mid), 1));
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset puts the 1px outline on pixel centres, so it is drawn crisp and
        // stays inside the rect.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
};

} // namespace

// Created on first call and kept until the process ends, so every drag in the process writes into
// the same folder.
QString dragFilesDirectory() {
    // Private to this process (mode 0700), removed when the application ends.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tavrin-drag-XXXXXX"));
    return dir.path();
}

FileRowView::FileRowView(const QString &path, const std::optional<QDateTime> &date, QWidget *parent)
    : QWidget(parent)
    , m_name(new QLabel(fileName(path), this))
    , m_extension(extensionLabel(fileName(path))) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *box = new ExtensionBadge(this);
    box->setFixedSize(34, 34);
    box->setAlignment(Qt::AlignCenter);
    box->setAccessibleName(m_extension);
    // The extension shrinks to fit the box on one line.
    QFont f = Typography::font(TextStyle::callout);
    // The room is the 34px box less 4px on each side, which is 26. With a font of pixel size 13,
    // an extension 52 wide is drawn at 13*26/52 = 6 pixels; the size never goes below 2.
    const int room = 34 - 2 * 4;
    const int width = QFontMetrics(f).horizontalAdvance(m_extension);
    if (width > room)
        f.setPixelSize(qMax(2, f.pixelSize() * room / width));
    box->setFont(f);
    // Plain text shows names and extensions that look like markup exactly as written.
    box->setTextFormat(Qt::PlainText);
    box->setText(m_extension);
    m_name->setTextFormat(Qt::PlainText);
    layout->addWidget(box);
    layout->addWidget(m_name);
    if (date) {
        auto *dateLabel = new QLabel(dateText(*date), this);
        dateLabel->setFont(Typography::font(TextStyle::callout));
        dateLabel->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(dateLabel);
    }
}

QString FileRowView::fileName(const QString &path) {
    // "#", "?" and "%" are part of a file's name, not a fragment, a query or an escape.
    return QFileInfo(path).fileName();
}

QString FileRowView::dateText(const QDateTime &date) {
    // Stored dates are UTC; the user reads the clock of where they are.
    return QLocale().toString(date.toLocalTime(), QLocale::ShortFormat);
}

// "report.tar.gz" gives "gz", "Makefile" gives "Makefile", ".bashrc" gives "bashrc", and "name."
// gives an empty label.
QString FileRowView::extensionLabel(const QString &name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.sliced(dot + 1);
}

// The factory is looked up each time a preview is opened, so this also changes views that already
// exist.
void FileFragmentView::setPreviewFactory(PreviewFactory factory) {
    previewFactory() = std::move(factory);
}

FileFragmentView::FileFragmentView(std::shared_ptr<ChatFragment> fragment, QWidget *parent)
    : QWidget(parent)
    , m_fragment(std::move(fragment))
    , m_preview(new IconButton(QStringLiteral("eye.fill"), this))
    , m_export(new IconButton(QStringLiteral("square.and.arrow.down.fill"), this)) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // A fragment without a name shows an empty name; a fragment row carries no date.
    layout->addWidget(new FileRowView(m_fragment->name().value_or(QString()), std::nullopt, this));
    layout->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(m_preview);
    buttons->addWidget(m_export);
    layout->addLayout(buttons);
    connect(m_preview, &QAbstractButton::clicked, this, &FileFragmentView::showPreview);
    connect(m_export, &QAbstractButton::clicked, this, &FileFragmentView::startExport);
}

std::optional<FileFragmentView::ExportRequest> FileFragmentView::exportRequest() const {
    const auto request = ChatFragmentsViewModel::exportRequest(*m_fragment);
    if (!request)
        return std::nullopt;
    // The MIME type comes from the export type's preferred type. The view model decides when there
    // is no request.
    return ExportRequest{request->fileName, request->type.preferredMimeType(), request->content};
}

void FileFragmentView::startExport() {
    const auto request = exportRequest();
    if (!request)
        return;
    auto *dialog = FileDialogs::make(this);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // An empty MIME type falls back to plain text, as the ExportRequest field says.
    dialog->setMimeTypeFilters(
        {request->mimeType.isEmpty() ? QStringLiteral("text/plain") : request->mimeType});
    FileDialogs::suffixFollowsFilter(dialog);
    dialog->selectFile(request->fileName);
    // The content is copied into the callback, so the file written is the content as it was when
    // the dialog opened.
    const QString content = request->content;
    connect(dialog, &QFileDialog::fileSelected, this, [this, content](const QString &path) {
        // A failed write is reported in an alert parented to this view; a successful one shows
        // nothing.
        if (const auto error = ChatFragmentsViewModel::writeExport(path, content)) {
            ErrorAlert::make(this, *error)->open();
        }
    });
    dialog->open();
}

void FileFragmentView::showPreview() {
    QWidget *preview = nullptr;
    if (previewFactory()) {
        preview = previewFactory()(m_fragment);
    } else {
        auto *text = new QPlainTextEdit(m_fragment->content().value_or(QString()));
        text->setReadOnly(true);
        preview = text;
    }
    // The sheet deletes itself when closed; open() returns at once and leaves the sheet
    // window-modal.
    auto *sheet = new QDialog(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SheetWrapper(preview, sheet));
    sheet->resize(640, 480);
    sheet->open();
}

std::optional<QString> FileFragmentView::writeDragFile() const {
    const auto content = m_fragment->content();
    // Without content nothing is written and no drag starts; the content is written as UTF-8 under
    // the fragment's name.
    if (!content)
        return std::nullopt;
    // The error text is dropped here; a failed write just starts no drag.
    return writeDragData(m_fragment->name().value_or(QString()), content->toUtf8()).first;
}

void FileFragmentView::mousePressEvent(QMouseEvent *event) {
    // The press point is kept for mouseMoveEvent, and the base handler still gets the press.
    m_pressAt = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void FileFragmentView::mouseMoveEvent(QMouseEvent *event) {
    if (!startsDrag(m_pressAt, event))
        return;
    // Cleared before writing, so one press starts at most one drag, even when the write fails.
    m_pressAt = QPoint();
    // The file is offered only once it has been written.
    if (const auto path = writeDragFile())
        dragFile(this, *path, grab());
}

ImageFragmentView::ImageFragmentView(std::shared_ptr<ChatFragment> fragment, QWidget *parent)
    : QWidget(parent)
    , m_fragment(std::move(fragment))
    , m_decoder(new FragmentImageDecoder(this))
    , m_picture(new ScaledPicture(this))
    , m_missing(new QLabel(QStringLiteral("not image"), this))
    , m_size(new QLabel(this))
    , m_save(new IconButton(QStringLiteral("square.and.arrow.down.fill"), this)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_picture, 0, Qt::AlignRight | Qt::AlignTop);
    column->addWidget(m_missing, 0, Qt::AlignRight);
    auto *caption = new QHBoxLayout;
    caption->setSpacing(6);
    m_size->setFont(Typography::font(TextStyle::caption));
    FollowedColor::named(m_size, QPalette::WindowText, QStringLiteral("Text 3"));
    caption->addWidget(m_size);
    caption->addStretch();
    caption->addWidget(m_save);
    column->addLayout(caption);
    connect(m_save, &QAbstractButton::clicked, this, [this] {
        // Until the decoder has answered, the image is null and the button does nothing.
        if (m_image.isNull())
            return;
        auto *dialog = FileDialogs::make(this, QStringLiteral("Save your image"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setLabelText(QFileDialog::LookIn,
                             QStringLiteral("Choose a location to save your image"));
        dialog->setMimeTypeFilters({QStringLiteral("image/png")});
        FileDialogs::suffixFollowsFilter(dialog);
        dialog->selectFile(QStringLiteral("tavrin-image.png"));
        connect(dialog, &QFileDialog::fileSelected, this,
                [this](const QString &path) { saveTo(path); });
        dialog->open();
    });
    // Decoded as in the fragments window (PNG or JPEG only); neither the picture nor "not image"
    // shows until the decoder has answered.
    m_picture->hide();
    m_missing->hide();
    // Before decoding the image is null, so this shows "0 x 0".
    m_size->setText(sizeText());
    connect(m_decoder, &FragmentImageDecoder::decoded, this, &ImageFragmentView::showImage);
    // New image data for the fragment runs the decoder again, and showImage then replaces the
    // picture.
    connect(m_fragment.get(), &ChatFragment::imageDataChanged, this,
            [this] { m_decoder->follow({m_fragment}); });
    m_decoder->follow({m_fragment});
}

void ImageFragmentView::showImage() {
    const std::optional<QImage> image = m_decoder->image(*m_fragment);
    // When the decoder has no answer for this fragment yet, the view stays as it is.
    if (!image)
        return;
    m_image = *image;
    static_cast<ScaledPicture *>(m_picture)->setPicture(m_image);
    // A null answer means the data did not decode, so "not image" shows in place of the picture.
    m_picture->setVisible(!m_image.isNull());
    m_missing->setVisible(m_image.isNull());
    m_size->setText(sizeText());
}

QString ImageFragmentView::sizeText() const {
    return QStringLiteral("%1 x %2").arg(m_image.width()).arg(m_image.height());
}

bool ImageFragmentView::saveTo(const QString &path) const {
    const auto png = pngData(m_image);
    if (!png)
        return false;
    QSaveFile file(path);
    // A short write counts as a failure, like failing to open or commit, and commit is what puts
    // the file at the path.
    if (!file.open(QIODevice::WriteOnly) || file.write(*png) != png->size() || !file.commit()) {
        printLine(QStringLiteral("Error saving image: ") + file.errorString());
        return false;
    }
    printLine(QStringLiteral("Image saved successfully"));
    return true;
}

std::optional<QString> ImageFragmentView::writeDragFile() const {
    const auto png = pngData(m_image);
    if (!png)
        return std::nullopt;
    // The fixed name means each image drag overwrites the same file in the drag folder.
    const auto [path, error] = writeDragData(QStringLiteral("tavrin-image.png"), *png);
    if (!path)
        printLine(QStringLiteral("Error writing image data to temporary file: ") + error);
    return path;
}

void ImageFragmentView::mousePressEvent(QMouseEvent *event) {
    // pictureRect is in the picture widget's coordinates, and the drawn image sits right-aligned
    // inside it, so it is moved into this view's coordinates before the test. A press in the empty
    // space beside the image arms no drag.
    const QRect shown =
        static_cast<ScaledPicture *>(m_picture)->pictureRect().translated(m_picture->pos());
    m_pressAt =
        shown.contains(event->position().toPoint()) ? event->position().toPoint() : QPoint();
    // A single click on the image does nothing, also for the views around it.
    event->accept();
}

void ImageFragmentView::mouseMoveEvent(QMouseEvent *event) {
    if (!startsDrag(m_pressAt, event))
        return;
    m_pressAt = QPoint();
    if (const auto path = writeDragFile())
        dragFile(this, *path, QPixmap::fromImage(m_image.scaled(128, 128, Qt::KeepAspectRatio)));
}

FragmentMessageView::FragmentMessageView(std::shared_ptr<ChatFragment> fragment, QWidget *parent)
    : QWidget(parent) {
    // Fragments stand indented against the message column's left edge; their texts take the
    // message text style.
    MessageTextStyle::apply(this);
    auto *layout = new QVBoxLayout(this);
    // Fragment types other than file and image add no child, which leaves an empty, indented
    // widget.
    layout->setContentsMargins(leadingIndent, 0, 0, 0);
    if (fragment->fragmentType() == ChatFragment::FragmentType::file)
        layout->addWidget(new FileFragmentView(fragment, this));
    else if (fragment->fragmentType() == ChatFragment::FragmentType::image)
        layout->addWidget(new ImageFragmentView(fragment, this));
}
