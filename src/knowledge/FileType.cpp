#include "knowledge/FileType.h"

#include <QFileInfo>
#include <QMimeDatabase>

namespace {

const QString kImageRoot = QStringLiteral("image/");

} // namespace

std::optional<FileType> FileType::forExtension(const QString &extension) {
    if (extension.isEmpty())
        return std::nullopt;
    const QMimeDatabase db;
    const QMimeType type =
        db.mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
    FileType result;
    if (type.isValid() && !type.isDefault())
        result.m_mimeName = type.name();
    else
        result.m_extension = extension.toLower();
    return result;
}

std::optional<FileType> FileType::forPath(const QString &path) {
    return forExtension(QFileInfo(path).suffix());
}

FileType FileType::mime(const QString &mimeName) {
    FileType result;
    // Resolve aliases ("text/javascript") to the canonical name so comparisons hold.
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeName);
    result.m_mimeName = type.isValid() ? type.name() : mimeName;
    return result;
}

FileType FileType::image() {
    FileType result;
    result.m_mimeName = kImageRoot;
    return result;
}

bool FileType::conformsTo(const FileType &other) const {
    if (*this == other)
        return true;
    if (m_mimeName.isEmpty() || other.m_mimeName.isEmpty())
        return false;
    if (other.m_mimeName == kImageRoot)
        return m_mimeName.startsWith(kImageRoot);
    return QMimeDatabase().mimeTypeForName(m_mimeName).inherits(other.m_mimeName);
}

namespace FileTypes {

const QList<FileType> &supportedDocumentTypes() {
    static const QList<FileType> types = [] {
        QList<FileType> list;
        const auto mime = [&list](const char *name) {
            list.append(FileType::mime(QLatin1String(name)));
        };
        const auto extension = [&list](const char *ext) {
            if (auto type = FileType::forExtension(QLatin1String(ext)))
                list.append(*type);
        };
        // Code and text types. Types without a MIME counterpart are the types of their usual
        // extension; the generic "source code" and "script" types are covered by plain text,
        // which every source type inherits here.
        extension("applescript");
        extension("s");
        mime("text/x-chdr");
        mime("text/x-c++hdr");
        mime("text/x-c++src");
        mime("text/x-csrc");
        mime("text/html");
        mime("application/javascript");
        mime("application/json");
        mime("text/x-log");
        mime("text/x-objc++src");
        mime("text/x-objcsrc");
        mime("application/x-perl");
        mime("application/x-php");
        extension("plist");
        mime("text/x-python");
        mime("application/x-ruby");
        mime("text/plain");
        mime("application/x-shellscript");
        mime("text/plain");
        extension("swift");
        mime("application/xml");
        mime("application/xml");
        mime("application/x-yaml");
        mime("text/csv");
        mime("text/plain");
        mime("text/plain");
        mime("text/plain");
        for (const char *ext : {"css", "sass", "scss", "astro", "Dockerfile", ""})
            extension(ext);
        // Documents.
        mime("text/csv");
        mime("text/plain");
        mime("application/pdf");
        mime("text/plain");
        mime("application/rtf");
        mime("text/plain");
        mime("text/tab-separated-values");
        return list;
    }();
    return types;
}

bool isImage(const QUrl &url) {
    if (!url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    if (!QFileInfo(path).isFile())
        return false;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    return type.inherits(QStringLiteral("image/png")) ||
           type.inherits(QStringLiteral("image/jpeg"));
}

} // namespace FileTypes
