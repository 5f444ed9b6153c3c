#include "ui/markdown/InlineMarkdown.h"

#include <QFontDatabase>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

namespace InlineMarkdown {

namespace {

bool isAsciiPunct(QChar c) {
    return c.unicode() < 128 && (c.isPunct() || c.isSymbol());
}

qsizetype backtickRun(QStringView s, qsizetype i) {
    qsizetype n = 0;
    while (i + n < s.size() && s[i + n] == u'`')
        ++n;
    return n;
}

// The start of the closing run of exactly `n` backticks after `from`, or -1.
qsizetype codeSpanClose(QStringView s, qsizetype from, qsizetype n) {
    for (qsizetype j = from; j < s.size();) {
        if (s[j] != u'`') {
            ++j;
            continue;
        }
        const qsizetype run = backtickRun(s, j);
        if (run == n)
            return j;
        j += run;
    }
    return -1;
}

// The next `delimiter` at or after `from` that can close a span: not after white space, not
// inside a code span. A single-character delimiter skips doubled ones ("**" inside "*...*").
qsizetype closer(QStringView s, qsizetype from, QStringView delimiter) {
    const bool single = delimiter.size() == 1;
    for (qsizetype j = from; j < s.size();) {
        if (s[j] == u'\\') {
            j += 2;
            continue;
        }
        if (s[j] == u'`') {
            const qsizetype n = backtickRun(s, j);
            const qsizetype close = codeSpanClose(s, j + n, n);
            j = close < 0 ? j + n : close + n;
            continue;
        }
        if (s.sliced(j).startsWith(delimiter)) {
            if (single && j + 1 < s.size() && s[j + 1] == delimiter[0]) {
                j += 2;
                continue;
            }
            if (j > from && !s[j - 1].isSpace()) {
                // A longer run closes with its last characters ("***" after "*b" ends "**").
                qsizetype runEnd = j;
                while (runEnd < s.size() && s[runEnd] == delimiter[0])
                    ++runEnd;
                return single ? j : runEnd - delimiter.size();
            }
        }
        ++j;
    }
    return -1;
}

struct Link {
    qsizetype textStart, textEnd, end;
    QString url;
};

std::optional<Link> matchLink(QStringView s, qsizetype open) {
    int depth = 0;
    for (qsizetype j = open; j < s.size(); ++j) {
        const QChar c = s[j];
        if (c == u'\\') {
            ++j;
        } else if (c == u'[') {
            ++depth;
        } else if (c == u']' && --depth == 0) {
            if (j + 1 >= s.size() || s[j + 1] != u'(')
                return std::nullopt;
            const qsizetype close = s.indexOf(u')', j + 2);
            if (close < 0)
                return std::nullopt;
            QStringView url = s.sliced(j + 2, close - j - 2).trimmed();
            if (url.startsWith(u'<') && url.endsWith(u'>'))
                url = url.sliced(1, url.size() - 2);
            if (url.isEmpty() || url.contains(u' ') || url.contains(u'\n'))
                return std::nullopt;
            return Link{open + 1, j, close + 1, url.toString()};
        }
    }
    return std::nullopt;
}

void parseInto(QStringView s, int flags, const QString &link, QList<Span> &out) {
    QString literal;
    auto flush = [&] {
        if (literal.isEmpty())
            return;
        if (!out.isEmpty() && out.last().flags == flags && out.last().link == link)
            out.last().text += literal;
        else
            out.append({literal, flags, link});
        literal.clear();
    };
    auto span = [&](qsizetype innerStart, qsizetype innerEnd, int flag) {
        flush();
        parseInto(s.sliced(innerStart, innerEnd - innerStart), flags | flag, link, out);
    };
    qsizetype i = 0;
    while (i < s.size()) {
        const QChar c = s[i];
        if (c == u'\\' && i + 1 < s.size() && isAsciiPunct(s[i + 1])) {
            literal += s[i + 1];
            i += 2;
            continue;
        }
        if (c == u'`') {
            const qsizetype n = backtickRun(s, i);
            const qsizetype close = codeSpanClose(s, i + n, n);
            if (close < 0) {
                literal += s.sliced(i, n);
                i += n;
                continue;
            }
            flush();
            QString code = s.sliced(i + n, close - i - n).toString();
            code.replace(u'\n', u' ');
            if (code.size() > 2 && code.startsWith(u' ') && code.endsWith(u' ') &&
                !code.trimmed().isEmpty())
                code = code.sliced(1, code.size() - 2);
            out.append({code, flags | Span::code, link});
            i = close + n;
            continue;
        }
        if (c == u'[' && link.isEmpty()) {
            if (const auto l = matchLink(s, i)) {
                flush();
                parseInto(s.sliced(l->textStart, l->textEnd - l->textStart), flags, l->url, out);
                i = l->end;
                continue;
            }
        }
        if (c == u'<' && link.isEmpty()) {
            const qsizetype close = s.indexOf(u'>', i + 1);
            const QString url = close > 0 ? s.sliced(i + 1, close - i - 1).toString() : QString();
            if (!url.contains(u' ') && (url.startsWith(QLatin1String("http://")) ||
                                        url.startsWith(QLatin1String("https://")) ||
                                        url.startsWith(QLatin1String("mailto:")))) {
                flush();
                out.append({url, flags, url});
                i = close + 1;
                continue;
            }
        }
        const QStringView rest = s.sliced(i);
        const bool leftFlanking = i + 1 < s.size() && !s[i + 1].isSpace();
        if (rest.startsWith(u"**") || rest.startsWith(u"__") || rest.startsWith(u"~~")) {
            const QStringView delimiter = rest.first(2);
            if (i + 2 < s.size() && !s[i + 2].isSpace() &&
                !(c == u'_' && i > 0 && s[i - 1].isLetterOrNumber())) {
                const qsizetype close = closer(s, i + 2, delimiter);
                if (close > i + 2) {
                    span(i + 2, close, c == u'~' ? Span::strikethrough : Span::strong);
                    i = close + 2;
                    continue;
                }
            }
            literal += delimiter;
            i += 2;
            continue;
        }
        if ((c == u'*' || c == u'_') && leftFlanking &&
            !(c == u'_' && i > 0 && s[i - 1].isLetterOrNumber())) {
            const qsizetype close = closer(s, i + 1, s.sliced(i, 1));
            const bool closes = close > i + 1 && !(c == u'_' && close + 1 < s.size() &&
                                                   s[close + 1].isLetterOrNumber());
            if (closes) {
                span(i + 1, close, Span::emphasis);
                i = close + 1;
                continue;
            }
        }
        literal += c;
        ++i;
    }
    flush();
}

QTextCharFormat formatFor(const Span &span, const QTextCharFormat &base, const Style &style) {
    QTextCharFormat f = base;
    if (span.flags & Span::strong)
        f.setFontWeight(QFont::Bold);
    if (span.flags & Span::emphasis)
        f.setFontItalic(true);
    if (span.flags & Span::strikethrough)
        f.setFontStrikeOut(true);
    if (span.flags & Span::code) {
        f.setFontFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
        f.setBackground(style.codeBackground);
    }
    if (!span.link.isEmpty()) {
        f.setAnchor(true);
        f.setAnchorHref(span.link);
        f.setForeground(style.linkColor);
    }
    return f;
}

void insertLines(QTextCursor &cursor, const QString &text, const QTextCharFormat &format,
                 const QTextBlockFormat &block) {
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(u'\n'); at >= 0; at = text.indexOf(u'\n', from)) {
        cursor.insertText(text.sliced(from, at - from), format);
        cursor.insertBlock(block, format);
        from = at + 1;
    }
    cursor.insertText(text.sliced(from), format);
}

} // namespace

