/*
 * Shows one assistant message as a row: the model's avatar on the left, and a column holding the
 * Markdown blocks, the tool calls and a hover menu. Content flows from the message's
 * contentChanged signal, and from each show, into the view model's parse, whose markdownChanged
 * signal hands the parsed blocks to the blocks view. Hovering shows the menu; the menu's
 * regenerate request opens a confirmation that posts the regenerate notification. Tool labels come
 * from one process-wide lookup function set for all views.
 */
#include "ui/messages/AssistantMessageView.h"

#include "core/chat/ChatMessage.h"
#include "core/service/AIServiceCatalogue.h"
#include "core/settings/NotificationCenter.h"
#include "tools/GPTTools.h"
#include "ui/kit/ErrorAlert.h"
#include "ui/kit/ModelImage.h"
#include "ui/kit/SystemSymbol.h"
#include "ui/markdown/MarkdownBlocksView.h"
#include "ui/markdown/MessageTextStyle.h"
#include "ui/messages/HoverMenus.h"
#include "ui/messages/MessageNotification.h"
#include "ui/messages/ToolCallsView.h"
#include "ui/messages/UserDefaultsFlag.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

// Notification names and a settings key; of these, this file uses only regenerateNotification and
// dontShowAlertKey.
const QString AssistantMessageView::regenerateNotification =
    QStringLiteral("assistantMessage-regenerate");
const QString AssistantMessageView::deleteNotification = QStringLiteral("assistantMessage-delete");
const QString AssistantMessageView::scrollToTopNotification =
    QStringLiteral("assistantMessage-scrollToTop");
const QString AssistantMessageView::dontShowAlertKey =
    QStringLiteral("AssistantMessageView-dontShowAlert");

namespace {

// A function-local static shared by every view; empty until setToolLabelLookup sets it, and
// toolLabel falls back to GPTTools while it is.
AssistantMessageView::ToolLabelLookup &toolLabelLookup() {
    static AssistantMessageView::ToolLabelLookup lookup;
    return lookup;
}

// The model's image from the application's images, or the "sparkles" symbol; a 34 by 34 circle
// with a thin outline.
class Avatar final : public QWidget {
public:
    // The pixmap is loaded at the device pixel ratio known at construction; paintEvent loads it
    // again when the ratio it is drawn at differs.
    Avatar(const QString &imageName, QWidget *parent)
        : QWidget(parent)
        , m_imageName(imageName)
        , m_image(ModelImage::pixmap(imageName, devicePixelRatioF())) {
        setFixedSize(34, 34);
    }
    bool hasImage() const { return !m_image.isNull(); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath circle;
        circle.addEllipse(QRectF(rect()));
        // The image and the fallback symbol are both clipped to the circle.
        p.setClipPath(circle);
        if (hasImage()) {
            if (m_image.devicePixelRatio() != devicePixelRatioF())
                m_image = ModelImage::pixmap(m_imageName, devicePixelRatioF());
            // Unscaled, centred in the frame.
            const QSizeF size = m_image.deviceIndependentSize();
            p.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2),
                         m_image);
        } else {
            const QColor fg = palette().color(QPalette::WindowText);
            // An 18-pixel symbol inset 8 pixels on each side: 8 + 18 + 8 = 34, so it is centred.
            p.drawPixmap(QRect(8, 8, 18, 18), SystemSymbol::pixmap(QStringLiteral("sparkles"), 18,
                                                                   fg, devicePixelRatioF()));
        }
        QColor ring = palette().color(QPalette::PlaceholderText);
        ring.setAlphaF(0.2f);
        p.setPen(QPen(ring, 1));
        // Inset 1.5 so the 1-pixel pen, centred on the path, falls inside the clip circle rather
        // than being cut at its edge.
        p.drawEllipse(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
    }

private:
    QString m_imageName;
    QPixmap m_image;
};

} // namespace

// Replaces the lookup for every view, including those already made.
void AssistantMessageView::setToolLabelLookup(ToolLabelLookup lookup) {
    toolLabelLookup() = std::move(lookup);
}

QString AssistantMessageView::toolLabel(const QString &functionName) {
    if (toolLabelLookup())
        return toolLabelLookup()(functionName);
    return GPTTools().functionLabel(functionName); // no registry: "Unavailable function"
}

