#include "ui/messages/HoverMenus.h"

#include "core/chat/ChatMessage.h"
#include "core/settings/NotificationCenter.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Clipboard.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/FlowLayout.h"
#include "ui/kit/FollowedColor.h"
#include "ui/kit/Typography.h"
#include "ui/messages/AssistantMessageView.h"
#include "ui/messages/MessageListScroller.h"
#include "ui/messages/MessageNotification.h"
#include "ui/messages/UserDefaultsFlag.h"
#include "ui/messages/UserMessageView.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>

#include <algorithm>

namespace {

void setOpacity(QWidget *w, bool shown) {
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(w->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(w);
        w->setGraphicsEffect(effect);
    }
    effect->setOpacity(shown ? 1.0 : 0.0);
}

// One item of the usage row: a small symbol and its text, in the colour of text that stands
// back. Both follow a change of appearance: the text takes its colour from the palette as it
// paints, the symbol is drawn again. A text that may be long (a model's id) gives way in a
// narrow column, cut short, rather than widen the message past the list's edge.
class UsageItem final : public QWidget {
public:
    UsageItem(const QString &symbol, const QString &text, bool givesWay, QWidget *parent)
        : QWidget(parent) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto *icon = new QLabel(this);
        icon->setAccessibleName(symbol);
        FollowedColor::symbol(icon, symbol, 10, QPalette::PlaceholderText);
        QLabel *label = givesWay ? new ElidedLabel(text, this) : new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setFont(Typography::font(TextStyle::body));
        label->setForegroundRole(QPalette::PlaceholderText);
        row->addWidget(icon);
        row->addWidget(label);
    }
};

} // namespace

MessageButtonsMenu::MessageButtonsMenu(QWidget *parent)
    : QWidget(parent) {}

QLayout *MessageButtonsMenu::addButtons(const QStringList &symbols) {
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    for (const QString &symbol : symbols) {
        auto *button = new IconButton(symbol, this);
        button->setControlSize(ControlSize::small);
        button->installEventFilter(this);
        row->addWidget(button);
        m_buttons.append(button);
    }
    return row;
}

IconButton *MessageButtonsMenu::button(const QString &symbol) const {
    for (IconButton *b : m_buttons) {
        if (b->symbol() == symbol)
            return b;
    }
    return nullptr;
}

void MessageButtonsMenu::setShown(bool shown) {
    m_hovered = shown;
    showOrHide();
}

bool MessageButtonsMenu::isShown() const {
    if (m_hovered)
        return true;
    return std::any_of(m_buttons.cbegin(), m_buttons.cend(),
                       [](const IconButton *b) { return b->hasFocus(); });
}

void MessageButtonsMenu::showOrHide() {
    setOpacity(this, isShown());
}

bool MessageButtonsMenu::eventFilter(QObject *watched, QEvent *event) {
    const auto type = event->type();
    if ((type == QEvent::FocusIn || type == QEvent::FocusOut) &&
        m_buttons.contains(static_cast<QWidget *>(watched))) {
        showOrHide();
        // The list around the message brings the focused button into view, whichever way the
        // focus came: Tab from outside the list does not pass through the list.
        if (type == QEvent::FocusIn) {
            for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
                if (auto *area = qobject_cast<QScrollArea *>(w)) {
                    area->ensureWidgetVisible(static_cast<QWidget *>(watched));
                    break;
                }
                if (auto *list = qobject_cast<MessageListScroller *>(w)) {
                    list->ensureWidgetVisible(static_cast<QWidget *>(watched));
                    break;
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void copyMessageContent(const ChatMessage &message) {
    if (const auto content = message.content())
        Clipboard::copy(*content);
}

MessageHoverMenu::MessageHoverMenu(std::shared_ptr<ChatMessage> message, QWidget *parent)
    : MessageButtonsMenu(parent)
    , m_message(std::move(message))
    , m_usage(new QWidget(this)) {
    // In a narrow column the usage goes on under the buttons, and its items each on a line of
    // their own, before the model's id is cut short: the row never widens the message.
    auto *layout = new FlowLayout(this, 10, 2);
    layout->addLayout(
        addButtons({QStringLiteral("arrowshape.up.fill"), QStringLiteral("doc.on.clipboard.fill"),
                    QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("trash.fill")}));
    new FlowLayout(m_usage);
    layout->addWidget(m_usage);

    // The window is taken at the press: only the window the button is in acts on it.
    auto post = [this](const QString &name) {
        NotificationCenter::defaultCenter().postLater(
            name, MessageNotification::object(m_message->id(), this));
    };
    connect(m_buttons[0], &QAbstractButton::clicked, this,
            [post] { post(AssistantMessageView::scrollToTopNotification); });
    connect(m_buttons[1], &QAbstractButton::clicked, this,
            [this] { copyMessageContent(*m_message); });
    connect(m_buttons[2], &QAbstractButton::clicked, this, [this, post] {
        if (UserDefaultsFlag::named(AssistantMessageView::dontShowAlertKey).value())
            post(AssistantMessageView::regenerateNotification);
        else
            emit regenerateAlertRequested();
    });
    connect(m_buttons[3], &QAbstractButton::clicked, this,
            [post] { post(AssistantMessageView::deleteNotification); });
    connect(m_message.get(), &ChatMessage::usageChanged, this, &MessageHoverMenu::updateUsage);
    connect(m_message.get(), &ChatMessage::generatedByModelChanged, this,
            &MessageHoverMenu::updateUsage);
    updateUsage();
}

void MessageHoverMenu::updateUsage() {
    QLayout *row = m_usage->layout();
    while (QLayoutItem *item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto usage = m_message->usage();
    // Plain decimal counts, no digit grouping.
    if (usage && usage->inputTokens)
        row->addWidget(new UsageItem(QStringLiteral("arrow.up"),
                                     QString::number(*usage->inputTokens), false, m_usage));
    if (usage && usage->outputTokens)
        row->addWidget(new UsageItem(QStringLiteral("arrow.down"),
                                     QString::number(*usage->outputTokens), false, m_usage));
    if (const auto model = m_message->generatedByModel())
        row->addWidget(new UsageItem(QStringLiteral("sparkles"), *model, true, m_usage));
}

QString MessageHoverMenu::usageText() const {
    QStringList parts;
    for (QLabel *label : m_usage->findChildren<QLabel *>()) {
        parts.append(label->accessibleName().isEmpty() ? label->text() : label->accessibleName());
    }
    return parts.join(u' ');
}

UserMessageHoverMenu::UserMessageHoverMenu(std::shared_ptr<ChatMessage> message, QWidget *parent)
    : MessageButtonsMenu(parent)
    , m_message(std::move(message)) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addLayout(
        addButtons({QStringLiteral("doc.on.clipboard.fill"), QStringLiteral("trash.fill")}));
    layout->addStretch();
    connect(m_buttons[0], &QAbstractButton::clicked, this,
            [this] { copyMessageContent(*m_message); });
    connect(m_buttons[1], &QAbstractButton::clicked, this, [this] {
        NotificationCenter::defaultCenter().postLater(
            UserMessageView::deleteNotification,
            MessageNotification::object(m_message->id(), this));
    });
}