QList<Span> parseParagraph(QStringView text) {
    QList<Span> spans;
    parseInto(text, 0, QString(), spans);
    return spans;
}

bool isOpenableLink(const QString &url) {
    const QString scheme = QUrl(url).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("mailto");
}

qsizetype stablePrefix(QStringView text) {
    qsizetype stable = 0;
    for (qsizetype at = text.indexOf(u"\n\n"); at >= 0; at = text.indexOf(u"\n\n", stable))
        stable = at + 2;
    return stable;
}

void insert(QTextCursor &cursor, QStringView text, const QTextCharFormat &base,
            const Style &style) {
    QTextBlockFormat block = cursor.blockFormat();
    if (style.lineSpacing > 0)
        block.setLineHeight(style.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(block);
    qsizetype from = 0;
    while (from <= text.size()) {
        const qsizetype separator = text.indexOf(u"\n\n", from);
        const qsizetype end = separator < 0 ? text.size() : separator;
        for (const Span &span : parseParagraph(text.sliced(from, end - from)))
            insertLines(cursor, span.text, formatFor(span, base, style), block);
        if (separator < 0)
            break;
        cursor.insertBlock(block, base);
        cursor.insertBlock(block, base);
        from = separator + 2;
    }
}

} // namespace InlineMarkdown
