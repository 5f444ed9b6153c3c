#include "app/ChatListRows.h"

#include "app/ChatListRowDelegate.h"

#include <QResizeEvent>
#include <QScrollBar>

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
