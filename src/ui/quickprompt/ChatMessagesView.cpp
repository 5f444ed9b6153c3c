/*
 * Shows a chat's messages as a scrolling column of rows kept by message id. The column also holds
 * a context-window marker before one message and a fixed-height bottom row. A cover fades over the
 * list while the view model reports the chat as not loaded. The view model decides whether the
 * list follows the bottom; the view reports back which rows, and whether the bottom row, came into
 * view, coalescing those checks through a zero-delay timer. One shared animation drives scrolls to
 * the bottom and to a message's top, and its end is re-resolved on finish because rows can grow
 * while it runs.
 */
#include "ui/quickprompt/ChatMessagesView.h"

#include "core/chat/Chat.h"
#include "core/settings/NotificationCenter.h"
#include "engine/ChatServiceCoordinator.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/SystemSymbol.h"
#include "ui/kit/Typography.h"
#include "ui/kit/WindowNotification.h"
#include "ui/messages/AssistantMessageView.h"
#include "ui/messages/ContextWindowMarker.h"
#include "ui/messages/MessageNotification.h"
#include "ui/messages/MessageView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdio>

namespace {

// A message's row in the panel: at least 20 points on either side, the message at most 1000 wide,
// centred.
class PanelMessageRow final : public QWidget {
public:
    // The view's stretch of 1 against two zero stretches lets it take width up to maxItemWidth;
    // any space beyond that is split evenly on both sides, centring it.
    PanelMessageRow(const std::shared_ptr<ChatMessage> &message, QWidget *parent)
        : QWidget(parent)
        , m_view(new MessageView(message, this)) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(20, 0, 20, 0);
        m_view->setMaximumWidth(ChatMessagesView::maxItemWidth);
        row->addStretch(0);
        row->addWidget(m_view, 1);
        row->addStretch(0);
    }
    MessageView *view() const { return m_view; }

private:
    MessageView *m_view;
};

// Paints a named colour at the opacity it reads through the pointer on every paint, so the value
// it points at, the view's m_coverOpacity, must outlive it; mouse events pass through to the list
// beneath.
class ReplyCover final : public QWidget {
public:
    ReplyCover(const qreal *opacity, QWidget *parent)
        : QWidget(parent)
        , m_opacity(opacity) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setOpacity(*m_opacity);
        p.fillRect(rect(), NamedColor::color(QStringLiteral("v2b7")));
    }

private:
    const qreal *m_opacity;
};

} // namespace

