#include "tools/GPTToolFunction.h"

#include "tools/ToolConsole.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonParseError>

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

std::optional<QString> GPTToolFunction::pathInsideDirectory(const QString &path,
                                                            const QString &directory) {
    const QString root = QFileInfo(directory).canonicalFilePath();
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return std::nullopt;
    QString candidate = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : root + u'/' + path);
    // The part that exists is resolved on disk (symbolic links included); the rest, a file that is
    // yet to be made, is appended as written.
    QString rest;
    while (!QFileInfo::exists(candidate)) {
        const qsizetype slash = candidate.lastIndexOf(u'/');
        if (slash <= 0)
            return std::nullopt;
        rest.prepend(candidate.mid(slash));
        candidate.truncate(slash);
    }
    const QString resolved = QFileInfo(candidate).canonicalFilePath() + rest;
    if (resolved != root && !resolved.startsWith(root == u'/' ? root : root + u'/'))
        return std::nullopt;
    return resolved;
}

std::optional<QUrl>
GPTToolFunction::resolveFileURL(const QString &path,
                                const std::optional<QString> &activeDirectory) const {
    if (!activeDirectory)
        return std::nullopt;
    const std::optional<QString> inside = pathInsideDirectory(path, *activeDirectory);
    if (!inside)
        return std::nullopt;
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
