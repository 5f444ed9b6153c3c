/*
 * Maps file extensions, MIME names and identifiers to FileType values backed by one static table,
 * in which each row's parents form a conformance graph ending at public.data. A type is a listed
 * identifier, "mime:" plus a MIME name the table does not list, or "ext:" plus an extension that
 * neither the table nor the MIME database knows. Lookups try the table first and fall back to the
 * MIME database. Conformance walks table parents, or, for a mime: type, follows database
 * inheritance back into the table. The table and the supported-type lists are each built once, on
 * first use.
 */
#include "knowledge/FileType.h"

#include "core/util/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>

namespace {

// Identifier prefixes of the types the table does not list.
const QString kMimePrefix = QStringLiteral("mime:");
// An ext: type knows only its own extension: it conforms to nothing but itself and public.data,
// and has no MIME type.
const QString kExtensionPrefix = QStringLiteral("ext:");

// Abstract rows that carry no extension; public.data is the root, and conformsTo answers it
// without a walk.
const QString kData = QStringLiteral("public.data");
const QString kText = QStringLiteral("public.text");
const QString kPlainText = QStringLiteral("public.plain-text");
const QString kSourceCode = QStringLiteral("public.source-code");
const QString kScript = QStringLiteral("public.script");
const QString kXml = QStringLiteral("public.xml");
const QString kDelimited = QStringLiteral("public.delimited-values-text");
const QString kImage = QStringLiteral("public.image");
const QString kPropertyList = QStringLiteral("com.apple.property-list");

// Parents are the identifiers a row conforms to directly; a row with two parents, as the XML
// property list has, conforms through either.
struct Entry {
    QString identifier;
    QString mime; // empty: the type has no MIME counterpart
    QStringList extensions;
    QStringList parents;
};

// Three views of the same rows; byExtension and byMime hold identifiers, so every lookup ends in
// byIdentifier.
struct Table {
    QHash<QString, Entry> byIdentifier;
    QHash<QString, QString> byExtension; // lowercase extension -> identifier
    QHash<QString, QString> byMime;      // canonical MIME name -> identifier
};

// Built on the first call as a function-local static, so the MIME database canonicalises the
// table's names only once.
const Table &table() {
    static const Table result = [] {
        const QList<Entry> entries = {
            {kData, QStringLiteral("application/octet-stream"), {}, {}},
            {kText, {}, {}, {kData}},
            {kPlainText, QStringLiteral("text/plain"), {"txt", "text"}, {kText}},
            {kSourceCode, {}, {}, {kPlainText}},
            {kScript, {}, {}, {kSourceCode}},
            {"com.apple.applescript.text", {}, {"applescript"}, {kScript}},
            {"public.assembly-source", QStringLiteral("text/x-asm"), {"s", "asm"}, {kSourceCode}},
            {"public.c-header", QStringLiteral("text/x-chdr"), {"h"}, {kSourceCode}},
            {"public.c-plus-plus-header",
             QStringLiteral("text/x-c++hdr"),
             {"hpp", "hxx", "hh", "hp", "h++"},
             {kSourceCode}},
            {"public.c-plus-plus-source",
             QStringLiteral("text/x-c++src"),
             {"cpp", "cp", "cc", "cxx", "c++"},
             {kSourceCode}},
            {"public.c-source", QStringLiteral("text/x-csrc"), {"c"}, {kSourceCode}},
            {"public.html", QStringLiteral("text/html"), {"html", "htm", "shtml"}, {kText}},
            {"com.netscape.javascript-source",
             QStringLiteral("application/javascript"),
             {"js", "mjs", "jscript", "javascript"},
             {kScript}},
            {"public.json", QStringLiteral("application/json"), {"json"}, {kText}},
            {"com.apple.log", QStringLiteral("text/x-log"), {"log"}, {kText}},
            {"public.objective-c-plus-plus-source",
             QStringLiteral("text/x-objc++src"),
             {"mm"},
             {kSourceCode}},
            {"public.objective-c-source", QStringLiteral("text/x-objcsrc"), {"m"}, {kSourceCode}},
            {"public.perl-script", QStringLiteral("application/x-perl"), {"pl", "pm"}, {kScript}},
            {"public.php-script", QStringLiteral("application/x-php"), {"php", "phtml"}, {kScript}},
            {kPropertyList, {}, {}, {kData}},
            {"public.python-script", QStringLiteral("text/x-python"), {"py"}, {kScript}},
            {"public.ruby-script", QStringLiteral("application/x-ruby"), {"rb"}, {kScript}},
            {"public.shell-script",
             QStringLiteral("application/x-shellscript"),
             {"sh", "bash", "zsh", "csh", "command"},
             {kScript}},
            {"public.swift-source", {}, {"swift"}, {kSourceCode}},
            {kXml, QStringLiteral("application/xml"), {"xml"}, {kText}},
            {"com.apple.xml-property-list", {}, {"plist"}, {kXml, kPropertyList}},
            {"public.yaml", QStringLiteral("application/x-yaml"), {"yaml", "yml"}, {kText}},
            {kDelimited, {}, {}, {kText}},
            {"public.comma-separated-values-text",
             QStringLiteral("text/csv"),
             {"csv"},
             {kDelimited}},
            {"public.tab-separated-values-text",
             QStringLiteral("text/tab-separated-values"),
             {"tsv"},
             {kDelimited}},
            {"public.rtf", QStringLiteral("application/rtf"), {"rtf"}, {kText}},
            {"com.adobe.pdf", QStringLiteral("application/pdf"), {"pdf"}, {kData}},
            {"net.daringfireball.markdown",
             QStringLiteral("text/markdown"),
             {"md", "markdown"},
             {kPlainText}},
            {"public.css", QStringLiteral("text/css"), {"css"}, {kText}},
            {"org.sass-lang.sass", {}, {"sass"}, {kText}},
            {"org.sass-lang.scss", {}, {"scss"}, {kText}},
            {"build.astro.source", {}, {"astro"}, {kSourceCode}},
            {"com.microsoft.typescript-jsx", {}, {"tsx"}, {kSourceCode}},
            {"com.docker.dockerfile", {}, {"dockerfile"}, {kPlainText}},
            {kImage, {}, {}, {kData}},
            {"public.png", QStringLiteral("image/png"), {"png"}, {kImage}},
            {"public.jpeg", QStringLiteral("image/jpeg"), {"jpg", "jpeg", "jpe"}, {kImage}},
            {"com.compuserve.gif", QStringLiteral("image/gif"), {"gif"}, {kImage}},
            {"public.heic", QStringLiteral("image/heif"), {"heic", "heif"}, {kImage}},
            {"public.tiff", QStringLiteral("image/tiff"), {"tif", "tiff"}, {kImage}},
            {"org.webmproject.webp", QStringLiteral("image/webp"), {"webp"}, {kImage}},
        };
        const QMimeDatabase db;
        Table t;
        for (const Entry &entry : entries) {
            t.byIdentifier.insert(entry.identifier, entry);
            for (const QString &extension : entry.extensions)
                t.byExtension.insert(extension, entry.identifier);
            if (!entry.mime.isEmpty()) {
                // Both the name as written and the database's canonical name are keys, so a lookup
                // by either finds the row; when the database does not know the name, only the
                // written form is kept.
                const QMimeType type = db.mimeTypeForName(entry.mime);
                t.byMime.insert(entry.mime, entry.identifier);
                if (type.isValid())
                    t.byMime.insert(type.name(), entry.identifier);
            }
        }
        return t;
    }();
    return result;
}

// Depth-first over parents, e.g. the XML property list reaches public.text through public.xml, and
// public.data through either parent. An identifier with no row, such as a mime: or ext: one,
// conforms here only to itself.
bool tableConformsTo(const QString &identifier, const QString &other) {
    if (identifier == other)
        return true;
    const auto it = table().byIdentifier.constFind(identifier);
    if (it == table().byIdentifier.cend())
        return false;
    for (const QString &parent : it->parents)
        if (tableConformsTo(parent, other))
            return true;
    return false;
}

// A MIME type the table does not list conforms to what the listed types it inherits from conform
// to ("text/x-java" inherits C source, so it is source code and plain text), and to images by its
// family.
bool mimeConformsTo(const QString &mimeName, const QString &other) {
    // The family test runs before any database lookup, so even an image/ name the database does
    // not know counts as an image.
    if (other == kImage && mimeName.startsWith(QStringLiteral("image/")))
        return true;
    // A name the database does not recognise conforms to nothing further.
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeName);
    if (!type.isValid())
        return false;
    // Every listed MIME key is tried, so one conforming listed ancestor is enough, not only the
    // nearest.
    for (auto it = table().byMime.cbegin(); it != table().byMime.cend(); ++it)
        if (type.inherits(it.key()) && tableConformsTo(it.value(), other))
            return true;
    return false;
}

} // namespace

