#include "ui/kit/ModelImage.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

// Q_INIT_RESOURCE must stand outside any namespace; the resource lives in a static library.
static void initModelImageResources() {
    Q_INIT_RESOURCE(modelimages);
}

namespace ModelImage {

QPixmap pixmap(const QString &name, qreal devicePixelRatio) {
    static const bool initialised = [] {
        initModelImageResources();
        return true;
    }();
    Q_UNUSED(initialised);
    // Every message of a model shows the same image: render each one once per pixel ratio.
    static QHash<QString, QPixmap> cache;
    const QString key = name + u'@' + QString::number(devicePixelRatio);
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    QPixmap result;
    const QString path = QStringLiteral(":/images/%1.svg").arg(name);
    QSvgRenderer renderer;
    if (!name.isEmpty() && QFile::exists(path) && renderer.load(path)) {
        const QSize size = renderer.defaultSize();
        result = QPixmap(size * devicePixelRatio);
        result.setDevicePixelRatio(devicePixelRatio);
        result.fill(Qt::transparent);
        QPainter p(&result);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    cache.insert(key, result);
    return result;
}

} // namespace ModelImage
