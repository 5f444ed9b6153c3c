#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The system symbols the views name, drawn from the bundled Lucide icons (ISC licence).
class SystemSymbol final {
public:
    // A square pixmap of `size` logical pixels at `devicePixelRatio`, drawn in `color`.
    // An unknown name draws nothing (a transparent pixmap).
    static QPixmap pixmap(const QString &name, int size, const QColor &color,
                          qreal devicePixelRatio = 1.0);
    static QIcon icon(const QString &name, int size, const QColor &color);
    static bool contains(const QString &name);
    static QStringList names();
    // The resource path of the icon a name maps to (empty for an unknown name).
    static QString resourcePath(const QString &name);
};
