#include "ui/chat/PromptBarView.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/Typography.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QtMath>

#include <algorithm>

namespace {

constexpr int barSpacing = 4;
constexpr int barPadding = 8;
constexpr qreal cornerRadius = 18;
constexpr qreal backgroundOpacity = 0.8;

QString trailingSymbol(bool loading) {
    return loading ? "stop.fill" : "paperplane.fill";
}

} // namespace

PromptBarView::PromptBarView(std::shared_ptr<const Style> style, QWidget *parent)
    : QWidget(parent)
    , m_style(style ? std::move(style) : std::make_shared<Style>()) {
    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(barSpacing);
    layout->setContentsMargins(barPadding, barPadding, barPadding, barPadding);

    m_attachmentButton = new IconButton("paperclip", this);
    connect(m_attachmentButton, &QAbstractButton::clicked, this,
            &PromptBarView::attachmentRequested);
    layout->addWidget(m_attachmentButton, 0, Qt::AlignVCenter);

    m_editor = new PromptEditor(this);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setStyleSheet("QPlainTextEdit { background: transparent; }");
    m_editor->setFont(Typography::font(TextStyle::title3));
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Tab moves on to the next control: a prompt has no use for tab characters.
    m_editor->setTabChangesFocus(true);
    m_editor->document()->setDocumentMargin(0);
    m_editor->installEventFilter(this);
    connect(m_editor->document()->documentLayout(),
            &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &PromptBarView::fitEditorHeight);
    layout->addWidget(m_editor, 1, Qt::AlignVCenter);

    if (m_style->showsSendButton()) {
        m_sendButton = new IconButton(trailingSymbol(false), this);
        connect(m_sendButton, &QAbstractButton::clicked, this, &PromptBarView::onTrailingButton);
        layout->addWidget(m_sendButton, 0, Qt::AlignVCenter);
    }
    // No focus proxy: Qt enters a widget whose focus proxy is its own child at that child, so
    // Tab would land in the editor and pass over the attachment button before it. The bar itself
    // is no stop; Tab meets its controls in the order they sit, and the focus given to the bar
    // goes on to the editor.
    fitEditorHeight();
}

void PromptBarView::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    m_editor->setFocus(event->reason());
}

void PromptBarView::setLoading(bool loading) {
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    // The editor stays enabled: the next prompt may be written while the reply streams, and a
    // typing key never lands on the stop button. Only its sending waits for the reply to end.
    if (m_sendButton)
        m_sendButton->setSymbol(trailingSymbol(loading));
    // The keyboard may have gone to the stop button to stop the reply; once the reply ends the
    // button would send, so the keyboard comes back to the editor for the next prompt.
    if (!loading && m_sendButton && QApplication::focusWidget() == m_sendButton)
        m_editor->setFocus(Qt::OtherFocusReason);
}

void PromptBarView::setFocusRequested(bool focus) {
    if (focus)
        m_editor->setFocus(Qt::OtherFocusReason);
    else
        m_editor->clearFocus();
}

QString PromptBarView::text() const {
    return m_editor->text();
}

void PromptBarView::submit() {
    if (m_isLoading)
        return;
    // The text goes out as written: not trimmed, and an empty one too. The editor is emptied
    // first: a send refused before it ever waits gives the text back within this signal, and
    // that text must stay.
    const QString text = m_editor->text();
    // Emptied by an edit of its own, not by clear(), which would drop the undo history: a text
    // given back before anything else changed takes that edit back, so the editor, its cursor
    // and its history are as they were before the submit.
    m_submittedSelection = {m_editor->textCursor().anchor(), m_editor->textCursor().position()};
    QTextCursor all(m_editor->document());
    all.select(QTextCursor::Document);
    all.removeSelectedText();
    m_emptiedRevision = m_editor->document()->revision();
    emit submitted(text);
    m_editor->setFocus(Qt::OtherFocusReason);
}

void PromptBarView::giveBack(const QString &text) {
    QTextDocument *document = m_editor->document();
    if (m_emptiedRevision && *m_emptiedRevision == document->revision() &&
        document->isUndoAvailable()) {
        m_emptiedRevision.reset();
        const auto [anchor, position] = m_submittedSelection;
        document->undo();
        if (m_editor->text() == text) {
            // Nothing to redo: the emptying is as if it never happened.
            document->clearUndoRedoStacks(QTextDocument::RedoStack);
            QTextCursor cursor(document);
            cursor.setPosition(anchor);
            cursor.setPosition(position, QTextCursor::KeepAnchor);
            m_editor->setTextCursor(cursor);
            return;
        }
        document->redo(); // not the text emptied at the submit after all
    }
    // Before whatever was typed since, on a line of its own; the cursor stays where it was.
    const QTextCursor typing = m_editor->textCursor();
    const bool empty = m_editor->document()->isEmpty();
    QTextCursor start(m_editor->document());
    m_editor->setTextCursor(start);
    m_editor->insertText(empty ? text : text + u'\n');
    if (!empty)
        m_editor->setTextCursor(typing);
}

void PromptBarView::onTrailingButton() {
    if (m_isLoading)
        emit cancelRequested();
    else
        submit();
}

bool PromptBarView::eventFilter(QObject *watched, QEvent *event) {
    if (watched != m_editor || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // The keypad flag says where the key sits, not what the user held down.
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (modifiers == Qt::ShiftModifier)
            return false; // a line break
        submit();
        return true;
    }
    case Qt::Key_Escape:
        if (m_inFloatingPanel)
            emit resignMainWindowRequested();
        return true;
    default:
        return false;
    }
}

void PromptBarView::fitEditorHeight() {
    // A plain-text layout measures its height in lines, wrapped lines included.
    const qreal lines = std::max<qreal>(1, m_editor->document()->size().height());
    const int wanted = qCeil(lines * m_editor->fontMetrics().lineSpacing());
    const int height =
        std::clamp(wanted + 2 * m_editor->frameWidth(), minimumEditorHeight, maximumEditorHeight);
    m_editor->setVerticalScrollBarPolicy(wanted > maximumEditorHeight ? Qt::ScrollBarAsNeeded
                                                                      : Qt::ScrollBarAlwaysOff);
    m_editor->setFixedHeight(height);
}

void PromptBarView::paintEvent(QPaintEvent *) {
    // The rounded plate stays in place when hidden by the style, only transparent.
    if (!m_style->showsBarBackground())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(path, NamedColor::color("v2b6", backgroundOpacity));
}
