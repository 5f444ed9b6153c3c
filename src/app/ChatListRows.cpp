#include "app/ChatListRows.h"

#include "app/ChatListRowDelegate.h"

#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

ChatListRows::ChatListRows(QWidget *parent)
    : QListView(parent) {
    // Every row is placed at once: a row out of view costs only its estimate, and rows placed in
    // batches would leave the rows of a scrolled list unplaced between two batches.
    setLayoutMode(QListView::SinglePass);
}

void ChatListRows::doItemsLayout() {
    makeRoomForTheScrollBar();
    layOutRowsComingIntoView();
    QListView::doItemsLayout();
}

void ChatListRows::makeRoomForTheScrollBar() {
    const auto *delegate = qobject_cast<const ChatListRowDelegate *>(itemDelegate());
    if (!delegate || !model() || !isVisible())
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int rows = model()->rowCount(rootIndex());
    int y = 0;
    for (int row = 0; row < rows && y <= viewport()->height(); ++row)
        y += delegate->sizeHint(option, model()->index(row, modelColumn(), rootIndex())).height();
    // The bar stays while the rows overflow the view; they are then placed at its width at once.
    const Qt::ScrollBarPolicy policy =
        y > viewport()->height() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded;
    if (policy != verticalScrollBarPolicy())
        setVerticalScrollBarPolicy(policy);
}

void ChatListRows::layOutRowsComingIntoView() {
    const auto *delegate = qobject_cast<const ChatListRowDelegate *>(itemDelegate());
    if (!delegate || !model())
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    const int width = viewport()->width();
    const int rows = model()->rowCount(rootIndex());
    // Rows stand one under the other from the top: the rows above the view are only summed.
    int y = 0;
    for (int row = 0; row < rows && y < bottom; ++row) {
        const QModelIndex index = model()->index(row, modelColumn(), rootIndex());
        int height = delegate->sizeHint(option, index).height();
        if (y + height > top)
            height = delegate->layOut(index, width);
        y += height;
    }
}

bool ChatListRows::layOutRowsInView() {
    const auto *delegate = qobject_cast<const ChatListRowDelegate *>(itemDelegate());
    if (!delegate || !model())
        return false;
    executeDelayedItemsLayout();
    bool placedAgain = false;
    // Each round lays out the rows that came into view in the last; it ends when none changes.
    for (int round = 0; round < 8; ++round) {
        const QScrollBar *bar = verticalScrollBar();
        const bool atEnd = bar->maximum() > 0 && bar->value() == bar->maximum();
        const int rows = model()->rowCount(rootIndex());
        const int width = viewport()->width();
        bool changed = false;
        for (int row = indexAt(QPoint(0, 0)).row(); row >= 0 && row < rows; ++row) {
            const QModelIndex index = model()->index(row, modelColumn(), rootIndex());
            const QRect rect = visualRect(index);
            if (!rect.isValid() || rect.top() >= viewport()->height())
                break;
            const int height = delegate->layOut(index, width);
            // The row's height as placed: up to the next row's top, else as it was asked for.
            const QRect next = row + 1 < rows
                                   ? visualRect(model()->index(row + 1, modelColumn(), rootIndex()))
                                   : QRect();
            const int placed = next.isValid() ? next.top() - rect.top() : rect.height();
            if (height != placed)
                changed = true;
        }
        if (!changed)
            break;
        QListView::doItemsLayout();
        placedAgain = true;
        if (atEnd)
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
    return placedAgain;
}

void ChatListRows::scrollTo(const QModelIndex &index, ScrollHint hint) {
    QListView::scrollTo(index, hint);
    // The rows brought into view may change their heights, and the row's place with them.
    for (int round = 0; round < 4 && layOutRowsInView(); ++round)
        QListView::scrollTo(index, hint);
}

bool ChatListRows::isChat(int row) const {
    const QModelIndex index = model()->index(row, modelColumn(), rootIndex());
    return (index.flags() & Qt::ItemIsEnabled) && !isIndexHidden(index);
}

QModelIndex ChatListRows::pageFrom(const QModelIndex &current, bool down) const {
    // A list's own page step is a view less two of the current row's heights: from a row taller
    // than half the view it goes nowhere, or back. Measured in pixels from the current row, a
    // step covers a view whatever the heights, and a row taller than the view is left for the
    // next one.
    const QRect from = visualRect(current);
    const int y = down ? from.top() + viewport()->height() : from.bottom() - viewport()->height();
    const int rows = model()->rowCount(rootIndex());
    const QModelIndex there = indexAt(QPoint(from.center().x(), y));
    int row = there.isValid() ? there.row() : (down ? rows - 1 : 0);
    const int step = down ? 1 : -1;
    row = down ? std::max(row, current.row() + 1) : std::min(row, current.row() - 1);
    // Headers take no keyboard: the chat beyond one, else the nearest back towards the current
    // row.
    for (int r = row; r >= 0 && r < rows; r += step)
        if (isChat(r))
            return model()->index(r, modelColumn(), rootIndex());
    for (int r = row - step; r != current.row(); r -= step)
        if (r >= 0 && r < rows && isChat(r))
            return model()->index(r, modelColumn(), rootIndex());
    return current;
}

QModelIndex ChatListRows::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const QModelIndex current = currentIndex();
    if ((action != MovePageDown && action != MovePageUp) || !model() || !current.isValid())
        return QListView::moveCursor(action, modifiers);
    executeDelayedItemsLayout();
    return pageFrom(current, action == MovePageDown);
}

void ChatListRows::keyPressEvent(QKeyEvent *event) {
    QListView::keyPressEvent(event);
    const bool down = event->key() == Qt::Key_PageDown;
    if ((!down && event->key() != Qt::Key_PageUp) || !model() || !currentIndex().isValid())
        return;
    // Paged to the first or the last chat, the list shows its end: the header over the first
    // chat, the whole of a last row taller than the view.
    if (pageFrom(currentIndex(), down) == currentIndex()) {
        if (down)
            scrollToBottom();
        else
            scrollToTop();
    }
}

void ChatListRows::changeEvent(QEvent *event) {
    QListView::changeEvent(event);
    // The list's font follows the application's, and so the desktop's: the rows are measured
    // again in the new one.
    if (event->type() != QEvent::FontChange)
        return;
    if (auto *delegate = qobject_cast<ChatListRowDelegate *>(itemDelegate())) {
        delegate->setFont(font());
        scheduleDelayedItemsLayout();
        viewport()->update();
    }
}

void ChatListRows::paintEvent(QPaintEvent *event) {
    layOutRowsInView();
    QListView::paintEvent(event);
}

void ChatListRows::resizeEvent(QResizeEvent *event) {
    QListView::resizeEvent(event);
    // Rows wrap at the list's width: a new width places them again.
    if (event->size().width() != event->oldSize().width())
        scheduleDelayedItemsLayout();
}
