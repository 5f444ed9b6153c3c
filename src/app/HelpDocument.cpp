/*
 * Resolves the readme beside the application into a local file URL, refusing anything but a plain
 * file.
 */
#include "app/HelpDocument.h"

#include <QDir>
#include <QFileInfo>

QUrl HelpDocument::find(const QString &applicationDir) {
    const QFileInfo readme(QDir(applicationDir), QString::fromLatin1(fileName));
    if (!readme.isFile())
        return {};
    return QUrl::fromLocalFile(readme.absoluteFilePath());
}
