#include "ui/markdown/InlineMarkdown.h"

#include "ui/markdown/LinePieces.h"

#include <QFontDatabase>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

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

// Deeper spans stay text: each level is one frame of the GUI thread's stack.
constexpr int maxNesting = 32;

constexpr qint32 unknown = -2;

struct Link {
    qsizetype textStart, textEnd, end;
    QString url;
};

// The look-ups of one paragraph (or one span's inside), each answered in amortised constant
// time: an unclosed opener must not rescan the rest of the paragraph, or a long paragraph of
// openers takes the square of its length.
class Scanner {
public:
    explicit Scanner(QStringView s)
        : m_s(s) {}

    // The start of the closing run of exactly `n` backticks after `from`, or -1.
    qsizetype codeSpanClose(qsizetype from, qsizetype n) {
        // `from` is just past a run; a run entered in its middle (after an escape) is scanned.
        if (from > 0 && from - n >= 0 && (from - n == 0 || m_s[from - n - 1] != u'`') &&
            (from >= m_s.size() || m_s[from] != u'`')) {
            indexRuns();
            const std::vector<qsizetype> &starts = m_runs[n];
            const auto next = std::lower_bound(starts.cbegin(), starts.cend(), from);
            return next == starts.cend() ? -1 : *next;
        }
        for (qsizetype j = from; j < m_s.size();) {
            if (m_s[j] != u'`') {
                ++j;
                continue;
            }
            const qsizetype run = backtickRun(m_s, j);
            if (run == n)
                return j;
            j += run;
        }
        return -1;
    }

    // The next `delimiter` at or after `from` that can close a span: not after white space, not
    // inside a code span. A single-character delimiter skips doubled ones ("**" inside "*...*").
    // Every later scan that reaches a position an earlier one passed goes on the same way from
    // there, so it takes that scan's answer.
    qsizetype closer(qsizetype from, QStringView delimiter) {
        std::vector<qint32> &memo = m_closers[kind(delimiter)];
        const bool single = delimiter.size() == 1;
        std::vector<qsizetype> passed;
        qsizetype found = -1;
        for (qsizetype j = from; j < m_s.size();) {
            if (j > from && !memo.empty() && memo[static_cast<size_t>(j)] != unknown) {
                found = memo[static_cast<size_t>(j)];
                break;
            }
            if (j > from)
                passed.push_back(j);
            if (m_s[j] == u'\\') {
                j += 2;
                continue;
            }
            if (m_s[j] == u'`') {
                const qsizetype n = backtickRun(m_s, j);
                const qsizetype close = codeSpanClose(j + n, n);
                j = close < 0 ? j + n : close + n;
                continue;
            }
            if (m_s.sliced(j).startsWith(delimiter)) {
                if (single && j + 1 < m_s.size() && m_s[j + 1] == delimiter[0]) {
                    j += 2;
                    continue;
                }
                if (j > from && !m_s[j - 1].isSpace()) {
                    // A longer run closes with its last characters ("***" after "*b" ends "**").
                    qsizetype runEnd = j;
                    while (runEnd < m_s.size() && m_s[runEnd] == delimiter[0])
                        ++runEnd;
                    found = single ? j : runEnd - delimiter.size();
                    break;
                }
            }
            ++j;
        }
        // Short walks are cheap to repeat; only long ones are remembered, so a paragraph of
        // nested spans does not hold a table per level.
        if (passed.size() > shortWalk) {
            if (memo.empty())
                memo.assign(static_cast<size_t>(m_s.size()) + 1, unknown);
            for (const qsizetype j : passed)
                memo[static_cast<size_t>(j)] = qint32(found);
        }
        return found;
    }

