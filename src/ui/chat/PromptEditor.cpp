#include "ui/chat/PromptEditor.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>

#include <cstring>

namespace {

// Marks a block whose break before it is soft. A block format property rather than state kept
// aside, so that undo and redo, which restore block formats, restore the mark with the block.
constexpr int softBreakProperty = QTextFormat::UserProperty + 0x50;

bool isLineSeparator(QChar c) {
    return c == QChar::LineSeparator;
}

// A cut next to a line separator would show as an empty line: the piece before it would end in
// one, or the piece after it begin with one.
bool canCutAt(QStringView line, qsizetype at) {
    return !isLineSeparator(line[at - 1]) && !isLineSeparator(line[at]) &&
           !line[at - 1].isHighSurrogate();
}

// The end of the piece of `line` that starts at `from`: after a space in the last quarter of a
// piece's length where there is one, else between any two characters.
qsizetype pieceEnd(QStringView line, qsizetype from) {
    if (line.size() - from <= PromptEditor::longestBlock)
        return line.size();
    const qsizetype end = from + PromptEditor::pieceLength;
    const qsizetype earliest = end - PromptEditor::pieceLength / 4;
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

bool isHardBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator;
}

} // namespace

PromptEditor::PromptEditor(QWidget *parent)
    : QPlainTextEdit(parent) {}

bool PromptEditor::continuesLine(const QTextBlock &block) {
    return block.isValid() && block.previous().isValid() &&
           block.blockFormat().boolProperty(softBreakProperty);
}

QString PromptEditor::text() const {
    return textBetween(0, document()->characterCount() - 1);
}

QString PromptEditor::textBetween(int from, int to) const {
    // One character per position, line breaks and no-break spaces as toPlainText gives them;
    // the soft breaks are then squeezed out in place: megabytes are copied once, not again.
    QString text = document()->toPlainText();
    QChar *data = text.data();
    qsizetype kept = from;
    qsizetype read = from;
    for (QTextBlock block = document()->findBlock(from).next();
         block.isValid() && block.position() <= to; block = block.next()) {
        if (!continuesLine(block))
            continue;
        const qsizetype softBreak = block.position() - 1;
        std::memmove(data + kept, data + read, (softBreak - read) * sizeof(QChar));
        kept += softBreak - read;
        read = softBreak + 1;
    }
    std::memmove(data + kept, data + read, (to - read) * sizeof(QChar));
    kept += to - read;
    text.truncate(kept);
    text.remove(0, from);
    return text;
}

void PromptEditor::keyPressEvent(QKeyEvent *event) {
    QTextCursor cursor = textCursor();
    const bool plain = !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
    const bool atSoftBreak =
        !cursor.hasSelection() && ((cursor.atBlockStart() && continuesLine(cursor.block())) ||
                                   (cursor.atBlockEnd() && continuesLine(cursor.block().next())));
    if (!isReadOnly() && atSoftBreak) {
        // Deleting a soft break alone would change nothing the user can see: the key takes the
        // character on the other side of it.
        if (event->key() == Qt::Key_Backspace && plain && cursor.atBlockStart()) {
            cursor.beginEditBlock();
            while (cursor.atBlockStart() && continuesLine(cursor.block()))
                cursor.movePosition(QTextCursor::PreviousCharacter);
            cursor.deletePreviousChar();
            setTextCursor(cursor);
            joinEmptyPiece(textCursor().block());
            cursor.endEditBlock();
            ensureCursorVisible();
            event->accept();
            return;
        }
        if (event->matches(QKeySequence::Delete) && cursor.atBlockEnd()) {
            while (cursor.atBlockEnd() && continuesLine(cursor.block().next()))
                cursor.movePosition(QTextCursor::NextCharacter);
            cursor.beginEditBlock();
            cursor.deleteChar();
            joinEmptyPiece(cursor.block());
            cursor.endEditBlock();
            event->accept();
            return;
        }
        // A line break typed where two pieces meet would show as an empty line after the one
        // the pieces already show: the soft break becomes the line break instead.
        if (event->matches(QKeySequence::InsertLineSeparator)) {
            QTextBlock after = cursor.atBlockStart() && continuesLine(cursor.block())
                                   ? cursor.block()
                                   : cursor.block().next();
            QTextBlockFormat hard = after.blockFormat();
            hard.clearProperty(softBreakProperty);
            QTextCursor(after).setBlockFormat(hard);
            cursor.setPosition(after.position());
            setTextCursor(cursor);
            ensureCursorVisible();
            event->accept();
            return;
        }
    }
    // A key that may empty a piece, or grow a line past the longest block, is one step for undo
    // with the joining or cutting of pieces that follows it.
    const bool mayEmptyPiece = cursor.hasSelection() || cursor.block().length() <= 2;
    const bool mayGrowPast = cursor.block().length() - 1 >= longestBlock;
    const bool rebalance = !isReadOnly() && (mayEmptyPiece || mayGrowPast);
    if (rebalance)
        cursor.beginEditBlock();
    QPlainTextEdit::keyPressEvent(event);
    if (rebalance) {
        const QTextBlock block = textCursor().block();
        if (block.length() - 1 > longestBlock) {
            QTextCursor cutting(document());
            balancePieces(cutting, block.position(), block.position());
        } else {
            joinEmptyPiece(block);
        }
        cursor.endEditBlock();
    }
}

