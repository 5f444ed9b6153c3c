#include "markdown/MarkdownStream.h"

#include "markdown/MarkdownText.h"

using namespace Markdown;

namespace {

bool isLineTerminator(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0a && u <= 0x0d) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// A heading match that began earlier on the cut's line would reach past the cut.
bool headingOpenAt(const QString &text, qsizetype cut) {
    qsizetype lineStart = cut;
    while (lineStart > 0 && !isLineTerminator(text[lineStart - 1]))
        --lineStart;
    return QStringView(text).sliced(lineStart, cut - lineStart).contains(QLatin1String("### "));
}

// Whether a table could take in part of the code block [start, end) of the piece, which would
// drop that block from the whole parse, or begin inside it and reach past its end. A table is a
// run of lines that begin with "|" (as a code unit, as the table expression reads them): so the
// block is settled when the line it starts on and every line that starts inside it begin
// otherwise. A line that began before the piece holds the end of an earlier settled block, so
// it begins otherwise too.
bool tableMayReach(QStringView norm, qsizetype start, qsizetype end, bool pieceStartsALine) {
    const qsizetype lineFeed = norm.first(start).lastIndexOf(u'\n');
    if ((lineFeed >= 0 || pieceStartsALine) && norm.sliced(lineFeed + 1).startsWith(u'|'))
        return true;
    for (qsizetype at = norm.indexOf(u'\n', start); at >= 0 && at < end;
         at = norm.indexOf(u'\n', at + 1)) {
        if (norm.sliced(at + 1).startsWith(u'|'))
            return true;
    }
    return false;
}

} // namespace

void MarkdownStream::reset() {
    m_rawPrefix.clear();
    m_normPrefixLength = 0;
    m_prefixBlocks.clear();
}

MarkdownBlocks MarkdownStream::parse(const QString &text) {
    if (text.isEmpty()) {
        reset();
        return {};
    }
    if (!m_rawPrefix.isEmpty() && !text.startsWith(m_rawPrefix))
        reset();
    const bool atStart = m_rawPrefix.isEmpty();
    QList<qsizetype> rewrites;
    const QString rewritten =
        detail::rewriteHeadings(atStart ? text : text.sliced(m_rawPrefix.size()), &rewrites);
    const QStringView view = atStart ? detail::trimmed(rewritten) : detail::trimmedEnd(rewritten);
    const qsizetype leadTrim = view.data() - rewritten.constData();
    const QString normPiece = view.size() == rewritten.size() ? rewritten : view.toString();

    MarkdownBlocks blocks = m_prefixBlocks;
    const qsizetype firstNew = blocks.size();
    blocks.append(makeBlocks(detail::splitPiece(normPiece, m_normPrefixLength, atStart, !atStart)));
    advanceCut(text, blocks, firstNew, normPiece, m_normPrefixLength, leadTrim, rewrites);
    return blocks;
}

void MarkdownStream::advanceCut(const QString &text, const MarkdownBlocks &blocks,
                                qsizetype firstNew, const QString &normPiece, qsizetype normOffset,
                                qsizetype leadTrim, const QList<qsizetype> &rewrites) {
    const qsizetype rawOffset = m_rawPrefix.size();
    const bool atStart = rawOffset == 0;
    for (qsizetype i = blocks.size() - 1; i >= firstNew; --i) {
        const Segment &segment = blocks[i]->segment();
        if (segment.variety != Segment::Variety::code)
            continue;
        // Back from the normalised piece to the raw text: undo the leading trim, then every
        // heading rewrite before this point (each one added one character).
        const qsizetype rewrittenEnd = segment.range.end - normOffset + leadTrim;
        qsizetype before = 0;
        while (before < rewrites.size() && rewrites[before] + before < rewrittenEnd)
            ++before;
        const qsizetype rawEnd = rawOffset + rewrittenEnd - before;
        // The character after the fence decides whether its end is a character boundary.
        if (rawEnd >= text.size() || headingOpenAt(text, rawEnd))
            continue;
        if (tableMayReach(normPiece, segment.range.start - normOffset,
                          segment.range.end - normOffset, atStart))
            continue;
        m_rawPrefix = text.first(rawEnd);
        m_normPrefixLength = segment.range.end;
        // An empty text between two touching fences sorts after the second one but lies before
        // the cut: keep every block that starts before it.
        qsizetype kept = i + 1;
        while (kept < blocks.size() && blocks[kept]->segment().range.start < segment.range.end)
            ++kept;
        m_prefixBlocks = blocks.first(kept);
        return;
    }
}
