/*
 * An event filter sends the wheel of an unfocused control on to the viewport of the nearest
 * enclosing scroll area, so the pane scrolls and the control does not change. A focused control,
 * or an event other than the wheel, passes through untouched.
 */
#include "ui/kit/WheelGuard.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QWheelEvent>
#include <QWidget>

namespace {

class Filter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Wheel)
            return false;
        const auto *control = qobject_cast<QWidget *>(watched);
        if (!control || control->hasFocus())
            return false;
        // Handed straight to the scroll area around the control, which scrolls; without one it
        // is ignored, and the application offers it to the parent widgets.
        QAbstractScrollArea *area = nullptr;
        // Starts at the parent, so a control that is itself a scroll area still passes the wheel
        // outward.
        for (QWidget *up = control->parentWidget(); up && !area; up = up->parentWidget())
            area = qobject_cast<QAbstractScrollArea *>(up);
        const auto *wheel = static_cast<QWheelEvent *>(event);
        if (area) {
            QWidget *viewport = area->viewport();
            // The position is remapped into the viewport's coordinates. The global position,
            // deltas, buttons, modifiers, phase and source are copied unchanged.
            QWheelEvent forwarded(viewport->mapFromGlobal(wheel->globalPosition()),
                                  wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                                  wheel->buttons(), wheel->modifiers(), wheel->phase(),
                                  wheel->inverted(), wheel->source());
            QCoreApplication::sendEvent(viewport, &forwarded);
            return true;
        }
        event->ignore();
        return true;
    }
};

} // namespace

void WheelGuard::install(QWidget *control) {
    if (!control)
        return;
    // StrongFocus keeps focus by click and Tab but drops focus by wheel, so scrolling past cannot
    // focus the control.
    if (control->focusPolicy() == Qt::WheelFocus)
        control->setFocusPolicy(Qt::StrongFocus);
    // The filter is parented to the control, so it is deleted with it.
    control->installEventFilter(new Filter(control));
}
