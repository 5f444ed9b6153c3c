#include "tools/GPTToolFunction.h"

#include "core/util/AppError.h"
#include "core/util/LineBreaks.h"
#include "tools/ToolConsole.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonParseError>

#include <sys/stat.h>
#include <unistd.h>

GPTToolFunction::ParametersSchema::ParametersSchema(const QList<Property> &list) {
    for (const Property &property : list) {
        std::optional<QMap<QString, QString>> items;
        if (property.itemsType)
            items = QMap<QString, QString>{{QStringLiteral("type"), *property.itemsType}};
        properties.insert(property.name, ProperySchema{property.type, property.description,
                                                       property.choices, items});
        if (property.required)
            required.append(property.name);
    }
}

QCoro::Task<GPTToolFunction::Result> GPTToolFunction::execute(QString, ToolContext) {
    co_return Result{};
}

namespace {

// Where an absolute path leads on disk: every existing component that is a symbolic link is
// replaced by its target (also a link whose target does not exist, since writing through it
// would create that target), ".." applies to what was resolved so far, and a component that
// does not exist is kept as written. Every component is looked at, also after a missing one:
// a ".." (from the name or from a link's target) leads back among existing entries, which may
// be links again. None for a loop of links.
std::optional<QString> followOnDisk(const QString &absolutePath) {
    QStringList pending = absolutePath.split(u'/', Qt::SkipEmptyParts);
    QString current; // empty: the root
    int links = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == u".")
            continue;
        if (part == u"..") {
            current.truncate(qMax<qsizetype>(0, current.lastIndexOf(u'/')));
            continue;
        }
        const QString next = current + u'/' + part;
        const QByteArray encoded = QFile::encodeName(next);
        struct stat status {};
        if (::lstat(encoded.constData(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            current = next;
            continue;
        }
        if (++links > 40)
            return std::nullopt;
        QByteArray target(qMax<qint64>(status.st_size, 255) + 1, Qt::Uninitialized);
        const ssize_t length = ::readlink(encoded.constData(), target.data(), target.size());
        if (length < 0 || length >= target.size())
            return std::nullopt;
        target.truncate(length);
        const QString text = QFile::decodeName(target);
        if (text.startsWith(u'/'))
            current.clear();
        pending = text.split(u'/', Qt::SkipEmptyParts) + pending;
    }
    return current.isEmpty() ? QStringLiteral("/") : current;
}

} // namespace

std::optional<QString> GPTToolFunction::pathInsideDirectory(const QString &path,
                                                            const QString &directory) {
    if (isUnusableFileName(path))
        return std::nullopt;
    if (directory.isEmpty() || !QDir::isAbsolutePath(directory))
        return std::nullopt;
    const std::optional<QString> root = followOnDisk(QDir::cleanPath(directory));
    if (!root || !QFileInfo(*root).isDir())
        return std::nullopt;
    const QString joined = QDir::isAbsolutePath(path) ? path : *root + u'/' + path;
    const std::optional<QString> resolved = followOnDisk(QDir::cleanPath(joined));
    if (!resolved)
        return std::nullopt;
    // "/work2" is no part of "/work": the next character must be a separator.
    const QString prefix = *root == u"/" ? *root : *root + u'/';
    if (*resolved != *root && !resolved->startsWith(prefix))
        return std::nullopt;
    return resolved;
}

bool GPTToolFunction::isUnusableFileName(const QString &path) {
    return path.contains(QChar(u'\0')) || LineBreaks::contains(path);
}

std::optional<QString>
GPTToolFunction::activeDirectoryGone(const std::optional<QString> &directory) {
    if (!directory || !QDir::isAbsolutePath(*directory) || QFileInfo(*directory).isDir())
        return std::nullopt;
    return QStringLiteral("The active directory %1 no longer exists.").arg(*directory);
}

std::optional<QUrl>
GPTToolFunction::resolveFileURL(const QString &path,
                                const std::optional<QString> &activeDirectory) const {
    if (const std::optional<QString> gone = activeDirectoryGone(activeDirectory))
        throw AppError(*gone);
    if (!activeDirectory || !QDir::isAbsolutePath(*activeDirectory))
        return std::nullopt;
    if (isUnusableFileName(path))
        throw AppError(QString::fromLatin1(unusableFileName));
    const std::optional<QString> inside = pathInsideDirectory(path, *activeDirectory);
    if (!inside)
        throw AppError(QString::fromLatin1(outsideActiveDirectory));
    return QUrl::fromLocalFile(*inside);
}

QJsonObject GPTToolFunction::parseArguments(const QString &arguments) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(arguments.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(DecodingError::Kind::DataCorrupted,
                            QStringLiteral("The given data was not valid JSON: ") +
                                error.errorString());
    if (!document.isObject())
        throw DecodingError(
            DecodingError::Kind::TypeMismatch,
            QStringLiteral("Expected to decode Dictionary but found another value"));
    return document.object();
}

void GPTToolFunction::printDecodingError(const DecodingError &error) {
    ToolConsole::printLine(error.debugDescription());
}
