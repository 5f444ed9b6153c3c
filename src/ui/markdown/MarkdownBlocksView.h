#pragma once

#include "ui/markdown/Markdown.h"

#include <QWidget>

class QVBoxLayout;

// The blocks of one reply stacked in a column, 20 apart. Views are kept by position: a new block
// list updates only the views whose blocks changed, so a streaming reply touches one view per
// change and a code view keeps its copied mark while the reply grows.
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

private:
    static bool update(QWidget *view, const MarkdownBlock &block);

    QVBoxLayout *m_layout;
    MarkdownBlocks m_blocks;
    QList<QWidget *> m_views;
};
