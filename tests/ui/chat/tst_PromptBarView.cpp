/*
 * Exercises PromptBarView and its PromptEditor through real key events, clipboard pastes,
 * input-method commits, the accessibility interface and direct QTextCursor calls, checking the
 * signals, focus and text that result. Long lines are held as several blocks joined by soft
 * breaks, so most cases compare the written text, where a soft break counts for nothing, with a
 * model built by edited() and mapped into the document by documentPosition(). After each change
 * they check that no block outgrows its bound, that no emptied piece is left, and that undo and
 * redo bring back each state. The focus cases put the bar between two line edits in
 * BarBetweenFields to watch the keyboard come in and go out.
 */
#include "support/TestMain.h"

#include "ui/chat/PromptBarView.h"
#include "ui/chat/PromptEditor.h"
#include "ui/kit/Buttons.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTextBlock>
#include <QVBoxLayout>

namespace {

// A style with neither send button nor bar background, so styleWithoutSendButton can check that
// the bar then hands out no send button.
class NoButtonStyle final : public PromptBarView::Style {
public:
    bool showsSendButton() const override { return false; }
    bool showsBarBackground() const override { return false; }
};

// Qt lays out and shapes a whole text block again on each change to it: a key press in a block
// longer than this costs more than a frame.
constexpr int blockBound = 16 * 1024;

// Repeats unit one time more than fits, then truncates, so the result is exactly size units long.
// For example, unit "ab" and size 5 give 5 / 2 + 1 = 3 copies, "ababab", cut to "ababa".
QString repeatedTo(const QString &unit, qsizetype size) {
    QString text = unit.repeated(size / unit.size() + 1);
    text.truncate(size);
    return text;
}

// Spaced, ordinary sentences of any length, used wherever a long pasted line is needed.
QString prose(qsizetype size) {
    return repeatedTo(QStringLiteral("The quick brown fox jumps over the lazy dog, again. "), size);
}

// As the user pastes: from the clipboard, then the event loop turns once.
void paste(QPlainTextEdit *editor, const QString &text) {
    QApplication::clipboard()->setText(text);
    editor->paste();
    QCoreApplication::processEvents();
}

// block.length() counts the block separator, hence the minus one. An empty document has one block
// of length 1, so the result is 0.
int longestBlockLength(const QTextDocument *document) {
    int longest = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        longest = std::max(longest, block.length() - 1);
    return longest;
}

// A block next to a soft break that holds nothing would show as an empty line that is not in the
// text.
bool hasEmptyPiece(const QTextDocument *document) {
    // A block of length 1 holds no characters. It counts only when continuesLine joins it to the
    // block before it or to the one after, so an ordinary empty line of the text is not reported.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.length() == 1 &&
            (PromptEditor::continuesLine(block) || PromptEditor::continuesLine(block.next())))
            return true;
    }
    return false;
}

// Runs one of the editor's context-menu actions ("edit-cut", "edit-delete") on its selection.
bool triggerContextAction(QPlainTextEdit *editor, const QString &name, const QString &label) {
    // createStandardContextMenu hands the menu to the caller; the unique_ptr deletes it on either
    // return.
    std::unique_ptr<QMenu> menu(editor->createStandardContextMenu());
    for (QAction *action : menu->actions()) {
        // Matches by object name or by the start of the visible text, since the label may carry a
        // mnemonic ampersand and a shortcut suffix. Returns false if no action matches, which
        // callers check with QVERIFY.
        if (action->objectName() == name || action->text().startsWith(label)) {
            action->trigger();
            return true;
        }
    }
    return false;
}

// A key pressed over a selection, or at a cursor where from == to; positions in the text as
// written (soft breaks left out). Where two pieces meet a position is the end of the first, or
// with atPieceStart the start of the second.
struct Edit {
    qsizetype from;
    qsizetype to;
    Qt::Key key; // Delete, Backspace, Return, a letter typed, or V: Ctrl+V pastes `pasted`
    bool atPieceStart = false;
    QString pasted;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier; // Shift with Return: a line separator
};

// The written text after `edit`, as the user expects it.
QString edited(QString text, const Edit &edit) {
    // A collapsed cursor widens to the character the key removes: Backspace takes the one before
    // it and Delete the one after it. With a selection, the selection alone is replaced. For
    // example, text "abc" with from = to = 1 and Backspace gives from 0, to 1, and the result is
    // "bc".
    qsizetype from = edit.from;
    qsizetype to = edit.to;
    if (from == to && edit.key == Qt::Key_Backspace)
        --from;
    else if (from == to && edit.key == Qt::Key_Delete)
        ++to;
    QString typed;
    // Return inserts a line feed whether or not Shift is held, since the written text keeps both
    // as "\n". Delete and Backspace leave typed empty, so the range is only removed.
    if (edit.key == Qt::Key_Return)
        typed = QStringLiteral("\n");
    else if (edit.key == Qt::Key_V)
        typed = edit.pasted;
    else if (edit.key >= Qt::Key_A && edit.key <= Qt::Key_Z)
        typed = QChar(u'a' + (edit.key - Qt::Key_A));
    // Key_A to Key_Z are consecutive codes, so the offset picks the lower-case letter, and Key_X
    // types "x".
    return text.replace(from, to - from, typed);
}

