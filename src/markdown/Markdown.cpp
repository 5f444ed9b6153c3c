#include "markdown/Markdown.h"

#include "markdown/MarkdownText.h"

#include <algorithm>

namespace Markdown {

using namespace detail;

QString Segment::rawValue(Variety variety) {
    switch (variety) {
    case Variety::text:
        return QStringLiteral("text");
    case Variety::code:
        return QStringLiteral("code");
    case Variety::partialCode:
        return QStringLiteral("partialCode");
    case Variety::table:
        return QStringLiteral("table");
    case Variety::partialTable:
        return QStringLiteral("partialTable");
    }
    return {};
}

std::optional<Segment::Variety> Segment::varietyFromRawValue(const QString &raw) {
    for (Variety v : {Variety::text, Variety::code, Variety::partialCode, Variety::table,
                      Variety::partialTable}) {
        if (rawValue(v) == raw)
            return v;
    }
    return std::nullopt;
}

QList<Range> matchRanges(const QList<Range> &matches, const QString &text) {
    QList<Range> ranges;
    for (const Range &r : matches) {
        if (isCharBoundary(text, r.start) && isCharBoundary(text, r.end))
            ranges.append(r);
    }
    return ranges;
}

QList<Segment> makeSegments(const QList<Range> &ranges, const QString &text,
                            Segment::Variety variety) {
    QList<Segment> segments;
    segments.reserve(ranges.size());
    for (const Range &r : ranges)
        segments.append({text.mid(r.start, r.end - r.start), r, variety});
    return segments;
}

void sortSegments(QList<Segment> &segments) {
    std::stable_sort(segments.begin(), segments.end(), [](const Segment &a, const Segment &b) {
        return a.range.start < b.range.start;
    });
}

namespace {

using Variety = Segment::Variety;

Segment slice(const QString &text, qsizetype start, qsizetype end, Variety variety) {
    return {text.mid(start, end - start), {start, end}, variety};
}

// A line break the line split does not see: a carriage return with its line feed, which is one
// character, or another line terminator. A table row read across one would put it in a cell.
bool holdsLineBreak(QStringView line) {
    for (QChar c : line) {
        const char16_t u = c.unicode();
        if ((u >= 0x0a && u <= 0x0d) || u == 0x85 || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

// Where a partial table that starts at `from` (the start of its first line) ends: after its last
// line that begins with "|". Blank lines may stand between table lines; the first other line ends
// the table, and what follows is text again. A line that holds a line break is no table line, as
// the table expression reads rows: `from` itself when the first line is such a line.
qsizetype partialTableEnd(QStringView text, qsizetype from) {
    qsizetype end = from;
    qsizetype lineStart = from;
    while (lineStart <= text.size()) {
        qsizetype lineEnd = indexOfChars(text, u"\n", lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        const QStringView line = text.sliced(lineStart, lineEnd - lineStart);
        if (startsWithChars(line, u"|") && !holdsLineBreak(line))
            end = lineEnd;
        else if (!trimmed(line).isEmpty())
            break;
        lineStart = lineEnd + 1;
    }
    return end;
}

// Streaming: a text tail that holds an unclosed fence or a table becomes a partial block. A table
// line is one that begins with "| "; when `atStart` the text's own first line is such a line too,
// so a reply that is only a table keeps its header line as the header. Lines end at line feeds
// alone: text with CR LF line ends is one line, which holds line breaks and starts no table.
void applyTailRule(const QString &text, QList<Segment> &segments, bool atStart) {
    if (segments.isEmpty() || segments.last().variety != Variety::text)
        return;
    const Range last = segments.last().range;
    const QStringView tail = QStringView(text).sliced(last.start, last.end - last.start);
    if (const qsizetype p = indexOfChars(tail, u"\n```"); p >= 0) {
        segments.removeLast();
        if (p > 0)
            segments.append(slice(text, last.start, last.start + p, Variety::text));
        segments.append(slice(text, last.start + p, last.end, Variety::partialCode));
        return;
    }
    qsizetype from = 0;
    while (segments.last().variety == Variety::text) {
        const Range range = segments.last().range;
        const QStringView rest = QStringView(text).sliced(range.start, range.end - range.start);
        const bool tableFirst =
            from == 0 && atStart && range.start == 0 && startsWithChars(rest, u"| ");
        const qsizetype p = tableFirst ? 0 : indexOfChars(rest, u"\n| ", from);
        if (p < 0)
            return;
        const qsizetype firstLine = tableFirst ? 0 : p + 1;
        const qsizetype end = partialTableEnd(rest, firstLine);
        if (end == firstLine) {
            from = p + 1;
            continue;
        }
        from = 0;
        segments.removeLast();
        if (p > 0)
            segments.append(slice(text, range.start, range.start + p, Variety::text));
        const qsizetype tableEnd = range.start + end;
        segments.append(slice(text, range.start + p, tableEnd, Variety::partialTable));
        if (tableEnd < range.end)
            segments.append(slice(text, tableEnd, range.end, Variety::text));
    }
}

} // namespace

namespace detail {

QList<Segment> splitPiece(const QString &piece, qsizetype offset, bool atStart, bool afterRange) {
    const QList<Range> code = matchRanges(codeMatches(piece), piece);
    const QList<Range> table = matchRanges(tableMatches(piece, atStart), piece);

    struct Found {
        Range range;
        Variety variety;
    };
    QList<Found> found;
    for (const Range &r : code)
        found.append({r, Variety::code});
    for (const Range &r : table)
        found.append({r, Variety::table});
    std::stable_sort(found.begin(), found.end(),
                     [](const Found &a, const Found &b) { return a.range.start < b.range.start; });
    // A code match can start inside a table whose cells hold backticks: keep the earlier range
    // so that the segments tile the text without overlapping.
    QList<Found> kept;
    for (const Found &f : found) {
        if (kept.isEmpty() || f.range.start >= kept.last().range.end)
            kept.append(f);
    }

    QList<Segment> segments;
    for (Variety v : {Variety::code, Variety::table}) {
        for (const Found &f : kept) {
            if (f.variety == v)
                segments.append(slice(piece, f.range.start, f.range.end, v));
        }
    }
    const qsizetype length = piece.size();
    QList<Range> gaps;
    if (kept.isEmpty()) {
        if (!afterRange || length > 0)
            gaps.append({0, length});
    } else {
        if (afterRange || kept.first().range.start > 0)
            gaps.append({0, kept.first().range.start});
        for (qsizetype i = 0; i + 1 < kept.size(); ++i)
            gaps.append({kept[i].range.end, kept[i + 1].range.start});
        if (kept.last().range.end < length)
            gaps.append({kept.last().range.end, length});
    }
    segments.append(makeSegments(gaps, piece, Variety::text));
    sortSegments(segments);
    applyTailRule(piece, segments, atStart);

    if (offset != 0) {
        for (Segment &s : segments)
            s.range = {s.range.start + offset, s.range.end + offset};
    }
    return segments;
}

} // namespace detail

QList<Segment> splitSegments(const QString &text) {
    return splitPiece(text, 0, true, false);
}

QString normalise(const QString &text) {
    const QString rewritten = rewriteHeadings(text);
    const QStringView t = trimmed(rewritten);
    if (t.size() == rewritten.size())
        return rewritten;
    return t.toString();
}

MarkdownBlocks makeBlocks(const QList<Segment> &segments) {
    MarkdownBlocks blocks;
    blocks.reserve(segments.size());
    for (const Segment &s : segments) {
        if (s.variety == Variety::code || s.variety == Variety::partialCode)
            blocks.append(std::make_shared<CodeBlock>(s));
    }
    for (const Segment &s : segments) {
        if (s.variety == Variety::table || s.variety == Variety::partialTable)
            blocks.append(std::make_shared<TableBlock>(s));
    }
    for (const Segment &s : segments) {
        if (s.variety == Variety::text)
            blocks.append(std::make_shared<TextBlock>(s));
    }
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const MarkdownBlockPtr &a, const MarkdownBlockPtr &b) {
                         return a->segment().range.start < b->segment().range.start;
                     });
    return blocks;
}

MarkdownBlocks parse(const QString &text) {
    if (text.isEmpty())
        return {};
    return makeBlocks(splitSegments(normalise(text)));
}

} // namespace Markdown