// An empty extension gives no type at all, unlike an unknown one, which still yields an ext: type.
std::optional<FileType> FileType::forExtension(const QString &extension) {
    if (extension.isEmpty())
        return std::nullopt;
    // Table keys are lowercase, so "CSS" and "Dockerfile" find their rows.
    const QString lower = extension.toLower();
    const auto listed = table().byExtension.constFind(lower);
    if (listed != table().byExtension.cend())
        return FileType(*listed);
    // A made-up file name is matched by extension only, so no file contents are consulted.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + extension,
                                                           QMimeDatabase::MatchExtension);
    // The database's default type for an unmatched name counts as unknown. A known type maps back
    // to its row when its canonical name is listed, otherwise it becomes mime: plus that name.
    if (type.isValid() && !type.isDefault()) {
        const auto known = table().byMime.constFind(type.name());
        return FileType(known != table().byMime.cend() ? *known : kMimePrefix + type.name());
    }
    // Neither source knows it: "foo" becomes ext:foo, whose only extension is foo.
    return FileType(kExtensionPrefix + lower);
}

// QFileInfo::suffix is what follows the last dot of the file name, so "archive.tar.gz" is looked
// up as "gz", and a name without a dot gives no type.
std::optional<FileType> FileType::forPath(const QString &path) {
    return forExtension(QFileInfo(path).suffix());
}

