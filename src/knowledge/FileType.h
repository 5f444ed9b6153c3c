#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The type of a file as the drop areas and the engine judge it: the MIME type that its
// file-name extension maps to, or, for an extension the MIME database does not know, a type
// made up for that extension alone (it conforms only to itself).
class FileType final {
public:
    // The type of a file-name extension; none for an empty extension.
    static std::optional<FileType> forExtension(const QString &extension);
    static std::optional<FileType> forPath(const QString &path);
    static FileType mime(const QString &mimeName);
    static FileType image();

    // Conformance in the MIME hierarchy (a C header conforms to C source and to plain text).
    bool conformsTo(const FileType &other) const;
    bool isImage() const { return conformsTo(image()); }

    QString name() const {
        return m_mimeName.isEmpty() ? QStringLiteral("ext:") + m_extension : m_mimeName;
    }
    bool operator==(const FileType &other) const = default;

private:
    QString m_mimeName;
    QString m_extension;
};

namespace FileTypes {

// The document types the drop areas, the pickers and the read-file tool accept besides images,
// built once; types that occur twice stay twice.
const QList<FileType> &supportedDocumentTypes();

// True when the file exists and its content type is PNG or JPEG (other image formats are not
// loaded or sent as pictures).
bool isImage(const QUrl &url);

} // namespace FileTypes
