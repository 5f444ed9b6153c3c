#include "ui/messages/MessageRow.h"

#include "core/chat/ChatMessage.h"
#include "ui/messages/MessageView.h"

#include <QFontMetrics>
#include <QHBoxLayout>

#include <utility>

MessageRow::MessageRow(const std::shared_ptr<ChatMessage> &message, int sidePadding, int maxWidth,
                       std::function<void()> appeared, QWidget *parent)
    : QWidget(parent)
    , m_view(new MessageView(message, this))
    , m_appeared(std::move(appeared)) {
    const auto role = message->role();
    const int top = role == ChatRole::user ? 20 : role == ChatRole::fragment ? 5 : 0;
    const int bottom = role == ChatRole::fragment ? 30 : 0;
    // A streaming reply makes its row taller on every new line: only the new strip needs
    // painting (the message's views repaint what changes inside them).
    setAttribute(Qt::WA_StaticContents);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(sidePadding, top, sidePadding, bottom);
    m_view->setMaximumWidth(maxWidth);
    row->addStretch(0);
    row->addWidget(m_view, 1);
    row->addStretch(0);
}

void MessageRow::markAppeared() {
    if (m_appeared)
        std::exchange(m_appeared, nullptr)();
}

void MessageRow::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    markAppeared();
}

void MessageRow::setResting(bool resting) {
    m_resting = resting;
    m_view->setResting(resting);
}

bool MessageRow::isPlaced() const {
    if (!isVisible())
        return false;
    const int wanted = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
    return wanted == height();
}

bool MessageRow::letGo(bool laidOut) {
    if (m_view->isDormant() || (laidOut && !isPlaced()) || !m_view->canLetGo())
        return false;
    m_view->setDormant(true);
    return true;
}

void MessageRow::wake() {
    if (!m_view->isDormant())
        return;
    m_view->setDormant(false);
    // Its new texts rest once laid out, unless it is near.
    if (m_resting)
        setResting(true);
}

int MessageRow::estimatedHeight(const ChatMessage &message, int width, const QFontMetrics &font) {
    const QString text = message.content().value_or(QString());
    // The list not shown yet has no width of its own: a window's worth is a better guess.
    const int textWidth = qMax(400, width - 200);
    const qint64 lines = qint64(text.size()) * font.averageCharWidth() / textWidth +
                         text.count(QLatin1Char('\n')) / 2 + 1;
    return int(qMin<qint64>(lines * font.lineSpacing() + 80, 1'000'000));
}
