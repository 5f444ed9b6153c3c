#pragma once

#include <QByteArray>
#include <QString>

// A plain-text document for the export panels: written as the UTF-8 bytes of its text.
struct ExportPlainFile {
    QString content;

    // Reads a regular file; ill-formed UTF-8 becomes U+FFFD. Throws AppError when the path is not
    // a readable regular file.
    static ExportPlainFile read(const QString &path);
    static ExportPlainFile fromData(const QByteArray &data);

    QByteArray data() const { return content.toUtf8(); }
    // Written atomically; false when the file cannot be written.
    bool write(const QString &path) const;
};
