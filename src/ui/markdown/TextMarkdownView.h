#pragma once

#include <QWidget>

class MarkdownTextView;

// A text block: inline Markdown rendered, links in "v2a1", line breaks kept, full width.
class TextMarkdownView final : public QWidget {
    Q_OBJECT
public:
    explicit TextMarkdownView(const QString &text, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;
    MarkdownTextView *textView() const { return m_view; }

private:
    MarkdownTextView *m_view;
};
