#include "ui/markdown/TextMarkdownView.h"

#include "ui/markdown/MessageTextStyle.h"

TextMarkdownView::TextMarkdownView(const QString &text, QWidget *parent)
    : MarkdownTextView(parent) {
    setLineSpacing(MessageTextStyle::lineSpacing);
    setText(text);
}

void TextMarkdownView::setText(const QString &text) {
    setMarkdown(text);
    // An empty text takes no room (an empty document would still be one line high). A view
    // without a parent is left alone, so that it does not become a window.
    if (parentWidget())
        setHidden(text.isEmpty());
}
