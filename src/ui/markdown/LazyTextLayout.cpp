/*
 * Lays out a QTextDocument's blocks on demand and keeps each block's top from its real or
 * estimated height. documentChanged forgets the heights from the changed block onward (all of them
 * when the width changes), lays out a sample so estimates have a height per character, and starts
 * a zero-interval timer. timerEvent then lays out the remaining blocks from m_next in slices, and
 * finishLayingOut reports the final size. draw, hitTest and blockBoundingRect lay out just the
 * blocks they reach through layOut, which caches heights, keeps the sample sums and invalidates
 * the tops that tops() rebuilds and blockAt searches.
 */
#include "ui/markdown/LazyTextLayout.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Work done from the event loop at a time: well within a frame.
constexpr qint64 sliceNs = 6'000'000;
// Characters laid out before an estimate is trusted: a few lines are not enough to go on.
constexpr qint64 sampleCharacters = 6000;

} // namespace

LazyTextLayout::LazyTextLayout(QTextDocument *document)
    : QAbstractTextDocumentLayout(document) {}

qreal LazyTextLayout::width() const {
    const qreal w = document()->textWidth();
    // With no text width set (0 or below), lines are laid out 1e6 pixels wide.
    return w > 0 ? w : 1e6;
}

qreal LazyTextLayout::margin() const {
    return document()->documentMargin();
}

void LazyTextLayout::documentChanged(int from, int charsRemoved, int charsAdded) {
    Q_UNUSED(charsRemoved);
    Q_UNUSED(charsAdded);
    const int count = document()->blockCount();
    // An invalid block has number -1, so a change position outside the document lays out every
    // block again.
    int first = document()->findBlock(from).blockNumber();
    if (first < 0 || width() != m_width) {
        // A new width changes every block.
        first = 0;
        m_width = width();
    }
    // The blocks before the change keep their lines; the rest are laid out again.
    m_heights.resize(count, -1);
    first = std::min(first, count);
    std::fill(m_heights.begin() + first, m_heights.end(), -1);
    // The sample sums are counted again from what is still laid out.
    m_laidHeight = 0;
    m_laidCharacters = 0;
    QTextBlock block = document()->begin();
    for (int i = 0; i < first && block.isValid(); ++i, block = block.next()) {
        if (m_heights[i] >= 0) {
            m_laidHeight += m_heights[i];
            m_laidCharacters += block.length();
        }
    }
    m_topsValid = false;
    // The timer resumes at the changed block, or earlier if it had not reached it yet.
    m_next = std::min(m_next, first);
    // The sample gives estimate a height per character before the first paint asks for tops.
    sample();
    // A zero interval fires on each pass of the event loop until finishLayingOut stops it.
    m_timer.start(0, this);
}

qreal LazyTextLayout::layOut(const QTextBlock &block) const {
    const int number = block.blockNumber();
    if (number < 0)
        return 0;
    if (number >= int(m_heights.size()))
        m_heights.resize(document()->blockCount(), -1);
    if (m_heights[number] >= 0)
        return m_heights[number];
    QTextLayout *layout = block.layout();
    const QTextBlockFormat format = block.blockFormat();
    QTextOption option = document()->defaultTextOption();
    option.setAlignment(format.alignment());
    layout->setTextOption(option);
    // Lines fill the width between both margins, placed at x = margin with y relative to the
    // block's top, which draw supplies; the width stays at least 1.
    const qreal lineWidth = std::max<qreal>(1, width() - 2 * margin());
    qreal height = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(margin(), height));
        // As Qt's own layout spaces lines: the whole line's height, with the block's distance.
        const qreal raw = std::ceil(line.ascent() + line.descent() + line.leading());
        // The block's line-height type is applied to the raw height: ascent 11.2, descent 3.1 and
        // leading 0 give ceil(14.3) = 15 at single height.
        height += format.lineHeight(raw, 1);
    }
    layout->endLayout();
    m_heights[number] = height;
    m_laidHeight += height;
    m_laidCharacters += block.length();
    m_topsValid = false;
    return height;
}

void LazyTextLayout::sample() const {
    if (m_laidCharacters >= sampleCharacters)
        return;
    QTextBlock block = document()->findBlockByNumber(m_next);
    // m_next is not advanced here; blocks already laid out cost nothing, as layOut returns their
    // cached height.
    while (block.isValid() && m_laidCharacters < sampleCharacters) {
        layOut(block);
        block = block.next();
    }
}

qreal LazyTextLayout::estimate(const QTextBlock &block) const {
    const QTextBlockFormat format = block.blockFormat();
    const QFontMetricsF metrics(document()->defaultFont());
    const qreal line = format.lineHeight(std::ceil(metrics.height()), 1);
    if (m_laidCharacters <= 0)
        return line;
    // With 6000 characters laid out in 1200 pixels, a block of length 501 (its separator included)
    // gets 100.2 pixels; a shorter block still gets one line of the default font.
    return std::max(line, qreal(block.length()) * m_laidHeight / qreal(m_laidCharacters));
}

const std::vector<qreal> &LazyTextLayout::tops() const {
    if (m_topsValid)
        return m_tops;
    const int count = document()->blockCount();
    if (int(m_heights.size()) < count)
        m_heights.resize(count, -1);
    // Block i spans [m_tops[i], m_tops[i + 1]); the first starts below the top margin and the
    // extra entry is the bottom of the last block.
    m_tops.resize(count + 1);
    qreal y = margin();
    QTextBlock block = document()->begin();
    for (int i = 0; i < count; ++i, block = block.next()) {
        m_tops[i] = y;
        y += m_heights[i] >= 0 ? m_heights[i] : estimate(block);
    }
    m_tops[count] = y;
    m_topsValid = true;
    return m_tops;
}

