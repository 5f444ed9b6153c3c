#pragma once

#include <QAbstractTextDocumentLayout>
#include <QBasicTimer>

#include <vector>

// The layout of a long read-only text that lays out only what is asked of it at once: the blocks
// a paint or a hit test reaches. The other blocks are laid out from the event loop, a few
// milliseconds at a time; until then each counts with a height estimated from its length, at the
// height per character of the blocks laid out so far. Qt's own layout lays out every block at
// each change of width, which for megabytes of text takes a large part of a second each time.
// For documents of plain blocks (no frames, tables or images), with the default text option, a
// block format's line distance, and the document margin on all four sides.
class LazyTextLayout final : public QAbstractTextDocumentLayout {
    Q_OBJECT
public:
    explicit LazyTextLayout(QTextDocument *document);

    void draw(QPainter *painter, const PaintContext &context) override;
    int hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame *frame) const override;
    QRectF blockBoundingRect(const QTextBlock &block) const override;

    // Whether blocks are still left to lay out.
    bool isLayingOut() const { return m_timer.isActive(); }
    // Lays out every block not laid out yet, now, so that the document's size is its true one.
    void layOutAll();

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;
    void timerEvent(QTimerEvent *event) override;

private:
    qreal width() const;
    qreal margin() const;
    // Lays out `block` if it is not, and returns its height.
    qreal layOut(const QTextBlock &block) const;
    qreal estimate(const QTextBlock &block) const;
    // Lays out blocks from the first one not laid out until the estimate has enough to go on.
    void sample() const;
    const std::vector<qreal> &tops() const;
    // The block whose span holds `y` (the first or last block beyond either end).
    QTextBlock blockAt(qreal y) const;
    void scheduleSizeCheck() const;
    // Every block is laid out: reports the size the document has now.
    void finishLayingOut();

    qreal m_width = -1;
    mutable std::vector<qreal> m_heights; // per block number; < 0 while not laid out
    mutable std::vector<qreal> m_tops;    // per block number, and the bottom after the last
    mutable bool m_topsValid = false;
    mutable qreal m_laidHeight = 0;
    mutable qint64 m_laidCharacters = 0;
    mutable int m_next = 0; // the first block the event loop may still have to lay out
    mutable QBasicTimer m_timer;
    mutable QSizeF m_reportedSize;
};
