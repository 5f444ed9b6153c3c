/*
 * Builds the user's message as a rounded bubble holding its Markdown text and one outlined row per
 * attachment. A hover menu sits beneath it and shows only while the pointer is over the view. The
 * text and the attachment rows follow the message's content and attachment signals, and the
 * attachment rows are rebuilt whole on each change.
 */
#include "ui/messages/UserMessageView.h"

#include "core/chat/ChatMessage.h"
#include "ui/kit/NamedColor.h"
#include "ui/markdown/MarkdownTextView.h"
#include "ui/markdown/MessageTextStyle.h"
#include "ui/messages/HoverMenus.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

const QString UserMessageView::deleteNotification = QStringLiteral("userMessage-delete");

namespace {

class Bubble final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 20, 20);
        p.fillPath(path, NamedColor::color(QStringLiteral("v2b6"), 0.5));
    }
};

// One attachment, outlined: a file's name, or an image scaled to fit the 50-pixel-high row.
class AttachmentRow final : public QWidget {
public:
    AttachmentRow(const ChatAttachment &attachment, QWidget *parent)
        : QWidget(parent) {
        setFixedHeight(50);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(6, 6, 6, 6);
        auto *content = new QLabel(this);
        if (attachment.type() == ChatAttachment::AttachmentType::image) {
            // The stored JPEG is what is shown, as it is what was sent.
            QImage image;
            // An attachment without stored data, or with data that does not decode, leaves the
            // label empty and the row without an accessible name.
            if (const auto data = attachment.storedData())
                image.loadFromData(*data);
            if (!image.isNull()) {
                // The 38 pixels are the fixed 50-pixel row less its 6-pixel top and bottom
                // margins.
                const QPixmap pm =
                    QPixmap::fromImage(image).scaledToHeight(38, Qt::SmoothTransformation);
                content->setPixmap(pm);
                setAccessibleName(QStringLiteral("image"));
            }
        } else {
            // Plain text format, so a filename is never read as rich text.
            content->setTextFormat(Qt::PlainText);
            content->setText(attachment.filename().value_or(QString()));
        }
        layout->addWidget(content, 0, Qt::AlignCenter);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::PlaceholderText), 1));
        // The outline is inset by 1.5 so the 1-pixel pen falls fully inside the widget instead of
        // being clipped at its edges.
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
    }
};

} // namespace

UserMessageView::UserMessageView(std::shared_ptr<ChatMessage> message, QWidget *parent)
    : QWidget(parent)
    , m_message(std::move(message))
    , m_bubble(new Bubble(this))
    , m_text(new MarkdownTextView(m_bubble))
    , m_attachments(new QWidget(m_bubble))
    , m_menu(new UserMessageHoverMenu(m_message, this)) {
    setAttribute(Qt::WA_Hover);
    auto *layout = new QVBoxLayout(this);
    // A 34-pixel left margin indents both the bubble and the menu from the leading side.
    layout->setContentsMargins(34, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_bubble);
    layout->addWidget(m_menu);
    auto *bubble = new QVBoxLayout(m_bubble);
    bubble->setContentsMargins(20, 20, 20, 20);
    bubble->setSpacing(20);
    bubble->addWidget(m_text);
    bubble->addWidget(m_attachments);
    auto *rows = new QVBoxLayout(m_attachments);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    rows->setAlignment(Qt::AlignLeading);
    MessageTextStyle::apply(m_text);
    m_text->setLineSpacing(MessageTextStyle::lineSpacing);
    // The menu starts hidden; the enter and leave handlers below show and hide it.
    m_menu->setShown(false);
    connect(m_message.get(), &ChatMessage::contentChanged, this, &UserMessageView::updateContent);
    connect(m_message.get(), &ChatMessage::attachmentsChanged, this,
            &UserMessageView::updateAttachments);
    updateContent();
    updateAttachments();
}

void UserMessageView::updateContent() {
    // The user's own text: inline Markdown is shown as formatting, the text is not split into
    // blocks.
    m_text->setMarkdown(m_message->content().value_or(QString()));
}

void UserMessageView::updateAttachments() {
    auto *rows = m_attachments->layout();
    // Each item is taken out and deleted together with its widget until the layout is empty.
    while (QLayoutItem *item = rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto attachments = m_message->attachments();
    // No list and an empty list both hide the attachments area, so the bubble's layout gives it
    // neither space nor spacing.
    const bool any = attachments && !attachments->isEmpty();
    m_attachments->setVisible(any);
    if (!any)
        return;
    // Each attachment gets its own row, in the order the message lists them.
    for (const auto &attachment : *attachments)
        rows->addWidget(new AttachmentRow(*attachment, m_attachments));
}

void UserMessageView::enterEvent(QEnterEvent *event) {
    QWidget::enterEvent(event);
    m_hovering = true;
    m_menu->setShown(true);
}

void UserMessageView::leaveEvent(QEvent *event) {
    QWidget::leaveEvent(event);
    m_hovering = false;
    m_menu->setShown(false);
}
