#pragma once

#include <QPixmap>
#include <QString>

// The application's images named by the model catalogue: drawings bundled as resources, shown at
// their own size.
namespace ModelImage {

// Null when there is no image of that name.
QPixmap pixmap(const QString &name, qreal devicePixelRatio = 1.0);

} // namespace ModelImage
