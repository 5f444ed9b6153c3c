#pragma once

#include <QPalette>
#include <QString>

#include <functional>
#include <initializer_list>

class QWidget;

// A colour a widget keeps in some roles of its palette. A colour set once is the colour of the
// appearance at that moment: after a switch between light and dark it would stay, dark text on
// a dark window. These set it now and again each time the palette the widget inherits changes;
// the widget's own palette then holds these roles alone.
namespace FollowedColor {

// `roles` take what `colour` answers; it is asked again on every change of the palette.
void follow(QWidget *widget, std::initializer_list<QPalette::ColorRole> roles,
            std::function<QColor()> colour);

// `role` takes the named colour of the current appearance.
void named(QWidget *widget, QPalette::ColorRole role, const QString &name);

// `roles` take the inherited placeholder-text colour: text that stands back.
void secondary(QWidget *widget, std::initializer_list<QPalette::ColorRole> roles);

} // namespace FollowedColor
