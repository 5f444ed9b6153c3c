#pragma once

#include <QColor>
#include <QString>

// The application's named colours, each with a light and a dark value. The appearance follows
// the application palette: a dark window colour selects the dark values.
class NamedColor final {
public:
    enum class Appearance { light, dark };

    // The colour of `name` in the current appearance; an unknown name is a programming error
    // and yields magenta so that it shows.
    static QColor color(const QString &name);
    static QColor color(const QString &name, Appearance appearance);
    static QColor color(const QString &name, qreal opacity);
    static Appearance appearance();
    static bool contains(const QString &name);
    static QStringList names();
};