// The document position of a position in the written text.
int documentPosition(const QTextDocument *document, qsizetype at, bool atPieceStart) {
    // In the document each block is followed by a separator, but in the written text a soft break
    // takes no character and a real line break takes one. For example, blocks "abc" and "de"
    // joined by a soft break hold "abcde": at 3 maps to 3, the end of the first block, or with
    // atPieceStart to 4, the start of the second. If instead they are split by a line break
    // ("abc\nde"), at 4 becomes 4 − 3 − 1 = 0 in the second block, at document position 4.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const int length = block.length() - 1;
        // Only a soft break gives a position two places; at a real line break the end of one line
        // and the start of the next are distinct text positions.
        const bool later = atPieceStart && PromptEditor::continuesLine(block.next());
        if (at < length || (at == length && !later))
            return block.position() + int(at);
        at -= length;
        if (!PromptEditor::continuesLine(block.next()))
            --at;
    }
    // Beyond the end of the text no block matches.
    return -1;
}

} // namespace

// Lets QList<Edit> be a column type for QTest::addColumn and QFETCH in keysOverSelections.
Q_DECLARE_METATYPE(QList<Edit>)

namespace {

// The prompt bar between two fields, for the ways the keyboard comes in and goes out.
struct BarBetweenFields {
    // Members are built in declaration order: the window first, then the three widgets parented to
    // it, which the window deletes. Being created in this order, they also join the window's
    // default focus chain as before, bar, after, which the Tab cases rely on.
    QWidget window;
    QLineEdit *before = new QLineEdit(&window);
    PromptBarView *bar = new PromptBarView({}, &window);
    QLineEdit *after = new QLineEdit(&window);

    BarBetweenFields() {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(bar);
        layout->addWidget(after);
        window.show();
    }
};

} // namespace

