/*
 * Exercises the byte-pair tokenizer built from the compiled-in cl100k rank table: exact ids for
 * short texts and a reference corpus, agreement of the scan and tree merges, replacement of
 * invalid UTF-8, megabyte inputs, shared use from many threads, model-name lookup and rejection of
 * malformed rank blobs. initTestCase loads the corpus and parses the same blob into m_ranks once;
 * the merge and round-trip tests decode ids through m_ranks, so they rely on that setup passing.
 * blobOf builds small hand-made blobs for the validation rows.
 */
#include "support/TestMain.h"
#include "support/TokenCorpus.h"

#include "core/tokens/Tokenizer.h"
#include "core/tokens/TokenizerData.h"
#include "core/tokens/TokenizerMerge.h"
#include "core/tokens/TokenizerRanks.h"

#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentMap>

#include <string>

using Ids = std::vector<Tokenizer::Rank>;
Q_DECLARE_METATYPE(Ids)

namespace {

// std::span only views the compiled-in array; nothing is copied.
std::span<const char> cl100kBlob() {
    return {TokenizerData::cl100kRanks, TokenizerData::cl100kRanksSize};
}

// A blob in the converter's layout from a list of tokens.
void appendLe(QByteArray &out, quint32 value, int width) {
    // Lowest byte first, so 256 with width 3 becomes 00 01 00.
    for (int i = 0; i < width; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// A blob in the converter's layout: the tokens, then the merges (left, right, joined).
QByteArray blobOf(const QList<QByteArray> &tokens, const QList<QList<quint32>> &merges) {
    // Eight magic bytes, a 4-byte token count, each token as one length byte and its bytes, a
    // 4-byte merge count, then three 3-byte ranks per merge; a token's rank is its place in the
    // list.
    QByteArray blob("TVBPE2\0\0", 8);
    appendLe(blob, quint32(tokens.size()), 4);
    for (const QByteArray &token : tokens)
        blob.append(char(token.size())).append(token);
    appendLe(blob, quint32(merges.size()), 4);
    for (const QList<quint32> &merge : merges) {
        for (const quint32 rank : merge)
            appendLe(blob, rank, 3);
    }
    return blob;
}

QList<QByteArray> allSingleBytes() {
    QList<QByteArray> tokens;
    // Byte b gets rank b, so the first token appended afterwards gets 256.
    for (int b = 0; b < 256; ++b)
        tokens.append(QByteArray(1, char(b)));
    return tokens;
}

std::string decode(const TokenizerRanks &ranks, const Ids &ids) {
    std::string text;
    for (const auto id : ids)
        text.append(ranks.token(id));
    return text;
}

// Where two id lists part, with a little context, for a readable failure.
QByteArray firstDifference(const Ids &actual, const Ids &expected) {
    std::size_t at = 0;
    // at stops at the first differing index, or at the shorter length when one list is a prefix of
    // the other.
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    const auto around = [at](const Ids &ids) {
        QByteArray out;
        // Prints from three ids before the difference to three after it, clamped to the list: with
        // at = 5, ids 2 to 8.
        for (std::size_t i = at >= 3 ? at - 3 : 0; i < std::min(ids.size(), at + 4); ++i)
            out += QByteArray::number(ids[i]) + ' ';
        return out;
    };
    return "at index " + QByteArray::number(qulonglong(at)) + ": got " + around(actual) +
           "| want " + around(expected);
}

} // namespace

class tst_Tokenizer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        m_corpus = loadTokenCorpus(QStringLiteral(TAVRIN_TEST_DATA "/tokens/corpus.json"));
        // More than 100 documents are required so the corpus checks cannot pass on an empty or
        // cut-short file.
        QVERIFY(m_corpus.size() > 100);
        m_ranks = TokenizerRanks::fromBlob(cl100kBlob());
        QVERIFY(m_ranks);
    }

    void compiledInTableIsWholeCl100k() {
        const Tokenizer *tokenizer = Tokenizer::cl100k();
        QVERIFY(tokenizer);
        // Calling cl100k() is enough for isCl100kLoaded to report true.
        QVERIFY(Tokenizer::isCl100kLoaded());
        QCOMPARE(tokenizer->vocabularySize(), std::size_t(100256));
    }

