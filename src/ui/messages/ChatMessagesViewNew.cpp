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
#include "ui/messages/MessageView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>

namespace {

// A message's row: side padding, at most 1400 wide, extra room by role; reports its first
// appearance.
class RowHost final : public QWidget {
public:
    RowHost(const std::shared_ptr<ChatMessage> &message, std::function<void()> appeared,
            QWidget *parent)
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
        row->setContentsMargins(ChatMessagesViewNew::sidePadding, top,
                                ChatMessagesViewNew::sidePadding, bottom);
        m_view->setMaximumWidth(ChatMessagesViewNew::maxItemWidth);
        row->addStretch(0);
        row->addWidget(m_view, 1);
        row->addStretch(0);
    }
    MessageView *view() const { return m_view; }
    bool isResting() const { return m_resting; }
    // Whether the row has been near the visible ones.
    bool wasSeen() const { return m_seen; }
    void setSeen() { m_seen = true; }
    // Whether the row is in the list's layout (the others are hidden and hold their height).
    bool isLaidOut() const { return m_laidOut; }
    void setLaidOut(bool laidOut) { m_laidOut = laidOut; }
    // Whether the row stands where the list's layout puts it, at the height its content asks
    // for: a row not yet shown, or whose content changed since the last layout pass, does not,
    // and its height is no height to hold.
    bool isPlaced() const {
        if (!isVisible())
            return false;
        const int wanted = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
        return wanted == height();
    }
    void setResting(bool resting) {
        m_resting = resting;
        m_view->setResting(resting);
    }

protected:
    void showEvent(QShowEvent *event) override {
        QWidget::showEvent(event);
        if (m_appeared)
            std::exchange(m_appeared, nullptr)();
    }

private:
    MessageView *m_view;
    std::function<void()> m_appeared;
    bool m_resting = false;
    bool m_seen = false;
    bool m_laidOut = true;
};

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

// The row leaves the list at once and is deleted from the event loop. It keeps its parent until
// then: taking a widget out of its window walks the window's whole focus chain and every static
// widget of it, which for the thousands of rows of a long chat left at once took seconds.
void dropRow(QBoxLayout *rows, QWidget *row) {
    if (!row)
        return;
    row->hide();
    rows->removeWidget(row);
    row->deleteLater();
}

} // namespace

ChatMessagesViewNew::ChatMessagesViewNew(ViewModel *viewModel, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_scroll(new QScrollArea(this))
    , m_content(new QWidget)
    , m_rows(new QVBoxLayout(m_content))
    , m_topSpacer(new QWidget(m_content))
    , m_bottomSpacer(new QWidget(m_content))
    , m_loadingIcon(new PulsingIcon(m_bottomSpacer))
    , m_marker(new ContextWindowMarker(
          [](const QRect &bounds) {
              return bounds.adjusted(ChatMessagesViewNew::sidePadding, 0,
                                     -ChatMessagesViewNew::sidePadding, 0);
          },
          4, m_content))
    , m_cover(new Cover(this))
    , m_focusRing(new FocusRing(m_scroll, this)) {
    m_viewModel->setParent(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_content);
    // Opaque (the same colour as the viewport behind it): following a streaming reply scrolls
    // the list on every new line, and only an opaque content can be scrolled by moving pixels
    // rather than repainting every visible message.
    m_content->setAutoFillBackground(true);
    // It grows at its bottom as the reply does; its rows sit at the top and paint themselves.
    m_content->setAttribute(Qt::WA_StaticContents);
    m_scroll->viewport()->installEventFilter(this);
    m_scroll->installEventFilter(this);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_topSpacer->setFixedHeight(50);
    m_bottomSpacer->setFixedHeight(150);
    // Under the last message, in the middle of the message column: the list's left edge lies
    // under the split view's left handle.
    auto *iconRow = new QHBoxLayout(m_bottomSpacer);
    iconRow->setContentsMargins(sidePadding, 0, sidePadding, 0);
    iconRow->addWidget(m_loadingIcon, 0, Qt::AlignHCenter | Qt::AlignTop);
    m_loadingIcon->hide();
    m_marker->hide();
    m_rows->addWidget(m_topSpacer);
    m_rows->addWidget(m_bottomSpacer);
    m_rows->addStretch(1);
    m_bottomTask.setSingleShot(true);
    m_bottomTask.setInterval(1000);
    connect(&m_bottomTask, &QTimer::timeout, this, [this] {
        const int bottomTop = m_bottomSpacer->y() - m_scroll->verticalScrollBar()->value();
        m_bottomIsVisible = m_laidEnd >= m_rowCount && bottomTop <= m_scroll->viewport()->height();
    });
    QScrollBar *bar = m_scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &ChatMessagesViewNew::scrolled);
    // Only a scroll moves the list off its bottom: a range that grows under it (a row above got
    // taller) leaves the value, and the list, where they were until the growth is followed.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        m_atBottom = value >= bar->maximum() && m_laidEnd >= m_rowCount;
    });
    connect(bar, &QScrollBar::rangeChanged, this, &ChatMessagesViewNew::scrolled);
    // The arrows and page keys scroll the list where it has the focus; with nothing to scroll it
    // is no Tab stop (a click still gives it the focus, as before).
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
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
    return m_topSpacer->height();
}

