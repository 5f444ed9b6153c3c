#include "ui/markdown/TableMarkdownView.h"

#include "ui/kit/NamedColor.h"
#include "ui/markdown/MarkdownTextView.h"

#include <QEvent>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>

TableMarkdownView::TableMarkdownView(const Markdown::TableBlock &table, QWidget *parent)
    : QWidget(parent)
    , m_grid(new QGridLayout(this)) {
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setTable(table);
}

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
    if (columns == 0)
        wanted.clear();
    if (columns != m_header.size()) {
        // The column count moves every cell: start over.
        for (const Cell &c : m_cells)
            delete c.view;
        m_cells.clear();
        for (int col = 0; col < m_grid->columnCount(); ++col)
            m_grid->setColumnStretch(col, 0);
        for (int col = 0; col < columns; ++col) {
            m_grid->setColumnStretch(col, 1);
            m_grid->setColumnMinimumWidth(col, 10);
        }
    }
    m_header = table.header;
    while (m_cells.size() > wanted.size())
        delete m_cells.takeLast().view;
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        if (i == m_cells.size()) {
            auto *view = new MarkdownTextView(this);
            view->setFont(font());
            const int row = i < columns ? 0 : int(1 + (i - columns) / columns);
            m_grid->addWidget(view, row, int(i % columns), Qt::AlignTop);
            m_cells.append({view, false, false});
        }
        Cell &cell = m_cells[i];
        if (cell.header != wanted[i].header || cell.view->sourceText().isNull()) {
            cell.header = wanted[i].header;
            cell.view->setPadding(cell.header ? 10 : 8);
        }
        cell.trailingDivider = wanted[i].trailingDivider;
        cell.view->setMarkdown(wanted[i].text);
    }
    update();
}

void TableMarkdownView::setCornerRadius(int radius) {
    m_cornerRadius = radius;
    update();
}

MarkdownTextView *TableMarkdownView::cellView(int index) const {
    return index >= 0 && index < m_cells.size() ? m_cells[index].view : nullptr;
}

QPoint TableMarkdownView::cellPosition(int index) const {
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    m_grid->getItemPosition(m_grid->indexOf(m_cells[index].view), &row, &column, &rowSpan,
                            &columnSpan);
    return {column, row};
}

void TableMarkdownView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        for (const Cell &c : m_cells)
            c.view->setFont(font());
    }
}

void TableMarkdownView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    p.setClipPath(clip);
    const QColor headerFill = NamedColor::color(QStringLiteral("Black White"), 0.1);
    const QColor bodyFill = NamedColor::color(QStringLiteral("Black White"), 0.05);
    const QColor line = NamedColor::color(QStringLiteral("Black White"), 0.05);
    // Every cell fills its grid slot: its column's width and its row's height.
    for (qsizetype i = 0; i < m_cells.size(); ++i) {
        const QPoint at = cellPosition(int(i));
        const QRect column = m_grid->cellRect(at.y(), at.x());
        const QRect slot(column.x(), column.y(), column.width(), column.height());
        p.fillRect(slot, m_cells[i].header ? headerFill : bodyFill);
        if (m_cells[i].trailingDivider)
            p.fillRect(QRect(slot.right(), slot.top(), 1, slot.height()), line);
        if (!m_cells[i].header)
            p.fillRect(QRect(slot.left(), slot.bottom(), slot.width(), 1), line);
    }
}
