#pragma once

#include <QByteArrayView>
#include <QString>

// Reads JSON text in place, for the hot paths where building a whole document per message costs
// more than the rest of the work together (a streamed reply decodes one small object per
// token). It is deliberately narrower than the JSON grammar that full parsers accept: whatever
// it is not certain to read exactly as QJsonDocument would (odd escapes, control characters,
// malformed UTF-8, a string that begins with a byte-order mark, unusual numbers, deep nesting)
// makes the read fail, and the caller falls back to the full parser. So a success always means
// the same text QJsonDocument accepts, read to the same values.
class JsonScanner final {
public:
    explicit JsonScanner(QByteArrayView text)
        : m_text(text) {}

    enum class Kind { object, array, string, number, boolean, null, invalid };

    // Skips JSON whitespace and tells what the next value is, without reading it.
    Kind peek();
    // Consumes `c` after whitespace; false when something else comes.
    bool consume(char c);
    // True when only whitespace remains.
    bool atEnd();

    // Object members: after consume('{') and with `first` set, each call reads the next key and
    // its ':' and leaves the scanner before the value. `key` is the raw key text (a key with
    // escapes fails). Returns false at the closing '}' (consumed) or on an error (failed()).
    bool nextMember(bool &first, QByteArrayView &key);
    // Array elements: after consume('[') and with `first` set, true before each element, false
    // at the closing ']' (consumed) or on an error.
    bool nextElement(bool &first);

    // Values; each consumes the value and returns false (and marks the scan failed) when the
    // value is not of that kind or not read with certainty.
    bool readString(QString &out);
    // An integer written without fraction or exponent, in the range a double holds exactly.
    bool readInt64(qint64 &out);
    bool readNull();
    bool skipValue();

    bool failed() const { return m_failed; }

private:
    bool fail() {
        m_failed = true;
        return false;
    }
    void skipSpace();
    // The raw content of a string (between its quotes) and whether it holds escapes.
    bool scanString(QByteArrayView &raw, bool &escaped);
    bool skipNumber();
    bool skipLiteral(QByteArrayView literal);
    bool skipValue(int depth);

    QByteArrayView m_text;
    qsizetype m_at = 0;
    bool m_failed = false;
};