class tst_PromptBarView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // Plain and keypad Return submit, with or without Ctrl; Shift alone makes either one a line
    // break, but Shift with Ctrl still submits.
    void submitKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("submits");
        QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << true;
        QTest::newRow("keypad Enter")
            << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << true;
        QTest::newRow("Shift-Return: line break")
            << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
        QTest::newRow("Shift-keypad Enter: line break")
            << int(Qt::Key_Enter) << (Qt::ShiftModifier | Qt::KeypadModifier) << false;
        QTest::newRow("Ctrl-Return")
            << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
        QTest::newRow("Shift-Ctrl-Return")
            << int(Qt::Key_Return) << (Qt::ShiftModifier | Qt::ControlModifier) << true;
    }
    void submitKeys() {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, submits);
        PromptBarView bar;
        QSignalSpy spy(&bar, &PromptBarView::submitted);
        // The trailing space shows that the submitted text is passed on untrimmed, and that a
        // submit clears the editor while a line break only adds "\n".
        QTest::keyClicks(bar.editor(), "hello ");
        QTest::keyClick(bar.editor(), Qt::Key(key), modifiers);
        if (submits) {
            QCOMPARE(spy.count(), 1);
            QCOMPARE(spy.at(0).at(0).toString(), QString("hello ")); // not trimmed
            QCOMPARE(bar.text(), QString());
        } else {
            QCOMPARE(spy.count(), 0);
            QCOMPARE(bar.text(), QString("hello \n"));
        }
    }

    // Return on an empty editor still emits submitted, with an empty string; the bar leaves it to
    // the receiver to ignore.
    void emptyTextIsPassedOn() {
        PromptBarView bar;
        QSignalSpy spy(&bar, &PromptBarView::submitted);
        QTest::keyClick(bar.editor(), Qt::Key_Return);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QString());
    }

    void heldReturnSubmitsEachRepeat() {
        PromptBarView bar;
        QSignalSpy spy(&bar, &PromptBarView::submitted);
        // The last constructor argument marks the event as auto-repeated; both copies must submit,
        // so repeats are not filtered out.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString("\r"), true);
        QApplication::sendEvent(bar.editor(), &repeat);
        QApplication::sendEvent(bar.editor(), &repeat);
        QCOMPARE(spy.count(), 2);
    }

    // The one button toggles its symbol and role with setLoading: while loading, a click emits
    // cancelRequested instead of submitted, and both the editor and the button stay enabled.
    void sendButtonStates() {
        PromptBarView bar;
        QSignalSpy submitted(&bar, &PromptBarView::submitted);
        QSignalSpy cancelled(&bar, &PromptBarView::cancelRequested);
        QVERIFY(bar.sendButton());
        QCOMPARE(bar.sendButton()->symbol(), QString("paperplane.fill"));
        QVERIFY(bar.editor()->isEnabled());

        QTest::keyClicks(bar.editor(), "question");
        bar.sendButton()->click();
        QCOMPARE(submitted.count(), 1);
        QCOMPARE(submitted.at(0).at(0).toString(), QString("question"));
        QCOMPARE(cancelled.count(), 0);

        bar.setLoading(true);
        QCOMPARE(bar.sendButton()->symbol(), QString("stop.fill"));
        QVERIFY(bar.editor()->isEnabled());
        QVERIFY(bar.sendButton()->isEnabled());
        bar.sendButton()->click();
        QCOMPARE(cancelled.count(), 1);
        QCOMPARE(submitted.count(), 1);

        bar.setLoading(false);
        QCOMPARE(bar.sendButton()->symbol(), QString("paperplane.fill"));
        QVERIFY(bar.editor()->isEnabled());
    }

    // Both the submit() call and a Return key are refused while loading, and the draft survives
    // into the state after loading.
    void loadingRefusesEverySubmitAndKeepsText() {
        PromptBarView bar;
        QSignalSpy spy(&bar, &PromptBarView::submitted);
        QTest::keyClicks(bar.editor(), "draft");
        bar.setLoading(true);
        bar.submit();
        QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(bar.editor(), &ret);
        QCOMPARE(spy.count(), 0);
        bar.setLoading(false);
        QCOMPARE(bar.text(), QString("draft"));
    }

    // The attachment button stays enabled and emits its request while a reply is loading.
    void attachmentButtonWorksWhileLoading() {
        PromptBarView bar;
        QSignalSpy spy(&bar, &PromptBarView::attachmentRequested);
        bar.setLoading(true);
        QVERIFY(bar.attachmentButton()->isEnabled());
        bar.attachmentButton()->click();
        QCOMPARE(spy.count(), 1);
    }

    void escape_data() {
        QTest::addColumn<bool>("inPanel");
        QTest::newRow("main window") << false;
        QTest::newRow("floating panel") << true;
    }
    // Escape is always accepted. It asks to resign the main window only inside a floating panel,
    // and in neither place does it cancel the reply.
    void escape() {
        QFETCH(bool, inPanel);
        PromptBarView bar;
        bar.setInFloatingPanel(inPanel);
        QSignalSpy resign(&bar, &PromptBarView::resignMainWindowRequested);
        QSignalSpy cancelled(&bar, &PromptBarView::cancelRequested);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(bar.editor(), &escape);
        QVERIFY(escape.isAccepted());
        QCOMPARE(resign.count(), inPanel ? 1 : 0);
        QCOMPARE(cancelled.count(), 0);
    }

    void styleWithoutSendButton() {
        PromptBarView bar(std::make_shared<NoButtonStyle>());
        QVERIFY(!bar.sendButton());
        QVERIFY(bar.attachmentButton());
    }

    // The editor starts at the minimum height, grows for three lines and stops at the maximum for
    // a hundred; QTRY waits because the new height is applied through the event loop.
    void editorGrowsToItsLimit() {
        PromptBarView bar;
        bar.resize(400, 100);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QCOMPARE(bar.editor()->height(), PromptBarView::minimumEditorHeight);
        bar.editor()->setPlainText("1\n2\n3");
        QTRY_VERIFY(bar.editor()->height() > PromptBarView::minimumEditorHeight);
        bar.editor()->setPlainText(QString("line\n").repeated(100));
        QTRY_COMPARE(bar.editor()->height(), PromptBarView::maximumEditorHeight);
    }

    // A long pasted line stays whole in the text, but no key press has to lay all of it out again.
    void longLineIsHeldInPieces_data() {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("written");
        // CRLF rows expect "\r\n" written as "\n". Each row checks the written text, the block
        // bound and that no block ends on a high surrogate.
        const QString line = prose(200'000);
        QTest::newRow("prose") << line << line;
        const QString unbroken = repeatedTo(QStringLiteral("x"), 100'000);
        QTest::newRow("no spaces") << unbroken << unbroken;
        // Emoji are surrogate pairs: a cut never falls between the two halves.
        const QString emoji = repeatedTo(QStringLiteral("a\U0001F600"), 60'000);
        QTest::newRow("emoji") << emoji << emoji;
        QTest::newRow("lines, CRLF")
            << QString("first\r\n" + line + "\r\nlast\n") << QString("first\n" + line + "\nlast\n");
        QTest::newRow("short lines")
            << QString("one\ntwo\n\nthree") << QString("one\ntwo\n\nthree");
    }
    void longLineIsHeldInPieces() {
        QFETCH(QString, pasted);
        QFETCH(QString, written);
        PromptBarView bar;
        paste(bar.editor(), pasted);
        QCOMPARE(bar.text(), written);
        // The line must be cut into blocks no longer than blockBound, however long it is.
        QVERIFY(longestBlockLength(bar.editor()->document()) <= blockBound);
        for (QTextBlock block = bar.editor()->document()->begin(); block.isValid();
             block = block.next()) {
            const QString text = block.text();
            // A block ending in a high surrogate would have split a surrogate pair across a cut.
            QVERIFY(text.isEmpty() || !text.back().isHighSurrogate());
        }
    }

    // Keys at either end of a long line change what they should, and the block they edit stays
    // short.
    void keysInLongLine_data() {
        QTest::addColumn<bool>("atEnd");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("expectedStart");
        QTest::addColumn<QString>("expectedEnd");
        const QString line = prose(200'000);
        // Expected ends of the text after one key: typing adds a character at the end or the
        // start; Backspace at the end drops the last character; Delete at the start drops the
        // first.
        QTest::newRow("type at end")
            << true << int(Qt::Key_A) << line.first(10) << QString(line.last(10) + "a");
        QTest::newRow("Backspace at end")
            << true << int(Qt::Key_Backspace) << line.first(10) << line.chopped(1).last(10);
        QTest::newRow("type at start")
            << false << int(Qt::Key_A) << QString("a" + line.first(10)) << line.last(10);
        QTest::newRow("Delete at start")
            << false << int(Qt::Key_Delete) << line.sliced(1, 10) << line.last(10);
    }
    void keysInLongLine() {
        QFETCH(bool, atEnd);
        QFETCH(int, key);
        QFETCH(QString, expectedStart);
        QFETCH(QString, expectedEnd);
        PromptBarView bar;
        paste(bar.editor(), prose(200'000));
        // The cursor is moved to the very start or end of the whole document, that is, of the
        // first or last piece.
        bar.editor()->moveCursor(atEnd ? QTextCursor::End : QTextCursor::Start);
        QTest::keyClick(bar.editor(), Qt::Key(key));
        QCoreApplication::processEvents();
        const QString text = bar.text();
        // The text grows by one for a letter and shrinks by one for Backspace or Delete.
        QCOMPARE(text.size(), 200'000 + (key == Qt::Key_A ? 1 : -1));
        QCOMPARE(text.first(expectedStart.size()), expectedStart);
        QCOMPARE(text.last(expectedEnd.size()), expectedEnd);
        // The block holding the cursor after the edit stays within the bound, so the next key
        // press is cheap too.
        QVERIFY(bar.editor()->textCursor().block().length() <= blockBound);
    }

    // Where one piece of a long line meets the next there is no character: keys and copying
    // act on the text as written.
    void breakBetweenPieces_data() {
        QTest::addColumn<QString>("action");
        // removedAt -1 means the character before the break goes, as with Backspace; 1 means the
        // one after it, as with Delete.
        QTest::addColumn<int>("removedAt"); // relative to the break; 0: nothing removed
        QTest::addColumn<QString>("inserted");
        QTest::newRow("Backspace") << "Backspace" << -1 << QString();
        QTest::newRow("Delete") << "Delete" << 1 << QString();
        QTest::newRow("Shift+Return") << "Shift+Return" << 0 << QString("\n");
        QTest::newRow("pasted line break") << "paste" << 0 << QString("a\nb");
        QTest::newRow("typed") << "type" << 0 << QString("z");
    }
    void breakBetweenPieces() {
        QFETCH(QString, action);
        QFETCH(int, removedAt);
        QFETCH(QString, inserted);
        const QString line = prose(200'000);
        PromptBarView bar;
        QPlainTextEdit *editor = bar.editor();
        paste(editor, line);
        const QTextBlock second = editor->document()->begin().next();
        QVERIFY(second.isValid());
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(second.position());
        editor->setTextCursor(cursor);
        // One line: every break before the cursor is one between pieces, none is in the text.
        const qsizetype at = second.position() - 1;

        if (action == "Backspace")
            QTest::keyClick(editor, Qt::Key_Backspace);
        else if (action == "Delete")
            QTest::keyClick(editor, Qt::Key_Delete);
        else if (action == "Shift+Return")
            QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
        else if (action == "paste")
            paste(editor, inserted);
        else
            QTest::keyClicks(editor, inserted);
        QCoreApplication::processEvents();

        // Following that example, Backspace removes text index 99, the last character of the first
        // piece; Delete removes index 100, the first of the second. Anything inserted goes where
        // the removed character was, or at the break itself.
        QString expected = line;
        if (removedAt < 0)
            expected.remove(at + removedAt, 1);
        else if (removedAt > 0)
            expected.remove(at + removedAt - 1, 1);
        expected.insert(at + std::min(removedAt, 0), inserted);
        QCOMPARE(bar.text(), expected);
        QVERIFY(longestBlockLength(editor->document()) <= blockBound);

        // A single undo must take the whole action back, including any reshaping of the pieces it
        // caused.
        editor->undo();
        QCoreApplication::processEvents();
        QCOMPARE(bar.text(), line);
    }

    // Copying every piece at once gives the original line, with no separators between the pieces.
    void copyAcrossPieces() {
        const QString line = prose(200'000);
        PromptBarView bar;
        paste(bar.editor(), line);
        bar.editor()->selectAll();
        bar.editor()->copy();
        QCOMPARE(QApplication::clipboard()->text(), line);
    }

    // Undo and redo take the long paste back and bring it again as one step each, and Return then
    // submits the whole line and clears the bar.
    void sendAndUndoLongPaste() {
        const QString line = prose(200'000);
        PromptBarView bar;
        QSignalSpy spy(&bar, &PromptBarView::submitted);
        paste(bar.editor(), line);
        bar.editor()->undo();
        QCoreApplication::processEvents();
        QCOMPARE(bar.text(), QString());
        bar.editor()->redo();
        QCoreApplication::processEvents();
        QCOMPARE(bar.text(), line);
        QTest::keyClick(bar.editor(), Qt::Key_Return);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), line);
        QCOMPARE(bar.text(), QString());
    }

    // A line typed past the longest block is cut too; undo takes the typing and the cut back.
    void typingPastTheLongestBlockCutsIt() {
        PromptBarView bar;
        QPlainTextEdit *editor = bar.editor();
        // Exactly longestBlock characters still fit one block; two typed characters push the line
        // past it and split it into two blocks.
        const QString line = prose(PromptEditor::longestBlock);
        paste(editor, line);
        QCOMPARE(editor->document()->blockCount(), 1);
        editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor, "ab");
        QCOMPARE(editor->document()->blockCount(), 2);
        QCOMPARE(bar.text(), line + "ab");
        // The loop stops when the original text is back or nothing is left to undo, so the checks
        // below catch an undo that leaves the cut behind.
        while (editor->document()->isUndoAvailable() && bar.text() != line)
            editor->undo();
        QCOMPARE(bar.text(), line);
        QCOMPARE(editor->document()->blockCount(), 1);
    }

    // A piece the user empties goes, instead of showing as an empty line that is not in the text.
    void emptiedPieceLeavesNoEmptyLine() {
        PromptBarView bar;
        QPlainTextEdit *editor = bar.editor();
        // Two characters past longestBlock give two blocks. The selection runs from the start of
        // the second block to its end, so Delete empties that piece.
        const QString line = prose(PromptEditor::longestBlock + 2);
        paste(editor, line);
        QCOMPARE(editor->document()->blockCount(), 2);
        QTextCursor cursor(editor->document()->begin().next());
        // The separator sits just before the second block, so the first piece has one character
        // fewer than the second block's position.
        const qsizetype firstPieceLength = cursor.position() - 1;
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
        QTest::keyClick(editor, Qt::Key_Delete);
        // The emptied block must go entirely, not linger as an empty line after the first piece.
        QCOMPARE(editor->document()->blockCount(), 1);
        QCOMPARE(bar.text(), line.first(firstPieceLength));
        editor->undo();
        QCOMPARE(bar.text(), line);
    }

    // Whatever way text comes into a long line held in pieces, or a piece goes, the text is what
    // the editor shows: a line break is never taken for a soft break between pieces, and no
    // emptied piece stays behind as an empty line.
    void textIsWhatTheEditorShows_data() {
        QTest::addColumn<QString>("path");
        // "inside" is ten characters into the second piece, "end" is the end of the first piece,
        // and "whole" is the whole second piece.
        QTest::addColumn<QString>("where"); // inside the second piece, at the first's end, or all
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("inserted"); // what the text takes in where the path acted
        const QString ab = QStringLiteral("a\nb");
        QTest::newRow("input method commit in a later piece") << "input method"
                                                              << "inside" << ab << ab;
        QTest::newRow("insertPlainText in a later piece") << "insertPlainText"
                                                          << "inside" << ab << ab;
        QTest::newRow("accessibility in a later piece") << "accessibility"
                                                        << "inside" << ab << ab;
        QTest::newRow("QTextCursor::insertText in a later piece") << "cursor"
                                                                  << "inside" << ab << ab;
        QTest::newRow("QTextCursor::insertBlock in a later piece")
            << "insertBlock"
            << "inside" << QString() << QString("\n");
        // The U+FDD0 and U+FDD1 rows expect "a\nb" in the text: each one, pasted or inserted
        // through a cursor, is to be held as a line break.
        QTest::newRow("U+FDD0 pasted in a later piece") << "paste"
                                                        << "inside" << QString("a\uFDD0b") << ab;
        QTest::newRow("U+FDD1 pasted in a later piece") << "paste"
                                                        << "inside" << QString("a\uFDD1b") << ab;
        QTest::newRow("U+FDD0 by QTextCursor in a later piece")
            << "cursor"
            << "inside" << QString("a\uFDD0b") << ab;
        QTest::newRow("X and a line break pasted at a piece's end")
            << "paste"
            << "end" << QString("X\n") << QString("X\n");
        QTest::newRow("X and a line break committed at a piece's end")
            << "input method"
            << "end" << QString("X\n") << QString("X\n");
        QTest::newRow("a line break pasted at a piece's end")
            << "paste"
            << "end" << QString("\n") << QString("\n");
        QTest::newRow("a whole piece cut from the context menu")
            << "context cut"
            << "whole" << QString() << QString();
        QTest::newRow("a whole piece deleted from the context menu")
            << "context delete"
            << "whole" << QString() << QString();
        QTest::newRow("a whole piece removed by QTextCursor") << "removeSelectedText"
                                                              << "whole" << QString() << QString();
        QTest::newRow("a whole piece replaced by a committed line break")
            << "input method"
            << "whole" << QString("\n") << QString("\n");
        QTest::newRow("a whole piece replaced by committed lines") << "input method"
                                                                   << "whole" << ab << ab;
        QTest::newRow("a whole piece replaced by accessibility") << "accessibility"
                                                                 << "whole" << ab << ab;
        QTest::newRow("a whole piece replaced by a paste") << "paste"
                                                           << "whole" << ab << ab;
    }
    void textIsWhatTheEditorShows() {
        QFETCH(QString, path);
        QFETCH(QString, where);
        QFETCH(QString, given);
        QFETCH(QString, inserted);
        // Four pieces' worth of prose makes at least three blocks, so the second block is a piece
        // with a soft break before and after it.
        const QString line = prose(4 * PromptEditor::pieceLength);
        PromptBarView bar;
        QPlainTextEdit *editor = bar.editor();
        paste(editor, line);
        QTextDocument *document = editor->document();
        QVERIFY(document->blockCount() >= 3);
        const QTextBlock second = document->begin().next();
        // Positions in the document, and in the text, which has no soft break before the second
        // piece.
        int from = second.position() + 10;
        int to = from;
        if (where == "end")
            from = to = second.position() - 1;
        else if (where == "whole")
            from = second.position(), to = from + second.length() - 1;
        // Within the second piece the text runs one behind the document, because of the single
        // soft break; at the end of the first piece the two agree. With a first piece of 100
        // characters, "inside" gives from 111 and textFrom 110, "end" gives 100 and 100, and
        // "whole" gives from 101 and textFrom 100.
        const qsizetype textFrom = from == second.position() - 1 ? from : from - 1;
        QString expected = line;
        expected.replace(textFrom, to - from, inserted);

        QTextCursor cursor(document);
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
        // The accessibility calls take the same document offsets as the cursor, from and to, not
        // text offsets.
        QAccessibleEditableTextInterface *accessible =
            QAccessible::queryAccessibleInterface(editor)->editableTextInterface();
        if (path == "input method") {
            QInputMethodEvent commit;
            commit.setCommitString(given);
            QApplication::sendEvent(editor, &commit);
        } else if (path == "insertPlainText") {
            editor->insertPlainText(given);
        } else if (path == "accessibility") {
            QVERIFY(accessible);
            if (from == to)
                accessible->insertText(from, given);
            else
                accessible->replaceText(from, to, given);
        } else if (path == "cursor") {
            cursor.insertText(given);
        } else if (path == "insertBlock") {
            cursor.insertBlock();
        } else if (path == "paste") {
            paste(editor, given);
        } else if (path == "context cut") {
            QVERIFY(triggerContextAction(editor, "edit-cut", "Cu&t"));
        } else if (path == "context delete") {
            QVERIFY(triggerContextAction(editor, "edit-delete", "Delete"));
        } else if (path == "removeSelectedText") {
            cursor.removeSelectedText();
        } else {
            QFAIL("unknown path");
        }
        QCoreApplication::processEvents();
        QCOMPARE(bar.text(), expected);
        QVERIFY(!hasEmptyPiece(document));
        // Copying all of it copies the text too.
        editor->selectAll();
        editor->copy();
        QCOMPARE(QApplication::clipboard()->text(), expected);

        // Undo takes it all back, redo brings it again, each with the pieces whole.
        int steps = 0;
        // steps counts the undos needed to get back to the pasted line, so the same number of
        // redos must bring the edited text back.
        for (; document->isUndoAvailable() && bar.text() != line; ++steps)
            editor->undo();
        QCOMPARE(bar.text(), line);
        QVERIFY(!hasEmptyPiece(document));
        for (int step = 0; step < steps; ++step)
            editor->redo();
        QCOMPARE(bar.text(), expected);
        QVERIFY(!hasEmptyPiece(document));
    }

    // A key pressed over a selection across lines or pieces, or one that empties a piece or
    // grows a line past the longest block, changes the text as written, and one undo takes the
    // key back whole (redo brings it again).
    void keysOverSelections_data() {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QList<Edit>>("edits");
        QString lines;
        // Each line is 60 characters plus a line feed, so 61 per line.
        for (int line = 1; line <= 60; ++line)
            lines += repeatedTo(QStringLiteral("line %1 ").arg(line), 60) + u'\n';
        // A column of a line of `lines`, counting lines from 1; and where the pieces of `line`
        // meet.
        const auto at = [](int line, int column) { return qsizetype(line - 1) * 61 + column; };
        const QString line = prose(4 * PromptEditor::pieceLength);
        const qsizetype firstBreak = LinePieces::pieceEnd(line, 0);
        const qsizetype secondBreak = LinePieces::pieceEnd(line, firstBreak);
        // The long line must have at least three pieces so that the rows can reach past the second
        // break.
        QVERIFY(secondBreak < line.size());

        QTest::newRow("typed over a line break after a deletion across lines")
            << lines
            << QList<Edit>{{at(20, 3), at(50, 3), Qt::Key_Delete},
                           {at(10, 60), at(11, 5), Qt::Key_X}};
        QTest::newRow("typed over many lines")
            << lines << QList<Edit>{{at(5, 10), at(40, 20), Qt::Key_X}};
        QTest::newRow("Backspace over many lines, then typed over a line break")
            << lines
            << QList<Edit>{{at(2, 0), at(58, 30), Qt::Key_Backspace},
                           {at(1, 60), at(2, 2), Qt::Key_Q}};
        QTest::newRow("Return over lines")
            << lines << QList<Edit>{{at(30, 7), at(33, 59), Qt::Key_Return}};
        QTest::newRow("typed over the break between two pieces")
            << line << QList<Edit>{{firstBreak - 5, firstBreak + 5, Qt::Key_X}};
        QTest::newRow("deleted from the first piece into the last")
            << line << QList<Edit>{{10, secondBreak + 10, Qt::Key_Delete}};
        QTest::newRow("a whole piece typed over")
            << line << QList<Edit>{{firstBreak, secondBreak, Qt::Key_X}};
        // "short line\n" is 11 characters, so the Backspace ends three characters past the first
        // break. The text is then "short" followed by that remainder, so the second edit runs from
        // index 5 to two characters past where the second break now falls.
        QTest::newRow("from a short line into a piece, then typed over a break")
            << QString("short line\n" + line)
            << QList<Edit>{{5, 11 + firstBreak + 3, Qt::Key_Backspace},
                           {5, 5 + secondBreak - firstBreak - 3 + 2, Qt::Key_X}};
        // The first Delete leaves one character between the two breaks; the second key removes it
        // from either side, and atPieceStart chooses whether the cursor sits at the end of one
        // piece or the start of the next.
        QTest::newRow("a piece emptied by Backspace")
            << line
            << QList<Edit>{{firstBreak + 1, secondBreak, Qt::Key_Delete},
                           {firstBreak + 1, firstBreak + 1, Qt::Key_Backspace}};
        QTest::newRow("a piece emptied by Backspace after it")
            << line
            << QList<Edit>{{firstBreak + 1, secondBreak, Qt::Key_Delete},
                           {firstBreak + 1, firstBreak + 1, Qt::Key_Backspace, true}};
        QTest::newRow("a piece emptied by Delete")
            << line
            << QList<Edit>{{firstBreak + 1, secondBreak, Qt::Key_Delete},
                           {firstBreak, firstBreak, Qt::Key_Delete, true}};
        QTest::newRow("a piece emptied by Delete before it")
            << line
            << QList<Edit>{{firstBreak + 1, secondBreak, Qt::Key_Delete},
                           {firstBreak, firstBreak, Qt::Key_Delete}};
        // Line one holds indices 0 to 5999 and the line feed is at 6000, so Delete at 6000 or
        // Backspace at 6001 removes it and joins the lines into one of 12,000 characters.
        const QString twoLines = prose(6000) + u'\n' + prose(6000);
        QTest::newRow("two lines joined by Delete past the longest block")
            << twoLines << QList<Edit>{{6000, 6000, Qt::Key_Delete}};
        QTest::newRow("two lines joined by Backspace past the longest block")
            << twoLines << QList<Edit>{{6001, 6001, Qt::Key_Backspace}};
        QTest::newRow("typed over the break between two lines past the longest block")
            << twoLines << QList<Edit>{{5990, 6011, Qt::Key_X}};
        const QString longest = prose(PromptEditor::longestBlock);
        QTest::newRow("typed past the longest block")
            << longest << QList<Edit>{{longest.size(), longest.size(), Qt::Key_X}};

        // A pasted line of two pieces and a line feed, then a short line: the text ends in an
        // empty line. Each key that edits a selection from inside the first piece, or from the
        // soft break (as the end of the first piece or the start of the second), to inside the
        // short line or to the empty last line.
        const QString pastedLine = prose(9000);
        // The line feed after the long line is at 9000 and "short line" starts at 9001, so 9004
        // falls inside it; twoPieces.size(), 9012, is the empty last line.
        const QString twoPieces = pastedLine + QStringLiteral("\nshort line\n");
        const qsizetype softBreak = LinePieces::pieceEnd(pastedLine, 0);
        const struct {
            const char *name;
            qsizetype from;
            bool atPieceStart;
        } starts[] = {{"inside a piece", 100, false},
                      {"the end of a piece", softBreak, false},
                      {"the start of a piece", softBreak, true}};
        const struct {
            const char *name;
            qsizetype to;
        } ends[] = {{"inside a later line", pastedLine.size() + 4},
                    {"the empty last line", twoPieces.size()}};
        const struct {
            const char *name;
            Qt::Key key;
            QString pasted;
            Qt::KeyboardModifiers modifiers;
        } keys[] = {{"Return", Qt::Key_Return, {}, Qt::NoModifier},
                    {"Shift+Return", Qt::Key_Return, {}, Qt::ShiftModifier},
                    {"a letter", Qt::Key_X, {}, Qt::NoModifier},
                    {"Delete", Qt::Key_Delete, {}, Qt::NoModifier},
                    {"Backspace", Qt::Key_Backspace, {}, Qt::NoModifier},
                    {"a paste", Qt::Key_V, QStringLiteral("pasted\nlines"), Qt::NoModifier}};
        // Six keys, three starts and two ends give 36 rows, each a single edit over the same text.
        for (const auto &key : keys)
            for (const auto &start : starts)
                for (const auto &end : ends)
                    QTest::addRow("%s from %s to %s", key.name, start.name, end.name)
                        << twoPieces
                        << QList<Edit>{{start.from, end.to, key.key, start.atPieceStart, key.pasted,
                                        key.modifiers}};
    }
    void keysOverSelections() {
        QFETCH(QString, pasted);
        QFETCH(QList<Edit>, edits);
        // A bare PromptEditor, shown so that keys and layout act as they would for the user.
        PromptEditor editor;
        editor.resize(500, 300);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        paste(&editor, pasted);
        QCOMPARE(editor.text(), pasted);
        QTextDocument *document = editor.document();
        for (const Edit &edit : edits) {
            const QString before = editor.text();
            const QString after = edited(before, edit);
            QTextCursor cursor(document);
            // Both ends use the same atPieceStart; the ends of these rows never lie on a soft
            // break, so the flag only affects the start.
            cursor.setPosition(documentPosition(document, edit.from, edit.atPieceStart));
            cursor.setPosition(documentPosition(document, edit.to, edit.atPieceStart),
                               QTextCursor::KeepAnchor);
            editor.setTextCursor(cursor);
            // The undo count before the key lets the check below see that the key, with any
            // recutting of pieces, became one undo step.
            const int undoable = document->availableUndoSteps();
            if (edit.key == Qt::Key_V) {
                QApplication::clipboard()->setText(edit.pasted);
                QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
            } else {
                QTest::keyClick(&editor, edit.key, edit.modifiers);
            }
            QCOMPARE(editor.text(), after);
            QVERIFY(!hasEmptyPiece(document));
            // Any edit must leave every block within longestBlock, including joins and typing that
            // grow a line past it.
            QVERIFY(longestBlockLength(document) <= PromptEditor::longestBlock);

            QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(editor.text(), before);
            // Nothing of the key is left to undo.
            QCOMPARE(document->availableUndoSteps(), undoable);
            QVERIFY(!hasEmptyPiece(document));
            QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(editor.text(), after);
            QVERIFY(!hasEmptyPiece(document));
        }
    }

    void focusFollowsRequest() {
        PromptBarView bar;
        bar.show();
        bar.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&bar));
        bar.setFocusRequested(true);
        QTRY_VERIFY(bar.editor()->hasFocus());
        bar.setFocusRequested(false);
        QTRY_VERIFY(!bar.editor()->hasFocus());
    }

    // While a reply streams the prompt keeps the keyboard: what is typed goes into it, Return
    // and Escape neither send nor stop, and the stop button is a Tab away.
    void typingWhileReplyStreams() {
        // The bar sits between two fields so that Tab has somewhere to go.
        BarBetweenFields f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        PromptBarView *bar = f.bar;
        QSignalSpy submitted(bar, &PromptBarView::submitted);
        QSignalSpy cancelled(bar, &PromptBarView::cancelRequested);
        bar->editor()->setFocus();
        QTest::keyClicks(bar->editor(), "hi");
        QTest::keyClick(bar->editor(), Qt::Key_Return);
        QCOMPARE(submitted.count(), 1);
        bar->setLoading(true);
        // setLoading(true) must leave the keyboard in the editor.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(bar->editor()));
        const auto press = [](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
        };
        // Keys go to whatever widget has focus, as the user's would, so a focus change would show
        // up as lost text.
        QTest::keyClicks(QApplication::focusWidget(), "follow up");
        // While loading, Return neither sends nor breaks the line, and Escape does not cancel: the
        // text ends as "follow up now".
        press(Qt::Key_Return);
        press(Qt::Key_Escape);
        QTest::keyClicks(QApplication::focusWidget(), " now");
        QCOMPARE(bar->text(), QStringLiteral("follow up now"));
        QCOMPARE(submitted.count(), 1);
        QCOMPARE(cancelled.count(), 0);

        // Tab from the editor reaches the send button, which is now the stop button; Space presses
        // it, cancelling and keeping the text.
        press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(bar->sendButton()));
        press(Qt::Key_Space);
        QCOMPARE(cancelled.count(), 1);
        QCOMPARE(bar->text(), QStringLiteral("follow up now"));

        // When loading ends the keyboard goes back to the editor, and Return submits the kept
        // draft as the second submission.
        bar->setLoading(false);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(bar->editor()));
        press(Qt::Key_Return);
        QCOMPARE(submitted.count(), 2);
        QCOMPARE(submitted.at(1).at(0).toString(), QStringLiteral("follow up now"));
    }

    // The stop button keeps the keyboard that took it there while the reply streams; when the
    // reply ends the keyboard comes back to the editor, where the button no longer stops, unless
    // the user took it out of the bar.
    void keyboardReturnsWhenReplyEnds_data() {
        QTest::addColumn<bool>("userMovesAway");
        QTest::newRow("on the stop button") << false;
        QTest::newRow("user moved to another field") << true;
    }

    void keyboardReturnsWhenReplyEnds() {
        QFETCH(bool, userMovesAway);
        BarBetweenFields f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        PromptBarView *bar = f.bar;
        bar->editor()->setFocus();
        bar->setLoading(true);
        // Tab from the editor reaches the stop button while the reply loads.
        QTest::keyClick(bar->editor(), Qt::Key_Tab);
        QVERIFY(bar->sendButton()->hasFocus());
        if (userMovesAway)
            f.after->setFocus();
        // The editor only takes the keyboard back from the bar's own button; a field the user
        // moved to keeps it.
        bar->setLoading(false);
        if (userMovesAway) {
            QVERIFY(f.after->hasFocus());
        } else {
            // QTRY waits because the focus may return through the event loop; typing then lands in
            // the editor.
            QTRY_VERIFY(bar->editor()->hasFocus());
            QTest::keyClicks(QApplication::focusWidget(), "Next");
            QCOMPARE(bar->editor()->toPlainText(), QStringLiteral("Next"));
        }
    }

    // Tab walks the bar's controls in the order they sit, attachment button first, and
    // Shift+Tab walks them back; focus given to the bar itself lands in the editor.
    void tabWalksTheBarInItsOrder() {
        BarBetweenFields f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        auto *before = f.before;
        auto *bar = f.bar;
        auto *after = f.after;
        // The chain runs from the field before, through the attachment button, editor and send
        // button, to the field after.
        const QList<QWidget *> order{before, bar->attachmentButton(), bar->editor(),
                                     bar->sendButton(), after};
        before->setFocus();
        for (qsizetype i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), order[i]);
        }
        // Back from the last entry down to the first, Shift+Tab must visit the same widgets in
        // reverse.
        for (qsizetype i = order.size() - 2; i >= 0; --i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), order[i]);
        }
        // Focusing the bar itself must land in its editor.
        bar->setFocus();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(bar->editor()));
    }

    // Tab leaves the prompt for the next control, Shift+Tab for the one before; no tab
    // character goes into the text.
    void tabLeavesThePrompt() {
        BarBetweenFields f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        auto *bar = f.bar;
        auto *after = f.after;
        bar->editor()->setFocus();
        QTest::keyClicks(bar->editor(), "Hi");
        // The send button is on the way out: Tab visits it, then the next field.
        for (int i = 0; i < 3 && !after->hasFocus(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(after->hasFocus());
        QCOMPARE(bar->editor()->toPlainText(), QStringLiteral("Hi"));
        bar->editor()->setFocus();
        // Shift+Tab must take the keyboard out of the editor rather than insert anything.
        QTest::keyClick(bar->editor(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(!bar->editor()->hasFocus());
        QCOMPARE(bar->editor()->toPlainText(), QStringLiteral("Hi"));
    }
};

// The test class is declared in this source file, so its moc output is included here.
QTEST_MAIN(tst_PromptBarView)
#include "tst_PromptBarView.moc"
