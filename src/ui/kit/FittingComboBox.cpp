/*
 * Draws a combo box whose label is elided to its edit field's width and whose minimum width is a
 * fixed count of characters rather than its longest item. minimumSizeHint() and labelFor() both
 * measure through the style's options. paintEvent() draws the frame first, then the label cut to
 * fit by labelFor().
 */
#include "ui/kit/FittingComboBox.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

namespace {

// The gap the style leaves between the icon and the label.
constexpr int iconGap = 4;

} // namespace

FittingComboBox::FittingComboBox(QWidget *parent)
    : QComboBox(parent) {
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setMinimumContentsLength(12);
}

QSize FittingComboBox::minimumSizeHint() const {
    const QSize full = sizeHint();
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Twelve 'x' widths set in the constructor, for example 12 × 7 px = 84 px of text, plus the
    // icon and its gap when one is shown.
    int text = fontMetrics().horizontalAdvance(QLatin1Char('x')) * minimumContentsLength();
    if (!option.currentIcon.isNull())
        text += iconSize().width() + iconGap;
    const QSize least = style()->sizeFromContents(QStyle::CT_ComboBox, &option,
                                                  QSize(text, fontMetrics().height()), this);
    // The minimum is never more than the full hint, so a short list's minimum is its natural
    // width.
    return {std::min(full.width(), least.width()), full.height()};
}

QString FittingComboBox::labelFor(const QString &text) const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    int room =
        style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this)
            .width();
    if (!option.currentIcon.isNull())
        room -= option.iconSize.width() + iconGap;
    return fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, room));
}

QString FittingComboBox::shownText() const {
    return labelFor(currentIndex() < 0 ? placeholderText() : currentText());
}

void FittingComboBox::paintEvent(QPaintEvent *) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = placeholderText();
    }
    option.currentText = labelFor(option.currentText);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
