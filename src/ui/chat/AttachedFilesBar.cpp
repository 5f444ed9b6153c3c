/*
 * Shows a drop model's attachments as a horizontal strip of framed items. On each
 * attachmentsChanged the bar syncs: items are kept per attachment id, new ones are made, missing
 * ones are deleted, and all are placed in list order before the trailing stretch. Each item
 * watches its attachment's imageChanged and rebuilds its content, either a rounded thumbnail
 * scaled to the item's height or a document symbol with the file name. Its remove button asks the
 * bar, which asks the model to drop the attachment; the model's change signal then removes the
 * item.
 */
#include "ui/chat/AttachedFilesBar.h"

#include "knowledge/DropFilesModel.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/FollowedColor.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int stripPadding = 20;
constexpr int itemSpacing = 12;
constexpr int verticalPadding = 10;
constexpr int symbolSize = 16;
constexpr qreal thumbnailRadius = 6;
constexpr qreal outlineRadius = 8;

// Scales to the given height, keeping the aspect ratio, and clips to a rounded rectangle; a
// 400x200 image at height 20 gives a 40x20 pixmap. A null image or a height of 0 or less gives a
// null pixmap.
QPixmap roundedThumbnail(const QImage &image, int height) {
    if (image.isNull() || height <= 0)
        return {};
    const QImage scaled = image.scaledToHeight(height, Qt::SmoothTransformation);
    QPixmap out(scaled.size());
    // The transparent fill keeps the corners outside the clip see-through.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(out.rect()), thumbnailRadius, thumbnailRadius);
    painter.setClipPath(clip);
    painter.drawImage(0, 0, scaled);
    return out;
}

} // namespace

AttachedFileItem::AttachedFileItem(std::shared_ptr<FileAttachment> attachment, QWidget *parent)
    : QFrame(parent)
    , m_attachment(std::move(attachment)) {
    // Expanding vertically lets the item take the bar's height, and that height sets the
    // thumbnail's size through resizeEvent.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(itemSpacing);
    layout->setContentsMargins(12, verticalPadding, 8, verticalPadding);

    m_content = new QWidget(this);
    m_contentLayout = new QHBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content, 0, Qt::AlignVCenter);

    auto *divider = new QFrame(this);
    divider->setFixedSize(1, 20);
    QColor dividerColor = palette().color(QPalette::WindowText);
    dividerColor.setAlphaF(0.2);
    // The text colour at 20% alpha, written as #AARRGGBB so the alpha carries into the style
    // sheet.
    divider->setStyleSheet(QString("background: %1;").arg(dividerColor.name(QColor::HexArgb)));
    layout->addWidget(divider, 0, Qt::AlignVCenter);

    m_removeButton = new IconButton("xmark", this);
    connect(m_removeButton, &QAbstractButton::clicked, this,
            [this] { emit removeRequested(m_attachment->id()); });
    layout->addWidget(m_removeButton, 0, Qt::AlignVCenter);

    // A picture that loads later swaps the symbol and name for a thumbnail.
    connect(m_attachment.get(), &FileAttachment::imageChanged, this,
            &AttachedFileItem::rebuildContent);
    rebuildContent();
}

QString AttachedFileItem::displayName(const FileAttachment &attachment) {
    // An empty URL gives the fixed fallback; otherwise the last path component is used, so a path
    // /a/b/photo.png gives photo.png.
    if (attachment.url().isEmpty())
        return "unknown file";
    return QFileInfo(attachment.url().path()).fileName();
}

bool AttachedFileItem::showsThumbnail() const {
    return !m_attachment->image().isNull();
}

QString AttachedFileItem::fileName() const {
    return showsThumbnail() ? QString() : displayName(*m_attachment);
}

