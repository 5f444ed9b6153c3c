#include "ui/kit/ElidedLabel.h"

#include <QEvent>

#include <algorithm>

namespace {

const QString ellipsis = QStringLiteral("\u2026");

} // namespace

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QLabel(parent)
    , m_text(text) {
    setTextFormat(Qt::PlainText);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    elide();
}

QSize ElidedLabel::sizeHint() const {
    return sizeFor(fontMetrics().horizontalAdvance(m_text));
}

QSize ElidedLabel::minimumSizeHint() const {
    return sizeFor(std::min(fontMetrics().horizontalAdvance(ellipsis),
                            fontMetrics().horizontalAdvance(m_text)));
}

// Sized from the text alone, not from what is shown now: a shorter cut must not ask for less room.
QSize ElidedLabel::sizeFor(int textWidth) const {
    const QMargins margins = contentsMargins();
    return {textWidth + margins.left() + margins.right() + 2 * margin(),
            fontMetrics().height() + margins.top() + margins.bottom() + 2 * margin()};
}

void ElidedLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent *event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        elide();
    }
}

void ElidedLabel::elide() {
    const QString shown =
        fontMetrics().elidedText(m_text, Qt::ElideRight, std::max(0, contentsRect().width()));
    if (shown != text())
        setText(shown);
    // A tooltip guesses rich text from its content: the escaped text is marked as rich text.
    setToolTip(
        shown == m_text
            ? QString()
            : QStringLiteral("<p style=white-space:pre-wrap>%1</p>").arg(m_text.toHtmlEscaped()));
}
