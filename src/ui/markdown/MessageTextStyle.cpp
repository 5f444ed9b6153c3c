#include "ui/markdown/MessageTextStyle.h"

#include "ui/kit/Typography.h"

#include <QWidget>

namespace MessageTextStyle {

void apply(QWidget *widget) {
    // There is no rounded system design here; the regular system font stands in for it.
    widget->setFont(Typography::systemFont(fontSize));
    widget->setForegroundRole(QPalette::WindowText);
}

} // namespace MessageTextStyle
