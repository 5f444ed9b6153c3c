#include "ui/messages/MessageListScroller.h"

#include "ui/markdown/MarkdownTextView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

MessageListScroller::MessageListScroller(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_content(new QWidget(viewport()))
    , m_layout(new QVBoxLayout(m_content))
    , m_topSpacer(new QWidget(m_content))
    , m_bottomSpacer(new QWidget(m_content)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setBackgroundRole(QPalette::NoRole);
    verticalScrollBar()->setSingleStep(20);
    // Opaque (the same colour as the viewport behind it): following a streaming reply scrolls
    // the list on every new line, and only an opaque content can be scrolled by moving pixels
    // rather than repainting every visible message.
    m_content->setAutoFillBackground(true);
    // It grows at its bottom as the reply does; its rows sit at the top and paint themselves.
    m_content->setAttribute(Qt::WA_StaticContents);
    m_content->installEventFilter(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_topSpacer->setFixedHeight(50);
    m_bottomSpacer->setFixedHeight(150);
    m_layout->addWidget(m_topSpacer);
    m_layout->addWidget(m_bottomSpacer);
    m_layout->addStretch(1);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_showing)
            moveTo(value);
    });
}

bool MessageListScroller::isLaidOut(const QWidget *row) const {
    const qsizetype i = m_index.value(row, -1);
    return i >= m_begin && i < m_end;
}

int MessageListScroller::heightOf(qsizetype index) const {
    return m_rows.at(index)->height();
}

int MessageListScroller::topSpacerHeight() const {
    return m_topSpacer->minimumHeight();
}

qint64 MessageListScroller::runTop() const {
    return m_begin == 0 ? 0 : topSpacerHeight() + m_heightAbove;
}

qint64 MessageListScroller::totalHeight() const {
    const qint64 below =
        m_end < m_rows.size() ? m_heightBelow + m_bottomSpacer->minimumHeight() : 0;
    return runTop() + m_content->height() + below;
}

int MessageListScroller::maximum() const {
    return int(std::clamp<qint64>(totalHeight() - viewport()->height(), 0, INT_MAX));
}

bool MessageListScroller::runHolds(qint64 top) const {
    const qint64 runBegin = runTop();
    return (m_begin == 0 || top >= runBegin) &&
           (m_end >= m_rows.size() || top + viewport()->height() <= runBegin + m_content->height());
}

bool MessageListScroller::topIsVisible() const {
    return m_begin == 0 && m_topSpacer->y() + m_topSpacer->height() - viewTop() >= 0;
}

bool MessageListScroller::bottomIsInView() const {
    return m_end >= m_rows.size() && m_bottomSpacer->y() - viewTop() <= viewport()->height();
}

std::pair<qsizetype, int> MessageListScroller::rowAt(qint64 top) const {
    qint64 y = topSpacerHeight();
    if (m_rows.isEmpty() || top < y)
        return {0, int(top - y)};
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const int h = heightOf(i);
        if (top < y + h)
            return {i, int(top - y)};
        y += h;
    }
    const qsizetype last = m_rows.size() - 1;
    return {last, int(top - (y - heightOf(last)))};
}

qsizetype MessageListScroller::laidRowAt(int y, qsizetype from) const {
    if (m_begin >= m_end)
        return -1;
    // Rows just added to the layout are shown from the event loop; until then they are not in it.
    const auto placed = [this](qsizetype i) { return !m_rows.at(i)->isHidden(); };
    qsizetype i = qBound(m_begin, from, m_end - 1);
    while (i > m_begin && (!placed(i) || m_rows.at(i)->y() > y))
        --i;
    for (qsizetype k = i; k < m_end; ++k)
        if (placed(k) && m_rows.at(k)->y() + m_rows.at(k)->height() > y)
            return k;
    for (qsizetype k = m_end - 1; k >= m_begin; --k)
        if (placed(k))
            return k;
    return -1;
}

std::pair<qsizetype, qsizetype> MessageListScroller::rowsAround(qsizetype index) const {
    // Far enough on each side that the view comes near an end only after many screens, and
    // within the budget.
    const int screen = qMax(1, viewport()->height());
    const qint64 side =
        qMax<qint64>(screen, qMin<qint64>(80 * qint64(screen), m_heightBudget / 2 - screen));
    qsizetype begin = index;
    qsizetype end = index + 1;
    qint64 above = 0;
    qint64 below = heightOf(index);
    while (begin > 0 && above + heightOf(begin - 1) <= side)
        above += heightOf(--begin);
    while (end < m_rows.size() && below + heightOf(end) <= side + screen)
        below += heightOf(end++);
    return {begin, end};
}

