#pragma once

#include "ui/markdown/LinePieces.h"

#include <QPlainTextEdit>
#include <QTextCursor>

class QKeyEvent;
class QTextBlock;

// The text editor of the prompt. A long line (a pasted log or page can be megabytes without a
// line break) is held in pieces of a few thousand characters, one text block each: Qt lays out
// and shapes a whole block again on every change to it, which for one block of 2 MB takes seconds
// per key. The breaks between pieces are soft: they are not in text(), not in what is copied, and
// Backspace and Delete step over them. A piece ends its line on screen, as a wrap at a space does.
//
// Whatever way the text changes (keys, an input method, a paste, accessibility, a QTextCursor on
// the document), the editor keeps two things true: a soft break is only ever one the editor made,
// and no piece next to one is empty. So text() is always what the editor shows, its lines joined
// at the soft breaks, with no empty line on screen that is not in the text.
class PromptEditor final : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit PromptEditor(QWidget *parent = nullptr);

    // The text as written: hard line breaks as '\n', soft ones left out.
    QString text() const;

    // Lines up to this length stay one block; longer ones are cut into pieces of about
    // pieceLength, after a space where one is near.
    static constexpr int pieceLength = LinePieces::pieceLength;
    static constexpr int longestBlock = LinePieces::longestBlock;
    // A piece that shrinks below this joins the one before it.
    static constexpr int shortestPiece = pieceLength / 4;

    // Puts `text` in at the cursor, over the selection, as a paste does: long lines in pieces.
    void insertText(const QString &text);

    // Whether the break before `block` is soft (the block continues the line before it).
    static bool continuesLine(const QTextBlock &block);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    QString textBetween(int from, int to) const;
    void insertLine(QTextCursor &cursor, QStringView line, const QTextCharFormat &plain);
    void balancePieces(QTextCursor &cursor, int from, int to);
    static bool rebalancesAlone(const QTextCursor &cursor, const QKeyEvent *event);
    void joinEmptyPieces(int position, int removed, int added);
    bool joinEmptyPiece(QTextCursor &cursor, const QTextBlock &block);

    // Whether joinEmptyPieces() has opened its edit, which joins the one of the change it follows.
    bool m_joining = false;
};
