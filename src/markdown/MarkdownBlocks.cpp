/*
 * Builds the code, table and text blocks from segments that the splitter has already classified. A
 * code block drops its fence lines and keeps the language named after the opening fence, while a
 * partial code block, which is still open, keeps everything after its first line. A table block
 * reads its lines that begin with a bar as a header, an alignment row and body rows, and gives
 * each row and cell a fresh id. The sameContent overrides compare content but skip those ids, so
 * two parses of one text compare equal.
 */
#include "markdown/Markdown.h"

#include "markdown/MarkdownText.h"

#include <QUuid>

namespace Markdown {

using namespace detail;

namespace {

// A fresh id on every call, so the same table parsed twice gets different row and cell ids.
QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// A fence's lines end at a line feed, or at a carriage return with its line feed (where the
// line's text ends: the carriage return is no part of the language or the code's last line).
qsizetype lineEndBefore(QStringView text, qsizetype lineFeed) {
    return lineFeed > 0 && text[lineFeed - 1] == u'\r' ? lineFeed - 1 : lineFeed;
}

// Index where the first line's text ends, or -1 when the text has no line feed.
qsizetype firstLineEnd(QStringView text) {
    const qsizetype lineFeed = text.indexOf(u'\n');
    return lineFeed < 0 ? -1 : lineEndBefore(text, lineFeed);
}

qsizetype lastLineEnd(QStringView text) {
    const qsizetype lineFeed = text.lastIndexOf(u'\n');
    return lineFeed < 0 ? -1 : lineEndBefore(text, lineFeed);
}

bool isLanguageSpace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

CodeBlock::CodeBlock(const Segment &segment)
    : m_segment(segment) {
    const QStringView t = trimmed(segment.text);
    // With no line feed the code starts at 0. Example: "```cpp\nint x;\n```" gives first 6 and end
    // 13, so the slice "\nint x;" trims to "int x;".
    qsizetype first = firstLineEnd(t);
    if (first < 0)
        first = 0;
    qsizetype end = t.size();
    // An open block has no closing fence line yet, so its code runs to the end of the text.
    if (segment.variety != Segment::Variety::partialCode) {
        end = lastLineEnd(t);
        if (end < 0)
            end = t.size();
    }
    text = end > first ? trimmed(t.sliced(first, end - first)).toString() : QString();
    language = parseLanguage(t.toString());
}

std::optional<QString> CodeBlock::parseLanguage(const QString &text) {
    const QStringView all(text);
    const qsizetype lineEnd = firstLineEnd(all);
    const QStringView firstLine = lineEnd < 0 ? all : all.first(lineEnd);
    if (firstLine.isEmpty())
        return std::nullopt;
    // The first non-empty piece of the fence line names the language: a line of only backticks
    // gives no pieces and so no language, while "``` " gives an empty string.
    const QList<QStringView> pieces = splitChars(firstLine, u"```");
    if (pieces.isEmpty())
        return std::nullopt;
    QStringView word = pieces.first();
    while (!word.isEmpty() && isLanguageSpace(word.first()))
        word = word.sliced(1);
    while (!word.isEmpty() && isLanguageSpace(word.last()))
        word.chop(1);
    return word.toString();
}

bool CodeBlock::sameContent(const MarkdownBlock &other) const {
    const auto *o = dynamic_cast<const CodeBlock *>(&other);
    return o && o->m_segment == m_segment && o->text == text && o->language == language;
}

TableBlock::TableBlock(const Segment &segment)
    : m_segment(segment) {
    QList<QStringView> lines;
    // Only lines that begin with a bar count, so other lines inside the segment are dropped.
    for (QStringView line : splitChars(trimmed(segment.text), u"\n")) {
        if (startsWithChars(line, u"|"))
            lines.append(line);
    }
    if (lines.isEmpty())
        return;
    header = parseCells(lines[0].toString());
    if (lines.size() > 1) {
        for (const QString &cell : parseCells(lines[1].toString())) {
            // ":---:" is center, "---:" is right, and anything else, ":---" included, is left.
            if (cell.contains(QLatin1String(":-")) && cell.contains(QLatin1String("-:")))
                alignments.append(Alignment::center);
            else if (cell.contains(QLatin1String("-:")))
                alignments.append(Alignment::right);
            else
                alignments.append(Alignment::left);
        }
    }
    // Lines from the third on are body rows, and each row and cell gets its own id.
    for (qsizetype i = 2; i < lines.size(); ++i) {
        Row row;
        for (const QString &cell : parseCells(lines[i].toString()))
            row.content.append({newId(), cell});
        row.id = newId();
        rows.append(row);
    }
}

QStringList TableBlock::parseCells(const QString &line) {
    if (isShorterThanTwoChars(line))
        return {};
    QStringList cells;
    // Example: "| a | b |" splits into "| a" and "b |", which become "a" and "b ".
    for (QStringView piece : splitChars(line, u" | "))
        cells.append(piece.toString());
    if (cells.isEmpty())
        return cells;
    if (startsWithChars(cells.first(), u"| "))
        cells.first().remove(0, 2);
    if (cells.last() != cells.first() && endsWithChars(cells.last(), u"|"))
        cells.last().chop(1);
    return cells;
}

bool TableBlock::sameContent(const MarkdownBlock &other) const {
    const auto *o = dynamic_cast<const TableBlock *>(&other);
    if (!o || o->m_segment != m_segment || o->header != header || o->alignments != alignments ||
        o->rows.size() != rows.size())
        return false;
    // Cells are compared by text only, because their ids and the row ids change on every parse.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].content.size() != o->rows[i].content.size())
            return false;
        for (qsizetype j = 0; j < rows[i].content.size(); ++j) {
            if (rows[i].content[j].text != o->rows[i].content[j].text)
                return false;
        }
    }
    return true;
}

bool TextBlock::sameContent(const MarkdownBlock &other) const {
    const auto *o = dynamic_cast<const TextBlock *>(&other);
    return o && o->m_segment == m_segment;
}

} // namespace Markdown
