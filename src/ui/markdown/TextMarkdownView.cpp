#include "ui/markdown/TextMarkdownView.h"

#include "ui/markdown/MarkdownTextView.h"
#include "ui/markdown/MessageTextStyle.h"

#include <QVBoxLayout>

TextMarkdownView::TextMarkdownView(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_view(new MarkdownTextView(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_view->setLineSpacing(MessageTextStyle::lineSpacing);
    setText(text);
}

void TextMarkdownView::setText(const QString &text) {
    m_view->setMarkdown(text);
    // An empty text takes no room (an empty document would still be one line high).
    setHidden(text.isEmpty());
}

QString TextMarkdownView::text() const {
    return m_view->sourceText();
}
