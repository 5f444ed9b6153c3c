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

bool isLineTerminator(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0a && u <= 0x0d) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// A line as tables are read: it ends at a line feed, or at a carriage return with its line feed.
// Any other line terminator (a carriage return alone, a line or paragraph separator) is a line
// break inside it, which no table cell can show.
struct Line {
    qsizetype start = 0;
    qsizetype end = 0;     // where its line end starts, or the end of the text
    qsizetype next = -1;   // where the next line starts; -1 for the text's last line
    bool lineFeed = false; // ends at a line feed alone
    bool holdsBreak = false;
};

Line lineAt(QStringView text, qsizetype start) {
    Line line{start, text.size()};
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\n') {
            line.end = i;
            line.next = i + 1;
            line.lineFeed = true;
            return line;
        }
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            line.end = i;
            line.next = i + 2;
            return line;
        }
        line.holdsBreak = line.holdsBreak || isLineTerminator(c);
    }
    return line;
}

// The line that ends just before `start`, the start of a line after a line feed.
Line lineBefore(QStringView text, qsizetype start) {
    qsizetype from = start - 1;
    while (from > 0 && text[from - 1] != u'\n')
        --from;
    return lineAt(text, from);
}

bool isTableLine(QStringView text, const Line &line) {
    return startsWithChars(text.sliced(line.start, line.end - line.start), u"|");
}

// A table is drawn whole, or its lines are text: a run of table lines (lines that begin with
// "|") is a table only when every line end in it, and the one after its last line, is a line
// feed alone, and none of its lines holds another line break. Read across one, a row would put
// the break in a cell, a row after it would be taken for the separator, or a line would show
// nowhere. Text with CR LF line ends thus starts no table.
struct TableRun {
    qsizetype end = 0; // past the last table line of the run
    bool whole = true;
};

// The run that goes on from the table line at `from`. Blank lines may stand between its lines;
// the first other line ends it, and what follows is text again.
TableRun tableRunFrom(QStringView text, qsizetype from) {
    TableRun run{from, true};
    bool lineFeedsOnly = true;  // every line end since `from`
    bool endsAtLineFeed = true; // the last table line's
    for (qsizetype start = from; start >= 0;) {
        const Line line = lineAt(text, start);
        if (isTableLine(text, line)) {
            if (!lineFeedsOnly || line.holdsBreak)
                run.whole = false;
            run.end = line.end;
            endsAtLineFeed = line.lineFeed || line.next < 0;
        } else if (!trimmed(text.sliced(line.start, line.end - line.start)).isEmpty()) {
            break;
        }
        lineFeedsOnly = lineFeedsOnly && (line.lineFeed || line.next < 0);
        start = line.next;
    }
    run.whole = run.whole && endsAtLineFeed;
    return run;
}

// Whether the table lines right above the line at `start` (after a line feed, or at the start of
// `text`) join it across another line end, or hold a line break: the run is then no table.
bool brokenAbove(QStringView text, qsizetype start) {
    while (start > 0) {
        const Line line = lineBefore(text, start);
        if (!isTableLine(text, line))
            return false;
        if (line.holdsBreak || !line.lineFeed)
            return true;
        start = line.start;
    }
    return false;
}

// Where an unclosed fence's line begins in a text tail: at the line end before its "```", a line
// feed or a carriage return with its line feed (the fence line then ends in either, too).
qsizetype openFenceAt(QStringView tail) {
    for (qsizetype at = tail.indexOf(u"\n```"); at >= 0; at = tail.indexOf(u"\n```", at + 1)) {
        if (isCharBoundary(tail, at + 4))
            return at > 0 && tail[at - 1] == u'\r' ? at - 1 : at;
    }
    return -1;
}

// Streaming: a text tail that holds an unclosed fence or a table becomes a partial block. A table
// starts at a line that begins with "| " after a line feed; when `atStart` the text's own first
// line is such a line too, so a reply that is only a table keeps its header line as the header.
void applyTailRule(const QString &text, QList<Segment> &segments, bool atStart) {
    if (segments.isEmpty() || segments.last().variety != Variety::text)
        return;
    const Range last = segments.last().range;
    const QStringView tail = QStringView(text).sliced(last.start, last.end - last.start);
    if (const qsizetype p = openFenceAt(tail); p >= 0) {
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
        const TableRun run = tableRunFrom(rest, firstLine);
        if (!run.whole || brokenAbove(rest, firstLine)) {
            // Its lines stay text; a table may still start after them.
            from = std::max(run.end, p + 1);
            continue;
        }
        from = 0;
        segments.removeLast();
        if (p > 0)
            segments.append(slice(text, range.start, range.start + p, Variety::text));
        const qsizetype tableEnd = range.start + run.end;
        segments.append(slice(text, range.start + p, tableEnd, Variety::partialTable));
        if (tableEnd < range.end)
            segments.append(slice(text, tableEnd, range.end, Variety::text));
    }
}

} // namespace

namespace detail {

QList<Segment> splitPiece(const QString &piece, qsizetype offset, bool atStart, bool afterRange) {
    const QList<Range> code = matchRanges(codeMatches(piece), piece);
    QList<Range> table = matchRanges(tableMatches(piece, atStart), piece);
    // The expression reads a table's own lines; the lines above it may belong to it too. Only as
    // far back as the last code block, which ends every run of table lines (so a stream that
    // parses the text after a code block again sees the same).
    table.removeIf([&](const Range &r) {
        qsizetype bound = 0;
        for (const Range &c : code) {
            if (c.end <= r.start)
                bound = std::max(bound, c.end);
        }
        return brokenAbove(QStringView(piece).sliced(bound, r.start - bound), r.start - bound);
    });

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