bool ChatMessagesViewNew::isRowLaidOut(const QString &messageId) const {
    const auto host = m_rowById.value(messageId);
    return host && static_cast<RowHost *>(host.data())->isLaidOut();
}

MessageView *ChatMessagesViewNew::row(const QString &messageId) const {
    const auto host = m_rowById.value(messageId);
    return host ? static_cast<RowHost *>(host.data())->view() : nullptr;
}

bool ChatMessagesViewNew::isRowResting(const QString &messageId) const {
    const auto host = m_rowById.value(messageId);
    return host && static_cast<RowHost *>(host.data())->isResting();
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
    // Every row of a new chat is new, so that the rows of its first batch appear.
    // Rows go once control is back in the event loop: a row may be handling the click that
    // changed the chat.
    QWidget *lastDropped = nullptr;
    for (const auto &host : std::as_const(m_rowById)) {
        drop(host.data());
        lastDropped = host.data();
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

void ChatMessagesViewNew::drop(QWidget *row) {
    m_awakeRows.remove(row);
    m_builtRows.remove(row);
    const bool hadFocus = row && row->isAncestorOf(QApplication::focusWidget());
    dropRow(m_rows, row);
    if (hadFocus)
        emit focusedRowDropped();
}

void ChatMessagesViewNew::rebuildRows() {
    const Chat::MessageList &window = m_viewModel->messages();
    // A new row is laid out where the row before it is (the first: where the old first was),
    // so that the laid-out rows stay one run.
    bool laidOut = m_laidBegin == 0;
    QHash<QString, QPointer<QWidget>> kept;
    QList<RowHost *> order;
    order.reserve(window.size());
    QStringList appearedUnseen;
    for (const auto &message : window) {
        QPointer<QWidget> host = m_rowById.take(message->id());
        if (!host) {
            const QString id = message->id();
            auto *row = new RowHost(
                message, [this, id] { rowAppeared(id); }, m_content);
            row->installEventFilter(this);
            row->setLaidOut(laidOut);
            if (!laidOut) {
                row->hide();
                appearedUnseen.append(id);
            }
            m_awakeRows.insert(row);
            m_builtRows.insert(row);
            host = row;
        }
        laidOut = static_cast<RowHost *>(host.data())->isLaidOut();
        kept.insert(message->id(), host);
        order.append(static_cast<RowHost *>(host.data()));
    }
    for (const auto &stale : std::as_const(m_rowById))
        drop(stale.data());
    m_rowById = kept;
    m_rowCount = order.size();
    const auto first = std::find_if(order.cbegin(), order.cend(),
                                    [](const RowHost *host) { return host->isLaidOut(); });
    const auto last = std::find_if(order.crbegin(), order.crend(),
                                   [](const RowHost *host) { return host->isLaidOut(); });
    m_laidBegin = first == order.cend() ? 0 : first - order.cbegin();
    m_laidEnd = first == order.cend() ? order.size() : order.crend() - last;
    // The laid-out rows in window order between the two spacers; only what changed moves (a
    // long chat has thousands of rows).
    m_rows->removeWidget(m_marker);
    int at = m_rows->indexOf(m_topSpacer) + 1;
    for (qsizetype i = m_laidBegin; i < m_laidEnd; ++i) {
        RowHost *host = order[i];
        const QLayoutItem *item = m_rows->itemAt(at);
        if (!item || item->widget() != host) {
            if (m_rows->indexOf(host) >= 0)
                m_rows->removeWidget(host);
            m_rows->insertWidget(at, host);
            if (!host->isLaidOut()) {
                host->setLaidOut(true);
                host->show();
            }
        }
        ++at;
    }
    m_topSpacer->setFixedHeight(m_chat && window.size() >= m_chat->messages().size() ? 20 : 50);
    m_topSpacer->setVisible(m_laidBegin == 0);
    m_bottomSpacer->setVisible(m_laidEnd >= m_rowCount);
    placeMarker();
    for (const QString &id : std::as_const(appearedUnseen))
        rowAppeared(id);
    restRowsWhenLaidOut();
}

void ChatMessagesViewNew::placeMarker() {
    m_rows->removeWidget(m_marker);
    QWidget *target = m_lastContextMessageID ? m_rowById.value(*m_lastContextMessageID) : nullptr;
    if (target && !static_cast<RowHost *>(target)->isLaidOut())
        target = nullptr;
    m_marker->setVisible(target != nullptr);
    if (target)
        m_rows->insertWidget(m_rows->indexOf(target), m_marker);
}

void ChatMessagesViewNew::rowAppeared(const QString &messageId) {
    ++m_loadCounter;
    if (m_isInitialLoading)
        scrollToBottom();
    else if (!m_isLoadingMore && m_bottomIsVisible)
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
        QTimer::singleShot(loadMoreDelayMs, this, [this] {
            m_isLoadingMore = false;
            m_scroll->verticalScrollBar()->setEnabled(true);
        });
        if (const auto top = m_viewModel->lastTopItemID()) {
            const QString id = *top;
            scrollToTop(id);
            QTimer::singleShot(loadMoreDelayMs, this, [this, id] { scrollToTop(id); });
        }
    }
}

void ChatMessagesViewNew::loadMoreIfNeeded() {
    if (!m_chat || m_isLoadingMore)
        return;
    if (m_viewModel->messages().size() >= m_chat->messages().size())
        return;
    m_lastItemFromBatchAppeared = false;
    m_isLoadingMore = true;
    m_scroll->verticalScrollBar()->setEnabled(false);
    m_viewModel->loadMore();
    std::fputs("Load More\n", stdout);
    std::fflush(stdout);
}

void ChatMessagesViewNew::scrolled() {
    fitLaidOutRows();
    const int value = m_scroll->verticalScrollBar()->value();
    const bool topVisible =
        m_laidBegin == 0 && m_topSpacer->y() + m_topSpacer->height() - value >= 0;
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
    // row keeps its height throughout: nothing moves. The rows of an older page, not yet
    // scrolled through, keep their content up to forty screens away: the user is on the way to
    // them, and building them twice would double the work of scrolling back.
    const int top = m_scroll->verticalScrollBar()->value();
    const int screen = qMax(1, m_scroll->viewport()->height());
    const auto beyond = [top, screen](const RowHost *host, int screens) {
        return !host->isLaidOut() || host->y() + host->height() < top - screens * screen ||
               host->y() > top + (screens + 1) * screen;
    };
    for (auto it = m_awakeRows.begin(); it != m_awakeRows.end();) {
        auto *host = static_cast<RowHost *>(*it);
        if (beyond(host, 3)) {
            host->setResting(true);
            it = m_awakeRows.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_builtRows.begin(); letGo && it != m_builtRows.end();) {
        auto *host = static_cast<RowHost *>(*it);
        // A row taken out of the layout was placed when it was.
        if (beyond(host, host->wasSeen() ? 12 : 40) && (host->isPlaced() || !host->isLaidOut()) &&
            host->view()->canLetGo()) {
            host->view()->setDormant(true);
            it = m_builtRows.erase(it);
        } else {
            ++it;
        }
    }
    // The window's rows stand in its order, top to bottom.
    const Chat::MessageList &window = m_viewModel->messages();
    const auto hostOf = [this](const std::shared_ptr<ChatMessage> &message) {
        return static_cast<RowHost *>(m_rowById.value(message->id()).data());
    };
    const auto begin = window.cbegin() + qMin(m_laidBegin, window.size());
    const auto end = window.cbegin() + qMin(m_laidEnd, window.size());
    auto it = std::partition_point(begin, end, [&](const auto &message) {
        const RowHost *host = hostOf(message);
        return host && host->y() + host->height() < top - 8 * screen;
    });
    for (; it != end; ++it) {
        RowHost *host = hostOf(*it);
        if (!host)
            continue;
        if (host->y() > top + 9 * screen)
            break;
        if (host->view()->isDormant()) {
            host->view()->setDormant(false);
            m_builtRows.insert(host);
            // Its new texts rest once laid out, unless it is near.
            if (host->isResting())
                host->setResting(true);
        }
        if (beyond(host, 1))
            continue;
        host->setSeen();
        if (host->isResting() || !m_awakeRows.contains(host)) {
            host->setResting(false);
            m_awakeRows.insert(host);
        }
    }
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
            flushLayouts();
            fitLaidOutRows();
            restRowsOutOfSight(true);
        },
        Qt::QueuedConnection);
}

