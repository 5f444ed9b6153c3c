/*
 * Reads and writes the old scrambled form of a provider key. scramble turns text into UTF-8, XORs
 * it byte by byte with the key repeated, then encodes it as base64. unscramble does the same steps
 * in reverse and gives up on anything malformed.
 */
#include "core/settings/SimpleCryptable.h"

#include "core/util/Base64.h"
#include "core/util/Utf8.h"

#include <QByteArray>

namespace {

QByteArray xorWithKey(QByteArray bytes, const QByteArray &key) {
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ key[i % key.size()]);
    return bytes;
}

} // namespace

bool SimpleCryptable::isValidKey(const QString &key) {
    if (key.size() != 32)
        return false;
    for (QChar c : key) {
        // QChar::isLetter accepts non-ASCII letters too, so code points from 0x80 up are refused
        // first. This keeps toLatin1 exact, giving one byte per character.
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
    const auto decoded = Base64::decodeStrict(text.toUtf8());
    if (!decoded)
        return {};
    // A failure in either strict decode returns empty text, which looks just like an empty secret.
    return Utf8::decodeStrict(xorWithKey(*decoded, key.toLatin1())).value_or(QString());
}
