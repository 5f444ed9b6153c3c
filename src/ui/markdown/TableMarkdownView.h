#pragma once

#include "ui/markdown/Markdown.h"

#include <QWidget>

class QGridLayout;
class MarkdownTextView;

// A table block: one flexible column per header cell, header cells on a stronger tint, body cells
// flowing left to right (a row with more or fewer cells than the header shifts those after it),
// every cell leading-aligned. Cells whose text did not change keep their views.
class TableMarkdownView final : public QWidget {
    Q_OBJECT
public:
    explicit TableMarkdownView(const Markdown::TableBlock &table, QWidget *parent = nullptr);

    void setTable(const Markdown::TableBlock &table);
    void setCornerRadius(int radius);

    int columnCount() const { return int(m_header.size()); }
    // The view of the n-th cell: header cells first, then body cells in order.
    MarkdownTextView *cellView(int index) const;
    int cellCount() const { return int(m_cells.size()); }
    QPoint cellPosition(int index) const; // (column, grid row)
    bool hasTrailingDivider(int index) const { return m_cells[index].trailingDivider; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Cell {
        MarkdownTextView *view;
        bool header;
        bool trailingDivider;
    };

    QGridLayout *m_grid;
    QStringList m_header;
    QList<Cell> m_cells;
    int m_cornerRadius = 0;
};