void ChatMessagesViewNew::flushLayouts() {
    for (int level = 0; level < 6; ++level)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

std::pair<qsizetype, qsizetype> ChatMessagesViewNew::rowsAround(qsizetype index,
                                                                bool fromEnd) const {
    const Chat::MessageList &window = m_viewModel->messages();
    const auto heightOf = [&](qsizetype i) {
        const QWidget *host = m_rowById.value(window.at(i)->id());
        return host ? qMax(1, host->height()) : 1;
    };
    qsizetype begin = index;
    qsizetype end = index + 1;
    qint64 above = 0;
    qint64 below = heightOf(index);
    const qint64 half = m_heightBudget / 2;
    while (begin > 0 && above + heightOf(begin - 1) <= (fromEnd ? 2 * half : half))
        above += heightOf(--begin);
    while (end < window.size() && below + heightOf(end) <= half)
        below += heightOf(end++);
    return {begin, end};
}

void ChatMessagesViewNew::fitLaidOutRows() {
    if (m_fitting || m_rowCount == 0)
        return;
    const Chat::MessageList &window = m_viewModel->messages();
    if (window.size() != m_rowCount)
        return; // the rows are being rebuilt
    // The common case, every row laid out within the budget, costs nothing on each scroll.
    if (m_laidBegin == 0 && m_laidEnd >= m_rowCount && m_content->height() <= m_heightBudget)
        return;
    const auto hostAt = [&](qsizetype i) {
        return static_cast<RowHost *>(m_rowById.value(window.at(i)->id()).data());
    };
    const int top = m_scroll->verticalScrollBar()->value();
    const int screen = qMax(1, m_scroll->viewport()->height());
    const int reach = 40 * screen;
    qsizetype begin = m_laidBegin;
    qsizetype end = m_laidEnd;
    qint64 total = 0;
    for (qsizetype i = begin; i < end; ++i)
        total += hostAt(i)->height();
    // The view near an end of the laid-out rows with more beyond: more are laid out there.
    qint64 above = top; // what lies above the view
    if (begin > 0 && top < reach) {
        for (qint64 added = 0; begin > 0 && added < 2 * reach;) {
            const int h = hostAt(--begin)->height();
            added += h;
            above += h;
            total += h;
        }
    }
    if (end < window.size() && top + screen > m_content->height() - reach) {
        for (qint64 added = 0; end < window.size() && added < 2 * reach;) {
            const int h = hostAt(end++)->height();
            added += h;
            total += h;
        }
    }
    // Over the budget: the rows farthest from the view leave the layout.
    while (total > m_heightBudget && end - begin > 1) {
        const qint64 below = total - above - screen;
        if (above > below) {
            const int h = hostAt(begin)->height();
            if (above - h < screen)
                break;
            above -= h;
            total -= h;
            ++begin;
        } else {
            const int h = hostAt(end - 1)->height();
            if (below - h < screen)
                break;
            total -= h;
            --end;
        }
    }
    if (begin != m_laidBegin || end != m_laidEnd)
        layOutRows(begin, end, true);
}

void ChatMessagesViewNew::layOutRows(qsizetype begin, qsizetype end, bool keepView) {
    if (m_fitting)
        return;
    m_fitting = true;
    const Chat::MessageList &window = m_viewModel->messages();
    const auto hostAt = [&](qsizetype i) {
        return static_cast<RowHost *>(m_rowById.value(window.at(i)->id()).data());
    };
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // The first row in view and how far into it the view begins, to keep it there.
    RowHost *anchor = nullptr;
    int offset = 0;
    if (keepView) {
        const int top = bar->value();
        for (qsizetype i = m_laidBegin; i < m_laidEnd; ++i) {
            RowHost *host = hostAt(i);
            if (host->y() + host->height() > top) {
                anchor = host;
                offset = top - host->y();
                break;
            }
        }
    }
    m_rows->removeWidget(m_marker);
    for (qsizetype i = m_laidBegin; i < m_laidEnd; ++i) {
        if (i >= begin && i < end)
            continue;
        RowHost *host = hostAt(i);
        // Far from the view: it lets go of its content while its height is still its own.
        m_awakeRows.remove(host);
        host->setResting(true);
        if (!host->view()->isDormant() && host->isPlaced() && host->view()->canLetGo()) {
            host->view()->setDormant(true);
            m_builtRows.remove(host);
        }
        m_rows->removeWidget(host);
        host->hide();
        host->setLaidOut(false);
    }
    int at = m_rows->indexOf(m_topSpacer) + 1;
    for (qsizetype i = begin; i < end; ++i, ++at) {
        RowHost *host = hostAt(i);
        if (host->isLaidOut())
            continue;
        m_rows->insertWidget(at, host);
        host->setLaidOut(true);
        host->show();
    }
    m_laidBegin = begin;
    m_laidEnd = end;
    m_topSpacer->setVisible(begin == 0);
    m_bottomSpacer->setVisible(end >= m_rowCount);
    if (end < m_rowCount)
        m_bottomIsVisible = m_atBottom = false;
    placeMarker();
    flushLayouts();
    if (anchor && anchor->isLaidOut())
        bar->setValue(anchor->y() + offset);
    m_fitting = false;
}

void ChatMessagesViewNew::scrollToBottom() {
    if (m_laidEnd < m_rowCount) {
        const auto [begin, end] = rowsAround(m_rowCount - 1, true);
        layOutRows(begin, end, false);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    m_scroll->verticalScrollBar()->setValue(
        qMin(m_scroll->verticalScrollBar()->maximum(),
             m_bottomSpacer->y() + m_bottomSpacer->height() - m_scroll->viewport()->height()));
}

void ChatMessagesViewNew::scrollToTop(const QString &messageId) {
    auto *host = static_cast<RowHost *>(m_rowById.value(messageId).data());
    if (!host)
        return;
    if (!host->isLaidOut()) {
        const Chat::MessageList &window = m_viewModel->messages();
        const auto at = std::find_if(window.cbegin(), window.cend(), [&](const auto &message) {
            return message->id() == messageId;
        });
        const auto [begin, end] = rowsAround(at - window.cbegin(), false);
        layOutRows(begin, end, false);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    m_scroll->verticalScrollBar()->setValue(host->y());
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

void ChatMessagesViewNew::follow() {
    if (m_bottomIsVisible && !m_isInitialLoading && !m_isLoadingMore)
        scrollToBottom();
}

void ChatMessagesViewNew::followWhenLaidOut(bool followedRow) {
    m_followedRowGrew = m_followedRowGrew || followedRow;
    if (m_followQueued)
        return;
    m_followQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_followQueued = false;
            if (std::exchange(m_followedRowGrew, false))
                follow();
            if (m_atBottom && !m_isInitialLoading && !m_isLoadingMore)
                scrollToBottom();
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
    // No scrolling while an older page is added.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel && m_isLoadingMore)
        return true;
    // A reply's blocks are parsed off the GUI thread, so its row grows after the change of its
    // content has already scrolled the list; the growth is followed as well. So do the earlier
    // replies' rows when their parse comes back late (a slow machine): a list at its very bottom
    // stays there. The row is resized in the middle of a layout pass, before the rows below it
    // have moved: the scroll waits for the end of that pass.
    // Rows shown, moved or resized by a layout pass: which are near the view is known once the
    // pass is over (a page added above moves every row below it without a scroll).
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize ||
         event->type() == QEvent::Show) &&
        watched->parent() == m_content)
        restRowsWhenLaidOut();
    if (event->type() == QEvent::Resize && watched->parent() == m_content) {
        const auto *resize = static_cast<QResizeEvent *>(event);
        if (resize->size().height() != resize->oldSize().height()) {
            followWhenLaidOut(m_followedMessageId &&
                              watched == m_rowById.value(*m_followedMessageId));
            // A row at rest whose reply was parsed late has new texts: they rest as well.
            if (auto *host = dynamic_cast<RowHost *>(watched); host && host->isResting())
                host->setResting(true);
        }
    }
    return QWidget::eventFilter(watched, event);
}
