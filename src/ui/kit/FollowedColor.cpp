#include "ui/kit/FollowedColor.h"

#include "ui/kit/NamedColor.h"

#include <QEvent>
#include <QList>
#include <QWidget>

namespace {

class ColourFollower final : public QObject {
public:
    ColourFollower(QWidget *widget, QList<QPalette::ColorRole> roles,
                   std::function<QColor()> colour)
        : QObject(widget)
        , m_widget(widget)
        , m_roles(std::move(roles))
        , m_colour(std::move(colour)) {
        apply();
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // A new application palette reaches a widget as a change of its own palette, or, in the
        // order Qt visits the widgets, first as the application's change.
        if (watched == m_widget && (event->type() == QEvent::PaletteChange ||
                                    event->type() == QEvent::ApplicationPaletteChange))
            apply();
        return false;
    }

private:
    void apply() {
        const QColor colour = m_colour();
        bool changed = false;
        for (QPalette::ColorRole role : m_roles)
            changed = changed || m_widget->palette().color(role) != colour;
        // Setting the same colour again would only come back here as another change.
        if (!changed)
            return;
        // A palette with these roles alone, so every other role goes on following the widget's
        // parent: one taken from the widget and handed back would hold them all as they are.
        QPalette palette;
        palette.setResolveMask(0);
        for (QPalette::ColorRole role : m_roles)
            palette.setColor(role, colour);
        m_widget->setPalette(palette);
    }

    QWidget *m_widget;
    QList<QPalette::ColorRole> m_roles;
    std::function<QColor()> m_colour;
};

} // namespace

namespace FollowedColor {

void follow(QWidget *widget, std::initializer_list<QPalette::ColorRole> roles,
            std::function<QColor()> colour) {
    new ColourFollower(widget, QList<QPalette::ColorRole>(roles), std::move(colour));
}

void named(QWidget *widget, QPalette::ColorRole role, const QString &name) {
    follow(widget, {role}, [name] { return NamedColor::color(name); });
}

void secondary(QWidget *widget, std::initializer_list<QPalette::ColorRole> roles) {
    // The widget's own palette still inherits this role, so it answers the new appearance's.
    follow(widget, roles, [widget] { return widget->palette().color(QPalette::PlaceholderText); });
}

} // namespace FollowedColor
