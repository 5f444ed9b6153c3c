#include "ui/markdown/LinePieces.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <cstring>

namespace LinePieces {

namespace {

// A block format property rather than state kept aside: the mark moves with the block.
constexpr int softBreakProperty = QTextFormat::UserProperty + 0x51;

bool isLineSeparator(QChar c) {
    return c == QChar::LineSeparator;
}

// A cut next to a line separator would show as an empty line.
bool canCutAt(QStringView line, qsizetype at) {
    return !isLineSeparator(line[at - 1]) && !isLineSeparator(line[at]) &&
           !line[at - 1].isHighSurrogate();
}

} // namespace

qsizetype pieceEnd(QStringView line, qsizetype from) {
    if (line.size() - from <= longestBlock)
        return line.size();
    const qsizetype end = from + pieceLength;
    const qsizetype earliest = end - pieceLength / 4;
    for (qsizetype at = end; at > earliest; --at) {
        if ((line[at - 1] == u' ' || line[at - 1] == u'\t') && canCutAt(line, at))
            return at;
    }
    for (qsizetype at = end; at > earliest; --at) {
        if (canCutAt(line, at))
            return at;
    }
    return end;
}

bool continuesLine(const QTextBlock &block) {
    return block.isValid() && block.previous().isValid() &&
           block.blockFormat().boolProperty(softBreakProperty);
}

QTextBlockFormat softBreakFormat(QTextBlockFormat block) {
    block.setProperty(softBreakProperty, true);
    return block;
}

QString selectedText(const QTextCursor &cursor) {
    if (!cursor.hasSelection())
        return {};
    // One character per position (breaks as line feeds); the soft breaks are squeezed out in
    // place.
    QString text = QTextDocumentFragment(cursor).toPlainText();
    const int from = cursor.selectionStart();
    const int to = cursor.selectionEnd();
    QChar *data = text.data();
    qsizetype kept = 0;
    qsizetype read = 0;
    const QTextDocument *document = cursor.document();
    for (QTextBlock block = document->findBlock(from).next();
         block.isValid() && block.position() <= to; block = block.next()) {
        if (!continuesLine(block))
            continue;
        const qsizetype softBreak = block.position() - 1 - from;
        std::memmove(data + kept, data + read, (softBreak - read) * sizeof(QChar));
        kept += softBreak - read;
        read = softBreak + 1;
    }
    std::memmove(data + kept, data + read, (text.size() - read) * sizeof(QChar));
    kept += text.size() - read;
    text.truncate(kept);
    return text;
}

} // namespace LinePieces
