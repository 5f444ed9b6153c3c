#pragma once

#include <QString>
#include <QStringView>
#include <QTextFormat>

class QTextBlock;
class QTextCursor;

// A long line of a read-only text held as pieces of a few thousand characters, one text block
// each: Qt shapes and lays out a whole block at once, and a line of megabytes in one block takes
// seconds to lay out (the time grows faster than the line). The breaks between pieces are soft:
// marked on the block after them and left out of the text that is copied. A piece ends its line
// on screen, as a wrap at a space does. The prompt's editor cuts a long line by the same rule.
namespace LinePieces {

// Lines up to longestBlock stay one block; longer ones are cut into pieces of about
// pieceLength, after a space where one is near.
constexpr int pieceLength = 4096;
constexpr int longestBlock = 2 * pieceLength;

// Where the piece of `line` that starts at `from` ends: after a space in the last quarter of a
// piece's length where there is one, else between any two characters (never inside a surrogate
// pair or next to a line separator).
qsizetype pieceEnd(QStringView line, qsizetype from);

// Whether the break before `block` is soft (the block continues the line before it).
bool continuesLine(const QTextBlock &block);

// The format of a block that continues the line before it, as `block` otherwise.
QTextBlockFormat softBreakFormat(QTextBlockFormat block);

// The selected text of `cursor`: line and paragraph breaks as line feeds, soft breaks left out.
QString selectedText(const QTextCursor &cursor);

} // namespace LinePieces
