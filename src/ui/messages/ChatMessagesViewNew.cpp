#include "ui/messages/ChatMessagesViewNew.h"

#include "core/settings/NotificationCenter.h"
#include "core/util/FreeMemory.h"
#include "ui/kit/FocusMark.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/SystemSymbol.h"
#include "ui/kit/Typography.h"
#include "ui/kit/WindowNotification.h"
#include "ui/messages/AssistantMessageView.h"
#include "ui/messages/ContextWindowMarker.h"
#include "ui/messages/MessageNotification.h"
#include "ui/messages/MessageRow.h"
#include "ui/messages/MessageView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cstdio>

namespace {

// The application's icon, faint, pulsing between full and 0.7 size.
class PulsingIcon final : public QWidget {
public:
    explicit PulsingIcon(QWidget *parent)
        : QWidget(parent) {
        setFixedSize(30, 50);
        m_pulse.setStartValue(1.0);
        m_pulse.setKeyValueAt(0.5, 0.7);
        m_pulse.setEndValue(1.0);
        m_pulse.setDuration(800);
        m_pulse.setEasingCurve(QEasingCurve::InOutQuad);
        m_pulse.setLoopCount(-1);
        connect(&m_pulse, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    void showEvent(QShowEvent *) override { m_pulse.start(); }
    void hideEvent(QHideEvent *) override { m_pulse.stop(); }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const qreal scale =
            m_pulse.state() == QAbstractAnimation::Running ? m_pulse.currentValue().toReal() : 1.0;
        const QRectF icon(0, 20, 30, 30);
        p.translate(icon.center());
        p.scale(scale, scale);
        p.translate(-icon.center());
        p.drawPixmap(icon.toRect(),
                     SystemSymbol::pixmap(QStringLiteral("sparkles"), 30,
                                          NamedColor::color(QStringLiteral("Text 1"), 0.15),
                                          devicePixelRatioF()));
    }

private:
    QVariantAnimation m_pulse;
};

class Cover final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter(this).fillRect(rect(), NamedColor::color(QStringLiteral("v2b7")));
    }
};

// The list's focus mark, laid over the list while its scroll area has the keyboard (the rows
// cover the scroll area itself). Hidden otherwise: a widget over the list would make every scroll
// repaint the rows instead of moving their pixels.
class FocusRing final : public QWidget {
public:
    FocusRing(const QWidget *control, QWidget *parent)
        : QWidget(parent)
        , m_control(control) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        FocusMark::paint(painter, *m_control, 6);
    }

private:
    const QWidget *m_control;
};

} // namespace

ChatMessagesViewNew::ChatMessagesViewNew(ViewModel *viewModel, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_scroll(new MessageListScroller(this))
    , m_loadingIcon(new PulsingIcon(m_scroll->bottomSpacer()))
    , m_marker(new ContextWindowMarker(
          [](const QRect &bounds) {
              return bounds.adjusted(ChatMessagesViewNew::sidePadding, 0,
                                     -ChatMessagesViewNew::sidePadding, 0);
          },
          4, m_scroll->widget()))
    , m_cover(new Cover(this))
    , m_focusRing(new FocusRing(m_scroll, this)) {
    m_viewModel->setParent(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
    m_scroll->installEventFilter(this);
    // Under the last message, in the middle of the message column: the list's left edge lies
    // under the split view's left handle.
    auto *iconRow = new QHBoxLayout(m_scroll->bottomSpacer());
    iconRow->setContentsMargins(sidePadding, 0, sidePadding, 0);
    iconRow->addWidget(m_loadingIcon, 0, Qt::AlignHCenter | Qt::AlignTop);
    m_loadingIcon->hide();
    m_marker->hide();
    m_scroll->setMarker(m_marker, nullptr);
    m_bottomTask.setSingleShot(true);
    m_bottomTask.setInterval(1000);
    connect(&m_bottomTask, &QTimer::timeout, this,
            [this] { m_bottomIsVisible = m_scroll->bottomIsInView(); });
    connect(m_scroll, &MessageListScroller::moved, this, &ChatMessagesViewNew::scrolled);
    connect(m_scroll, &MessageListScroller::leavingLayout, this,
            [this](QWidget *row) { rowLeavesLayout(static_cast<MessageRow *>(row)); });
    // The arrows and page keys scroll the list where it has the focus; with nothing to scroll it
    // is no Tab stop (a click still gives it the focus, as before).
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int maximum) {
                m_scroll->setFocusPolicy(maximum > 0 ? Qt::StrongFocus : Qt::ClickFocus);
            });
    m_scroll->setFocusPolicy(Qt::ClickFocus);
    connect(m_viewModel, &ViewModel::messagesChanged, this, &ChatMessagesViewNew::rebuildRows);
    connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, this,
            [this](const QString &name, const QVariant &object) {
                // Only the window whose button asked scrolls, also when another shows the chat.
                if (name != AssistantMessageView::scrollToTopNotification ||
                    !WindowNotification::isFor(object, this))
                    return;
                if (const auto id = MessageNotification::messageId(object))
                    scrollToTop(*id);
            });
}

