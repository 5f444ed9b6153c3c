#include "knowledge/FileParser.h"

#include "core/util/AppError.h"
#include "core/util/RegularFile.h"

#include "pdf/PdfTextModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QStringDecoder>

#include <algorithm>
#include <limits>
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
    return parse(path, std::numeric_limits<qint64>::max());
}

std::optional<QString> FileParser::parse(const std::optional<QString> &path, qint64 maxTextBytes) {
    if (!path)
        return std::nullopt;
    // The type is what follows the last dot of the whole path, so "dir.v2/README" is no type.
    const QString type = path->split(QLatin1Char('.')).constLast().toLower();
    // Only a regular file is read: a FIFO or a device would hold the reading thread, and with it
    // the pool, a stop and the quit, until something wrote into it.
    QFile file(*path);
    if (const std::optional<QString> failure = RegularFile::openForReading(file, *path)) {
        if (*failure == QLatin1String(RegularFile::unsupported))
            throw AppError(*failure);
        // A PDF that cannot be opened gives no text, as one that does not parse.
        if (type == QLatin1String("pdf"))
            return std::nullopt;
        throw AppError(
            QStringLiteral("The file \"%1\" couldn't be opened: %2").arg(*path, *failure));
    }
    if (type == QLatin1String("pdf"))
        return pdfText(file);

    QByteArray data;
    if (maxTextBytes == std::numeric_limits<qint64>::max()) {
        data = file.readAll();
    } else {
        // The fewest text bytes a file byte can give: a UTF-32 character takes four file bytes
        // and may be one byte of UTF-8, a UTF-16 one two; any other decoding gives at least one
        // text byte per file byte. A byte-order mark gives none.
        const QByteArray head = file.peek(4);
        qint64 perCharacter = 1;
        qint64 mark = 3;
        if (const auto bom = QStringConverter::encodingForData(head)) {
            if (*bom == QStringConverter::Utf32 || *bom == QStringConverter::Utf32LE ||
                *bom == QStringConverter::Utf32BE)
                perCharacter = 4;
            else if (*bom != QStringConverter::Utf8)
                perCharacter = 2;
            mark = 4;
        }
        constexpr qint64 most = std::numeric_limits<qint64>::max() - 1;
        const qint64 maxFileBytes = maxTextBytes < 0 ? -1
                                    : maxTextBytes > (most - mark) / perCharacter
                                        ? most
                                        : maxTextBytes * perCharacter + mark;
        if (file.size() > maxFileBytes)
            throw TooLarge();
        // A file that grows while it is read is not read past the bound either.
        data.reserve(file.size());
        while (!file.atEnd() && file.error() == QFileDevice::NoError) {
            const QByteArray piece =
                file.read(std::min<qint64>(maxFileBytes + 1 - data.size(), 1 << 20));
            if (piece.isEmpty())
                break;
            data += piece;
            if (data.size() > maxFileBytes)
                throw TooLarge();
        }
    }
    if (file.error() != QFileDevice::NoError)
        throw AppError(
            QStringLiteral("The file \"%1\" couldn't be read: %2").arg(*path, file.errorString()));
    std::optional<QString> text = decodeText(data);
    if (!text)
        throw AppError(
            QStringLiteral("The file \"%1\" couldn't be opened because the text encoding of its "
                           "contents can't be determined.")
                .arg(*path));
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

std::optional<QString> FileParser::pdfText(QFile &file) {
    const PdfTextModule::Entry entry = pdfEntry();
    if (!entry)
        throw AppError(QStringLiteral("The PDF reader of Tavrin (%1) could not be loaded.")
                           .arg(QStringLiteral(TAVRIN_PDF_MODULE_NAME)));
    QString text;
    if (entry(&file, &text) != PdfTextModule::text)
        return std::nullopt;
    return text;
}
