#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The type of a file, named by a reverse-DNS identifier ("public.c-header"). The types that the
// app reasons about (text, source code, comma-separated values, images, PDF, ...) come from one
// table of our own with their extensions, MIME names and what they conform to; the system MIME
// database is asked only for an extension the table does not list, since it knows several of the
// app's types (property lists, Swift, assembly, AppleScript, Astro, TSX, Dockerfiles) only as
// generic binary data. An extension that neither knows gets a type of its own, which conforms
// only to itself and to generic data.
class FileType final {
public:
    // The type of a file-name extension (case does not matter); none for an empty extension.
    static std::optional<FileType> forExtension(const QString &extension);
    // The type of a path's last suffix ("a.tar.gz": "gz"); none when the name has no suffix.
    static std::optional<FileType> forPath(const QString &path);
    // The table's type with this identifier; an unknown identifier gives a type of its own.
    static FileType identifier(const QString &identifier);
    // The table's type with this MIME name (aliases resolved), else the MIME database's type.
    static FileType mime(const QString &mimeName);

    static FileType data();
    static FileType text();
    static FileType plainText();
    static FileType sourceCode();
    static FileType commaSeparatedText();
    static FileType pdf();
    static FileType image();
    static FileType png();
    static FileType jpeg();

    // True for the type itself and every type above it (a C header conforms to source code, plain
    // text, text and data). Every type conforms to generic data.
    bool conformsTo(const FileType &other) const;
    bool isImage() const { return conformsTo(image()); }

    QString name() const { return m_identifier; }
    // The MIME name to offer in save and open dialogs; empty when the type has none.
    QString preferredMimeType() const;
    // The extensions of this type and of every listed type that conforms to it, lowercase.
    QStringList extensions() const;
    // "*.ext" for each of extensions().
    QStringList globPatterns() const;

    bool operator==(const FileType &other) const = default;

private:
    explicit FileType(QString identifier)
        : m_identifier(std::move(identifier)) {}

    QString m_identifier;
};

namespace FileTypes {

// The types shown and read as text, in their fixed order, then the types of the extra extensions
// "css", "sass", "scss", "astro" and "Dockerfile". Built once; types that occur twice stay twice.
const QList<FileType> &supportedTextTypes();

// The text types followed by the document types (CSV, delimited text, PDF, plain text, RTF, text,
// TSV): what the drop areas, the pickers and the read-file tool accept besides images.
const QList<FileType> &supportedDocumentTypes();

// True when the file exists and its content type is PNG or JPEG (other image formats are not
// loaded or sent as pictures).
bool isImage(const QUrl &url);

} // namespace FileTypes
