#include "core/settings/SimpleCryptable.h"

#include <QByteArray>
#include <QStringDecoder>

#include <optional>

namespace {

QByteArray xorWithKey(QByteArray bytes, const QByteArray &key) {
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ key[i % key.size()]);
    return bytes;
}

bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Qt's decoder accepts missing padding and, unless told to abort, skips foreign characters;
// a stored key is only trusted in its exact standard form.
std::optional<QByteArray> strictBase64Decode(const QByteArray &text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        if (!isBase64Character(text[i]))
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

std::optional<QString> strictUtf8Decode(const QByteArray &bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

bool SimpleCryptable::isValidKey(const QString &key) {
    if (key.size() != 32)
        return false;
    for (QChar c : key) {
        if (c.unicode() >= 0x80 || !(c.isLetter() || c.isDigit()))
            return false;
    }
    return true;
}

QString SimpleCryptable::scramble(const QString &text, const QString &key) {
    Q_ASSERT(isValidKey(key));
    return QString::fromLatin1(xorWithKey(text.toUtf8(), key.toLatin1()).toBase64());
}

QString SimpleCryptable::unscramble(const QString &text, const QString &key) {
    Q_ASSERT(isValidKey(key));
    const auto decoded = strictBase64Decode(text.toUtf8());
    if (!decoded)
        return {};
    return strictUtf8Decode(xorWithKey(*decoded, key.toLatin1())).value_or(QString());
}
