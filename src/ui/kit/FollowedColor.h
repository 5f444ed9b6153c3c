#pragma once

#include <QPalette>
#include <QString>

#include <functional>
#include <initializer_list>

class QLabel;
class QWidget;

// A colour a widget keeps in some roles of its palette, or draws a picture in. A colour set once
// is the colour of the appearance at that moment: after a switch between light and dark it would
// stay, dark text or a dark symbol on a dark window. These set it or draw now and again each time
// the palette the widget inherits changes; the widget's own palette then holds the set roles alone.
namespace FollowedColor {

// `roles` take what `colour` answers; it is asked again on every change of the palette.
void follow(QWidget *widget, std::initializer_list<QPalette::ColorRole> roles,
            std::function<QColor()> colour);

// `role` takes the named colour of the current appearance.
void named(QWidget *widget, QPalette::ColorRole role, const QString &name);

// `roles` take the inherited placeholder-text colour: text that stands back.
void secondary(QWidget *widget, std::initializer_list<QPalette::ColorRole> roles);

// `draw` runs now and again on every change of the palette `widget` inherits: for a picture drawn
// once in a colour of the appearance, such as a symbol's pixmap or the icons of a menu.
void redraw(QWidget *widget, std::function<void()> draw);

// `label` shows the system symbol `name`, `size` pixels square, in its palette's `role` colour.
void symbol(QLabel *label, const QString &name, int size, QPalette::ColorRole role);

} // namespace FollowedColor
