#pragma once

#include "markdown/Markdown.h"

// Parses the successive texts of one streaming reply. The result is always that of
// Markdown::parse on the whole text; the work is not. A closed code block can no longer change
// once a character follows it, so everything up to it is kept from the previous parse and only
// the text after it is parsed again. Not thread-safe: one parse at a time per instance.
class MarkdownStream final {
public:
    MarkdownBlocks parse(const QString &text);

    // Length of the raw text whose blocks are kept for the next parse (for tests and benches).
    qsizetype reusedLength() const { return m_rawPrefix.size(); }

private:
    void reset();
    void advanceCut(const QString &text, const MarkdownBlocks &blocks, qsizetype firstNew,
                    const QString &normPiece, qsizetype normOffset, qsizetype leadTrim,
                    const QList<qsizetype> &rewrites);

    QString m_rawPrefix;
    qsizetype m_normPrefixLength = 0;
    MarkdownBlocks m_prefixBlocks;
};