QTextBlock LazyTextLayout::blockAt(qreal y) const {
    const std::vector<qreal> &top = tops();
    // The bottom entry is left out of the search: with tops {4, 24, 44, 64}, y = 30 first exceeds
    // 44 at index 2, giving block 1; y = 90 gives block 2; y = 2 is clamped to block 0.
    const auto after = std::upper_bound(top.cbegin(), top.cend() - 1, y);
    const int number = std::max(0, int(after - top.cbegin()) - 1);
    return document()->findBlockByNumber(number);
}

QSizeF LazyTextLayout::documentSize() const {
    // The tops' bottom already holds the top margin; the bottom one is added here.
    return {width(), tops().back() + margin()};
}

QRectF LazyTextLayout::frameBoundingRect(QTextFrame *frame) const {
    Q_UNUSED(frame);
    return {QPointF(0, 0), documentSize()};
}

QRectF LazyTextLayout::blockBoundingRect(const QTextBlock &block) const {
    if (!block.isValid())
        return {};
    // A caller asking for a block's rectangle (a cursor moving by lines) expects its lines.
    const qreal height = layOut(block);
    // The top may still rest on estimated heights of the blocks above.
    return {0, tops()[block.blockNumber()], width(), height};
}

void LazyTextLayout::draw(QPainter *painter, const PaintContext &context) {
    const QRectF clip =
        context.clip.isValid() ? context.clip : QRectF(QPointF(0, 0), documentSize());
    painter->save();
    painter->setPen(context.palette.color(QPalette::Text));
    // The bottom before painting, to tell whether blocks laid out here changed the height.
    const qreal before = tops().back();
    QTextBlock block = blockAt(clip.top());
    // Later blocks follow at the real heights laid out here, not at their possibly estimated tops,
    // so a painted area has no gaps or overlaps.
    qreal y = tops()[block.blockNumber()];
    for (; block.isValid() && y < clip.bottom(); block = block.next()) {
        const qreal height = layOut(block);
        const int start = block.position();
        // The separator is excluded, and selections become offsets inside the block.
        const int end = start + block.length() - 1;
        QList<QTextLayout::FormatRange> selections;
        for (const Selection &selection : context.selections) {
            const int from = std::max(selection.cursor.selectionStart(), start);
            const int to = std::min(selection.cursor.selectionEnd(), end);
            if (from < to)
                selections.append({from - start, to - from, selection.format});
        }
        block.layout()->draw(painter, QPointF(0, y), selections, clip);
        y += height;
    }
    painter->restore();
    // Blocks laid out here may differ from their estimates.
    if (tops().back() != before)
        scheduleSizeCheck();
}

int LazyTextLayout::hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const {
    const QTextBlock block = blockAt(point.y());
    if (!block.isValid())
        return -1;
    layOut(block);
    const QTextLayout *layout = block.layout();
    // Lines were positioned relative to the block's top; x needs no shift since lines already
    // start at the margin.
    const QPointF local(point.x(), point.y() - tops()[block.blockNumber()]);
    const bool exact = accuracy == Qt::ExactHit;
    // A block with no lines, or a point above the block (the top margin), maps to the block's
    // start unless an exact hit is asked for.
    if (layout->lineCount() == 0)
        return exact ? -1 : block.position();
    if (local.y() < 0)
        return exact ? -1 : block.position();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const bool last = i == layout->lineCount() - 1;
        // A line reaches down to the next line's top; the last one ends at its own bottom, and
        // points below it still fall to it.
        const qreal next = last ? line.y() + line.height() : layout->lineAt(i + 1).y();
        if (local.y() >= next && !last)
            continue;
        // An exact hit must lie within the line's height and its drawn text horizontally.
        if (exact && (local.y() >= next || local.x() < line.x() ||
                      local.x() > line.x() + line.naturalTextWidth()))
            return -1;
        return block.position() + line.xToCursor(local.x());
    }
    return -1;
}

void LazyTextLayout::scheduleSizeCheck() const {
    // Started even when every block is laid out: the next timerEvent finds no block and goes
    // straight to finishLayingOut, which reports the size. Only the receiver needs the const_cast;
    // the timer is mutable.
    if (!m_timer.isActive())
        m_timer.start(0, const_cast<LazyTextLayout *>(this));
}

void LazyTextLayout::timerEvent(QTimerEvent *event) {
    if (event->timerId() != m_timer.timerId()) {
        QAbstractTextDocumentLayout::timerEvent(event);
        return;
    }
    QElapsedTimer slice;
    slice.start();
    QTextBlock block = document()->findBlockByNumber(m_next);
    // The slice is checked before each block, so each event lays out at least one block and may
    // overrun by the last one.
    while (block.isValid() && slice.nsecsElapsed() < sliceNs) {
        layOut(block);
        block = block.next();
        ++m_next;
    }
    // Blocks remain: the timer stays active and the next event continues from m_next.
    if (block.isValid())
        return;
    finishLayingOut();
}

void LazyTextLayout::layOutAll() {
    // Each change starts the timer and it stops only once the last block is laid out, so an
    // inactive timer leaves nothing to do.
    if (!m_timer.isActive())
        return;
    for (QTextBlock block = document()->findBlockByNumber(m_next); block.isValid();
         block = block.next(), ++m_next)
        layOut(block);
    finishLayingOut();
}

void LazyTextLayout::finishLayingOut() {
    m_timer.stop();
    const QSizeF size = documentSize();
    // The size is emitted only when it differs from the last one reported, but update is always
    // emitted, since blocks painted at estimated tops may have moved.
    if (size != m_reportedSize) {
        m_reportedSize = size;
        emit documentSizeChanged(size);
    }
    emit update();
}
