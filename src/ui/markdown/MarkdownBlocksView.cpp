#include "ui/markdown/MarkdownBlocksView.h"

#include "ui/kit/Typography.h"
#include "ui/markdown/CodeMarkdownView.h"
#include "ui/markdown/MessageTextStyle.h"
#include "ui/markdown/TableMarkdownView.h"
#include "ui/markdown/TextMarkdownView.h"

#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTextDocument>

namespace {

QString trimmedText(const MarkdownBlock &block) {
    return block.segment().text.trimmed();
}

// The first text laid out and drawn in a font loads that font's files, shaper and glyph cache:
// several milliseconds each. Done once, before a reply streams, for the fonts the blocks use,
// rather than on the chunk that brings the first text, code or table.
void warmUpFonts() {
    static const bool warmed = [] {
        const QFont callout = Typography::font(TextStyle::callout);
        QImage canvas(64, 64, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&canvas);
        for (const QFont &font : {QFont(), Typography::systemFont(MessageTextStyle::fontSize),
                                  callout, Typography::monospaced(callout)}) {
            QTextDocument document;
            document.setDefaultFont(font);
            document.setPlainText(QStringLiteral("Warm up 0123 *_`|"));
            document.setTextWidth(64);
            document.drawContents(&painter);
        }
        return true;
    }();
    Q_UNUSED(warmed);
}

} // namespace

MarkdownBlocksView::MarkdownBlocksView(QWidget *parent)
    : QWidget(parent) {
    warmUpFonts();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The column grows at its bottom while a reply streams: only the new strip needs painting,
    // not every block above it (the views repaint themselves when their content changes).
    setAttribute(Qt::WA_StaticContents);
}

QWidget *MarkdownBlocksView::blockView(int index) const {
    return m_views.value(index);
}

QWidget *MarkdownBlocksView::markdownBlockView(const MarkdownBlock &block, QWidget *parent) {
    // The font is set before the content: a font change lays the content out again.
    if (const auto *code = dynamic_cast<const Markdown::CodeBlock *>(&block)) {
        auto *view = new CodeMarkdownView(QString(), code->language, parent);
        view->setCornerRadius(8);
        view->setFont(Typography::font(TextStyle::callout));
        view->setCode(code->text, code->language);
        return view;
    }
    if (const auto *table = dynamic_cast<const Markdown::TableBlock *>(&block)) {
        auto *view = new TableMarkdownView(Markdown::TableBlock(Markdown::Segment{}), parent);
        view->setCornerRadius(8);
        view->setFont(Typography::font(TextStyle::callout));
        view->setTable(*table);
        return view;
    }
    if (dynamic_cast<const Markdown::TextBlock *>(&block))
        return new TextMarkdownView(trimmedText(block), parent);
    return new QLabel(QStringLiteral("Unknown block"), parent);
}

// Brings an existing view to show `block`; false when the view is of another kind.
bool MarkdownBlocksView::update(QWidget *view, const MarkdownBlock &block) {
    if (const auto *code = dynamic_cast<const Markdown::CodeBlock *>(&block)) {
        auto *v = qobject_cast<CodeMarkdownView *>(view);
        if (v)
            v->setCode(code->text, code->language);
        return v;
    }
    if (const auto *table = dynamic_cast<const Markdown::TableBlock *>(&block)) {
        auto *v = qobject_cast<TableMarkdownView *>(view);
        if (v)
            v->setTable(*table);
        return v;
    }
    if (dynamic_cast<const Markdown::TextBlock *>(&block)) {
        auto *v = qobject_cast<TextMarkdownView *>(view);
        if (v)
            v->setText(trimmedText(block));
        return v;
    }
    return false;
}

void MarkdownBlocksView::setBlocks(const MarkdownBlocks &blocks) {
    qsizetype firstChanged = -1;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        QWidget *view = nullptr;
        if (i < m_views.size()) {
            const MarkdownBlock &old = *m_blocks[i];
            if (m_blocks[i] == blocks[i] || old.sameContent(*blocks[i]))
                continue;
            if (firstChanged < 0)
                firstChanged = i;
            if (update(m_views[i], *blocks[i]))
                continue;
            view = markdownBlockView(*blocks[i], this);
            delete m_views[i];
            m_views[i] = view;
        } else {
            if (firstChanged < 0)
                firstChanged = i;
            view = markdownBlockView(*blocks[i], this);
            m_views.append(view);
            m_heights.append(-1);
        }
        // A view hidden on purpose (an empty text) stays hidden.
        if (!view->testAttribute(Qt::WA_WState_ExplicitShowHide))
            view->show();
    }
    while (m_views.size() > blocks.size()) {
        delete m_views.takeLast();
        m_heights.removeLast();
        if (firstChanged < 0 || firstChanged > m_views.size())
            firstChanged = m_views.size();
    }
    m_blocks = blocks;
    if (firstChanged >= 0)
        layOutFrom(firstChanged);
}

int MarkdownBlocksView::measure(const QWidget *view, int width) {
    if (view->isHidden())
        return -1;
    // Text and table views measure themselves at any width; others by their layout's hint.
    const int h = view->heightForWidth(width);
    return h >= 0 ? h : view->sizeHint().height();
}

void MarkdownBlocksView::layOutFrom(qsizetype first) {
    const int w = width();
    if (w != m_laidOutWidth) {
        m_laidOutWidth = w;
        first = 0;
    }
    // The top of `first`: just past the visible view before it.
    int y = 0;
    for (qsizetype i = first - 1; i >= 0; --i) {
        if (m_heights[i] >= 0) {
            y = m_views[i]->y() + m_heights[i] + spacing;
            break;
        }
    }
    int bottom = y > 0 ? y - spacing : 0;
    for (qsizetype i = first; i < m_views.size(); ++i) {
        QWidget *view = m_views[i];
        const int h = measure(view, w);
        m_heights[i] = h;
        if (h < 0)
            continue;
        const QRect geometry(0, y, w, h);
        if (view->geometry() != geometry)
            view->setGeometry(geometry);
        bottom = y + h;
        y = bottom + spacing;
    }
    if (bottom != m_height) {
        m_height = bottom;
        updateGeometry();
    }
}

void MarkdownBlocksView::remeasure() {
    if (width() != m_laidOutWidth) {
        layOutFrom(0);
        return;
    }
    for (qsizetype i = 0; i < m_views.size(); ++i) {
        if (measure(m_views[i], m_laidOutWidth) != m_heights[i]) {
            layOutFrom(i);
            return;
        }
    }
}

int MarkdownBlocksView::heightForWidth(int width) const {
    if (width == m_laidOutWidth)
        return m_height;
    int total = 0;
    bool any = false;
    for (const QWidget *view : m_views) {
        const int h = measure(view, width);
        if (h < 0)
            continue;
        total += h + (any ? spacing : 0);
        any = true;
    }
    return total;
}

QSize MarkdownBlocksView::sizeHint() const {
    return {100, heightForWidth(width())};
}

QSize MarkdownBlocksView::minimumSizeHint() const {
    return {10, heightForWidth(width())};
}

bool MarkdownBlocksView::event(QEvent *event) {
    // A view asked to be measured again (its text, font or width changed).
    if (event->type() == QEvent::LayoutRequest) {
        remeasure();
        return true;
    }
    return QWidget::event(event);
}

void MarkdownBlocksView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (width() != m_laidOutWidth)
        layOutFrom(0);
}