void MessageListScroller::setRows(const QList<QWidget *> &rows) {
    QHash<const QWidget *, qsizetype> index;
    index.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        index.insert(rows.at(i), i);
    // The anchor's row went: the row that now takes its place holds the view.
    if (m_anchor && !index.contains(m_anchor)) {
        const qsizetype was = m_index.value(m_anchor, -1);
        QWidget *next = nullptr;
        for (qsizetype k = was + 1; was >= 0 && k < m_rows.size() && !next; ++k)
            if (index.contains(m_rows.at(k)))
                next = m_rows.at(k);
        m_anchor = next;
        m_anchorOffset = 0;
        m_textAnchor = {};
    }
    // A new row is laid out where the row before it is (the first: where the first was), so
    // that the laid-out rows stay one run.
    bool laidOut = m_begin == 0;
    QList<bool> laid(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const qsizetype was = m_index.value(rows.at(i), -1);
        if (was >= 0)
            laidOut = was >= m_begin && was < m_end;
        laid[i] = laidOut;
    }
    m_layout->removeWidget(m_marker);
    for (qsizetype i = m_begin; i < m_end; ++i)
        if (!index.contains(m_rows.at(i)))
            m_layout->removeWidget(m_rows.at(i));
    const auto first = std::find(laid.cbegin(), laid.cend(), true);
    const auto last = std::find(laid.crbegin(), laid.crend(), true);
    const bool fresh = m_rows.isEmpty();
    m_rows = rows;
    m_index = std::move(index);
    m_begin = first == laid.cend() ? 0 : first - laid.cbegin();
    m_end = first == laid.cend() ? 0 : laid.crend() - last;
    // The laid-out rows in order between the two spacers; only what changed moves (a long chat
    // has thousands of rows). A row added to the layout is shown from the event loop.
    int at = m_layout->indexOf(m_topSpacer) + 1;
    for (qsizetype i = m_begin; i < m_end; ++i, ++at) {
        QWidget *row = m_rows.at(i);
        const QLayoutItem *item = m_layout->itemAt(at);
        if (item && item->widget() == row)
            continue;
        if (m_layout->indexOf(row) >= 0)
            m_layout->removeWidget(row);
        m_layout->insertWidget(at, row);
    }
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (!laid.at(i))
            m_rows.at(i)->hide();
    if (fresh) {
        m_atBottom = true;
        m_anchor = nullptr;
        m_textAnchor = {};
    }
    if (m_anchor)
        m_anchorIndex = m_index.value(m_anchor, 0);
    sumHeldHeights();
    if (m_begin == m_end && !m_rows.isEmpty()) {
        // No row of the run is left: the rows around the view are laid out.
        const auto [begin, end] =
            rowsAround(qBound<qsizetype>(0, m_anchorIndex, m_rows.size() - 1));
        layOutRun(begin, end);
        return;
    }
    placeMarker();
    place();
}

void MessageListScroller::sumHeldHeights() {
    m_topSpacer->setVisible(m_begin == 0);
    m_bottomSpacer->setVisible(m_end >= m_rows.size());
    m_heightAbove = 0;
    m_heightBelow = 0;
    for (qsizetype i = 0; i < m_begin; ++i)
        m_heightAbove += heightOf(i);
    for (qsizetype i = m_end; i < m_rows.size(); ++i)
        m_heightBelow += heightOf(i);
}

void MessageListScroller::setMarker(QWidget *marker, QWidget *row) {
    if (m_marker && m_marker != marker)
        m_layout->removeWidget(m_marker);
    m_marker = marker;
    m_markerRow = row;
    placeMarker();
}

void MessageListScroller::placeMarker() {
    if (!m_marker)
        return;
    m_layout->removeWidget(m_marker);
    const bool shown = m_markerRow && isLaidOut(m_markerRow);
    m_marker->setVisible(shown);
    if (shown)
        m_layout->insertWidget(m_layout->indexOf(m_markerRow), m_marker);
}

void MessageListScroller::layOutRun(qsizetype begin, qsizetype end) {
    if (m_fitting)
        return;
    m_fitting = true;
    m_layout->removeWidget(m_marker);
    for (qsizetype i = m_begin; i < m_end; ++i) {
        if (i >= begin && i < end)
            continue;
        QWidget *row = m_rows.at(i);
        // The keyboard stays in the list: hidden with the row, it would go to the next widget
        // in the chain, wherever that is.
        if (row->isAncestorOf(QApplication::focusWidget()))
            setFocus(Qt::OtherFocusReason);
        // Far from the view: it may let go of its content while its height is still its own.
        emit leavingLayout(row);
        m_layout->removeWidget(row);
        row->hide();
    }
    int at = m_layout->indexOf(m_topSpacer) + 1;
    for (qsizetype i = begin; i < end; ++i, ++at) {
        if (i >= m_begin && i < m_end)
            continue;
        m_layout->insertWidget(at, m_rows.at(i));
        m_rows.at(i)->show();
    }
    m_begin = begin;
    m_end = end;
    sumHeldHeights();
    placeMarker();
    flushLayouts();
    sizeContent();
    m_fitting = false;
    place();
}

