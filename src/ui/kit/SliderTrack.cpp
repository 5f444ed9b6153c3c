#include "ui/kit/SliderTrack.h"

#include "ui/kit/FocusMark.h"
#include "ui/kit/NamedColor.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QSlider>

namespace {

QString styleSheet(Qt::LayoutDirection direction) {
    const auto name = [](const char *colour) {
        return NamedColor::color(QLatin1String(colour)).name(QColor::HexArgb);
    };
    // The style sheet's pages lie left and right of the knob whatever the direction, while the
    // slider starts at the right in a right-to-left layout: there the part before the knob is
    // the one to the right of it.
    const QString before =
        direction == Qt::RightToLeft ? QStringLiteral("add-page") : QStringLiteral("sub-page");
    return QStringLiteral("QSlider::groove:horizontal { height: 4px; border-radius: 2px; "
                          "background: %1; }"
                          "QSlider::%4:horizontal { border-radius: 2px; background: %2; }"
                          "QSlider::handle:horizontal { width: 16px; margin: -6px 0; "
                          "border-radius: 8px; background: %3; border: 1px solid %1; }")
        .arg(name("Text 3"), name("v2a1"), name("Background 1"), before);
}

void setColours(QSlider *slider) {
    // The same sheet set again would only repolish the slider for nothing.
    const QString sheet = styleSheet(slider->layoutDirection());
    if (slider->styleSheet() != sheet)
        slider->setStyleSheet(sheet);
}

// Sets the sliders' colours again when the appearance changes. They follow the application's
// palette itself: a widget with a style sheet holds a whole palette of its own, so a new
// application palette never reaches it as a change of its palette, and Qt tells only the windows
// and the application object of the change. One watcher of the application serves every slider,
// and also turns a slider's track round when its layout direction changes.
class AppearanceWatcher final : public QObject {
public:
    static void follow(QSlider *slider) {
        static auto *watcher = new AppearanceWatcher(qApp);
        watcher->m_sliders.append(slider);
        slider->installEventFilter(watcher);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
            m_sliders.removeAll(nullptr);
            for (QSlider *slider : std::as_const(m_sliders))
                setColours(slider);
        } else if (event->type() == QEvent::LayoutDirectionChange) {
            if (auto *slider = qobject_cast<QSlider *>(watched))
                setColours(slider);
        }
        return false;
    }

private:
    explicit AppearanceWatcher(QObject *app)
        : QObject(app) {
        app->installEventFilter(this);
    }

    QList<QPointer<QSlider>> m_sliders;
};

} // namespace

namespace SliderTrack {

void apply(QSlider *slider) {
    setColours(slider);
    AppearanceWatcher::follow(slider);
    // The style sheet's slider has no focus look of its own.
    FocusMark::drawOver(slider);
}

} // namespace SliderTrack