// A piece the user has emptied would show as an empty line that is not in the text: it goes,
// with the soft break that led to it.
void PromptEditor::joinEmptyPiece(const QTextBlock &block) {
    if (block.length() > 1)
        return;
    QTextCursor cursor(block);
    if (continuesLine(block)) {
        cursor.deletePreviousChar();
    } else if (continuesLine(block.next())) {
        // The next piece joins this one, which keeps its own break before it.
        cursor.deleteChar();
    }
}

void PromptEditor::insertFromMimeData(const QMimeData *source) {
    if (isReadOnly() || !source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    // Qt would insert a pasted line whole and lay it out at once, and its new blocks would copy
    // the current block's format, soft mark included: the lines go in here, long ones in pieces.
    const QString text = source->text();
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const int start = cursor.position();
    QTextBlockFormat hard = cursor.blockFormat();
    hard.clearProperty(softBreakProperty);
    qsizetype lineStart = 0;
    for (qsizetype at = 0;; ++at) {
        if (at < text.size() && !isHardBreak(text[at]))
            continue;
        insertLine(cursor, QStringView(text).sliced(lineStart, at - lineStart));
        if (at == text.size())
            break;
        if (text[at] == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n')
            ++at;
        cursor.insertBlock(hard);
        lineStart = at + 1;
    }
    // The first and last pieces took in the text around them.
    QTextCursor balancing(document());
    balancePieces(balancing, start, cursor.position());
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

void PromptEditor::insertLine(QTextCursor &cursor, QStringView line) {
    QTextBlockFormat soft = cursor.blockFormat();
    soft.setProperty(softBreakProperty, true);
    for (qsizetype at = 0; at < line.size();) {
        const qsizetype end = pieceEnd(line, at);
        if (at > 0)
            cursor.insertBlock(soft);
        cursor.insertText(line.sliced(at, end - at).toString());
        at = end;
    }
}

QMimeData *PromptEditor::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    const QTextBlock first = document()->findBlock(cursor.selectionStart());
    const QTextBlock last = document()->findBlock(cursor.selectionEnd());
    bool spansSoftBreak = false;
    for (QTextBlock block = first; block != last && !spansSoftBreak; block = block.next())
        spansSoftBreak = continuesLine(block.next());
    if (!spansSoftBreak)
        return QPlainTextEdit::createMimeDataFromSelection();
    auto *data = new QMimeData;
    data->setText(textBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

// Cuts the blocks from `from` to `to` that are longer than the longest into pieces, and joins a
// piece that has become short to the one before it, with `cursor`, inside the caller's edit.
void PromptEditor::balancePieces(QTextCursor &cursor, int from, int to) {
    QTextDocument *doc = document();
    QTextCursor end(doc);
    end.setPosition(to);
    for (QTextBlock block = doc->findBlock(from);
         block.isValid() && block.position() <= end.position();) {
        if (continuesLine(block) && block.length() - 1 < shortestPiece) {
            const int joinAt = block.position() - 1;
            cursor.setPosition(joinAt);
            cursor.deleteChar();
            block = doc->findBlock(joinAt);
            continue;
        }
        if (block.length() - 1 > longestBlock) {
            const QString text = block.text();
            QList<qsizetype> cuts;
            for (qsizetype at = pieceEnd(text, 0); at < text.size(); at = pieceEnd(text, at))
                cuts.append(at);
            QTextBlockFormat soft = block.blockFormat();
            soft.setProperty(softBreakProperty, true);
            const int start = block.position();
            // From the back, so that the positions of the cuts before stay where they were.
            for (auto cut = cuts.crbegin(); cut != cuts.crend(); ++cut) {
                cursor.setPosition(start + int(*cut));
                cursor.insertBlock(soft);
            }
            block = doc->findBlock(start + int(text.size() + cuts.size()));
        }
        block = block.next();
    }
}