AssistantMessageView::AssistantMessageView(std::shared_ptr<ChatMessage> message,
                                           ViewModel *viewModel, QWidget *parent)
    : QWidget(parent)
    , m_message(std::move(message))
    , m_viewModel(viewModel)
    , m_blocks(new MarkdownBlocksView)
    , m_toolCalls(new ToolCallsView(m_message))
    , m_menu(new MessageHoverMenu(m_message)) {
    // The view takes ownership of the view model, which is deleted with it.
    m_viewModel->setParent(this);
    setAttribute(Qt::WA_Hover);
    // The reply grows at its bottom while it streams and nothing here is painted relative to the
    // bottom edge: a taller view repaints only its new strip, not every visible line above it.
    setAttribute(Qt::WA_StaticContents);
    QString image;
    // A message with no model, or a model missing from the catalogue, leaves the image name empty.
    if (const auto model = m_message->generatedByModel())
        image = AIService::chatModelsByID().value(*model).value_or(QString());
    auto *avatar = new Avatar(image, this);
    m_avatar = avatar;
    // Records what the avatar actually shows: the symbol's name when no image loaded.
    m_avatarName = avatar->hasImage() ? image : QStringLiteral("sparkles");

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    row->addWidget(avatar, 0, Qt::AlignTop);
    auto *column = new QWidget(this);
    column->setAttribute(Qt::WA_StaticContents);
    MessageTextStyle::apply(column);
    auto *outer = new QVBoxLayout(column);
    outer->setContentsMargins(0, 10, 20, 0);
    // The menu sits closer to the content than the blocks to each other: 20 less 15.
    outer->setSpacing(5);
    auto *content = new QVBoxLayout;
    content->setSpacing(20);
    content->addWidget(m_blocks);
    content->addWidget(m_toolCalls);
    outer->addLayout(content);
    outer->addWidget(m_menu);
    row->addWidget(column, 1);
    // Hidden until the pointer enters.
    m_menu->setShown(false);
    // Shows or hides the tool calls for what the message already holds.
    updateToolCalls();

    // Content reaches the blocks in two steps: the message's contentChanged triggers a parse, and
    // the view model's markdownChanged hands the result to the blocks view.
    connect(m_viewModel, &ViewModel::markdownChanged, this,
            [this] { m_blocks->setBlocks(m_viewModel->markdown()); });
    connect(m_message.get(), &ChatMessage::contentChanged, this,
            [this] { m_viewModel->parse(m_message->content()); });
    connect(m_message.get(), &ChatMessage::toolCallsChanged, this,
            &AssistantMessageView::updateToolCalls);
    connect(m_menu, &MessageHoverMenu::regenerateAlertRequested, this,
            &AssistantMessageView::showAlert);
}

// Rebuilt on every change of the tool calls; the section takes no room when there are none.
void AssistantMessageView::updateToolCalls() {
    m_toolCalls->rebuild();
    m_toolCalls->setVisible(!m_message->toolCalls().empty());
}

void AssistantMessageView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Parses again on each show, so a view made or changed while hidden shows the current content.
    m_viewModel->parse(m_message->content());
}

void AssistantMessageView::enterEvent(QEnterEvent *event) {
    QWidget::enterEvent(event);
    setHovering(true);
}

void AssistantMessageView::leaveEvent(QEvent *event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

void AssistantMessageView::setHovering(bool hovering) {
    m_hovering = hovering;
    m_menu->setShown(hovering);
}

void AssistantMessageView::showAlert() {
    // A second regenerate request does nothing while m_alert still refers to an alert.
    if (m_alert)
        return;
    // The alert belongs to the window, not to this row: confirming removes the message, and
    // with it this view, which must not take the alert along while it handles the click.
    auto *alert = new QMessageBox(window());
    // Deleted when closed by any of its buttons.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowTitle(QStringLiteral("Regenerate Message"));
    alert->setText(QStringLiteral("Regenerate Message"));
    alert->setInformativeText(QStringLiteral("Regenerating this message will delete all other "
                                             "messages after it. Do you wish to continue?"));
    alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    ErrorAlert::keepTitleWhole(alert);
    QPushButton *ok = alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    QPushButton *dontAsk =
        alert->addButton(QStringLiteral("OK (Don't ask again)"), QMessageBox::AcceptRole);
    // Named by the window the alert sits over, the one this message is shown in.
    const QVariant regenerate = MessageNotification::object(m_message->id(), this);
    // The handler captures only the two buttons and the notification object, nothing of this view;
    // "Don't ask again" stores the flag and then posts like OK, and Cancel posts nothing.
    connect(
        alert, &QMessageBox::buttonClicked, alert, [ok, dontAsk, regenerate](QAbstractButton *b) {
            if (b == dontAsk)
                UserDefaultsFlag::named(dontShowAlertKey).setValue(true);
            if (b == ok || b == dontAsk)
                NotificationCenter::defaultCenter().postLater(regenerateNotification, regenerate);
        });
    // deleteLater rather than delete, so an alert in the middle of handling an event is not
    // deleted under it.
    connect(this, &QObject::destroyed, alert, &QObject::deleteLater);
    m_alert = alert;
    // open() shows the alert window-modal and returns at once, unlike exec().
    alert->open();
}