int ChatMessagesViewNew::topSpacerHeight() const {
    return m_scroll->topSpacer()->height();
}

MessageRow *ChatMessagesViewNew::rowOf(const QString &messageId) const {
    return m_rowById.value(messageId).data();
}

bool ChatMessagesViewNew::isRowLaidOut(const QString &messageId) const {
    const MessageRow *row = rowOf(messageId);
    return row && m_scroll->isLaidOut(row);
}

MessageView *ChatMessagesViewNew::row(const QString &messageId) const {
    const MessageRow *row = rowOf(messageId);
    return row ? row->view() : nullptr;
}

bool ChatMessagesViewNew::isRowResting(const QString &messageId) const {
    const MessageRow *row = rowOf(messageId);
    return row && row->isResting();
}

bool ChatMessagesViewNew::isRowDormant(const QString &messageId) const {
    const MessageView *view = row(messageId);
    return view && view->isDormant();
}

void ChatMessagesViewNew::setInputs(const std::shared_ptr<Chat> &chat, bool isLoading,
                                    const std::optional<QString> &lastContextMessageID) {
    m_isLoading = isLoading;
    m_loadingIcon->setVisible(isLoading);
    if (m_lastContextMessageID != lastContextMessageID) {
        m_lastContextMessageID = lastContextMessageID;
        placeMarker();
    }
    // A change to no chat leaves the shown window as it is.
    if (chat && chat != m_chat)
        loadChat(chat);
}

void ChatMessagesViewNew::loadChat(const std::shared_ptr<Chat> &chat) {
    // The very chat already shown loads nothing. A new chat object with the same messages (a
    // temporary chat made persistent) is loaded, so the list follows the chat that now lives.
    if (m_viewModel->chat() == chat)
        return;
    if (m_chat)
        disconnect(m_chat.get(), nullptr, this, nullptr);
    m_chat = chat;
    m_knownMessages = chat->messages();
    // Every row of a new chat is new, so that the rows of its first batch appear; the list lays
    // them out from the first.
    m_scroll->setRows({});
    // Rows go once control is back in the event loop: a row may be handling the click that
    // changed the chat.
    MessageRow *lastDropped = nullptr;
    for (const auto &row : std::as_const(m_rowById)) {
        drop(row.data());
        lastDropped = row.data();
    }
    // What the rows of a chat scrolled back through held goes back to the system, not only to
    // the heap, once they are gone (the last one dropped goes last).
    if (lastDropped && m_rowById.size() > ViewModel::loadLimit)
        connect(lastDropped, &QObject::destroyed, [] { FreeMemory::giveBackSoon(); });
    m_rowById.clear();
    connect(chat.get(), &Chat::messagesChanged, this, &ChatMessagesViewNew::messagesOfChatChanged);
    m_lastItemFromBatchAppeared = false;
    m_isInitialLoading = true;
    m_cover->show();
    m_cover->raise();
    m_loadCounter = 0;
    m_viewModel->load(chat);
    followLastMessage();
    if (chat->messages().isEmpty()) {
        m_isInitialLoading = false;
        m_lastItemFromBatchAppeared = true;
        m_cover->hide();
    }
}

// The row leaves the list at once and is deleted from the event loop. It keeps its parent until
// then: taking a widget out of its window walks the window's whole focus chain and every static
// widget of it, which for the thousands of rows of a long chat left at once took seconds.
void ChatMessagesViewNew::drop(MessageRow *row) {
    if (!row)
        return;
    m_awakeRows.remove(row);
    m_builtRows.remove(row);
    const bool hadFocus = row->isAncestorOf(QApplication::focusWidget());
    row->hide();
    row->deleteLater();
    if (hadFocus)
        emit focusedRowDropped();
}