    void encodesKnownTexts_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Ids>("ids");
        QTest::newRow("empty") << QByteArray() << Ids{};
        QTest::newRow("words") << QByteArray("hello world") << Ids{15339, 1917};
        QTest::newRow("two quotes") << QByteArray("\"\"") << Ids{3089};
        QTest::newRow("array") << QByteArray("[\"Hello\",null]") << Ids{1204, 9906, 498, 2994, 60};
        // Markers of special tokens are ordinary text.
        QTest::newRow("special marker")
            << QByteArray("<|endoftext|>") << Ids{27, 91, 8862, 728, 428, 91, 29};
    }
    void encodesKnownTexts() {
        QFETCH(QByteArray, text);
        QFETCH(Ids, ids);
        const Ids actual = Tokenizer::cl100k()->encode(text.toStdString());
        QVERIFY2(actual == ids, firstDifference(actual, ids).constData());
    }

    // The reference implementation's ids for every document of the corpus.
    void matchesReferenceOnCorpus() {
        const Tokenizer *tokenizer = Tokenizer::cl100k();
        std::size_t bytes = 0;
        for (const TokenCorpusDocument &document : std::as_const(m_corpus)) {
            const std::string_view text(document.utf8.constData(), document.utf8.size());
            const Ids actual = tokenizer->encode(text);
            const QByteArray where =
                document.name.toUtf8() + " " + firstDifference(actual, document.ids);
            QVERIFY2(actual == document.ids, where.constData());
            // count must agree with the length of encode's output on every document.
            QCOMPARE(tokenizer->count(text), document.ids.size());
            bytes += text.size();
        }
        // At least 102,400 bytes of text must have been checked.
        QVERIFY(bytes >= 100 * 1024);
    }

    // The tree merge of long pieces must pick exactly the pairs the scan picks.
    void treeMergeAgreesWithScan() {
        const std::string alphabet = "aaeeiioo  ssttnnrr==--..,,\t\nXYZ\xc3\xa9";
        // A fixed seed makes every run draw the same pieces, so a failing piece printed below can
        // be reproduced.
        QRandomGenerator random(20240229);
        for (int round = 0; round < 3000; ++round) {
            std::string piece;
            // bounded(scanLimit - 1) yields 0 to scanLimit - 2, so lengths run from 2 to scanLimit
            // inclusive.
            const int length = 2 + random.bounded(int(TokenizerMerge::scanLimit) - 1);
            while (int(piece.size()) < length)
                piece += alphabet[random.bounded(int(alphabet.size()))];
            piece.resize(std::min(piece.size(), TokenizerMerge::scanLimit));
            Ids byScan, byTree;
            auto toScan = [&byScan](Tokenizer::Rank r) { byScan.push_back(r); };
            auto toTree = [&byTree](Tokenizer::Rank r) { byTree.push_back(r); };
            TokenizerMerge::mergeByScan(*m_ranks, piece, toScan);
            TokenizerMerge::mergeByTree(*m_ranks, piece, toTree);
            QVERIFY2(byScan == byTree, piece.c_str());
            // The tree's ids must give the piece back byte for byte, so none is lost or repeated.
            QCOMPARE(decode(*m_ranks, byTree), piece);
        }
    }

    // Invalid bytes count as U+FFFD, one per maximal invalid part, and never end the count.
    void repairsInvalidUtf8_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("sameAs");
        // Each row must encode exactly as its sameAs text, in which EF BF BD is U+FFFD.
        QTest::newRow("stray byte") << QByteArray("a\xff b") << QByteArray("a\xef\xbf\xbd b");
        QTest::newRow("lone continuation") << QByteArray("x\x80y") << QByteArray("x\xef\xbf\xbdy");
        QTest::newRow("truncated at end")
            << QByteArray("ok \xe4\xb8") << QByteArray("ok \xef\xbf\xbd");
        QTest::newRow("truncated mid-text")
            << QByteArray("\xf0\x9f\x99 then") << QByteArray("\xef\xbf\xbd then");
        // C0 never starts a valid sequence, so C0 and AF are two invalid parts and give two
        // replacements, while the cut-off F0 9F 99 above is one part and gives one.
        QTest::newRow("overlong slash")
            << QByteArray("\xc0\xaf") << QByteArray("\xef\xbf\xbd\xef\xbf\xbd");
        QTest::newRow("surrogate")
            << QByteArray("\xed\xa0\x80!") << QByteArray("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd!");
        QTest::newRow("valid then invalid tail")
            << QByteArray("long ascii prefix 12345678 \xfe")
            << QByteArray("long ascii prefix 12345678 \xef\xbf\xbd");
    }
    void repairsInvalidUtf8() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, sameAs);
        const Tokenizer *tokenizer = Tokenizer::cl100k();
        const Ids ids = tokenizer->encode(text.toStdString());
        QVERIFY(!ids.empty());
        QCOMPARE(ids, tokenizer->encode(sameAs.toStdString()));
    }

    // Megabyte pieces (a pasted log of blanks, a line of one symbol) must neither fail in the
    // pattern matcher nor go quadratic; every byte comes back.
    void encodesHugePieces_data() {
        QTest::addColumn<QByteArray>("text");
        // 1 << 20 is 1,048,576 bytes; the letters row uses half that.
        QTest::newRow("spaces") << QByteArray(1 << 20, ' ') + "x";
        QTest::newRow("newlines") << QByteArray(1 << 20, '\n');
        QTest::newRow("symbols") << " " + QByteArray(1 << 20, '=') + "\n\n";
        QTest::newRow("letters") << QByteArray(1 << 19, 'a');
        QTest::newRow("digits") << QByteArray(1 << 20, '7');
    }
    void encodesHugePieces() {
        QFETCH(QByteArray, text);
        const Ids ids = Tokenizer::cl100k()->encode(text.toStdString());
        QVERIFY(ids.size() > 1);
        // Decoding back to the input shows the ids cover every byte.
        QCOMPARE(decode(*m_ranks, ids), text.toStdString());
    }

    // One shared instance serves many threads at once.
    void countsConcurrently() {
        QList<int> rounds(64);
        // Each round picks document round modulo the corpus size, so with over 100 documents the
        // 64 rounds use different ones; each wrong result adds 1 to the sum.
        std::iota(rounds.begin(), rounds.end(), 0);
        const auto mismatches = QtConcurrent::blockingMappedReduced<int>(
            rounds,
            [this](int round) {
                const TokenCorpusDocument &document = m_corpus[round % m_corpus.size()];
                // Every thread encodes through the one instance cl100k() returns.
                const auto ids = Tokenizer::cl100k()->encode(document.utf8.toStdString());
                return ids == document.ids ? 0 : 1;
            },
            [](int &sum, int mismatch) { sum += mismatch; });
        QCOMPARE(mismatches, 0);
    }

    void modelLookup_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("cl100k");
        QTest::newRow("gpt-3.5-turbo") << "gpt-3.5-turbo" << true;
        QTest::newRow("gpt-4") << "gpt-4" << true;
        QTest::newRow("dated gpt-4") << "gpt-4-0613" << true;
        QTest::newRow("gpt-4o counts in another encoding") << "gpt-4o" << false;
        QTest::newRow("unknown") << "claude-3-haiku-20240307" << false;
        QTest::newRow("empty") << "" << false;
    }
    void modelLookup() {
        QFETCH(QString, model);
        QFETCH(bool, cl100k);
        const Tokenizer *found = Tokenizer::forModel(model.toStdString());
        // forModel returns the same instance as cl100k(), or nullptr for a model it does not map.
        QCOMPARE(found, cl100k ? Tokenizer::cl100k() : nullptr);
    }

    void rejectsMalformedRankData_data() {
        QList<QByteArray> tokens = allSingleBytes();
        tokens.append("ab");
        // "ab" is rank 256, and this merge joins the ranks of 'a' and 'b' into it.
        const QList<QList<quint32>> merges{{'a', 'b', 256}};
        const QByteArray good = blobOf(tokens, merges);
        QList<QByteArray> duplicated = tokens;
        duplicated.append("ab");
        QList<QByteArray> missingByte = tokens;
        // Drops index 113, so byte 'q' has no token of its own and every later token, "ab"
        // included, moves down one rank.
        missingByte.removeAt('q');

        QTest::addColumn<QByteArray>("blob");
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<bool>("valid");
        const QByteArray pattern = TokenizerData::cl100kPattern;
        QTest::newRow("well formed") << good << pattern << true;
        QTest::newRow("empty") << QByteArray() << pattern << false;
        // Only the first six bytes change; the rest is the well-formed blob.
        QTest::newRow("wrong magic")
            << QByteArray("XVBPE1").append(good.mid(6)) << pattern << false;
        QTest::newRow("truncated") << good.left(good.size() - 1) << pattern << false;
        QTest::newRow("trailing bytes") << good + "z" << pattern << false;
        // Bytes 8 to 11 hold the token count; ff ff ff 0f read little-endian is 268,435,455, far
        // more tokens than the blob holds.
        QTest::newRow("count too large")
            << good.left(8) + "\xff\xff\xff\x0f" + good.mid(12) << pattern << false;
        QTest::newRow("token twice") << blobOf(duplicated, merges) << pattern << false;
        QTest::newRow("a byte missing") << blobOf(missingByte, merges) << pattern << false;
        // Only ranks 0 to 256 exist, so a merge producing 257 points past the table.
        QTest::newRow("merge past the tokens")
            << blobOf(tokens, {{'a', 'b', 257}}) << pattern << false;
        QTest::newRow("pattern does not compile") << good << QByteArray("(unclosed") << false;
    }
    void rejectsMalformedRankData() {
        QFETCH(QByteArray, blob);
        QFETCH(QByteArray, pattern);
        QFETCH(bool, valid);
        const auto tokenizer =
            Tokenizer::create({blob.constData(), std::size_t(blob.size())}, pattern.toStdString());
        // create returns null for any malformed blob or pattern; a valid toy table must still
        // encode "abc" as 256 followed by 'c' (99).
        QCOMPARE(bool(tokenizer), valid);
        if (tokenizer) // a toy vocabulary still merges by its own ranks
            QCOMPARE(tokenizer->encode("abc"), (Ids{256, 'c'}));
    }

private:
    QList<TokenCorpusDocument> m_corpus;
    std::unique_ptr<TokenizerRanks> m_ranks;
};

QTEST_GUILESS_MAIN(tst_Tokenizer)
#include "tst_Tokenizer.moc"
