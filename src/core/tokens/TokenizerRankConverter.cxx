// Build-time host tool: turns the published cl100k_base rank file (tiktoken's JSON form) into a
// C++ source holding a compact blob, so the program carries its rank table and never fetches it.
//
// Usage: TokenizerRankConverter <cl100k_base.json> <output.cpp>
//
// Blob layout (read by TokenizerRanks::fromBlob), numbers little-endian: the 8 bytes
// "TVBPE2\0\0", the token count (4 bytes), for each rank from 0 upwards one length byte and the
// token's bytes; then the merge count (4 bytes) and for every way of splitting a token into two
// tokens the ranks left, right and joined (3 bytes each). The merge list lets the tokenizer join
// parts by rank alone, and computing it here keeps that work out of the program's start.

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cstdio>

namespace {

int fail(const char *what) {
    std::fprintf(stderr, "TokenizerRankConverter: %s\n", what);
    return 1;
}

void appendLe(QByteArray &out, quint32 value, int width) {
    for (int i = 0; i < width; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// Emits bytes as concatenated string literals: compilers take megabytes of those far faster
// than an initializer list of numbers. Octal escapes are at most three digits, so a following
// digit can never extend one.
void appendLiteral(QByteArray &out, const QByteArray &bytes) {
    constexpr int perLine = 96;
    for (qsizetype i = 0; i < bytes.size(); i += perLine) {
        out.append("    \"");
        for (qsizetype j = i; j < std::min(bytes.size(), i + perLine); ++j) {
            const auto c = static_cast<unsigned char>(bytes[j]);
            if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
                out.append(char(c));
            } else {
                char escape[5];
                std::snprintf(escape, sizeof escape, "\\%03o", c);
                out.append(escape);
            }
        }
        out.append("\"\n");
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3)
        return fail("usage: TokenizerRankConverter <cl100k_base.json> <output.cpp>");
    QFile input(QString::fromLocal8Bit(argv[1]));
    if (!input.open(QIODevice::ReadOnly))
        return fail("cannot read the rank file");
    QJsonParseError error;
    const QJsonObject root = QJsonDocument::fromJson(input.readAll(), &error).object();
    if (error.error != QJsonParseError::NoError)
        return fail("the rank file is not JSON");
    const QByteArray pattern = root.value(QLatin1String("pat_str")).toString().toUtf8();
    const QByteArray ranks = root.value(QLatin1String("bpe_ranks")).toString().toLatin1();
    if (pattern.isEmpty() || ranks.isEmpty())
        return fail("pat_str or bpe_ranks missing");

    // bpe_ranks: segments separated by line feeds, each "<marker> <first rank> <b64 token>...",
    // ranks running on from the first one. The blob stores ranks by position, so they must
    // form one unbroken run from 0.
    QList<QByteArray> tokens;
    quint32 next = 0;
    for (const QByteArray &segment : ranks.split('\n')) {
        if (segment.isEmpty())
            continue;
        const QList<QByteArray> fields = segment.split(' ');
        bool ok = false;
        if (fields.size() < 2 || fields[1].toUInt(&ok) != next || !ok)
            return fail("ranks are not one unbroken run from 0");
        for (qsizetype i = 2; i < fields.size(); ++i, ++next) {
            const auto decoded = QByteArray::fromBase64Encoding(
                fields[i], QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > 255)
                return fail("a token is not base64 of 1 to 255 bytes");
            tokens.append(decoded.decoded);
        }
    }

    QHash<QByteArray, quint32> rankOf;
    for (qsizetype rank = 0; rank < tokens.size(); ++rank)
        rankOf.insert(tokens[rank], quint32(rank));
    if (rankOf.size() != tokens.size() || tokens.size() >= (1 << 21))
        return fail("a token appears twice, or there are too many");

    QByteArray blob("TVBPE2\0\0", 8);
    appendLe(blob, quint32(tokens.size()), 4);
    for (const QByteArray &token : std::as_const(tokens))
        blob.append(char(token.size())).append(token);
    QByteArray merges;
    quint32 mergeCount = 0;
    for (qsizetype rank = 0; rank < tokens.size(); ++rank) {
        const QByteArray &token = tokens[rank];
        for (qsizetype split = 1; split < token.size(); ++split) {
            const auto left = rankOf.constFind(token.left(split));
            const auto right = rankOf.constFind(token.mid(split));
            if (left == rankOf.cend() || right == rankOf.cend())
                continue;
            appendLe(merges, *left, 3);
            appendLe(merges, *right, 3);
            appendLe(merges, quint32(rank), 3);
            ++mergeCount;
        }
    }
    appendLe(blob, mergeCount, 4);
    blob.append(merges);

    QByteArray source;
    source.append(
        "// Generated at build time by TokenizerRankConverter from cl100k_base.json (tiktoken "
        "npm package, MIT). Do not edit.\n"
        "#include \"core/tokens/TokenizerData.h\"\n\n"
        "namespace TokenizerData {\n\n"
        "extern const char cl100kPattern[] =\n");
    appendLiteral(source, pattern);
    source.append("    ;\n\nextern const char cl100kRanks[] =\n");
    appendLiteral(source, blob);
    source.append("    ;\n\nextern const std::size_t cl100kRanksSize = " +
                  QByteArray::number(blob.size()) + ";\n\n} // namespace TokenizerData\n");

    QSaveFile output(QString::fromLocal8Bit(argv[2]));
    if (!output.open(QIODevice::WriteOnly) || output.write(source) != source.size() ||
        !output.commit())
        return fail("cannot write the output");
    return 0;
}
