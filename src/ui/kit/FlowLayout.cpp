/*
 * Wraps a layout's items into centred lines, with arrange() doing both jobs: heightForWidth()
 * calls it only to measure, and setGeometry() calls it to place. sizeHint() is the one-line width,
 * and minimumSize() is the largest single item. Empty items, such as hidden widgets, take no room
 * and no gap.
 */
#include "ui/kit/FlowLayout.h"

#include <QGuiApplication>
#include <QStyle>
#include <QWidget>

#include <algorithm>

FlowLayout::FlowLayout(QWidget *parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent)
    , m_horizontalSpacing(horizontalSpacing)
    , m_verticalSpacing(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// takeAt() returns null once the list is empty, which ends the loop; the layout deletes every item
// it still holds.
FlowLayout::~FlowLayout() {
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item) {
    m_items.append(item);
    invalidate();
}

void FlowLayout::addLayout(QLayout *layout) {
    addChildLayout(layout);
    addItem(layout);
}

int FlowLayout::count() const {
    return int(m_items.size());
}

QLayoutItem *FlowLayout::itemAt(int index) const {
    // QList::value gives nullptr for an index out of range, as itemAt() must.
    return m_items.value(index);
}

QLayoutItem *FlowLayout::takeAt(int index) {
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

// Every item can stand on a line of its own, so the largest single minimum width and height are
// enough.
QSize FlowLayout::minimumSize() const {
    QSize size(0, 0);
    for (const QLayoutItem *item : m_items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // Everything on one line.
    int width = 0;
    int height = 0;
    bool first = true;
    for (const QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += (first ? 0 : gap(Qt::Horizontal)) + hint.width();
        height = std::max(height, hint.height());
        first = false;
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::gap(Qt::Orientation orientation) const {
    const int own = orientation == Qt::Horizontal ? m_horizontalSpacing : m_verticalSpacing;
    if (own >= 0)
        return own;
    const QWidget *widget = parentWidget();
    if (!widget)
        return 0;
    return widget->style()->pixelMetric(orientation == Qt::Horizontal
                                            ? QStyle::PM_LayoutHorizontalSpacing
                                            : QStyle::PM_LayoutVerticalSpacing,
                                        nullptr, widget);
}

int FlowLayout::arrange(const QRect &rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int gapX = gap(Qt::Horizontal);
    const int gapY = gap(Qt::Vertical);
    struct Placed {
        QLayoutItem *item;
        int x;
        QSize size;
    };
    QList<Placed> line;
    int x = 0;
    int y = area.y();
    int lineHeight = 0;
    // Laid out from the left, then mirrored in a right-to-left layout, as QBoxLayout does.
    const QWidget *widget = parentWidget();
    const Qt::LayoutDirection direction =
        widget ? widget->layoutDirection() : QGuiApplication::layoutDirection();
    const auto endLine = [&] {
        if (apply)
            for (const Placed &p : std::as_const(line))
                p.item->setGeometry(QStyle::visualRect(
                    direction, area,
                    QRect(QPoint(area.x() + p.x, y + (lineHeight - p.size.height()) / 2), p.size)));
        // A line with nothing on it adds no height, so the closing endLine() with no items leaves
        // y at the top.
        if (!line.isEmpty())
            y += lineHeight + gapY;
        line.clear();
        x = 0;
        lineHeight = 0;
    };
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const int hinted = item->sizeHint().width();
        // The first item on a line never wraps, so an item wider than the area still gets a line
        // to itself.
        if (!line.isEmpty() && x + gapX + hinted > area.width())
            endLine();
        const int left = line.isEmpty() ? 0 : x + gapX;
        // The width shrinks to the room left but not below the item's minimum: with an area of
        // 100, left 0, hint 150 and minimum 40, the width is 100.
        const int width =
            std::max(item->minimumSize().width(), std::min(hinted, area.width() - left));
        // The height is asked at the width actually given, so a wrapping item that was narrowed
        // grows taller.
        const int height =
            item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
        line.append({item, left, QSize(width, height)});
        x = left + width;
        lineHeight = std::max(lineHeight, height);
    }
    endLine();
    // Each finished line added a gap below it, so the last gap is taken back: two lines of 20 with
    // a gap of 6 give y = 52 and used = 46.
    const int used = y > area.y() ? y - gapY - area.y() : 0;
    const QMargins m = contentsMargins();
    return std::max(0, used) + m.top() + m.bottom();
}