// m_content has no parent until setWidget hands it to the scroll area; the marker and the bottom
// row are created as its children.
ChatMessagesView::ChatMessagesView(QWidget *parent)
    : QWidget(parent)
    , m_viewModel2(new ChatMessagesViewModel2(this))
    , m_scroll(new QScrollArea(this))
    , m_content(new QWidget)
    , m_rows(new QVBoxLayout(m_content))
    , m_marker(new ContextWindowMarker(
          [](const QRect &bounds) {
              // The marker gets the same box as a message row: for 600-wide bounds, width =
              // min(560, maxItemWidth), which is 560 when maxItemWidth is larger, and x = (600 -
              // 560) / 2 = 20, matching the rows' 20-point margins.
              const int width = std::min(bounds.width() - 40, ChatMessagesView::maxItemWidth);
              return QRect((bounds.width() - width) / 2, 0, width, bounds.height());
          },
          3, m_content))
    , m_bottomRow(new QWidget(m_content))
    , m_cover(new ReplyCover(&m_coverOpacity, this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setWidget(m_content);
    // After setWidget(), which turns the filling on: the list lies on its parent's background.
    m_content->setAutoFillBackground(false);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(8);
    m_bottomRow->setFixedHeight(bottomRowHeight);
    m_marker->hide();
    // Until a chat arrives, the column holds only the bottom row and a stretch that keeps it at
    // the top.
    m_rows->addWidget(m_bottomRow);
    m_rows->addStretch(1);
    // Raised above the scroll area so it covers the list; it stays hidden until a fade gives it an
    // opacity above 0.
    m_cover->raise();

    // Zero-delay single shot: each trigger within one pass of the event loop restarts it, so they
    // add up to a single updateVisibility.
    m_visibilityCheck.setSingleShot(true);
    m_visibilityCheck.setInterval(0);
    connect(&m_visibilityCheck, &QTimer::timeout, this, &ChatMessagesView::updateVisibility);
    QScrollBar *bar = m_scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] {
        // Whether the list follows is settled at once: a delayed scroll or new content that comes
        // before the next check must not pull back a list the user has just moved.
        updateBottomVisibility();
        scheduleVisibilityCheck();
    });
    // Skipped while any animation runs, so a range change does not cut a scroll to a message's top
    // short; the finished handler sets the end instead.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar] {
        // New content below: while following, the bottom stays in view.
        if (m_viewModel2->scrollToBottom() &&
            m_scrollAnimation.state() != QAbstractAnimation::Running)
            bar->setValue(bar->maximum());
        scheduleVisibilityCheck();
    });

    m_scrollAnimation.setDuration(250);
    m_scrollAnimation.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_scrollAnimation, &QVariantAnimation::valueChanged, this,
            [bar](const QVariant &value) { bar->setValue(value.toInt()); });
    // The rows may have grown or moved while the list moved: end at the bottom, or at the row
    // brought to the top, as they are now.
    connect(&m_scrollAnimation, &QVariantAnimation::finished, this, [this, bar] {
        // A to-bottom scroll ends at the current maximum only if the list still follows. A to-top
        // scroll re-reads its row's position and does nothing if that row was deleted in the
        // meantime.
        if (m_animatingToBottom) {
            if (m_viewModel2->scrollToBottom())
                bar->setValue(bar->maximum());
        } else if (const auto host = m_rowById.value(m_topRowId)) {
            m_content->layout()->activate();
            bar->setValue(std::min(host->y(), bar->maximum()));
        }
    });

    m_coverFade.setDuration(250);
    m_coverFade.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_coverFade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_coverOpacity = value.toReal();
        // At opacity 0 the cover is hidden, so a fully faded cover draws nothing.
        m_cover->setVisible(m_coverOpacity > 0);
        m_cover->update();
    });
    m_coverDelay.setSingleShot(true);
    m_coverDelay.setInterval(coverDelayMs);
    // loadedChanged restarts this delay; when it ends, the fade runs from the current opacity to 0
    // if the chat is loaded, else to 1. A load state that flips and returns within the delay fades
    // from 0 to 0, so the cover never shows.
    connect(&m_coverDelay, &QTimer::timeout, this, [this] {
        m_coverFade.stop();
        m_coverFade.setStartValue(m_coverOpacity);
        m_coverFade.setEndValue(m_viewModel2->loaded() ? 0.0 : 1.0);
        m_coverFade.start();
    });
    connect(m_viewModel2, &ChatMessagesViewModel2::loadedChanged, this,
            [this] { m_coverDelay.start(); });
    connect(m_viewModel2, &ChatMessagesViewModel2::chatChanged, this,
            &ChatMessagesView::chatChanged);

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

void ChatMessagesView::setInputs(ChatServiceCoordinator *coordinator,
                                 const std::optional<QString> &lastContextMessageID) {
    // A null coordinator shows no chat.
    setInputs(coordinator ? coordinator->chat() : std::shared_ptr<Chat>(), lastContextMessageID);
}

void ChatMessagesView::setInputs(const std::shared_ptr<Chat> &chat,
                                 const std::optional<QString> &lastContextMessageID) {
    // The marker id is stored before showChat, so rows built while the chat is shown use the new
    // id; the rows are rebuilt here only when that id changed.
    const bool markerMoved = lastContextMessageID != m_lastContextMessageID;
    m_lastContextMessageID = lastContextMessageID;
    m_viewModel2->showChat(chat);
    if (markerMoved)
        rebuildRows();
}

// Every entry of m_rowById is created as a PanelMessageRow in rebuildRows, which the cast relies
// on; a deleted row's QPointer reads null and gives nullptr.
MessageView *ChatMessagesView::row(const QString &messageId) const {
    const auto host = m_rowById.value(messageId);
    return host ? static_cast<PanelMessageRow *>(host.data())->view() : nullptr;
}

// Null when the marker is hidden, when no id is set, or when no row has that id.
std::optional<QString> ChatMessagesView::markerMessageId() const {
    if (m_marker->isHidden() || !m_lastContextMessageID ||
        !m_rowById.contains(*m_lastContextMessageID))
        return std::nullopt;
    return m_lastContextMessageID;
}

