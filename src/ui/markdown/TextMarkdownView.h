#pragma once

#include "ui/markdown/MarkdownTextView.h"

// A text block: inline Markdown rendered, links in "v2a1", line breaks kept, full width.
class TextMarkdownView final : public MarkdownTextView {
    Q_OBJECT
public:
    explicit TextMarkdownView(const QString &text, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return sourceText(); }
    MarkdownTextView *textView() { return this; }
    bool isEmpty() const { return sourceText().isEmpty(); }
};
