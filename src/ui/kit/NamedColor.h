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

    // The contrast ratio of two colours as the accessibility guidelines define it, 1 to 21.
    static qreal contrast(const QColor &a, const QColor &b);
    // `fill` taken darker, or lighter when `text` is the darker one, just far enough that
    // `text` on it reaches `ratio`; unchanged when it does already. Hue and saturation stay.
    static QColor readableFill(const QColor &fill, const QColor &text, qreal ratio);
};