void ChatMessagesView::chatChanged() {
    // The previous chat's messagesChanged connection goes first, so its signals no longer rebuild
    // this list.
    disconnect(m_messagesConnection);
    // Hidden at once: a row that had the keyboard gives it up now, to the panel's own place for
    // it, not when it is deleted, which leaves the keyboard nowhere.
    for (const auto &host : std::as_const(m_rowById))
        if (host) {
            host->hide();
            host->deleteLater();
        }
    m_rowById.clear();
    m_order.clear();
    m_onScreen.clear();
    m_bottomOnScreen = false;
    const auto chat = m_viewModel2->chat();
    // The count is kept so that later messagesChanged signals scroll only when messages were added
    // or removed, not when one is edited in place.
    m_messageCount = chat ? int(chat->messages().size()) : 0;
    if (chat)
        m_messagesConnection = connect(chat.get(), &Chat::messagesChanged, this, [this] {
            rebuildRows();
            const auto current = m_viewModel2->chat();
            const int count = current ? int(current->messages().size()) : 0;
            if (count != m_messageCount) {
                m_messageCount = count;
                if (m_viewModel2->scrollToBottom())
                    scrollToBottom(true);
            }
        });
    rebuildRows();
    // A new chat opens at its bottom with no animation.
    scrollToBottom(false);
}

void ChatMessagesView::rebuildRows() {
    const auto chat = m_viewModel2->chat();
    // An empty list when no chat is shown, which removes every row.
    const Chat::MessageList messages = chat ? chat->messages() : Chat::MessageList();
    // Take every row out, keep the rows of messages still listed, then lay them out again.
    while (m_rows->count() > 0)
        delete m_rows->takeAt(0);
    // The loop above deleted only layout items; the row widgets stay children of m_content, and
    // each message's row is taken from m_rowById to be reused, so a row survives a rebuild with
    // its state.
    QHash<QString, QPointer<QWidget>> kept;
    QStringList order;
    m_marker->hide();
    for (const auto &message : messages) {
        const QString id = message->id();
        // The marker goes just before the row of the message showsMarker picks; if it picks none,
        // the marker stays hidden.
        if (ChatMessagesViewModel2::showsMarker(m_lastContextMessageID, id)) {
            m_rows->addWidget(m_marker);
            m_marker->show();
        }
        // take removes the entry, so whatever remains in m_rowById after the loop belongs to
        // messages no longer in the chat.
        QPointer<QWidget> host = m_rowById.take(id);
        if (!host)
            host = new PanelMessageRow(message, m_content);
        m_rows->addWidget(host);
        host->show();
        kept.insert(id, host);
        order.append(id);
    }
    for (const auto &gone : std::as_const(m_rowById))
        if (gone) {
            // Rows of messages that left the chat are hidden now and deleted later, as in
            // chatChanged.
            gone->hide();
            gone->deleteLater();
        }
    m_rowById = kept;
    m_order = order;
    // The bottom row and the stretch are added last, so they always follow the messages.
    m_rows->addWidget(m_bottomRow);
    m_rows->addStretch(1);
    // Re-hooks the content watch to whichever message is now last.
    followLastMessage();
    scheduleVisibilityCheck();
}

// Watches only the last message and remembers its content length, or none when it has no content.
// A contentChanged that leaves the length unchanged is ignored. A new length, e.g. a reply growing
// from 120 to 180 characters, scrolls to the bottom with animation while the list follows.
void ChatMessagesView::followLastMessage() {
    disconnect(m_lastContentConnection);
    const auto chat = m_viewModel2->chat();
    if (!chat || chat->messages().isEmpty()) {
        m_lastContentLength.reset();
        return;
    }
    const auto last = chat->messages().last();
    const auto length = [last]() -> std::optional<qsizetype> {
        const auto content = last->content();
        return content ? std::optional<qsizetype>(content->size()) : std::nullopt;
    };
    m_lastContentLength = length();
    m_lastContentConnection =
        connect(last.get(), &ChatMessage::contentChanged, this, [this, length] {
            const auto now = length();
            if (now == m_lastContentLength)
                return;
            m_lastContentLength = now;
            if (m_viewModel2->scrollToBottom())
                scrollToBottom(true);
        });
}

