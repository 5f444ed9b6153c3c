/*
 * Moves plain text between files and memory: read() checks the path, then fromData() decodes every
 * byte as UTF-8, and write() encodes it and saves.
 */
#include "ui/kit/ExportPlainFile.h"

#include "core/util/AppError.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

ExportPlainFile ExportPlainFile::read(const QString &path) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw AppError(
            QStringLiteral("The file couldn’t be opened because it isn’t in the correct format."));
    return fromData(file.readAll());
}

ExportPlainFile ExportPlainFile::fromData(const QByteArray &data) {
    return {QString::fromUtf8(data)};
}

bool ExportPlainFile::write(const QString &path) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(data());
    // Nothing replaces the file until commit, so a failed write leaves any earlier file untouched.
    return file.commit();
}