void AttachedFileItem::rebuildContent() {
    // Old content is cleared first, each widget deleted along with its layout item; without this,
    // every image change would add another set of labels.
    while (QLayoutItem *item = m_contentLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (showsThumbnail()) {
        auto *thumbnail = new QLabel(m_content);
        thumbnail->setObjectName("thumbnail");
        m_contentLayout->addWidget(thumbnail);
        // Sized at once from the current height; later heights arrive through resizeEvent.
        scaleThumbnail();
        return;
    }
    auto *symbol = new QLabel(m_content);
    FollowedColor::symbol(symbol, QStringLiteral("doc"), symbolSize, QPalette::WindowText);
    auto *name = new QLabel(displayName(*m_attachment), m_content);
    name->setObjectName("fileName");
    name->setTextFormat(Qt::PlainText);
    m_contentLayout->addWidget(symbol);
    m_contentLayout->addWidget(name);
}

// An item 60 high gives a 40-pixel thumbnail. The lower bound of 1 keeps the height positive, so
// an item 20 high or less still gets a picture.
void AttachedFileItem::scaleThumbnail() {
    // Found by object name, so nothing happens while the symbol and name show.
    auto *thumbnail = m_content->findChild<QLabel *>("thumbnail");
    if (!thumbnail)
        return;
    // As high as the item's content area, as wide as the picture's proportions make it.
    thumbnail->setPixmap(
        roundedThumbnail(m_attachment->image(), std::max(1, height() - 2 * verticalPadding)));
}

void AttachedFileItem::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    scaleThumbnail();
}

void AttachedFileItem::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::PlaceholderText), 1));
    // The inset keeps the 1-pixel antialiased stroke inside the widget's rectangle.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), outlineRadius,
                            outlineRadius);
}

AttachedFilesBar::AttachedFilesBar(DropFilesModel *model, QWidget *parent)
    : QScrollArea(parent)
    , m_model(model) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);

    m_strip = new QWidget(this);
    m_strip->setAutoFillBackground(false);
    m_stripLayout = new QHBoxLayout(m_strip);
    m_stripLayout->setContentsMargins(stripPadding, 0, stripPadding, 0);
    // The stretch pushes items to the left; sync always inserts before it, so it stays last.
    m_stripLayout->addStretch(1);
    setWidget(m_strip);

    // A null model leaves the bar empty, since sync then works from an empty list.
    if (m_model)
        connect(m_model, &DropFilesModel::attachmentsChanged, this, &AttachedFilesBar::sync);
    sync();
}

QList<AttachedFileItem *> AttachedFilesBar::items() const {
    QList<AttachedFileItem *> out;
    for (int i = 0; i < m_stripLayout->count(); ++i)
        if (auto *item = qobject_cast<AttachedFileItem *>(m_stripLayout->itemAt(i)->widget()))
            out.append(item);
    return out;
}

void AttachedFilesBar::sync() {
    const FileAttachmentList attachments = m_model ? m_model->attachments() : FileAttachmentList{};
    // Items are keyed by attachment id: kept ones are reused, in the list's order.
    QHash<QString, AttachedFileItem *> kept;
    for (const auto &attachment : attachments) {
        // take removes each matched item from m_items, so the items left afterwards are those
        // whose attachment is gone.
        AttachedFileItem *item = m_items.take(attachment->id());
        if (!item) {
            item = new AttachedFileItem(attachment, m_strip);
            // Removal goes through the model only; the item disappears when the model's change
            // signal brings sync back.
            connect(item, &AttachedFileItem::removeRequested, this, [this](const QString &id) {
                if (m_model)
                    m_model->removeAttachment(id);
            });
        }
        kept.insert(attachment->id(), item);
    }
    for (AttachedFileItem *gone : std::as_const(m_items))
        delete gone;
    m_items = kept;
    for (const auto &attachment : attachments) {
        AttachedFileItem *item = m_items.value(attachment->id());
        m_stripLayout->removeWidget(item);
        // Each item is pulled out and put back just before the stretch, so the layout ends up in
        // list order. For example, [A, B, stretch] with list [B, A] becomes [A, B, stretch] after
        // moving B, then [B, A, stretch] after moving A.
        m_stripLayout->insertWidget(m_stripLayout->count() - 1, item);
    }
}
