#include "ui/markdown/MarkdownBlocksView.h"

#include "ui/kit/Typography.h"
#include "ui/markdown/CodeMarkdownView.h"
#include "ui/markdown/TableMarkdownView.h"
#include "ui/markdown/TextMarkdownView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

QString trimmedText(const MarkdownBlock &block) {
    return block.segment().text.trimmed();
}

} // namespace

MarkdownBlocksView::MarkdownBlocksView(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(20);
}

QWidget *MarkdownBlocksView::blockView(int index) const {
    return m_views.value(index);
}

QWidget *MarkdownBlocksView::markdownBlockView(const MarkdownBlock &block, QWidget *parent) {
    if (const auto *code = dynamic_cast<const Markdown::CodeBlock *>(&block)) {
        auto *view = new CodeMarkdownView(code->text, code->language, parent);
        view->setCornerRadius(8);
        view->setFont(Typography::font(TextStyle::callout));
        return view;
    }
    if (const auto *table = dynamic_cast<const Markdown::TableBlock *>(&block)) {
        auto *view = new TableMarkdownView(*table, parent);
        view->setCornerRadius(8);
        view->setFont(Typography::font(TextStyle::callout));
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
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        if (i < m_views.size()) {
            const MarkdownBlock &old = *m_blocks[i];
            if (m_blocks[i] == blocks[i] || old.sameContent(*blocks[i]))
                continue;
            if (update(m_views[i], *blocks[i]))
                continue;
            QWidget *replacement = markdownBlockView(*blocks[i], this);
            m_layout->replaceWidget(m_views[i], replacement);
            delete m_views[i];
            m_views[i] = replacement;
        } else {
            QWidget *view = markdownBlockView(*blocks[i], this);
            m_layout->addWidget(view);
            m_views.append(view);
        }
    }
    while (m_views.size() > blocks.size())
        delete m_views.takeLast();
    m_blocks = blocks;
}