// Unchecked: an identifier without a row is kept as given and behaves like an unknown type in
// conformsTo and preferredMimeType.
FileType FileType::identifier(const QString &identifier) {
    return FileType(identifier);
}

// The name is tried as given, then in canonical form, so an alias that did not become a key still
// lands on its row; an unlisted name is kept canonicalised, and one the database does not know is
// kept as written, after mime:.
FileType FileType::mime(const QString &mimeName) {
    const auto listed = table().byMime.constFind(mimeName);
    if (listed != table().byMime.cend())
        return FileType(*listed);
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeName);
    const QString canonical = type.isValid() ? type.name() : mimeName;
    const auto known = table().byMime.constFind(canonical);
    return FileType(known != table().byMime.cend() ? *known : kMimePrefix + canonical);
}

// Each fixed type names a table row, so it conforms along that row's parents.
FileType FileType::data() {
    return FileType(kData);
}
FileType FileType::text() {
    return FileType(kText);
}
FileType FileType::plainText() {
    return FileType(kPlainText);
}
FileType FileType::sourceCode() {
    return FileType(kSourceCode);
}
FileType FileType::commaSeparatedText() {
    return FileType(QStringLiteral("public.comma-separated-values-text"));
}
FileType FileType::pdf() {
    return FileType(QStringLiteral("com.adobe.pdf"));
}
FileType FileType::image() {
    return FileType(kImage);
}
FileType FileType::png() {
    return FileType(QStringLiteral("public.png"));
}
FileType FileType::jpeg() {
    return FileType(QStringLiteral("public.jpeg"));
}

// Equality and public.data are decided first, so even an ext: type or an identifier without a row
// conforms to data.
bool FileType::conformsTo(const FileType &other) const {
    if (*this == other || other.m_identifier == kData)
        return true;
    // A mime: type has no row, so its conformance comes from MIME inheritance instead of parents.
    if (m_identifier.startsWith(kMimePrefix))
        return mimeConformsTo(m_identifier.mid(kMimePrefix.size()), other.m_identifier);
    return tableConformsTo(m_identifier, other.m_identifier);
}

// A listed row without a MIME counterpart, such as public.text, an ext: type and an identifier
// with no row all give the empty string.
QString FileType::preferredMimeType() const {
    if (m_identifier.startsWith(kMimePrefix))
        return m_identifier.mid(kMimePrefix.size());
    const auto it = table().byIdentifier.constFind(m_identifier);
    return it == table().byIdentifier.cend() ? QString() : it->mime;
}

