#include "ui/kit/SliderTrack.h"

#include "ui/kit/FollowedColor.h"
#include "ui/kit/NamedColor.h"

#include <QSlider>

namespace {

QString styleSheet() {
    const auto name = [](const char *colour) {
        return NamedColor::color(QLatin1String(colour)).name(QColor::HexArgb);
    };
    return QStringLiteral("QSlider::groove:horizontal { height: 4px; border-radius: 2px; "
                          "background: %1; }"
                          "QSlider::sub-page:horizontal { border-radius: 2px; background: %2; }"
                          "QSlider::handle:horizontal { width: 16px; margin: -6px 0; "
                          "border-radius: 8px; background: %3; border: 1px solid %1; }")
        .arg(name("Text 3"), name("v2a1"), name("Background 1"));
}

} // namespace

namespace SliderTrack {

void apply(QSlider *slider) {
    // Set again when the appearance changes; the same sheet set again would only come back as
    // another change.
    FollowedColor::redraw(slider, [slider] {
        const QString sheet = styleSheet();
        if (slider->styleSheet() != sheet)
            slider->setStyleSheet(sheet);
    });
}

} // namespace SliderTrack
