#pragma once

// Splits a reply's text into text, code and table blocks. Headless: QtCore only, so it can run on
// any thread and be tested without a display.

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace Markdown {

// A half-open range of UTF-16 offsets into the normalised text.
struct Range {
    qsizetype start = 0;
    qsizetype end = 0;
    friend bool operator==(const Range &, const Range &) = default;
};

struct Segment {
    enum class Variety { text, code, partialCode, table, partialTable };

    QString text;
    Range range;
    Variety variety = Variety::text;

    static QString rawValue(Variety variety);
    static std::optional<Variety> varietyFromRawValue(const QString &raw);

    friend bool operator==(const Segment &, const Segment &) = default;
};

} // namespace Markdown

// The interface of every parsed block.
class MarkdownBlock {
public:
    virtual ~MarkdownBlock() = default;
    virtual const Markdown::Segment &segment() const = 0;
    // Equal content; table row and cell ids, which are new on every parse, are not compared.
    virtual bool sameContent(const MarkdownBlock &other) const = 0;
};

using MarkdownBlockPtr = std::shared_ptr<const MarkdownBlock>;
using MarkdownBlocks = QList<MarkdownBlockPtr>;

namespace Markdown {

class CodeBlock final : public MarkdownBlock {
public:
    explicit CodeBlock(const Segment &segment);

    const Segment &segment() const override { return m_segment; }
    bool sameContent(const MarkdownBlock &other) const override;

    Segment m_segment;
    QString text;
    std::optional<QString> language;

    static std::optional<QString> parseLanguage(const QString &text);
};

class TableBlock final : public MarkdownBlock {
public:
    enum class Alignment { left, center, right };
    struct Content {
        QString id;
        QString text;
        friend bool operator==(const Content &, const Content &) = default;
    };
    struct Row {
        QString id;
        QList<Content> content;
        friend bool operator==(const Row &, const Row &) = default;
    };

    explicit TableBlock(const Segment &segment);

    const Segment &segment() const override { return m_segment; }
    bool sameContent(const MarkdownBlock &other) const override;

    Segment m_segment;
    QStringList header;
    QList<Row> rows;
    QList<Alignment> alignments;

    static QStringList parseCells(const QString &line);
};

class TextBlock final : public MarkdownBlock {
public:
    explicit TextBlock(const Segment &segment)
        : m_segment(segment) {}

    const Segment &segment() const override { return m_segment; }
    bool sameContent(const MarkdownBlock &other) const override;

    Segment m_segment;
};

// The whole text to its blocks, in text order. Never fails.
MarkdownBlocks parse(const QString &text);

// The normalised text (headings rewritten, trimmed) to its segments, partial tail included.
QList<Segment> splitSegments(const QString &text);

// Raw match ranges to ranges on character (grapheme) boundaries; others are left out.
QList<Range> matchRanges(const QList<Range> &matches, const QString &text);

QList<Segment> makeSegments(const QList<Range> &ranges, const QString &text,
                            Segment::Variety variety);

// Stable sort by the start of each range.
void sortSegments(QList<Segment> &segments);

// Blocks of segments: code first, then tables, then text, stable-sorted by start.
MarkdownBlocks makeBlocks(const QList<Segment> &segments);

// Heading rewrite ("### x" line to bold) outside code fences, then trimming.
QString normalise(const QString &text);

} // namespace Markdown
