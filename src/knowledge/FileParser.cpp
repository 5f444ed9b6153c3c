#include "knowledge/FileParser.h"

#include "core/util/AppError.h"

#include "pdf/PdfTextModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QStringDecoder>

#include <mutex>

namespace {

// The PDF module sits next to the program; the build also knows where it made it, for tests.
PdfTextModule::Entry pdfEntry() {
    static PdfTextModule::Entry entry = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        const QStringList candidates{QDir(QCoreApplication::applicationDirPath())
                                         .filePath(QStringLiteral(TAVRIN_PDF_MODULE_NAME)),
                                     QStringLiteral(TAVRIN_PDF_MODULE_PATH)};
        for (const QString &candidate : candidates) {
            QLibrary module(candidate);
            if (!module.load())
                continue;
            entry =
                reinterpret_cast<PdfTextModule::Entry>(module.resolve(PdfTextModule::entryPoint));
            if (entry)
                return;
        }
    });
    return entry;
}

} // namespace

std::optional<QString> FileParser::parse(const std::optional<QString> &path) {
    if (!path)
        return std::nullopt;
    // The type is what follows the last dot of the whole path, so "dir.v2/README" is no type.
    const QString type = path->split(QLatin1Char('.')).constLast().toLower();
    if (type == QLatin1String("pdf"))
        return pdfText(*path);

    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("The file \"%1\" couldn't be opened: %2")
                           .arg(file.fileName(), file.errorString()));
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw AppError(QStringLiteral("The file \"%1\" couldn't be read: %2")
                           .arg(file.fileName(), file.errorString()));
    std::optional<QString> text = decodeText(data);
    if (!text)
        throw AppError(
            QStringLiteral("The file \"%1\" couldn't be opened because the text encoding of its "
                           "contents can't be determined.")
                .arg(file.fileName()));
    return text;
}

std::optional<QString> FileParser::decodeText(const QByteArray &data) {
    if (const auto bom = QStringConverter::encodingForData(data)) {
        QStringDecoder decoder(*bom); // drops the mark itself
        QString text = decoder.decode(data);
        if (!decoder.hasError())
            return text;
    }
    // Without a byte-order mark, a NUL byte marks binary data, however valid its encoding.
    if (data.contains('\0'))
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(data);
    if (!utf8.hasError())
        return text;
    // Not UTF-8: accept a legacy single-byte text, but never binary data.
    for (const char byte : data) {
        const auto c = static_cast<unsigned char>(byte);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f')
            return std::nullopt;
    }
    return QString::fromLatin1(data);
}

std::optional<QString> FileParser::pdfText(const QString &path) {
    const PdfTextModule::Entry entry = pdfEntry();
    if (!entry)
        throw AppError(QStringLiteral("The PDF reader of Tavrin (%1) could not be loaded.")
                           .arg(QStringLiteral(TAVRIN_PDF_MODULE_NAME)));
    QString text;
    if (entry(&path, &text) != PdfTextModule::text)
        return std::nullopt;
    return text;
}
