#pragma once

// Our own small renderer of inline Markdown: strong, emphasis, strikethrough, inline code and
// links. Block syntax (headings, lists, quotes, rules) is left as written and line breaks are
// kept. Spans never cross an empty line, so a text can be rendered paragraph by paragraph.

#include <QColor>
#include <QList>
#include <QString>
#include <QStringView>

class QTextCursor;
class QTextCharFormat;
class QTextBlockFormat;

namespace InlineMarkdown {

struct Span {
    enum Flag { strong = 1, emphasis = 2, strikethrough = 4, code = 8 };
    QString text;
    int flags = 0;
    QString link; // empty: no link
    friend bool operator==(const Span &, const Span &) = default;
};

// One paragraph (no empty line inside) to its spans; adjacent spans of equal style are merged.
QList<Span> parseParagraph(QStringView text);

// Only these links are opened: http, https and mailto.
bool isOpenableLink(const QString &url);

struct Style {
    QColor linkColor;
    QColor codeBackground;
    qreal lineSpacing = 0; // extra space between lines, in pixels
};

// Inserts `text` at the cursor: each line feed starts a new block, spans are formatted.
void insert(QTextCursor &cursor, QStringView text, const QTextCharFormat &base, const Style &style);

// A text made ready to insert without a document, so on any thread: its runs of one format in
// order, each followed by the break after it, if any. Lines longer than LinePieces::longestBlock
// may be cut into pieces with soft breaks between them (see LinePieces).
struct Run {
    enum Break { none, line, soft };
    Span span;
    Break after = none;
};
using Runs = QList<Run>;

// The runs of `text` as inline Markdown, or as it stands (verbatim), with long lines cut or not.
Runs markdownRuns(QStringView text, bool cutLongLines);
Runs verbatimRuns(QStringView text, bool cutLongLines);

// Gives the cursor's block the format of `style`, and returns it for insertRuns.
QTextBlockFormat prepareBlock(QTextCursor &cursor, const Style &style);
// Inserts runs [from, to) at the cursor, in blocks of the format `block`.
void insertRuns(QTextCursor &cursor, const Runs &runs, qsizetype from, qsizetype to,
                const QTextBlockFormat &block, const QTextCharFormat &base, const Style &style);

// The offset just past the last paragraph break ("\n\n") of `text`, 0 when none: the part
// before it renders the same whatever follows.
qsizetype stablePrefix(QStringView text);

} // namespace InlineMarkdown
