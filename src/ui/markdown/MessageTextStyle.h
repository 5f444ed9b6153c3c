#pragma once

#include <QtGlobal>

class QWidget;

// The text style of message text: the system font at 15 pixels, regular weight, the primary text
// colour, and 5 pixels between lines (which the message views pass to the text views they make).
namespace MessageTextStyle {

constexpr int fontSize = 15;
constexpr qreal lineSpacing = 5;

void apply(QWidget *widget);

} // namespace MessageTextStyle
