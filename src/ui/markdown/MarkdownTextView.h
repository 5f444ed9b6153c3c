#pragma once

#include "ui/markdown/InlineMarkdown.h"

#include <QTextBrowser>

#include <functional>

// A read-only, selectable text that is exactly as high as its content at the width it is given.
// It shows either inline Markdown (our own renderer; never the document's Markdown or HTML
// import, which would interpret block syntax and pass raw HTML through) or verbatim text.
// A text that continues the previous one only renders what changed.
class MarkdownTextView final : public QTextBrowser {
    Q_OBJECT
public:
    explicit MarkdownTextView(QWidget *parent = nullptr);

    void setMarkdown(const QString &text);
    void setVerbatim(const QString &text);
    QString sourceText() const { return m_source; }
    void setLineSpacing(qreal spacing);
    // Space around the text on all four sides.
    void setPadding(int padding);

    // Opens a clicked link; by default the desktop's handler. Only http, https and mailto links
    // reach it.
    static void setLinkOpener(std::function<void(const QUrl &)> opener);

    // The height follows the content at the width the view is given (a fixed height that is
    // set again whenever the document's size changes), so layouts need no height-for-width.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    enum class Mode { markdown, verbatim };
    void render(const QString &text, Mode mode);
    void fitHeight();
    InlineMarkdown::Style style() const;

    QString m_source;
    Mode m_mode = Mode::markdown;
    qreal m_lineSpacing = 0;
    qsizetype m_stableChars = 0; // source characters whose rendering cannot change
    int m_stablePosition = 0;    // document position just after them
};
