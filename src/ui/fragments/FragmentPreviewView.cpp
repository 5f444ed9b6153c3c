/*
 * Builds the preview of one file fragment: a header with the name and two buttons that step the
 * text size through the model, and below it either a read-only text area or, for comma-separated
 * data, a grid of labels in a scroll area. rebuild() replaces the content whenever the fragment's
 * name or content changes, and applyTextSize() refonts whatever is shown whenever the model's size
 * changes. Table labels are kept per row in m_cells, the header first, which is what tableCell()
 * reads.
 */
#include "ui/fragments/FragmentPreviewView.h"

#include "core/chat/ChatFragment.h"
#include "knowledge/CSVParser.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Containers.h"
#include "ui/kit/Typography.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>

namespace {

// The tint of even table rows: the primary text colour, faint.
QColor rowTint(const QWidget *widget) {
    QColor tint = widget->palette().color(QPalette::WindowText);
    tint.setAlphaF(0.1);
    return tint;
}

} // namespace

FragmentPreviewView::FragmentPreviewView(std::shared_ptr<ChatFragment> fragment, bool isCompact,
                                         int fontChange, QWidget *parent)
    : QWidget(parent)
    , m_fragment(std::move(fragment))
    , m_isCompact(isCompact)
    , m_model(new FragmentPreviewModel(fontChange, this))
    , m_layout(new QVBoxLayout(this))
    , m_title(new QLabel(this))
    , m_larger(new TextButton(QStringLiteral("A"), this))
    , m_smaller(new TextButton(QStringLiteral("A"), this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(20, 20, 20, 20);
    header->setSpacing(12);
    m_title->setTextFormat(Qt::PlainText);
    applyTitleStyle1(m_title);
    header->addWidget(m_title, 1);
    for (TextButton *button : {m_larger, m_smaller}) {
        button->setControlSize(ControlSize::small);
        header->addWidget(button);
    }
    m_larger->setTrailingSymbol(QStringLiteral("plus"), 12);
    m_smaller->setTrailingSymbol(QStringLiteral("minus"), 12);
    m_larger->setAccessibleName(QStringLiteral("Larger text"));
    m_smaller->setAccessibleName(QStringLiteral("Smaller text"));
    m_layout->addLayout(header);
    // The buttons only change the model; the text size follows through fontChangeChanged().
    connect(m_larger, &QAbstractButton::clicked, m_model, &FragmentPreviewModel::larger);
    connect(m_smaller, &QAbstractButton::clicked, m_model, &FragmentPreviewModel::smaller);
    connect(m_model, &FragmentPreviewModel::fontChangeChanged, this,
            &FragmentPreviewView::applyTextSize);
    // A new name can change the presentation, from .txt to .csv for example, so both changes
    // rebuild all of the content.
    connect(m_fragment.get(), &ChatFragment::nameChanged, this, &FragmentPreviewView::rebuild);
    connect(m_fragment.get(), &ChatFragment::contentChanged, this, &FragmentPreviewView::rebuild);
    rebuild();
}

QLabel *FragmentPreviewView::tableCell(int row, int column) const {
    // Data row 0 is stored after the header, so row -1 reads a header cell; an out-of-range row or
    // column gives null, also for a column a short row never filled.
    const int index = row + 1;
    if (index < 0 || index >= m_cells.size() || column < 0 || column >= m_cells.at(index).size())
        return nullptr;
    return m_cells.at(index).at(column);
}

void FragmentPreviewView::rebuild() {
    m_title->setText(m_fragment->name().value_or(QString()));
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->deleteLater();
    }
    // These pointers are cleared so nothing below, nor applyTextSize(), touches the old content.
    m_content = nullptr;
    m_text = nullptr;
    m_table = nullptr;
    m_cells.clear();
    // Chosen from the name alone, never from the content.
    m_presentation = FragmentPreviewModel::presentation(m_fragment->name());
    const QString content = m_fragment->content().value_or(QString());

    if (m_presentation != FragmentPreviewModel::Presentation::table) {
        auto *box = new QWidget(this);
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(20, 0, 20, 20);
        m_text = new QPlainTextEdit(box);
        m_text->setReadOnly(true);
        m_text->setPlainText(content);
        m_text->setFrameShape(QFrame::NoFrame);
        m_text->viewport()->setAutoFillBackground(false);
        m_text->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
        boxLayout->addWidget(m_text);
        m_content = box;
    } else {
        const auto table = CSVParser::parse(content);
        m_table = new QScrollArea(this);
        m_table->setFrameShape(QFrame::NoFrame);
        m_table->setWidgetResizable(true);
        // Compact: the columns share the sheet's width and only vertical scrolling is left.
        m_table->setHorizontalScrollBarPolicy(m_isCompact ? Qt::ScrollBarAlwaysOff
                                                          : Qt::ScrollBarAsNeeded);
        m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        auto *grid = new QWidget;
        grid->setAutoFillBackground(false);
        auto *gridLayout = new QGridLayout(grid);
        gridLayout->setContentsMargins(20, 0, 20, 20);
        gridLayout->setSpacing(1);
        const auto makeCell = [this, grid](const QString &text, bool header) {
            auto *cell = new QLabel(text, grid);
            cell->setTextFormat(Qt::PlainText);
            cell->setContentsMargins(10, 10, 10, 10);
            cell->setAlignment(header ? Qt::Alignment(Qt::AlignCenter)
                                      : (Qt::AlignLeading | Qt::AlignVCenter));
            // Wrapping only when compact, where the columns must share the sheet's width;
            // otherwise each cell stays on one line and the table may scroll sideways.
            cell->setWordWrap(m_isCompact);
            cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            return cell;
        };
        QList<QLabel *> headerCells;
        for (int c = 0; c < table.header.size(); ++c) {
            auto *cell = makeCell(table.header.at(c), true);
            gridLayout->addWidget(cell, 0, c);
            headerCells.append(cell);
        }
        m_cells.append(headerCells);
        // The longest row decides how many columns the divider and tints span: a 2-field header
        // with a 4-field row gives 4.
        int columns = int(table.header.size());
        for (const auto &row : table.rows)
            columns = std::max(columns, int(row.size()));
        auto *divider = new QFrame(grid);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Plain);
        divider->setForegroundRole(QPalette::Mid);
        // Grid row 1 holds the divider, so data row r sits in grid row r + 2; at least one column,
        // so an empty table still gets a divider.
        gridLayout->addWidget(divider, 1, 0, 1, std::max(1, columns));
        for (int r = 0; r < table.rows.size(); ++r) {
            QList<QLabel *> cells;
            const QStringList &row = table.rows.at(r);
            // The tint spans the whole row, also under columns this row leaves empty.
            if (r % 2 == 0) {
                // The tint is created before the row's labels, so as an earlier sibling it is
                // drawn beneath them.
                auto *tint = new QWidget(grid);
                tint->setAutoFillBackground(true);
                QPalette pal = tint->palette();
                pal.setColor(QPalette::Window, rowTint(this));
                tint->setPalette(pal);
                tint->setObjectName(QStringLiteral("rowTint"));
                gridLayout->addWidget(tint, r + 2, 0, 1, std::max(1, columns));
            }
            // Labels stop at this row's own length, so rows of m_cells can differ in length.
            for (int c = 0; c < row.size(); ++c) {
                auto *cell = makeCell(row.at(c), false);
                gridLayout->addWidget(cell, r + 2, c);
                cells.append(cell);
            }
            m_cells.append(cells);
        }
        // A stretching row after the last one holds the rows at the top when the table is shorter
        // than its view.
        gridLayout->setRowStretch(int(table.rows.size()) + 2, 1);
        m_table->setWidget(grid);
        // After setWidget(), which turns the filling on: the table lies on the sheet's background
        // like the text areas.
        grid->setAutoFillBackground(false);
        m_table->viewport()->setAutoFillBackground(false);
        m_table->installEventFilter(this);
        m_content = m_table;
    }
    // Stretch 10 against the header's none gives the content all spare height.
    m_layout->addWidget(m_content, 10);
    applyTextSize();
    // A table that is already visible gets no further Show event, so the table size is set here;
    // otherwise the event filter sets it.
    if (m_table && m_table->isVisible())
        m_model->tableAppeared();
}

bool FragmentPreviewView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_table && event->type() == QEvent::Show)
        m_model->tableAppeared();
    return QWidget::eventFilter(watched, event);
}

void FragmentPreviewView::applyTextSize() {
    QFont font = Typography::systemFont(m_model->textSize());
    if (m_text) {
        // Only source text is monospaced; plain text keeps the proportional system font.
        m_text->setFont(m_presentation == FragmentPreviewModel::Presentation::sourceText
                            ? Typography::monospaced(font)
                            : font);
    }
    for (int r = 0; r < m_cells.size(); ++r) {
        QFont cellFont = font;
        // Row 0 of m_cells is the header, the only bold row.
        cellFont.setBold(r == 0);
        for (QLabel *cell : m_cells.at(r))
            cell->setFont(cellFont);
    }
}