void ChatMessagesViewNew::rebuildRows() {
    const Chat::MessageList &window = m_viewModel->messages();
    QHash<QString, QPointer<MessageRow>> kept;
    QList<QWidget *> order;
    order.reserve(window.size());
    QList<MessageRow *> made;
    for (const auto &message : window) {
        QPointer<MessageRow> row = m_rowById.take(message->id());
        if (!row) {
            const QString id = message->id();
            row = new MessageRow(
                message, sidePadding, maxItemWidth, [this, id] { rowAppeared(id); },
                m_scroll->widget());
            row->installEventFilter(this);
            // Where the list does not lay it out yet, it counts with this height.
            const int width = m_scroll->viewport()->width();
            row->resize(width, MessageRow::estimatedHeight(*message, width, fontMetrics()));
            m_awakeRows.insert(row);
            m_builtRows.insert(row);
            made.append(row);
        }
        kept.insert(message->id(), row);
        order.append(row);
    }
    const auto stale = std::exchange(m_rowById, kept);
    m_scroll->topSpacer()->setFixedHeight(
        m_chat && window.size() >= m_chat->messages().size() ? 20 : 50);
    m_scroll->setRows(order);
    for (const auto &row : stale)
        drop(row.data());
    placeMarker();
    // A row made out of the layout appears at once: it is there, out of the user's way.
    for (MessageRow *row : std::as_const(made))
        if (!m_scroll->isLaidOut(row))
            row->markAppeared();
    restRowsWhenLaidOut();
}

void ChatMessagesViewNew::placeMarker() {
    m_scroll->setMarker(m_marker,
                        m_lastContextMessageID ? rowOf(*m_lastContextMessageID) : nullptr);
}

void ChatMessagesViewNew::rowAppeared(const QString &messageId) {
    ++m_loadCounter;
    if (m_isInitialLoading)
        scrollToBottom();
    else if (!m_isLoadingMore && followsTheBottom())
        scrollToBottom();
    if (m_viewModel->lastItemToLoad() == messageId && !m_lastItemFromBatchAppeared) {
        m_lastItemFromBatchAppeared = true;
        batchEnded();
    }
}

void ChatMessagesViewNew::batchEnded() {
    if (m_isInitialLoading) {
        m_isInitialLoading = false;
        QTimer::singleShot(loadDelayMs, this, [this] { scrollToBottom(); });
        QTimer::singleShot(loadDelayMs + 50, m_cover, &QWidget::hide);
    } else if (m_isLoadingMore) {
        // The message that was at the top is put at the top; the rows of the new page, and
        // whatever of them is parsed later, grow above it without moving it.
        const std::optional<QString> top = m_viewModel->lastTopItemID();
        if (top)
            scrollToTop(*top);
        QTimer::singleShot(loadMoreDelayMs, this, [this, top] {
            if (top)
                scrollToTop(*top);
            m_isLoadingMore = false;
            m_scroll->setFrozen(false);
        });
    }
}

void ChatMessagesViewNew::loadMoreIfNeeded() {
    if (!m_chat || m_isLoadingMore)
        return;
    if (m_viewModel->messages().size() >= m_chat->messages().size())
        return;
    m_lastItemFromBatchAppeared = false;
    m_isLoadingMore = true;
    m_scroll->setFrozen(true);
    m_viewModel->loadMore();
    std::fputs("Load More\n", stdout);
    std::fflush(stdout);
}

void ChatMessagesViewNew::scrolled() {
    const bool topVisible = m_scroll->topIsVisible();
    if (topVisible != m_topIsVisible) {
        m_topIsVisible = topVisible;
        if (!m_isInitialLoading && !m_isLoadingMore)
            loadMoreIfNeeded();
    }
    m_bottomTask.start(); // the bottom probe settles after one second
    // The rows coming into view are woken before they are painted; which may let go of their
    // content is known once the layouts are done.
    restRowsOutOfSight(false);
    restRowsWhenLaidOut();
}