QStringList FileType::extensions() const {
    if (m_identifier.startsWith(kExtensionPrefix))
        return {m_identifier.mid(kExtensionPrefix.size())};
    if (m_identifier.startsWith(kMimePrefix)) {
        // Suffixes come from the MIME database, lowercased; the list is empty when the database
        // gives the type no suffix.
        QStringList result;
        const QMimeType type =
            QMimeDatabase().mimeTypeForName(m_identifier.mid(kMimePrefix.size()));
        for (const QString &suffix : type.suffixes())
            result.append(suffix.toLower());
        return result;
    }
    QStringList result;
    // Walk the entries in a fixed order so the lists read the same on every run.
    QStringList identifiers = table().byIdentifier.keys();
    identifiers.sort();
    for (const QString &identifier : identifiers)
        if (tableConformsTo(identifier, m_identifier))
            for (const QString &extension : table().byIdentifier.value(identifier).extensions)
                if (!result.contains(extension))
                    result.append(extension);
    return result;
}

// One pattern per extension in the same order, e.g. png() gives "*.png"; a type with no extensions
// gives an empty list.
QStringList FileType::globPatterns() const {
    QStringList result;
    for (const QString &extension : extensions())
        result.append(QStringLiteral("*.") + extension);
    return result;
}

namespace FileTypes {

// Built once: the listed identifiers first, in that order, then types resolved by extension.
const QList<FileType> &supportedTextTypes() {
    static const QList<FileType> types = [] {
        QList<FileType> list;
        for (const char *identifier : {"com.apple.applescript.text",
                                       "public.assembly-source",
                                       "public.c-header",
                                       "public.c-plus-plus-header",
                                       "public.c-plus-plus-source",
                                       "public.c-source",
                                       "public.html",
                                       "com.netscape.javascript-source",
                                       "public.json",
                                       "com.apple.log",
                                       "public.objective-c-plus-plus-source",
                                       "public.objective-c-source",
                                       "public.perl-script",
                                       "public.php-script",
                                       "com.apple.property-list",
                                       "public.python-script",
                                       "public.ruby-script",
                                       "public.script",
                                       "public.shell-script",
                                       "public.source-code",
                                       "public.swift-source",
                                       "public.xml",
                                       "com.apple.xml-property-list",
                                       "public.yaml",
                                       "public.comma-separated-values-text",
                                       "public.delimited-values-text",
                                       "public.text",
                                       "public.plain-text"})
            list.append(FileType::identifier(QLatin1String(identifier)));
        // css, sass, scss, astro and Dockerfile each resolve through forExtension to their table
        // rows; an extension that yields no type is skipped by the optional check.
        for (const char *extension : {"css", "sass", "scss", "astro", "Dockerfile", ""})
            if (const auto type = FileType::forExtension(QLatin1String(extension)))
                list.append(*type);
        return list;
    }();
    return types;
}

// The text types in their order, followed by the listed document identifiers, among them PDF, RTF
// and tab-separated text.
const QList<FileType> &supportedDocumentTypes() {
    static const QList<FileType> types = [] {
        QList<FileType> list = supportedTextTypes();
        for (const char *identifier :
             {"public.comma-separated-values-text", "public.delimited-values-text", "com.adobe.pdf",
              "public.plain-text", "public.rtf", "public.text", "public.tab-separated-values-text"})
            list.append(FileType::identifier(QLatin1String(identifier)));
        return list;
    }();
    return types;
}

// Only a local file can qualify, and only PNG, JPEG or a type the database says inherits one of
// them counts; a GIF gives false.
bool isImage(const QUrl &url) {
    if (!url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    // The type may be read from the file's first bytes, so only a regular file is opened.
    QFile file;
    // openForReading gives a failure message when it does not open the file, so any failure counts
    // as not an image.
    if (RegularFile::openForReading(file, path))
        return false;
    // With the file open, the database can weigh its leading bytes as well as its name.
    const QMimeType type = QMimeDatabase().mimeTypeForFileNameAndData(path, &file);
    return type.inherits(QStringLiteral("image/png")) ||
           type.inherits(QStringLiteral("image/jpeg"));
}

} // namespace FileTypes