    std::optional<Link> matchLink(qsizetype open) {
        const qsizetype j = bracketClose(open);
        if (j < 0)
            return std::nullopt;
        if (j + 1 >= m_s.size() || m_s[j + 1] != u'(')
            return std::nullopt;
        const qsizetype close = nextOf(m_nextParen, u')', j + 2);
        if (close < 0)
            return std::nullopt;
        const QStringView raw = m_s.sliced(j + 2, close - j - 2);
        QStringView url = raw.trimmed();
        if (url.startsWith(u'<') && url.endsWith(u'>'))
            url = url.sliced(1, url.size() - 2);
        if (url.isEmpty())
            return std::nullopt;
        // Where the address starts and ends in the paragraph; no copy of a long tail.
        const qsizetype urlStart = j + 2 + (url.data() - raw.data());
        if (!freeOf(u' ', urlStart, urlStart + url.size()) ||
            !freeOf(u'\n', urlStart, urlStart + url.size()))
            return std::nullopt;
        return Link{open + 1, j, close + 1, url.toString()};
    }

    // The address of an autolink ("<https://...>") starting at `open`, else empty.
    QString autolink(qsizetype open) {
        const qsizetype close = nextOf(m_nextAngle, u'>', open + 1);
        if (close < 0)
            return {};
        const QStringView url = m_s.sliced(open + 1, close - open - 1);
        if (!url.startsWith(QLatin1String("http://")) &&
            !url.startsWith(QLatin1String("https://")) && !url.startsWith(QLatin1String("mailto:")))
            return {};
        if (!freeOf(u' ', open + 1, close))
            return {};
        return url.toString();
    }

private:
    static int kind(QStringView delimiter) {
        const int doubled = delimiter.size() == 2 ? 1 : 0;
        switch (delimiter[0].unicode()) {
        case u'*':
            return doubled;
        case u'_':
            return 2 + doubled;
        default:
            return 4;
        }
    }

    struct Cached {
        qsizetype from = -1;
        qsizetype at = -1;
    };

    // No `c` in [from, to).
    bool freeOf(QChar c, qsizetype from, qsizetype to) {
        const qsizetype at = nextOf(c == u' ' ? m_nextSpace : m_nextLineFeed, c, from);
        return at < 0 || at >= to;
    }

    qsizetype nextOf(Cached &cached, QChar c, qsizetype from) {
        if (cached.from >= 0 && from >= cached.from && (cached.at < 0 || from <= cached.at))
            return cached.at;
        cached = {from, m_s.indexOf(c, from)};
        return cached.at;
    }

    void indexRuns() {
        if (m_runsIndexed)
            return;
        m_runsIndexed = true;
        for (qsizetype j = 0; j < m_s.size();) {
            if (m_s[j] != u'`') {
                ++j;
                continue;
            }
            const qsizetype run = backtickRun(m_s, j);
            m_runs[run].push_back(j);
            j += run;
        }
    }

    // The ']' that brings the bracket depth from the '[' at `open` back to none: one pass pairs
    // every bracket. A backslash takes the next character along.
    // Only the pairs are kept, not a table of the paragraph's length: a line of megabytes would
    // have the GUI thread fill (and fault in) many megabytes for a few thousand brackets.
    qsizetype bracketClose(qsizetype open) {
        if (!m_bracketsPaired) {
            m_bracketsPaired = true;
            std::vector<qsizetype> openers;
            for (qsizetype j = 0; j < m_s.size(); ++j) {
                if (m_s[j] == u'\\') {
                    ++j;
                } else if (m_s[j] == u'[') {
                    openers.push_back(j);
                } else if (m_s[j] == u']' && !openers.empty()) {
                    m_brackets.emplace_back(openers.back(), j);
                    openers.pop_back();
                }
            }
            std::sort(m_brackets.begin(), m_brackets.end());
        }
        const auto pair = std::lower_bound(m_brackets.cbegin(), m_brackets.cend(),
                                           std::pair<qsizetype, qsizetype>(open, -1));
        return pair != m_brackets.cend() && pair->first == open ? pair->second : -1;
    }

