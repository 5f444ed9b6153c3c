#include "ui/kit/FollowedColor.h"

#include "ui/kit/NamedColor.h"
#include "ui/kit/SystemSymbol.h"

#include <QEvent>
#include <QLabel>
#include <QList>
#include <QWidget>

namespace {

// Runs its function again each time the palette a widget inherits changes.
class PaletteFollower final : public QObject {
public:
    PaletteFollower(QWidget *widget, std::function<void()> apply)
        : QObject(widget)
        , m_widget(widget)
        , m_apply(std::move(apply)) {
        m_apply();
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // A new application palette reaches a widget as a change of its own palette, or, in the
        // order Qt visits the widgets, first as the application's change.
        if (watched == m_widget && (event->type() == QEvent::PaletteChange ||
                                    event->type() == QEvent::ApplicationPaletteChange))
            m_apply();
        return false;
    }

private:
    QWidget *m_widget;
    std::function<void()> m_apply;
};

void applyColour(QWidget *widget, const QList<QPalette::ColorRole> &roles, const QColor &colour) {
    bool changed = false;
    for (QPalette::ColorRole role : roles)
        changed = changed || widget->palette().color(role) != colour;
    // Setting the same colour again would only come back here as another change.
    if (!changed)
        return;
    // A palette with these roles alone, so every other role goes on following the widget's
    // parent: one taken from the widget and handed back would hold them all as they are.
    QPalette palette;
    palette.setResolveMask(0);
    for (QPalette::ColorRole role : roles)
        palette.setColor(role, colour);
    widget->setPalette(palette);
}

} // namespace

namespace FollowedColor {

void follow(QWidget *widget, std::initializer_list<QPalette::ColorRole> roles,
            std::function<QColor()> colour) {
    new PaletteFollower(widget,
                        [widget, roles = QList<QPalette::ColorRole>(roles),
                         colour = std::move(colour)] { applyColour(widget, roles, colour()); });
}

void named(QWidget *widget, QPalette::ColorRole role, const QString &name) {
    follow(widget, {role}, [name] { return NamedColor::color(name); });
}

void secondary(QWidget *widget, std::initializer_list<QPalette::ColorRole> roles) {
    // The widget's own palette still inherits this role, so it answers the new appearance's.
    follow(widget, roles, [widget] { return widget->palette().color(QPalette::PlaceholderText); });
}

void redraw(QWidget *widget, std::function<void()> draw) {
    new PaletteFollower(widget, std::move(draw));
}

void symbol(QLabel *label, const QString &name, int size, QPalette::ColorRole role) {
    redraw(label, [label, name, size, role] {
        label->setPixmap(SystemSymbol::pixmap(name, size, label->palette().color(role),
                                              label->devicePixelRatioF()));
    });
}

} // namespace FollowedColor
