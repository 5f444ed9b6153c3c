#pragma once

#include "markdown/Markdown.h"
#include "ui/markdown/TextInteraction.h"

#include <QWidget>

#include <memory>
#include <vector>

class QTextDocument;

// A table block: one flexible column per header cell, header cells on a stronger tint, body cells
// flowing left to right (a row with more or fewer cells than the header shifts those after it),
// every cell leading-aligned. One widget paints the whole grid, each cell from its own document;
// cells whose text did not change keep their documents. Each cell's text can be selected and its
// links clicked.
class TableMarkdownView final : public QWidget {
    Q_OBJECT
public:
    explicit TableMarkdownView(const Markdown::TableBlock &table, QWidget *parent = nullptr);
    ~TableMarkdownView() override;

    void setTable(const Markdown::TableBlock &table);
    void setCornerRadius(int radius);

    int columnCount() const { return m_columns; }
    // The document of the n-th cell: header cells first, then body cells in order.
    const QTextDocument *cellDocument(int index) const;
    int cellCount() const { return int(m_cells.size()); }
    QPoint cellPosition(int index) const; // (column, grid row)
    bool hasTrailingDivider(int index) const { return m_cells[size_t(index)].trailingDivider; }
    // The cell's slot in the grid at the view's width.
    QRect cellRect(int index) const;

    // The height at `width`, for whoever places the view (it reports no height for width to
    // layouts: its size hint is the height at its current width, and it asks for a new layout
    // when that changes).
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void anchorClicked(const QUrl &url);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    struct Cell {
        std::unique_ptr<QTextDocument> document;
        QString text;
        bool header = false;
        bool trailingDivider = false;
    };

    void render(Cell &cell) const;
    // Lays the cells out at `width`: column edges and row tops; cached per width.
    void layOut(int width) const;
    int cellAt(QPoint point) const;
    QPointF inCell(int index, QPoint point) const;
    void contentChanged();

    std::vector<Cell> m_cells;
    int m_columns = 0;
    int m_cornerRadius = 0;
    mutable int m_laidOutWidth = -1;
    mutable std::vector<int> m_rowTops; // one more than the rows: the last is the height
    int m_height = -1;                  // height last reported to the layout
    int m_activeCell = -1;              // the cell that holds the selection
    TextInteraction m_interaction;
};