    QStringView m_s;
    static constexpr size_t shortWalk = 64;
    std::array<std::vector<qint32>, 5> m_closers;
    std::vector<std::pair<qsizetype, qsizetype>> m_brackets; // '[' and its ']', by the '['
    bool m_bracketsPaired = false;
    std::unordered_map<qsizetype, std::vector<qsizetype>> m_runs;
    bool m_runsIndexed = false;
    Cached m_nextParen;
    Cached m_nextAngle;
    Cached m_nextSpace;
    Cached m_nextLineFeed;
};

// The characters the parser looks at: an escape, a code span, a link, an autolink, emphasis,
// strong and strikethrough.
bool canStartSyntax(QChar c) {
    switch (c.unicode()) {
    case u'\\':
    case u'`':
    case u'[':
    case u'<':
    case u'*':
    case u'_':
    case u'~':
        return true;
    default:
        return false;
    }
}

// The plain text gathered for the next span. While it is one stretch of the paragraph it is
// kept as that stretch and copied once when taken: appending a line of megabytes piece by piece
// copies it over and over as the string grows.
class Literal {
public:
    explicit Literal(QStringView s)
        : m_s(s) {}

    bool isEmpty() const { return m_from == m_to && m_text.isEmpty(); }
    // Adds the paragraph's characters [from, to).
    void add(qsizetype from, qsizetype to) {
        if (m_text.isEmpty() && (m_from == m_to || m_to == from)) {
            if (m_from == m_to)
                m_from = from;
            m_to = to;
            return;
        }
        copy();
        m_text += m_s.sliced(from, to - from);
    }
    QString take() {
        copy();
        return std::exchange(m_text, QString());
    }

private:
    void copy() {
        if (m_from == m_to)
            return;
        m_text += m_s.sliced(m_from, m_to - m_from);
        m_from = m_to = 0;
    }

    QStringView m_s;
    qsizetype m_from = 0;
    qsizetype m_to = 0;
    QString m_text;
};

