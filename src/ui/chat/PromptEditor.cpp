#include "ui/chat/PromptEditor.h"

#include "ui/markdown/LinePieces.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// Marks a block separator that is a soft break: an object type in the character format of the
// separator itself. Undo and redo restore it with the separator, and it goes when the separator
// goes. Qt hands no object type on to new text: a character or line break put in next to a soft
// break, even into a piece just emptied (whose format is the soft break's), comes without it.
// A block's own format would not do: Qt hands it on to a block split off (a line break
// committed inside a piece would be soft too), and keeps the later block's format when a whole
// block before it is deleted (the hard break before that block would turn soft).
constexpr int softBreakObject = QTextFormat::UserObject + 0x50;

QTextCharFormat withoutMark(QTextCharFormat format) {
    format.clearProperty(QTextFormat::ObjectType);
    return format;
}

QTextCharFormat softBreakFormat(QTextCharFormat format) {
    format.setObjectType(softBreakObject);
    return format;
}

// Qt's document holds no U+FDD0 or U+FDD1 (its marks of a frame's start and end): a cursor
// makes a line break of each, so a paste does too.
bool isHardBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == u'\uFDD0' ||
           c == u'\uFDD1';
}

// A key with no modifier but Shift (or the keypad's).
bool isPlain(const QKeyEvent *event) {
    return !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
}

// What a key types as Qt's own handling would, where it types anything: a line separator for
// Shift+Return, or the printable text of a key with no modifier but Shift.
QString typedText(const QKeyEvent *event) {
    if (event->matches(QKeySequence::InsertLineSeparator))
        return QChar(QChar::LineSeparator);
    const QString text = event->text();
    return isPlain(event) && !text.isEmpty() && text.front().isPrint() ? text : QString();
}

// What a key puts in place of a selection: a line break for Return, nothing for Delete or
// Backspace, what it types for a key that types; nullopt for a key that does not edit.
std::optional<QString> typedOverSelection(const QKeyEvent *event) {
    if (event->matches(QKeySequence::InsertParagraphSeparator))
        return QStringLiteral("\n");
    if ((event->key() == Qt::Key_Backspace && isPlain(event)) ||
        event->matches(QKeySequence::Delete))
        return QString();
    if (QString typed = typedText(event); !typed.isEmpty())
        return typed;
    return std::nullopt;
}

} // namespace

PromptEditor::PromptEditor(QWidget *parent)
    : QPlainTextEdit(parent) {
    connect(document(), &QTextDocument::contentsChange, this, &PromptEditor::joinEmptyPieces);
}

