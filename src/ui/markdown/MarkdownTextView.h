#pragma once

#include "ui/markdown/InlineMarkdown.h"
#include "ui/markdown/TextInteraction.h"

#include <QCoroTask>
#include <QPointer>
#include <QTextCharFormat>
#include <QWidget>

#include <functional>

class LazyTextLayout;
class QTextDocument;

// A read-only, selectable text whose height follows its content at the width it is given
// (height for width). It shows either inline Markdown (our own renderer; never the document's
// Markdown or HTML import, which would interpret block syntax and pass raw HTML through) or
// verbatim text. A text that continues the previous one only renders what changed.
// A plain widget painting its document: a reply makes many of these while it streams, and a
// text browser (a scroll area with its own viewport and editing machinery) costs far more to
// make and to lay out.
class MarkdownTextView : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownTextView(QWidget *parent = nullptr);

    void setMarkdown(const QString &text);
    void setVerbatim(const QString &text);
    QString sourceText() const { return m_source; }
    void setLineSpacing(qreal spacing);
    // Space around the text on all four sides.
    void setPadding(int padding);

    QTextDocument *document() const { return m_document; }
    // Whether a very long text is still being put in, a part at each turn of the event loop
    // (sourceText() is already the new text).
    bool isFilling() const { return m_filling; }
    // Whether a long text is still being put in or its lines laid out from the event loop (a long
    // text's height is an estimate until they are).
    bool isLayingOut() const;
    bool hasSelection() const { return m_interaction.hasSelection(); }
    // The text position at the start of the line at `y` (the view's coordinates), and the top of
    // the line that holds a position now: what a list keeps in place while the text is laid out
    // again at another width. -1 while the view rests or the position is not in its text.
    int lineStartAt(int y) const;
    int lineTop(int position) const;

    // A view out of sight in a long list rests: it lets go of its document's content and lines
    // (many times the size of its text) and keeps its text and height. Painted, given a new text
    // or measured at another width, it makes them again at once, the same lines at the same
    // width, so that nothing moves. A view with a selection or the keyboard, or still putting in
    // or laying out its text, rests once it has done. False wakes it.
    void setResting(bool resting);
    // Whether the document is let go of now.
    bool isResting() const { return m_resting; }
    QString selectedText() const { return m_interaction.selectedText(); }

    // Opens a clicked link; by default the desktop's handler. Only http, https and mailto links
    // reach it.
    static void setLinkOpener(std::function<void(const QUrl &)> opener);
    static void openLink(const QUrl &url);
    // The style of inline Markdown in message text.
    static InlineMarkdown::Style markdownStyle(qreal lineSpacing);
    // A document as the views use it: no undo, no margin, the given font.
    static void prepareDocument(QTextDocument *document, const QFont &font);

    // The height at `width`, for whoever places the view (it reports no height for width to
    // layouts: its size hint is the height at its current width, and it asks for a new layout
    // when that changes).
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A link was clicked (pressed and released on it); links not openable are ignored.
    void anchorClicked(const QUrl &url);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    enum class Mode { markdown, verbatim };
    // A text's runs, those up to its last paragraph break first.
    struct Prepared {
        InlineMarkdown::Runs runs;
        qsizetype stableRuns = 0; // runs of the text up to the last paragraph break
        qsizetype stableChars = 0;
    };
    static Prepared prepare(QStringView text, Mode mode, bool lazy);
    void render(const QString &text, Mode mode);
    static QCoro::Task<> fill(QPointer<MarkdownTextView> self, QString text, Mode mode,
                              int generation);
    void stopFilling();
    QTextCharFormat baseFormat() const;
    void rerender();
    // Repaints from `changedTop` down (the whole view for 0).
    void contentChanged(int changedTop = 0);
    int contentHeight() const;
    void setLazyLayout(bool lazy);
    void restIfWanted();
    // Puts the kept text in again. `holdHeight`: the same text at the same width, whose height
    // is reported until it is laid out; `layOutNow`: every line at once rather than lazily.
    void wake(bool holdHeight, bool layOutNow);

    QTextDocument *m_document;
    LazyTextLayout *m_lazyLayout = nullptr; // the document's layout while the text is long
    TextInteraction m_interaction;
    QString m_source;
    Mode m_mode = Mode::markdown;
    qreal m_lineSpacing = 0;
    qsizetype m_stableChars = 0; // source characters whose rendering cannot change
    int m_stablePosition = 0;    // document position just after them
    int m_height = -1;           // content height last reported to the layout
    bool m_filling = false;
    int m_fillGeneration = 0; // a fill of an older generation stops
    bool m_restWanted = false;
    bool m_resting = false;
    bool m_waking = false;
    // Woken: the height it had at rest is reported until the text is in and laid out again.
    bool m_holdHeight = false;
    qreal m_restWidth = -1; // the text width and height when it went to rest
    int m_restHeight = 0;
};
