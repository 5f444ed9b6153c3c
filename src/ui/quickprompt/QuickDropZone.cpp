/*
 * Builds the overlay shown while files are dragged over a quick-prompt form. It has a filled
 * background with a symbol, a title and a subtitle, centred between two stretches and laid out as
 * a row or a column depending on the orientation. It starts hidden; the forms show it and size it.
 */
#include "ui/quickprompt/QuickDropZone.h"

#include "ui/kit/FollowedColor.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/Typography.h"

#include <QBoxLayout>
#include <QLabel>

namespace {
constexpr int dropSymbolSize = 32;
constexpr qreal fillOpacity = 0.9;
} // namespace

QuickDropZone::QuickDropZone(Qt::Orientation orientation, QWidget *parent)
    : QWidget(parent) {
    // Pointer events pass through to the form below, where its drop target handles them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    // The fill is 90% opaque, so the form shows faintly through it.
    palette.setColor(QPalette::Window, NamedColor::color("v2b1", fillOpacity));
    setPalette(palette);

    auto *symbol = new QLabel(this);
    FollowedColor::symbol(symbol, QStringLiteral("rectangle.and.paperclip"), dropSymbolSize,
                          QPalette::WindowText);
    auto *title = new QLabel(QStringLiteral("Drop Files"), this);
    title->setFont(Typography::font(TextStyle::title));
    auto *subtitle = new QLabel(QStringLiteral("to add them to the conversation"), this);
    subtitle->setFont(Typography::font(TextStyle::body));
    subtitle->setForegroundRole(QPalette::PlaceholderText);

    // Equal stretches at both ends centre the labels along the layout's direction.
    auto *layout = new QBoxLayout(
        orientation == Qt::Horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
    layout->addStretch(1);
    if (orientation == Qt::Horizontal) {
        // The symbol and the title form one row, the subtitle follows in the same line.
        for (QLabel *label : {symbol, title, subtitle})
            layout->addWidget(label, 0, Qt::AlignVCenter);
    } else {
        for (QLabel *label : {symbol, title, subtitle})
            layout->addWidget(label, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
    setVisible(false);
}