bool PromptEditor::continuesLine(const QTextBlock &block) {
    // A block's character format is the one of the separator before it.
    return block.isValid() && block.previous().isValid() &&
           block.charFormat().objectType() == softBreakObject;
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
    const bool atSoftBreak =
        !cursor.hasSelection() && ((cursor.atBlockStart() && continuesLine(cursor.block())) ||
                                   (cursor.atBlockEnd() && continuesLine(cursor.block().next())));
    if (!isReadOnly() && atSoftBreak) {
        // Deleting a soft break alone would change nothing the user can see: the key takes the
        // character on the other side of it. A piece emptied so goes with the change.
        if (event->key() == Qt::Key_Backspace && isPlain(event) && cursor.atBlockStart()) {
            cursor.beginEditBlock();
            while (cursor.atBlockStart() && continuesLine(cursor.block()))
                cursor.movePosition(QTextCursor::PreviousCharacter);
            cursor.deletePreviousChar();
            cursor.endEditBlock();
            // Only once the edit is closed: setting the cursor asks the layout where it is.
            setTextCursor(cursor);
            ensureCursorVisible();
            event->accept();
            return;
        }
        if (event->matches(QKeySequence::Delete) && cursor.atBlockEnd()) {
            while (cursor.atBlockEnd() && continuesLine(cursor.block().next()))
                cursor.movePosition(QTextCursor::NextCharacter);
            cursor.beginEditBlock();
            cursor.deleteChar();
            cursor.endEditBlock();
            event->accept();
            return;
        }
        // A line break typed where two pieces meet would show as an empty line after the one
        // the pieces already show: the soft break becomes the line break instead.
        if (event->matches(QKeySequence::InsertLineSeparator)) {
            const QTextBlock after = cursor.atBlockStart() && continuesLine(cursor.block())
                                         ? cursor.block()
                                         : cursor.block().next();
            QTextCursor separator(after);
            separator.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
            separator.setCharFormat(withoutMark(after.charFormat()));
            cursor.setPosition(after.position());
            setTextCursor(cursor);
            ensureCursorVisible();
            event->accept();
            return;
        }
    }
    // A key that empties a piece, or grows a line past the longest block, is one step for undo
    // with the joining or cutting of pieces that follows it. No edit is held open around Qt's own
    // handling of a key: Qt asks the layout where the cursor is, and a layout not yet told of the
    // change answers from lines that are gone (a crash). What follows joins the key's edit after
    // it instead, which Qt allows only when that edit was an edit block: a character typed or
    // deleted with nothing selected is not, so those keys are done here when something follows.
    if (!isReadOnly() && !cursor.hasSelection()) {
        if (rebalancesAlone(cursor, event)) {
            cursor.beginEditBlock();
            if (event->key() == Qt::Key_Backspace)
                cursor.deletePreviousChar();
            else
                cursor.deleteChar();
            const QTextBlock block = cursor.block();
            if (block.length() - 1 > longestBlock) {
                QTextCursor cutting(document());
                balancePieces(cutting, block.position(), block.position());
            }
            cursor.endEditBlock();
            ensureCursorVisible();
            event->accept();
            return;
        }
        if (cursor.block().length() - 1 >= longestBlock) {
            if (const QString typed = typedText(event); !typed.isEmpty()) {
                insertText(typed);
                event->accept();
                return;
            }
        }
    }
    // Every key that edits a selection (Return, a character, Delete, Backspace; a paste too,
    // which insertText() does) is one step for undo: one undo gives the text before the key
    // exactly, soft breaks where they were, and one redo the text after it. The editor makes
    // these edits itself, the selection's removal and what takes its place in one edit block
    // that the joining or cutting of pieces joins: Qt's Return, where the cursor's block is
    // empty, first resets the formats of the selection as steps of their own, which wipes the
    // marks of the soft breaks in it, and an undo of Qt's last step alone would bring them back
    // as hard line breaks. The cursor is set, and so the layout asked, once the edit is closed.
    if (!isReadOnly() && cursor.hasSelection()) {
        if (const std::optional<QString> replacement = typedOverSelection(event)) {
            insertText(*replacement);
            event->accept();
            return;
        }
    }
    // Qt makes any other edit of a selection (Ctrl+Backspace, a cut) in one edit block, which the
    // cutting of pieces joins. Undo and redo make none.
    const bool joinable = !isReadOnly() && cursor.hasSelection() &&
                          !event->matches(QKeySequence::Undo) &&
                          !event->matches(QKeySequence::Redo);
    const int revision = document()->revision();
    QPlainTextEdit::keyPressEvent(event);
    const QTextBlock block = textCursor().block();
    if (joinable && document()->revision() != revision && block.length() - 1 > longestBlock) {
        QTextCursor cutting(document());
        cutting.joinPreviousEditBlock();
        balancePieces(cutting, block.position(), block.position());
        cutting.endEditBlock();
    }
}

// Whether `event` is a Backspace or Delete at `cursor`, which selects nothing, that empties a
// piece or joins two lines into a block longer than the longest. Backspace takes one character
// (a surrogate pair whole) or the line break before the block; Delete one grapheme or the line
// break after it. A soft break next to the cursor is dealt with before this is asked.
bool PromptEditor::rebalancesAlone(const QTextCursor &cursor, const QKeyEvent *event) {
    const bool backspace = event->key() == Qt::Key_Backspace && isPlain(event);
    if (!backspace && !event->matches(QKeySequence::Delete))
        return false;
    const QTextBlock block = cursor.block();
    const QTextBlock other = backspace ? block.previous() : block.next();
    if (backspace ? cursor.atBlockStart() : cursor.atBlockEnd())
        return other.isValid() && block.length() + other.length() - 2 > longestBlock;
    if (!continuesLine(block) && !continuesLine(block.next()))
        return false;
    if (backspace) {
        const QString text = block.text();
        const bool pair = text.size() == 2 && text[0].isHighSurrogate() && text[1].isLowSurrogate();
        return cursor.atBlockEnd() && (text.size() == 1 || pair);
    }
    QTextCursor next = cursor;
    next.movePosition(QTextCursor::NextCharacter);
    return cursor.atBlockStart() && next.atBlockEnd();
}

