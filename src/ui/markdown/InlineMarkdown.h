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

// The offset just past the last paragraph break ("\n\n") of `text`, 0 when none: the part
// before it renders the same whatever follows.
qsizetype stablePrefix(QStringView text);

} // namespace InlineMarkdown
