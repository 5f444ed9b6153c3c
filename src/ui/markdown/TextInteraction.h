#pragma once

#include <QAbstractTextDocumentLayout>
#include <QPointer>
#include <QTextCursor>

class QFocusEvent;
class QKeyEvent;
class QTextDocument;
class QWidget;

// Mouse selection and link clicks over a read-only QTextDocument that a widget paints itself.
// Points are in the document's coordinates. A press and release on the same link without a drag
// in between is a click on that link.
class TextInteraction final {
public:
    void setDocument(QTextDocument *document);
    QTextDocument *document() const { return m_document; }

    // The href under `point`, empty when none.
    QString anchorAt(QPointF point) const;

    void press(QPointF point, bool extend);
    // True when the selection changed.
    bool drag(QPointF point);
    // The href of the link clicked, empty when the release ends a drag or misses the link.
    QString release(QPointF point);
    void selectWordAt(QPointF point);
    void selectAll();
    // True when there was a selection to clear.
    bool clearSelection();

    bool hasSelection() const { return m_cursor.hasSelection(); }
    // Paragraph and line separators as line feeds; the soft breaks of a long line left out.
    QString selectedText() const;
    // The selection for a paint context, in the palette's highlight colours; none when empty.
    QList<QAbstractTextDocumentLayout::Selection> selections(const QPalette &palette) const;

    // Losing focus clears the selection, so that one view at a time shows one; a context menu
    // taking the focus keeps it for its "Copy". True when there was a selection.
    bool focusOut(const QFocusEvent *event);
    // Copy and select all from the keyboard; true when the key was one of them.
    bool keyPress(QKeyEvent *event);
    // "Copy", "Copy Link Location" over a link, and "Select All", at `globalPosition`.
    void showContextMenu(QWidget *widget, QPoint globalPosition, QPointF point);

private:
    int positionAt(QPointF point) const;

    QPointer<QTextDocument> m_document;
    QTextCursor m_cursor;
    QString m_pressedAnchor;
    bool m_dragged = false;
};

// The mouse cursor for a point of a selectable text: a pointing hand over links, an I-beam
// elsewhere.
Qt::CursorShape textCursorShape(const TextInteraction &interaction, QPointF point);