void MessageListScroller::fitRun() {
    if (m_fitting || m_rows.isEmpty())
        return;
    // The view out of the run (never left so by a scroll): the rows around it are laid out.
    if (const qint64 at = verticalScrollBar()->value(); !runHolds(at)) {
        const auto [begin, end] = rowsAround(rowAt(at).first);
        layOutRun(begin, end);
        return;
    }
    // The common case, every row laid out within the budget, costs nothing on each scroll.
    const int height = m_content->height();
    if (m_begin == 0 && m_end >= m_rows.size() && height <= m_heightBudget)
        return;
    const int top = viewTop();
    const int screen = qMax(1, viewport()->height());
    const int reach = 40 * screen;
    const bool nearTop = m_begin > 0 && top < reach;
    const bool nearBottom = m_end < m_rows.size() && top + screen > height - reach;
    if (!nearTop && !nearBottom && height <= m_heightBudget)
        return;
    const qsizetype at = laidRowAt(top, m_anchorIndex);
    if (at < 0)
        return;
    const auto [begin, end] = rowsAround(at);
    if (begin != m_begin || end != m_end)
        layOutRun(begin, end);
}

void MessageListScroller::flushLayouts() {
    for (int level = 0; level < 6; ++level)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void MessageListScroller::sizeContent() {
    const QSize view = viewport()->size();
    const QSize least = m_content->minimumSizeHint().expandedTo(m_content->minimumSize());
    const int width = qMax(view.width(), least.width());
    int height = qMax(view.height(), least.height());
    if (m_layout->hasHeightForWidth())
        height = qMax(height, m_content->heightForWidth(width));
    height = qMin(height, QWIDGETSIZE_MAX);
    if (m_content->size() != QSize(width, height))
        m_content->resize(width, height);
}

void MessageListScroller::anchorAt(int y) {
    m_textAnchor = {};
    const qsizetype i = laidRowAt(y, m_anchorIndex);
    if (i < 0) {
        m_anchor = nullptr;
        return;
    }
    m_anchorIndex = i;
    m_anchor = m_rows.at(i);
    m_anchorOffset = y - m_anchor->y();
}

void MessageListScroller::holdTextAtTop() {
    if (m_textAnchor.text || !m_anchor || m_atBottom)
        return;
    // The text across the view's top edge, else the first below it.
    const int y = m_anchorOffset;
    MarkdownTextView *held = nullptr;
    int heldTop = INT_MAX;
    for (MarkdownTextView *text : m_anchor->findChildren<MarkdownTextView *>()) {
        if (!text->isVisible())
            continue;
        const int top = text->mapTo(m_anchor, QPoint(0, 0)).y();
        if (top + text->height() <= y)
            continue;
        if (top <= y) {
            held = text;
            heldTop = top;
            break;
        }
        if (top < heldTop) {
            held = text;
            heldTop = top;
        }
    }
    if (!held)
        return;
    const int position = held->lineStartAt(qMax(0, y - heldTop));
    const int line = held->lineTop(position);
    if (line >= 0)
        m_textAnchor = {held, position, y - heldTop - line};
}

int MessageListScroller::anchorOffset() {
    MarkdownTextView *text = m_textAnchor.text;
    if (text && text->isVisible() && m_anchor->isAncestorOf(text)) {
        const int line = text->lineTop(m_textAnchor.position);
        if (line >= 0)
            m_anchorOffset = text->mapTo(m_anchor, QPoint(0, 0)).y() + line + m_textAnchor.delta;
    }
    return m_anchorOffset;
}

void MessageListScroller::moveTo(qint64 top) {
    if (m_fitting)
        return; // the run is changing; the view is put where its anchor says next
    top = std::clamp<qint64>(top, 0, maximum());
    m_atBottom = top >= maximum();
    if (runHolds(top)) {
        anchorAt(int(top - runTop()));
        show(top);
        fitRun();
        return;
    }
    // Far from the rows laid out: the rows around the place asked for are laid out, and the
    // view stands on the row that the rows' heights put there.
    const auto [index, offset] = rowAt(top);
    m_textAnchor = {};
    m_anchor = m_rows.at(index);
    m_anchorIndex = index;
    m_anchorOffset = offset;
    const auto [begin, end] = rowsAround(m_atBottom ? m_rows.size() - 1 : index);
    layOutRun(begin, end);
}

void MessageListScroller::place() {
    if (m_placing) {
        m_placeAgain = true;
        return;
    }
    m_placing = true;
    do {
        m_placeAgain = false;
        qint64 top = verticalScrollBar()->value();
        if (m_atBottom)
            top = maximum();
        else if (m_anchor && isLaidOut(m_anchor) && !m_anchor->isHidden())
            top = runTop() + m_anchor->y() + anchorOffset();
        show(std::clamp<qint64>(top, 0, maximum()));
    } while (m_placeAgain);
    m_placing = false;
}

void MessageListScroller::show(qint64 top) {
    QScrollBar *bar = verticalScrollBar();
    const int value = bar->value();
    const int range = bar->maximum();
    const QPoint position = m_content->pos();
    m_showing = true;
    bar->setRange(0, maximum());
    bar->setPageStep(viewport()->height());
    bar->setValue(int(top));
    m_content->move(0, int(runTop() - top));
    m_showing = false;
    if (bar->value() != value || bar->maximum() != range || m_content->pos() != position)
        emit moved();
}

void MessageListScroller::scrollToBottom() {
    m_textAnchor = {};
    m_atBottom = true;
    if (m_end < m_rows.size()) {
        const auto [begin, end] = rowsAround(m_rows.size() - 1);
        layOutRun(begin, end);
    }
    flushLayouts();
    sizeContent();
    place();
}

void MessageListScroller::scrollToStart() {
    moveTo(0);
}

void MessageListScroller::scrollToRow(QWidget *row) {
    const qsizetype i = m_index.value(row, -1);
    if (i < 0)
        return;
    m_textAnchor = {};
    m_anchor = row;
    m_anchorIndex = i;
    m_anchorOffset = 0;
    m_atBottom = false;
    if (!isLaidOut(row)) {
        const auto [begin, end] = rowsAround(i);
        layOutRun(begin, end);
    }
    flushLayouts();
    sizeContent();
    place();
    m_atBottom = verticalScrollBar()->value() >= maximum();
}

void MessageListScroller::ensureWidgetVisible(QWidget *child) {
    if (!child || !child->isVisible() || !m_content->isAncestorOf(child))
        return;
    QRect shown(child->mapTo(m_content, QPoint(0, 0)), child->size());
    const int top = viewTop();
    const int height = viewport()->height();
    if (shown.top() >= top && shown.bottom() < top + height)
        return;
    shown.adjust(0, -50, 0, 50);
    int to = shown.top();
    if (shown.height() > height)
        to = shown.center().y() - height / 2;
    else if (shown.bottom() > top + height)
        to = shown.bottom() - height;
    moveTo(runTop() + to);
}

void MessageListScroller::setFrozen(bool frozen) {
    m_frozen = frozen;
    verticalScrollBar()->setEnabled(!frozen);
}

bool MessageListScroller::event(QEvent *event) {
    const bool done = QAbstractScrollArea::event(event);
    // The content asks for another size (its rows changed).
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::StyleChange) {
        sizeContent();
        place();
    }
    return done;
}

