#include "ui/kit/SliderTrack.h"

#include "ui/kit/NamedColor.h"

#include <QEvent>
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

// Sets the colours again when the appearance changes.
class TrackFollower final : public QObject {
public:
    explicit TrackFollower(QSlider *slider)
        : QObject(slider)
        , m_slider(slider) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == m_slider && (event->type() == QEvent::ApplicationPaletteChange ||
                                    event->type() == QEvent::PaletteChange)) {
            const QString sheet = styleSheet();
            if (m_slider->styleSheet() != sheet)
                m_slider->setStyleSheet(sheet);
        }
        return false;
    }

private:
    QSlider *m_slider;
};

} // namespace

namespace SliderTrack {

void apply(QSlider *slider) {
    slider->setStyleSheet(styleSheet());
    slider->installEventFilter(new TrackFollower(slider));
}

} // namespace SliderTrack
