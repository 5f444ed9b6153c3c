/*
 * Shows a Markdown table as a grid that one widget paints, each cell's inline Markdown rendered
 * into its own QTextDocument. setTable flattens the header cells and then the body cells into one
 * list, keeps the documents whose text and header flag are unchanged, and drops the cached layout
 * when any cell was rendered again. layOut splits the width evenly across the columns and stacks
 * rows at the height of their tallest cell, cached per width; painting, hit tests and cellRect all
 * read that cache. A single TextInteraction follows whichever cell was last pressed or
 * right-clicked, so one cell at a time holds a selection.
 */
#include "ui/markdown/TableMarkdownView.h"

#include "ui/kit/NamedColor.h"
#include "ui/markdown/MarkdownTextView.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Document margins of header and body cells, and the narrowest text width a cell is laid out at
// (also the per-column floor of the minimum size hint).
constexpr int headerPadding = 10;
constexpr int bodyPadding = 8;
constexpr int minimumColumnWidth = 10;

} // namespace

// Width follows the layout and height comes from the content; click focus lets the keyboard copy,
// and mouse tracking lets the cursor change shape over links with no button held.
TableMarkdownView::TableMarkdownView(const Markdown::TableBlock &table, QWidget *parent)
    : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    connect(this, &TableMarkdownView::anchorClicked, this, &MarkdownTextView::openLink);
    setTable(table);
}

TableMarkdownView::~TableMarkdownView() = default;

// Renders from scratch: the margin gives the cell its padding, and the base colour is read from
// the palette now, which is why a palette change renders every cell again.
void TableMarkdownView::render(Cell &cell) const {
    QTextDocument *document = cell.document.get();
    document->setDocumentMargin(cell.header ? headerPadding : bodyPadding);
    document->clear();
    QTextCursor cursor(document);
    QTextCharFormat base;
    base.setForeground(palette().color(QPalette::Text));
    InlineMarkdown::insert(cursor, cell.text, base, MarkdownTextView::markdownStyle(0));
}

// Each wanted cell carries its text, whether it is a header cell and whether a divider is drawn on
// its right, in reading order: header first, then each row's cells one after another.
void TableMarkdownView::setTable(const Markdown::TableBlock &table) {
    const int columns = int(table.header.size());
    struct Wanted {
        QString text;
        bool header;
        bool trailingDivider;
    };
    QList<Wanted> wanted;
    for (const QString &h : table.header)
        wanted.append({h, true, h != table.header.last()});
    for (const auto &row : table.rows) {
        for (const auto &cell : row.content) {
            const auto &last = row.content.last();
            const bool lastOfRow = cell.id == last.id && cell.text == last.text;
            wanted.append({cell.text, false, !lastOfRow});
        }
    }
    // No header means no columns, so the body cells are dropped too: with zero cells layOut makes
    // a single row top of 0 and the view is 0 high.
    if (columns == 0)
        wanted.clear();
    if (columns != m_columns) {
        // The column count moves every cell: start over.
        m_cells.clear();
        m_columns = columns;
    }
    // Checked before the resize: a selection in a cell that will be gone, or in any cell after the
    // column count changed (m_cells was just cleared), loses its target document.
    if (m_activeCell >= wanted.size() || m_cells.empty()) {
        m_activeCell = -1;
        m_interaction.setDocument(nullptr);
    }
    // Growing adds cells with no document, which the loop below creates; shrinking destroys the
    // trailing cells and their documents.
    m_cells.resize(size_t(wanted.size()));
    bool changed = false;
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        Cell &cell = m_cells[size_t(i)];
        // The divider flag is refreshed on reused cells too, since it only affects painting, not
        // the document.
        cell.trailingDivider = wanted[i].trailingDivider;
        if (cell.document && cell.header == wanted[i].header && cell.text == wanted[i].text)
            continue;
        if (!cell.document) {
            cell.document = std::make_unique<QTextDocument>();
            MarkdownTextView::prepareDocument(cell.document.get(), font());
        }
        cell.header = wanted[i].header;
        cell.text = wanted[i].text;
        render(cell);
        changed = true;
    }
    // A cell rendered again may have a new height at the same width, so the per-width cache is
    // dropped.
    if (changed)
        m_laidOutWidth = -1;
    contentChanged();
}

// Lays out at the current width and asks for new geometry only when the total height moved; the
// repaint happens either way.
void TableMarkdownView::contentChanged() {
    layOut(width());
    const int h = m_rowTops.back();
    if (h != m_height) {
        m_height = h;
        updateGeometry();
    }
    update();
}

