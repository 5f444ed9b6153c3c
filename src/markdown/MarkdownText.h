#pragma once

// Character-level helpers of the segmenter. Text is a sequence of grapheme clusters: a carriage
// return and a line feed form one character, so a line feed inside such a pair is never found,
// and a search hit must begin and end on character boundaries.

#include "markdown/Markdown.h"

#include <QStringView>

namespace Markdown::detail {

bool isCharBoundary(QStringView text, qsizetype position);

// First occurrence of `needle` at or after `from` that begins and ends on character boundaries.
qsizetype indexOfChars(QStringView text, QStringView needle, qsizetype from = 0);
qsizetype lastIndexOfLineFeed(QStringView text);
bool startsWithChars(QStringView text, QStringView needle);
bool endsWithChars(QStringView text, QStringView needle);
// Fewer than two characters (grapheme clusters).
bool isShorterThanTwoChars(QStringView text);

// Splits at every occurrence of `separator` (character semantics), leaving out empty pieces.
QList<QStringView> splitChars(QStringView text, QStringView separator);

// Trimming as the segmenter defines it: white space and line terminators at both ends.
QStringView trimmed(QStringView text);
QStringView trimmedEnd(QStringView text);

// Code fences: each run of three backticks paired with the next one, left to right; an unpaired
// last run reaches to the end of the text.
QList<Range> fenceRegions(QStringView text);

// "### x" followed by a line feed becomes "**x**" and two line feeds, but never inside a fence
// (there it would change the code that the copy button copies). `rewrites` receives the raw start
// of every rewritten match, in order; each rewrite makes the text one character longer.
QString rewriteHeadings(const QString &text, QList<qsizetype> *rewrites = nullptr);

// Whole matches of the fenced-code expression.
QList<Range> codeMatches(const QString &text);
// Whole matches of the table expression, each beginning at the start of a line. With
// `startIsLineStart` false the text continues another one mid-line, so no table begins at its
// very start.
QList<Range> tableMatches(const QString &text, bool startIsLineStart = true);

// Splits one piece of normalised text into segments whose ranges are shifted by `offset`.
// `atStart`: the piece begins the text (elsewhere it begins mid-line, right after a fence).
// `afterRange`: a code block ends right where the piece begins, so a gap before the piece's first
// range is kept even when empty.
QList<Segment> splitPiece(const QString &piece, qsizetype offset, bool atStart, bool afterRange);

} // namespace Markdown::detail