void parseInto(QStringView s, int flags, const QString &link, int depth, QList<Span> &out) {
    Scanner scan(s);
    Literal literal(s);
    auto flush = [&] {
        if (literal.isEmpty())
            return;
        if (!out.isEmpty() && out.last().flags == flags && out.last().link == link)
            out.last().text += literal.take();
        else
            out.append({literal.take(), flags, link});
    };
    auto span = [&](qsizetype innerStart, qsizetype innerEnd, int flag) {
        flush();
        parseInto(s.sliced(innerStart, innerEnd - innerStart), flags | flag, link, depth + 1, out);
    };
    const bool nests = depth < maxNesting;
    qsizetype i = 0;
    while (i < s.size()) {
        // A run of characters that can start nothing is taken whole: a pasted line of megabytes
        // is mostly such runs, and one character at a time they cost a large part of a second.
        qsizetype plain = i;
        while (plain < s.size() && !canStartSyntax(s[plain]))
            ++plain;
        if (plain > i) {
            literal.add(i, plain);
            i = plain;
            continue;
        }
        const QChar c = s[i];
        if (c == u'\\' && i + 1 < s.size() && isAsciiPunct(s[i + 1])) {
            literal.add(i + 1, i + 2);
            i += 2;
            continue;
        }
        if (c == u'`') {
            const qsizetype n = backtickRun(s, i);
            const qsizetype close = scan.codeSpanClose(i + n, n);
            if (close < 0) {
                literal.add(i, i + n);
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
        if (c == u'[' && link.isEmpty() && nests) {
            if (const auto l = scan.matchLink(i)) {
                flush();
                parseInto(s.sliced(l->textStart, l->textEnd - l->textStart), flags, l->url,
                          depth + 1, out);
                i = l->end;
                continue;
            }
        }
        if (c == u'<' && link.isEmpty()) {
            const QString url = scan.autolink(i);
            if (!url.isEmpty()) {
                flush();
                out.append({url, flags, url});
                i += url.size() + 2;
                continue;
            }
        }
        const QStringView rest = s.sliced(i);
        const bool leftFlanking = i + 1 < s.size() && !s[i + 1].isSpace();
        if (rest.startsWith(u"**") || rest.startsWith(u"__") || rest.startsWith(u"~~")) {
            const QStringView delimiter = rest.first(2);
            if (nests && i + 2 < s.size() && !s[i + 2].isSpace() &&
                !(c == u'_' && i > 0 && s[i - 1].isLetterOrNumber())) {
                const qsizetype close = scan.closer(i + 2, delimiter);
                if (close > i + 2) {
                    span(i + 2, close, c == u'~' ? Span::strikethrough : Span::strong);
                    i = close + 2;
                    continue;
                }
            }
            literal.add(i, i + 2);
            i += 2;
            continue;
        }
        if (nests && (c == u'*' || c == u'_') && leftFlanking &&
            !(c == u'_' && i > 0 && s[i - 1].isLetterOrNumber())) {
            const qsizetype close = scan.closer(i + 1, s.sliced(i, 1));
            const bool closes = close > i + 1 && !(c == u'_' && close + 1 < s.size() &&
                                                   s[close + 1].isLetterOrNumber());
            if (closes) {
                span(i + 1, close, Span::emphasis);
                i = close + 1;
                continue;
            }
        }
        literal.add(i, i + 1);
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

// Gathers runs line by line; a line is cut into pieces only once it is known whole.
class RunBuilder {
public:
    explicit RunBuilder(bool cut)
        : m_cut(cut) {}

    // A span's text; its line feeds end lines. A carriage return or paragraph separator stays
    // in the text (the document makes a block of it) but ends the line that is measured.
    void add(const Span &span) {
        const QString &text = span.text;
        qsizetype from = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == u'\n') {
                m_line.append({span, from, i});
                endLine(Run::line);
                from = i + 1;
            } else if (c == u'\r' || c == QChar::ParagraphSeparator) {
                m_line.append({span, from, i + 1});
                endLine(Run::none);
                from = i + 1;
            }
        }
        m_line.append({span, from, text.size()});
    }
    // Ends the text added so far with `breaks` empty blocks of format `span`.
    void endParagraph(int breaks, const Span &span) {
        endLine(Run::none);
        for (int i = 0; i < breaks; ++i)
            m_runs.append({span, Run::line});
    }
    Runs take() {
        endLine(Run::none);
        return std::move(m_runs);
    }

private:
    struct Segment {
        Span span;
        qsizetype from, to;
    };

    void endLine(Run::Break after) {
        if (m_line.isEmpty())
            return;
        qsizetype length = 0;
        for (const Segment &segment : std::as_const(m_line))
            length += segment.to - segment.from;
        QList<qsizetype> cuts;
        if (m_cut && length > LinePieces::longestBlock) {
            QString joined;
            QStringView line;
            if (m_line.size() == 1) {
                line = QStringView(m_line.first().span.text).sliced(m_line.first().from, length);
            } else {
                joined.reserve(length);
                for (const Segment &segment : std::as_const(m_line))
                    joined += QStringView(segment.span.text)
                                  .sliced(segment.from, segment.to - segment.from);
                line = joined;
            }
            for (qsizetype at = LinePieces::pieceEnd(line, 0); at < line.size();
                 at = LinePieces::pieceEnd(line, at))
                cuts.append(at);
        }
        cuts.append(length);    // not a cut: the line's end
        qsizetype position = 0; // in the line
        qsizetype nextCut = 0;
        for (qsizetype i = 0; i < m_line.size(); ++i) {
            const Segment &segment = m_line.at(i);
            // An empty segment shows nothing, but the last one gives its format to the break.
            if (segment.from == segment.to && i < m_line.size() - 1)
                continue;
            qsizetype from = segment.from;
            do {
                const qsizetype end = std::min(segment.to, from + cuts.at(nextCut) - position);
                Span piece = segment.span;
                if (from != 0 || end != piece.text.size())
                    piece.text = segment.span.text.sliced(from, end - from);
                position += end - from;
                const bool soft = position == cuts.at(nextCut) && nextCut < cuts.size() - 1;
                m_runs.append({std::move(piece), soft ? Run::soft : Run::none});
                nextCut += soft ? 1 : 0;
                from = end;
            } while (from < segment.to);
        }
        m_runs.last().after = after;
        m_line.clear();
    }

    bool m_cut;
    QList<Segment> m_line; // the line so far
    Runs m_runs;
};

// A carriage return with its line feed is one line break, as a line feed alone is: put in as they
// stand, the document would make a block of each, and a reply with CR LF line ends would show
// every line break twice. A carriage return alone stays a line break of its own.
QString withLineFeeds(QStringView text) {
    QString s = text.toString();
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return s;
}

Runs runsOfMarkdown(QStringView text, bool cutLongLines) {
    RunBuilder runs(cutLongLines);
    qsizetype from = 0;
    while (from <= text.size()) {
        const qsizetype separator = text.indexOf(u"\n\n", from);
        const qsizetype end = separator < 0 ? text.size() : separator;
        for (const Span &span : parseParagraph(text.sliced(from, end - from)))
            runs.add(span);
        if (separator < 0)
            break;
        runs.endParagraph(2, Span());
        from = separator + 2;
    }
    return runs.take();
}

} // namespace

Runs markdownRuns(QStringView text, bool cutLongLines) {
    if (text.contains(QLatin1String("\r\n")))
        return runsOfMarkdown(withLineFeeds(text), cutLongLines);
    return runsOfMarkdown(text, cutLongLines);
}

Runs verbatimRuns(QStringView text, bool cutLongLines) {
    RunBuilder runs(cutLongLines);
    runs.add(Span{withLineFeeds(text), 0, QString()});
    return runs.take();
}

QTextBlockFormat prepareBlock(QTextCursor &cursor, const Style &style) {
    QTextBlockFormat block = cursor.blockFormat();
    if (style.lineSpacing > 0)
        block.setLineHeight(style.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(block);
    return block;
}

void insertRuns(QTextCursor &cursor, const Runs &runs, qsizetype from, qsizetype to,
                const QTextBlockFormat &block, const QTextCharFormat &base, const Style &style) {
    const QTextBlockFormat soft = LinePieces::softBreakFormat(block);
    QTextCharFormat format;
    const Span *formatOf = nullptr; // the span `format` was made for
    for (qsizetype i = from; i < to; ++i) {
        const Run &run = runs.at(i);
        if (!formatOf || run.span.flags != formatOf->flags || run.span.link != formatOf->link) {
            format = formatFor(run.span, base, style);
            formatOf = &run.span;
        }
        if (!run.span.text.isEmpty())
            cursor.insertText(run.span.text, format);
        if (run.after == Run::line)
            cursor.insertBlock(block, format);
        else if (run.after == Run::soft)
            cursor.insertBlock(soft, format);
    }
}

QList<Span> parseParagraph(QStringView text) {
    QList<Span> spans;
    parseInto(text, 0, QString(), 0, spans);
    return spans;
}

bool isOpenableLink(const QString &url) {
    const QString scheme = QUrl(url).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("mailto");
}

qsizetype stablePrefix(QStringView text) {
    // Line breaks in pairs, from the start, as markdownRuns finds paragraph breaks: a carriage
    // return with its line feed is one. A text that ends between the two has no break there yet.
    qsizetype stable = 0;
    bool second = false; // the next line break ends a pair
    for (qsizetype i = 0; i < text.size(); ++i) {
        qsizetype length = 0;
        if (text[i] == u'\n')
            length = 1;
        else if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            length = 2;
        if (length == 0) {
            second = false;
            continue;
        }
        i += length - 1;
        if (second)
            stable = i + 1;
        second = !second;
    }
    return stable;
}

void insert(QTextCursor &cursor, QStringView text, const QTextCharFormat &base,
            const Style &style) {
    const Runs runs = markdownRuns(text, false);
    insertRuns(cursor, runs, 0, runs.size(), prepareBlock(cursor, style), base, style);
}

} // namespace InlineMarkdown