bool MessageListScroller::eventFilter(QObject *watched, QEvent *event) {
    // The content's layout has just placed the rows (it sees its events first): the view goes
    // where its anchor says before anything is painted.
    if (watched == m_content) {
        if (event->type() == QEvent::LayoutRequest)
            sizeContent();
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)
            place();
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void MessageListScroller::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    const int width = viewport()->width();
    // At another width the rows are laid out again: the line at the top is kept, not the
    // distance into its row.
    if (width != m_width && m_width >= 0)
        holdTextAtTop();
    m_width = width;
    sizeContent();
    place();
}

void MessageListScroller::scrollContentsBy(int, int) {
    // The content is placed by the anchor (show()).
}

void MessageListScroller::keyPressEvent(QKeyEvent *event) {
    const int key = event->key();
    const bool scrolls = key == Qt::Key_Home || key == Qt::Key_End || key == Qt::Key_PageUp ||
                         key == Qt::Key_PageDown || key == Qt::Key_Up || key == Qt::Key_Down;
    if (m_frozen && scrolls) {
        event->accept();
        return;
    }
    // Home and End, with Ctrl or without: the oldest message loaded and the newest.
    if ((key == Qt::Key_Home || key == Qt::Key_End) &&
        (event->modifiers() & ~(Qt::ControlModifier | Qt::KeypadModifier)) == 0) {
        if (key == Qt::Key_End)
            scrollToBottom();
        else
            scrollToStart();
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void MessageListScroller::wheelEvent(QWheelEvent *event) {
    if (m_frozen) {
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

bool MessageListScroller::focusNextPrevChild(bool next) {
    if (!QWidget::focusNextPrevChild(next))
        return false;
    if (!m_fitting)
        ensureWidgetVisible(focusWidget());
    return true;
}
