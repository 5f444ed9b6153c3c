#pragma once

#include "markdown/Markdown.h"

#include <QWidget>

// The blocks of one reply stacked in a column, 20 apart. Views are kept by position: a new block
// list updates only the views whose blocks changed, so a streaming reply touches one view per
// change and a code view keeps its copied mark while the reply grows.
// The column places its views itself: a streaming reply changes the height of its last block
// only, and a box layout would measure and place every block of the reply again each time.
// Here only the changed block and those after it are measured and moved.
class MarkdownBlocksView final : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownBlocksView(QWidget *parent = nullptr);

    void setBlocks(const MarkdownBlocks &blocks);
    const MarkdownBlocks &blocks() const { return m_blocks; }
    QWidget *blockView(int index) const;
    int blockCount() const { return int(m_views.size()); }

    // The view of one block: code and tables clipped to a radius of 8 in the callout font, text
    // trimmed at both ends; any other block shows "Unknown block".
    static QWidget *markdownBlockView(const MarkdownBlock &block, QWidget *parent);

    static constexpr int spacing = 20;

    // The height at `width`, for whoever places the view (it reports no height for width to
    // layouts: its size hint is the height at its current width, and it asks for a new layout
    // when that changes).
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    static bool update(QWidget *view, const MarkdownBlock &block);
    static int measure(const QWidget *view, int width);
    // Measures and places the views from `first` on at the current width.
    void layOutFrom(qsizetype first);
    // Measures every view again and places them from the first whose height changed.
    void remeasure();

    MarkdownBlocks m_blocks;
    QList<QWidget *> m_views;
    QList<int> m_heights; // measured at m_laidOutWidth; -1 for a hidden view
    int m_laidOutWidth = -1;
    int m_height = 0;
};