void ChatMessagesViewNew::restRowsOutOfSight(bool letGo) {
    // A long chat scrolled through would otherwise keep every row it showed, views, parsed
    // replies and lines, many times what its text takes. Rows within a screen of the visible
    // ones are woken before they are painted; rows more than three screens away rest (their
    // texts let go of their lines, made again at once when woken), rows more than twelve let go
    // of their content, which is built and parsed again once they come within eight. Between,
    // rows stay as they are, so that scrolling back and forth a little makes nothing again. A
    // row keeps its height throughout. The rows of an older page, not yet scrolled through, keep
    // their content up to forty screens away: the user is on the way to them, and building them
    // twice would double the work of scrolling back.
    const int top = m_scroll->viewTop();
    const int screen = qMax(1, m_scroll->viewport()->height());
    const auto beyond = [this, top, screen](const MessageRow *row, int screens) {
        return !m_scroll->isLaidOut(row) || row->y() + row->height() < top - screens * screen ||
               row->y() > top + (screens + 1) * screen;
    };
    for (auto it = m_awakeRows.begin(); it != m_awakeRows.end();) {
        if (beyond(*it, 3)) {
            (*it)->setResting(true);
            it = m_awakeRows.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_builtRows.begin(); letGo && it != m_builtRows.end();) {
        MessageRow *row = *it;
        if (beyond(row, row->wasSeen() ? 12 : 40) && row->letGo(m_scroll->isLaidOut(row)))
            it = m_builtRows.erase(it);
        else
            ++it;
    }
    // The laid-out rows stand in order, top to bottom.
    const QList<QWidget *> &rows = m_scroll->rows();
    const auto begin = rows.cbegin() + m_scroll->laidBegin();
    const auto end = rows.cbegin() + m_scroll->laidEnd();
    auto it = std::partition_point(begin, end, [&](const QWidget *row) {
        return row->y() + row->height() < top - 8 * screen;
    });
    for (; it != end; ++it) {
        auto *row = static_cast<MessageRow *>(*it);
        if (row->y() > top + 9 * screen)
            break;
        if (row->view()->isDormant()) {
            row->wake();
            m_builtRows.insert(row);
        }
        if (beyond(row, 1))
            continue;
        row->setSeen();
        if (row->isResting() || !m_awakeRows.contains(row)) {
            row->setResting(false);
            m_awakeRows.insert(row);
        }
    }
}

void ChatMessagesViewNew::rowLeavesLayout(MessageRow *row) {
    // Far from the view: it lets go of its content while its height is still its own.
    m_awakeRows.remove(row);
    row->setResting(true);
    if (row->letGo(true))
        m_builtRows.remove(row);
}

void ChatMessagesViewNew::restRowsWhenLaidOut() {
    if (m_restQueued)
        return;
    m_restQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_restQueued = false;
            // A row keeps the height it has when it lets go of its content: the height its
            // content asks for only once the layouts between them are done. A reply parsed a
            // moment ago has made its blocks view taller, and the row above it learns so one
            // layout pass per level later.
            MessageListScroller::flushLayouts();
            m_scroll->fitRun();
            restRowsOutOfSight(true);
        },
        Qt::QueuedConnection);
}

void ChatMessagesViewNew::scrollToBottom() {
    m_scroll->scrollToBottom();
}

void ChatMessagesViewNew::scrollToTop(const QString &messageId) {
    if (MessageRow *row = rowOf(messageId))
        m_scroll->scrollToRow(row);
}

void ChatMessagesViewNew::messagesOfChatChanged() {
    const Chat::MessageList current = m_chat->messages();
    if (!m_isInitialLoading)
        m_viewModel->update(m_knownMessages, current);
    m_knownMessages = current;
    followLastMessage();
}

void ChatMessagesViewNew::followLastMessage() {
    disconnect(m_followConnection);
    m_followedMessageId.reset();
    if (!m_chat || m_chat->messages().isEmpty())
        return;
    // constLast: last() would make the list its own copy, every message of a long chat, on each
    // change.
    const std::shared_ptr<ChatMessage> last = m_chat->messages().constLast();
    m_followedMessageId = last->id();
    m_followConnection =
        connect(last.get(), &ChatMessage::contentChanged, this, &ChatMessagesViewNew::follow);
    follow();
}

bool ChatMessagesViewNew::followsTheBottom() const {
    return m_bottomIsVisible && m_scroll->bottomIsInView();
}

void ChatMessagesViewNew::follow() {
    if (followsTheBottom() && !m_isInitialLoading && !m_isLoadingMore)
        scrollToBottom();
}

void ChatMessagesViewNew::followWhenLaidOut() {
    if (m_followQueued)
        return;
    m_followQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_followQueued = false;
            follow();
        },
        Qt::QueuedConnection);
}

void ChatMessagesViewNew::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    m_cover->setGeometry(rect());
    m_focusRing->setGeometry(m_scroll->geometry());
}

bool ChatMessagesViewNew::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_scroll &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        m_focusRing->setGeometry(m_scroll->geometry());
        m_focusRing->raise();
        m_focusRing->setVisible(m_scroll->hasFocus());
    }
    // Rows shown, moved or resized by a layout pass: which are near the view is known once the
    // pass is over (a page added above moves every row below it without a scroll).
    const bool isRow = watched != m_scroll; // the rows are the others watched
    if (isRow && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                  event->type() == QEvent::Show))
        restRowsWhenLaidOut();
    if (isRow && event->type() == QEvent::Resize) {
        const auto *resize = static_cast<QResizeEvent *>(event);
        if (resize->size().height() != resize->oldSize().height()) {
            // A reply's blocks are parsed off the GUI thread, so its row grows after the change
            // of its content has already scrolled the list: the growth is followed as well, once
            // the layout pass that resized it is over.
            if (m_followedMessageId && watched == rowOf(*m_followedMessageId))
                followWhenLaidOut();
            // A row at rest whose reply was parsed late has new texts: they rest as well.
            if (auto *row = static_cast<MessageRow *>(watched); row->isResting())
                row->setResting(true);
        }
    }
    return QWidget::eventFilter(watched, event);
}
