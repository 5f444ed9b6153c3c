/*
 * Turns mouse and key input on a document that a widget paints itself into cursor moves,
 * selections and link clicks. Positions come from the document layout's fuzzy hit test and hrefs
 * from its anchorAt; a press remembers the href under it, and release hands it back only when no
 * drag moved the cursor and the pointer is still on that href. Callers map points into document
 * coordinates first and repaint from the returned flags and from selections().
 */
#include "ui/markdown/TextInteraction.h"

#include "ui/kit/Clipboard.h"
#include "ui/markdown/LinePieces.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPalette>
#include <QTextDocument>

// The same document keeps the cursor and selection; another one starts with a fresh cursor at its
// start, and a null one with a null cursor.
void TextInteraction::setDocument(QTextDocument *document) {
    if (m_document == document)
        return;
    m_document = document;
    m_cursor = document ? QTextCursor(document) : QTextCursor();
    m_pressedAnchor.clear();
}

int TextInteraction::positionAt(QPointF point) const {
    if (!m_document)
        return -1;
    // FuzzyHit gives the nearest position even for points beside or below the text.
    return m_document->documentLayout()->hitTest(point, Qt::FuzzyHit);
}

QString TextInteraction::anchorAt(QPointF point) const {
    return m_document ? m_document->documentLayout()->anchorAt(point) : QString();
}

void TextInteraction::press(QPointF point, bool extend) {
    // The href is recorded before the position check, and the drag flag is reset on every press.
    m_pressedAnchor = anchorAt(point);
    m_dragged = false;
    const int position = positionAt(point);
    if (position < 0)
        return;
    m_cursor.setPosition(position, extend ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
}

bool TextInteraction::drag(QPointF point) {
    const int position = positionAt(point);
    // No movement returns false so callers skip the repaint, and leaves m_dragged alone, so a
    // press and release at one position stays a click.
    if (position < 0 || m_cursor.isNull() || position == m_cursor.position())
        return false;
    m_dragged = true;
    m_cursor.setPosition(position, QTextCursor::KeepAnchor);
    return true;
}

QString TextInteraction::release(QPointF point) {
    // The pending href is cleared whatever the outcome. Press on href a, release on a: a; with a
    // drag in between, or a release on b: empty.
    const QString pressed = std::exchange(m_pressedAnchor, QString());
    if (m_dragged || pressed.isEmpty() || anchorAt(point) != pressed)
        return {};
    return pressed;
}

void TextInteraction::selectWordAt(QPointF point) {
    const int position = positionAt(point);
    if (position < 0)
        return;
    m_cursor.setPosition(position);
    m_cursor.select(QTextCursor::WordUnderCursor);
}

void TextInteraction::selectAll() {
    if (m_cursor.isNull())
        return;
    m_cursor.select(QTextCursor::Document);
}

bool TextInteraction::clearSelection() {
    if (!m_cursor.hasSelection())
        return false;
    m_cursor.clearSelection();
    return true;
}

QString TextInteraction::selectedText() const {
    return LinePieces::selectedText(m_cursor);
}

QList<QAbstractTextDocumentLayout::Selection>
TextInteraction::selections(const QPalette &palette) const {
    if (!m_cursor.hasSelection())
        return {};
    QAbstractTextDocumentLayout::Selection selection;
    selection.cursor = m_cursor;
    selection.format.setBackground(palette.brush(QPalette::Highlight));
    selection.format.setForeground(palette.brush(QPalette::HighlightedText));
    return {selection};
}

bool TextInteraction::focusOut(const QFocusEvent *event) {
    // A popup taking the focus keeps the selection for the menu's Copy.
    return event->reason() != Qt::PopupFocusReason && clearSelection();
}

bool TextInteraction::keyPress(QKeyEvent *event) {
    if (event == QKeySequence::Copy) {
        if (hasSelection())
            Clipboard::copy(selectedText());
        // Copy is consumed even with nothing selected.
        return true;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return true;
    }
    return false;
}

void TextInteraction::showContextMenu(QWidget *widget, QPoint globalPosition, QPointF point) {
    QMenu menu(widget);
    QAction *copy = menu.addAction(QObject::tr("Copy"));
    copy->setEnabled(hasSelection());
    const QString anchor = anchorAt(point);
    QAction *copyLink = nullptr;
    if (!anchor.isEmpty())
        copyLink = menu.addAction(QObject::tr("Copy Link Location"));
    QAction *all = menu.addAction(QObject::tr("Select All"));
    // exec blocks until the menu closes; the href was already read at the click point.
    QAction *chosen = menu.exec(globalPosition);
    if (chosen == copy)
        Clipboard::copy(selectedText());
    else if (chosen && chosen == copyLink)
        Clipboard::copy(anchor);
    else if (chosen == all)
        selectAll();
}

Qt::CursorShape textCursorShape(const TextInteraction &interaction, QPointF point) {
    return interaction.anchorAt(point).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor;
}
