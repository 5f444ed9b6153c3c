/*
 * Looks colours up by name in a fixed table of light and dark values, choosing the column from the
 * lightness of the application palette's window colour. Lookups are linear scans of kColors, so
 * every overload of color, contains and names reads the same rows. contrast and readableFill
 * compare colours by relative luminance, the second walking a fill's HSL lightness until text on
 * it reaches a required ratio.
 */
#include "ui/kit/NamedColor.h"

#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace {

struct ColorEntry {
    const char *name;
    QRgb light;
    QRgb dark;
};

// The colour catalogue: one row per name.
constexpr ColorEntry kColors[] = {
    {"Background 1", 0xffffffff, 0xff1b1c1f},
    {"Black White", 0xff000000, 0xffffffff},
    {"Text 1", 0xff1f2328, 0xffe8eaed},
    {"Text 3", 0xff8a8f98, 0xff8e939b},
    {"User background 1", 0xffeef2f8, 0xff2a2f38},
    {"White Black", 0xffffffff, 0xff000000},
    {"v2a1", 0xff3478f6, 0xff5a9bff},
    {"v2a2", 0xffe3ecfd, 0xff2c3850},
    {"v2a3", 0xff1f2328, 0xfff0f2f5},
    {"v2b1", 0xfff7f7f8, 0xff1e1f22},
    {"v2b2", 0xffe9e9ec, 0xff2e3035},
    {"v2b3", 0xffececef, 0xff2b2d31},
    {"v2b4", 0xffffffff, 0xff3a3d43},
    {"v2b5", 0xffb8bcc4, 0xff5c6068},
    {"v2b6", 0xffc9d9f5, 0xff3a4d6e},
    {"v2b7", 0xffffffff, 0xff18191c},
    {"v2b9", 0xfff2f2f4, 0xff232428},
};

qreal luminance(const QColor &c) {
    const auto channel = [](float v) {
        // Undoes the sRGB transfer curve of one channel, from 0 to 1: linear below the small
        // threshold, a 2.4 power above it.
        return v <= 0.03928f ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    // Green weighs most and blue least, so a pure green reads far brighter than a pure blue.
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

const ColorEntry *findColor(const QString &name) {
    for (const ColorEntry &e : kColors) {
        // Exact, case-sensitive comparison; the first row of a name wins.
        if (name == QLatin1String(e.name))
            return &e;
    }
    return nullptr;
}

} // namespace

QColor NamedColor::color(const QString &name, Appearance appearance) {
    const ColorEntry *e = findColor(name);
    if (!e)
        return QColor(Qt::magenta);
    return QColor::fromRgba(appearance == Appearance::dark ? e->dark : e->light);
}

QColor NamedColor::color(const QString &name) {
    return color(name, appearance());
}

QColor NamedColor::color(const QString &name, qreal opacity) {
    QColor c = color(name);
    // The opacity replaces the colour's alpha rather than scaling it.
    c.setAlphaF(float(opacity));
    return c;
}

NamedColor::Appearance NamedColor::appearance() {
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Window lightness 127 counts as dark, 128 as light.
    return window.lightness() < 128 ? Appearance::dark : Appearance::light;
}

bool NamedColor::contains(const QString &name) {
    return findColor(name) != nullptr;
}

QStringList NamedColor::names() {
    QStringList out;
    for (const ColorEntry &e : kColors)
        out.append(QLatin1String(e.name));
    return out;
}

qreal NamedColor::contrast(const QColor &a, const QColor &b) {
    const qreal x = luminance(a), y = luminance(b);
    // Black against white: (1 + 0.05) / (0 + 0.05) = 21; a colour against itself gives 1. The
    // order of the arguments does not matter.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

QColor NamedColor::readableFill(const QColor &fill, const QColor &text, qreal ratio) {
    // Equal luminance darkens.
    const bool darken = luminance(text) >= luminance(fill);
    const QColor hsl = fill.toHsl();
    QColor result = fill;
    // One step of lightness at a time: the first that reads is the closest to the given fill.
    for (int lightness = hsl.lightness();
         contrast(result, text) < ratio && lightness > 0 && lightness < 255;) {
        lightness += darken ? -1 : 1;
        // Alpha of the given fill is kept at each step.
        result = QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), lightness, fill.alpha());
    }
    return result;
}
