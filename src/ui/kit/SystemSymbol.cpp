/*
 * Maps the symbol names the views use to SVG icons bundled as resources, recolours them by text
 * substitution and renders them into cached pixmaps. findSymbol resolves a name through kSymbols;
 * svgFor reads the resource and writes the colour in place of currentColor, also filling outlines
 * for rows marked filled; pixmap renders that at a size and pixel ratio and caches it under all of
 * its inputs; icon bundles the 1x and 2x pixmaps. ensureResources registers the resource before
 * any read of it.
 */
#include "ui/kit/SystemSymbol.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

// Q_INIT_RESOURCE must stand outside any namespace; the resource lives in a static library.
static void initSymbolResources() {
    Q_INIT_RESOURCE(symbols);
}

namespace {

// One row: the name the views ask for, the file name under :/symbols, and whether its outlines are
// to be filled.
struct SymbolEntry {
    const char *name;
    const char *icon;
    bool filled; // the symbol's ".fill" form: Lucide draws outlines only
};

// Symbol names used by the views, to Lucide icon names.
constexpr SymbolEntry kSymbols[] = {
    {"arrow.clockwise", "rotate-cw", false},
    {"arrow.down", "arrow-down", false},
    {"arrow.triangle.2.circlepath", "refresh-cw", false},
    {"arrow.up", "arrow-up", false},
    {"arrowshape.up.fill", "arrow-big-up", true},
    {"books.vertical.fill", "library", false},
    {"checkmark", "check", false},
    {"checkmark.circle.fill", "circle-check", false},
    {"chevron.compact.left", "chevron-left", false},
    {"chevron.compact.right", "chevron-right", false},
    {"chevron.down", "chevron-down", false},
    {"chevron.left", "chevron-left", false},
    {"chevron.right", "chevron-right", false},
    {"chevron.up", "chevron-up", false},
    {"doc", "file", false},
    {"doc.fill.badge.plus", "file-plus", false},
    {"doc.on.clipboard", "clipboard-copy", false},
    {"doc.on.clipboard.fill", "clipboard-copy", false},
    {"eye.fill", "eye", false},
    {"eye.slash.fill", "eye-off", false},
    {"folder.fill", "folder", false},
    {"icloud.and.arrow.up", "cloud-upload", false},
    {"icloud.slash", "cloud-off", false},
    {"minus", "minus", false},
    {"minus.circle", "circle-minus", false},
    {"paperclip", "paperclip", false},
    {"paperplane.fill", "send", false},
    {"pencil", "pencil", false},
    {"plus", "plus", false},
    {"plus.bubble.fill", "message-square-plus", false},
    {"questionmark.circle", "circle-help", false},
    {"rectangle.and.paperclip", "paperclip", false},
    {"rectangle.slash", "square-slash", false},
    {"sparkles", "sparkles", false},
    {"square.and.arrow.down.fill", "download", false},
    {"star", "star", false},
    {"star.fill", "star", true},
    {"stop.fill", "square", true},
    {"trash", "trash", false},
    {"trash.fill", "trash-2", false},
    {"xmark", "x", false},
};

// Exact, case-sensitive match; several names may share one icon file, as both chevron.left and
// chevron.compact.left do.
const SymbolEntry *findSymbol(const QString &name) {
    for (const SymbolEntry &e : kSymbols) {
        if (name == QLatin1String(e.name))
            return &e;
    }
    return nullptr;
}

void ensureResources() {
    // A function-local static, so the registration runs once, on the first call, however many
    // threads get there.
    static const bool initialised = [] {
        initSymbolResources();
        return true;
    }();
    Q_UNUSED(initialised);
}

QByteArray svgFor(const SymbolEntry &e, const QColor &color) {
    ensureResources();
    QFile file(QStringLiteral(":/symbols/%1.svg").arg(QLatin1String(e.icon)));
    // A missing file gives an empty array, which the renderer cannot load, so the pixmap stays
    // transparent.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    // HexRgb drops the alpha; pixmap applies it as the painter's opacity instead.
    const QByteArray rgb = color.name(QColor::HexRgb).toLatin1();
    svg.replace("currentColor", rgb);
    if (e.filled)
        svg.replace("fill=\"none\"", "fill=\"" + rgb + "\"");
    return svg;
}

} // namespace

QPixmap SystemSymbol::pixmap(const QString &name, int size, const QColor &color,
                             qreal devicePixelRatio) {
    // Drawn on the GUI thread only; the cache keeps repaints cheap.
    static QHash<QString, QPixmap> cache;
    // Every input is in the key: the same symbol in one colour at two alphas makes two entries.
    const QString key =
        QStringLiteral("%1|%2|%3|%4").arg(name).arg(size).arg(color.rgba()).arg(devicePixelRatio);
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    // Sized in device pixels: size 16 at ratio 2 gives 32 by 32, drawn as 16 by 16.
    QPixmap pm(QSize(size, size) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    // An unknown name yields a transparent pixmap of the asked size, cached like any other.
    if (const SymbolEntry *e = findSymbol(name)) {
        QSvgRenderer renderer(svgFor(*e, color));
        QPainter painter(&pm);
        painter.setOpacity(color.alphaF());
        // Logical coordinates; the pixel ratio set above scales the drawing to fill the device
        // pixels.
        renderer.render(&painter, QRectF(0, 0, size, size));
    }
    cache.insert(key, pm);
    return pm;
}

QIcon SystemSymbol::icon(const QString &name, int size, const QColor &color) {
    QIcon icon;
    // The 1x and 2x pixmaps let QIcon pick the sharper one for the screen it is drawn on.
    icon.addPixmap(pixmap(name, size, color, 1.0));
    icon.addPixmap(pixmap(name, size, color, 2.0));
    return icon;
}

bool SystemSymbol::contains(const QString &name) {
    return findSymbol(name) != nullptr;
}

QStringList SystemSymbol::names() {
    QStringList out;
    for (const SymbolEntry &e : kSymbols)
        out.append(QLatin1String(e.name));
    return out;
}

QString SystemSymbol::resourcePath(const QString &name) {
    ensureResources();
    const SymbolEntry *e = findSymbol(name);
    // An unknown name gives an empty string.
    return e ? QStringLiteral(":/symbols/%1.svg").arg(QLatin1String(e->icon)) : QString();
}