// Const with mutable caches so the size hints can call it. The row count rounds up: 3 columns and
// 7 cells give 3 rows, the last holding one cell.
void TableMarkdownView::layOut(int width) const {
    if (width == m_laidOutWidth)
        return;
    m_laidOutWidth = width;
    const int rows = m_columns ? int((m_cells.size() + m_columns - 1) / m_columns) : 0;
    m_rowTops.assign(size_t(rows) + 1, 0);
    for (int row = 0; row < rows; ++row) {
        qreal tallest = 0;
        for (int column = 0; column < m_columns; ++column) {
            const size_t i = size_t(row) * size_t(m_columns) + size_t(column);
            if (i >= m_cells.size())
                break;
            // Each edge is computed on its own from column * width / columns, so neighbours share
            // an edge and the last ends exactly at width: width 100 over 3 columns gives edges 0,
            // 33, 66, 100 and widths 33, 33, 34.
            const int left = column * width / m_columns;
            const int right = (column + 1) * width / m_columns;
            QTextDocument *document = m_cells[i].document.get();
            // Text is laid out at least 10 wide even if that overflows the slot; setTextWidth is
            // skipped when unchanged because it makes the document lay itself out again.
            const int cellWidth = qMax(right - left, minimumColumnWidth);
            if (document->textWidth() != cellWidth)
                document->setTextWidth(cellWidth);
            tallest = qMax(tallest, document->size().height());
        }
        // A row is as tall as its tallest cell, rounded up to whole pixels; the tops accumulate,
        // so the last entry is the table height.
        m_rowTops[size_t(row) + 1] = m_rowTops[size_t(row)] + qCeil(tallest);
    }
}

// Replaces the cached layout with one at `width`; the next call at the view's own width lays out
// again.
int TableMarkdownView::heightForWidth(int width) const {
    layOut(width);
    return m_rowTops.back();
}

QSize TableMarkdownView::sizeHint() const {
    return {m_columns * 100, heightForWidth(width())};
}

QSize TableMarkdownView::minimumSizeHint() const {
    return {m_columns * minimumColumnWidth, heightForWidth(width())};
}

const QTextDocument *TableMarkdownView::cellDocument(int index) const {
    return index >= 0 && size_t(index) < m_cells.size() ? m_cells[size_t(index)].document.get()
                                                        : nullptr;
}

// Row-major: with 3 columns, index 7 is column 1 of grid row 2.
QPoint TableMarkdownView::cellPosition(int index) const {
    return m_columns ? QPoint(index % m_columns, index / m_columns) : QPoint();
}

// Uses the same edge formula as layOut, so the slot matches the width the cell's document was laid
// out at (before the 10-pixel floor). Only reached for existing cells, which imply a non-zero
// column count.
QRect TableMarkdownView::cellRect(int index) const {
    layOut(width());
    const QPoint at = cellPosition(index);
    const int left = at.x() * width() / m_columns;
    const int right = (at.x() + 1) * width() / m_columns;
    const int top = m_rowTops[size_t(at.y())];
    return QRect(left, top, right - left, m_rowTops[size_t(at.y()) + 1] - top);
}

void TableMarkdownView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Only a width change can move the height; a resize that keeps the width does no work.
    if (m_laidOutWidth != width()) {
        layOut(width());
        if (m_rowTops.back() != m_height) {
            m_height = m_rowTops.back();
            updateGeometry();
        }
    }
}

// A font change reaches the documents as their default font; both changes render every cell again
// so colour and metrics follow, then the cache is dropped.
void TableMarkdownView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    const bool font = event->type() == QEvent::FontChange;
    if (font || event->type() == QEvent::PaletteChange) {
        for (Cell &cell : m_cells) {
            if (font)
                cell.document->setDefaultFont(this->font());
            render(cell);
        }
        m_laidOutWidth = -1;
        contentChanged();
    }
}

void TableMarkdownView::setCornerRadius(int radius) {
    m_cornerRadius = radius;
    update();
}