void ChatMessagesView::scheduleVisibilityCheck() {
    m_visibilityCheck.start();
}

// Nothing runs while hidden; showEvent schedules a check when the view appears.
void ChatMessagesView::updateVisibility() {
    if (!isVisible())
        return;
    // The bottom first: rows that come into view because the user scrolled up must not pull the
    // list back down.
    updateBottomVisibility();
    const QRect visible = visibleArea();
    // Appearances in list order, so the last message's row counts after the rows above it.
    for (const QString &id : std::as_const(m_order)) {
        const auto host = m_rowById.value(id);
        // A row counts as on screen when its geometry, in content coordinates, meets the visible
        // area.
        const bool onScreen = host && visible.intersects(host->geometry());
        if (onScreen && !m_onScreen.contains(id)) {
            m_onScreen.insert(id);
            // Each id is reported once per entry into view: leaving removes it, so scrolling back
            // reports it again. When the view model answers true, the bottom is re-checked after
            // delayedScrollMs.
            if (m_viewModel2->rowAppeared(id))
                QTimer::singleShot(delayedScrollMs, this, [this] {
                    // Not once the user has left the bottom, or while a message is brought to
                    // the top, in the meantime.
                    const bool toTop = m_scrollAnimation.state() == QAbstractAnimation::Running &&
                                       !m_animatingToBottom;
                    if (m_viewModel2->scrollToBottom() && !toTop)
                        scrollToBottom(false);
                    std::printf("%d\n", m_viewModel2->loadedMessageCounter());
                    std::fflush(stdout);
                });
        } else if (!onScreen) {
            m_onScreen.remove(id);
        }
    }
}

// The scroll value is the content's offset, so this is the viewport in content coordinates: with
// the bar at 400 and a 300-high viewport, it covers y 400 to 699.
QRect ChatMessagesView::visibleArea() const {
    return QRect(0, m_scroll->verticalScrollBar()->value(), m_scroll->viewport()->width(),
                 m_scroll->viewport()->height());
}

// Tells the view model only about changes, so repeated checks while the bottom row stays in view
// send nothing.
void ChatMessagesView::updateBottomVisibility() {
    if (!isVisible())
        return;
    const bool bottom = visibleArea().intersects(m_bottomRow->geometry());
    if (bottom != m_bottomOnScreen) {
        m_bottomOnScreen = bottom;
        m_viewModel2->setBottomVisible(bottom);
    }
}

// An animated scroll aims at the maximum as it is now, and the finished handler re-pins it. A jump
// first stops any running animation, which would otherwise keep writing its own values to the bar.
void ChatMessagesView::scrollToBottom(bool animated) {
    // After the rows have their places, so the bottom is the bottom of the new content.
    m_content->layout()->activate();
    QScrollBar *bar = m_scroll->verticalScrollBar();
    if (animated) {
        animateTo(bar->maximum(), true);
    } else {
        m_scrollAnimation.stop();
        bar->setValue(bar->maximum());
    }
}

void ChatMessagesView::scrollToTop(const QString &messageId) {
    const auto host = m_rowById.value(messageId);
    if (!host)
        return;
    m_content->layout()->activate();
    m_topRowId = messageId;
    // Clamped to the maximum: a row at y 3000 with a maximum of 2500 stops at 2500, with the row
    // 500 below the top. m_topRowId lets the finished handler re-resolve the position.
    animateTo(std::min(host->y(), m_scroll->verticalScrollBar()->maximum()), false);
}

// Always starts from the bar's current value, so a new target takes over smoothly from an older
// scroll; the direction flag is read by the finished handler and by the delayed scroll in
// updateVisibility.
void ChatMessagesView::animateTo(int value, bool toBottom) {
    m_scrollAnimation.stop();
    m_animatingToBottom = toBottom;
    m_scrollAnimation.setStartValue(m_scroll->verticalScrollBar()->value());
    m_scrollAnimation.setEndValue(value);
    m_scrollAnimation.start();
}

// Checks skipped while hidden are caught up here, after the jump to the bottom.
void ChatMessagesView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    scrollToBottom(false);
    scheduleVisibilityCheck();
}

// The cover follows the whole view, and a check follows because a new width can reflow rows into
// or out of view.
void ChatMessagesView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    m_cover->setGeometry(rect());
    scheduleVisibilityCheck();
}