// After every change of the text, however it came, on the event that made it and inside its step
// for undo, so that undo and redo bring back texts kept so: nothing is left to do after them.
void PromptEditor::joinEmptyPieces(int position, int, int added) {
    QTextDocument *doc = document();
    QTextCursor cursor(doc);
    // The blocks around the change, one on either side: the change may have emptied the piece
    // before or after a soft break it did not touch.
    int number = std::max(0, doc->findBlock(position).blockNumber() - 1);
    int last =
        doc->findBlock(std::min(position + added, doc->characterCount() - 1)).blockNumber() + 1;
    while (number <= last) {
        const QTextBlock block = doc->findBlockByNumber(number);
        if (!block.isValid())
            break;
        if (joinEmptyPiece(cursor, block))
            --last;
        else
            ++number;
    }
    if (m_joining) {
        m_joining = false;
        cursor.endEditBlock();
    }
}

// A piece next to a soft break that has become empty would show as an empty line that is not in
// the text: it goes, with the soft break after it, so the piece after takes its place and its
// break before it; else with the soft break before it.
bool PromptEditor::joinEmptyPiece(QTextCursor &cursor, const QTextBlock &block) {
    if (block.length() > 1)
        return false;
    const bool softAfter = continuesLine(block.next());
    if (!softAfter && !continuesLine(block))
        return false;
    if (!m_joining) {
        m_joining = true;
        cursor.joinPreviousEditBlock();
    }
    cursor.setPosition(block.position());
    if (softAfter)
        cursor.deleteChar();
    else
        cursor.deletePreviousChar();
    return true;
}

void PromptEditor::insertFromMimeData(const QMimeData *source) {
    if (isReadOnly() || !source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    insertText(source->text());
}

void PromptEditor::insertText(const QString &text) {
    // Qt would insert a pasted line whole and lay it out at once: the lines go in here, long ones
    // in pieces.
    QTextCursor cursor = textCursor();
    const QTextCharFormat plain = withoutMark(cursor.charFormat());
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const int start = cursor.position();
    qsizetype lineStart = 0;
    for (qsizetype at = 0;; ++at) {
        if (at < text.size() && !isHardBreak(text[at]))
            continue;
        insertLine(cursor, QStringView(text).sliced(lineStart, at - lineStart), plain);
        if (at == text.size())
            break;
        if (text[at] == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n')
            ++at;
        cursor.insertBlock(cursor.blockFormat(), plain);
        lineStart = at + 1;
    }
    // The first and last pieces took in the text around them.
    QTextCursor balancing(document());
    balancePieces(balancing, start, cursor.position());
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

void PromptEditor::insertLine(QTextCursor &cursor, QStringView line, const QTextCharFormat &plain) {
    for (qsizetype at = 0; at < line.size();) {
        const qsizetype end = LinePieces::pieceEnd(line, at);
        if (at > 0)
            cursor.insertBlock(cursor.blockFormat(), softBreakFormat(plain));
        cursor.insertText(line.sliced(at, end - at).toString(), plain);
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
            for (qsizetype at = LinePieces::pieceEnd(text, 0); at < text.size();
                 at = LinePieces::pieceEnd(text, at))
                cuts.append(at);
            const int start = block.position();
            // From the back, so that the positions of the cuts before stay where they were.
            for (auto cut = cuts.crbegin(); cut != cuts.crend(); ++cut) {
                cursor.setPosition(start + int(*cut));
                cursor.insertBlock(block.blockFormat(),
                                   softBreakFormat(withoutMark(cursor.charFormat())));
            }
            block = doc->findBlock(start + int(text.size() + cuts.size()));
        }
        block = block.next();
    }
}