void TableMarkdownView::paintEvent(QPaintEvent *event) {
    layOut(width());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    // The rounded clip covers the whole grid, so only its outer corners are rounded.
    p.setClipPath(clip);
    const QColor headerFill = NamedColor::color(QStringLiteral("Black White"), 0.1);
    const QColor bodyFill = NamedColor::color(QStringLiteral("Black White"), 0.05);
    const QColor line = NamedColor::color(QStringLiteral("Black White"), 0.05);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    // Every cell fills its grid slot: its column's width and its row's height.
    for (size_t i = 0; i < m_cells.size(); ++i) {
        const QRect slot = cellRect(int(i));
        if (!slot.intersects(event->rect()))
            continue;
        p.fillRect(slot, m_cells[i].header ? headerFill : bodyFill);
        // Dividers sit on the slot's last pixel column and, for body cells, on its last pixel row.
        if (m_cells[i].trailingDivider)
            p.fillRect(QRect(slot.right(), slot.top(), 1, slot.height()), line);
        if (!m_cells[i].header)
            p.fillRect(QRect(slot.left(), slot.bottom(), slot.width(), 1), line);
        p.save();
        p.translate(slot.topLeft());
        // The paint context's clip is the dirty rectangle in cell coordinates, limited to the
        // slot.
        context.clip = QRectF(event->rect().translated(-slot.topLeft())) &
                       QRectF(0, 0, slot.width(), slot.height());
        // Only the active cell draws the shared selection.
        context.selections = int(i) == m_activeCell
                                 ? m_interaction.selections(palette())
                                 : QList<QAbstractTextDocumentLayout::Selection>();
        m_cells[i].document->documentLayout()->draw(&p, context);
        p.restore();
    }
}

// Linear scan; -1 for points in no slot, such as the empty tail of a partial last row.
int TableMarkdownView::cellAt(QPoint point) const {
    for (size_t i = 0; i < m_cells.size(); ++i) {
        if (cellRect(int(i)).contains(point))
            return int(i);
    }
    return -1;
}

// Maps a widget point into the cell document's coordinates, which TextInteraction expects.
QPointF TableMarkdownView::inCell(int index, QPoint point) const {
    return QPointF(point - cellRect(index).topLeft());
}

void TableMarkdownView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int cell = cellAt(event->position().toPoint());
    // Pressing another cell, or outside every cell, clears the old cell's selection and points the
    // shared interaction at the new one, or at none.
    if (cell != m_activeCell) {
        m_interaction.clearSelection();
        m_activeCell = cell;
        m_interaction.setDocument(cell < 0 ? nullptr : m_cells[size_t(cell)].document.get());
    }
    if (cell >= 0)
        m_interaction.press(inCell(cell, event->position().toPoint()),
                            event->modifiers() & Qt::ShiftModifier);
    update();
}

void TableMarkdownView::mouseMoveEvent(QMouseEvent *event) {
    const QPoint point = event->position().toPoint();
    if (event->buttons() & Qt::LeftButton) {
        // A selection stays within the cell where it started.
        if (m_activeCell >= 0 && m_interaction.drag(inCell(m_activeCell, point)))
            update(cellRect(m_activeCell));
        return;
    }
    const int cell = cellAt(point);
    if (cell < 0) {
        setCursor(Qt::ArrowCursor);
        return;
    }
    // Hover uses a throwaway interaction on the hovered cell, so the shared one keeps its active
    // cell and selection.
    TextInteraction hover;
    hover.setDocument(m_cells[size_t(cell)].document.get());
    setCursor(textCursorShape(hover, inCell(cell, point)));
}

void TableMarkdownView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || m_activeCell < 0) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // A link is emitted only for a press and release on the same href without a drag;
    // anchorClicked is wired to openLink in the constructor.
    const QString href = m_interaction.release(inCell(m_activeCell, event->position().toPoint()));
    if (!href.isEmpty())
        emit anchorClicked(QUrl(href));
}

void TableMarkdownView::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || m_activeCell < 0)
        return;
    // The active cell was set by the press that began the double click.
    m_interaction.selectWordAt(inCell(m_activeCell, event->position().toPoint()));
    update();
}

void TableMarkdownView::keyPressEvent(QKeyEvent *event) {
    // Keys other than copy and select all, or any key with no active cell, go on to the base
    // class.
    if (m_activeCell >= 0 && m_interaction.keyPress(event))
        update();
    else
        QWidget::keyPressEvent(event);
}

void TableMarkdownView::focusOutEvent(QFocusEvent *event) {
    QWidget::focusOutEvent(event);
    if (m_interaction.focusOut(event))
        update();
}

void TableMarkdownView::contextMenuEvent(QContextMenuEvent *event) {
    const int cell = cellAt(event->pos());
    if (cell < 0)
        return;
    // Right-clicking another cell makes it active, so the menu's Copy and Select All act on it.
    if (cell != m_activeCell) {
        m_interaction.clearSelection();
        m_activeCell = cell;
        m_interaction.setDocument(m_cells[size_t(cell)].document.get());
    }
    m_interaction.showContextMenu(this, event->globalPos(), inCell(cell, event->pos()));
    update();
}
