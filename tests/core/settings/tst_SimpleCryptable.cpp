/*
 * Checks the reversible scrambling of stored secrets: scramble XORs a text's UTF-8 bytes with a
 * 32-character key, repeating it every 32 bytes, then base64-encodes them, and unscramble undoes
 * both steps. Every rejected stored form unscrambles to an empty QString, and the one-argument
 * calls use SimpleCryptable::defaultKey.
 */
#include "core/settings/SimpleCryptable.h"
#include "support/TestMain.h"

// Expected stored forms were computed apart from this code (XOR with the key, then base64).
class TestSimpleCryptable final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void builtInKeyHasTheRequiredForm();
    void scrambleAndBack_data();
    void scrambleAndBack();
    void byteThirtyTwoWrapsToTheKeysFirstCharacter();
    void storedFormsThatDoNotUnscrambleGiveEmptyText_data();
    void storedFormsThatDoNotUnscrambleGiveEmptyText();
    void anotherKeyGivesOtherBytes();
};

void TestSimpleCryptable::builtInKeyHasTheRequiredForm() {
    QCOMPARE(SimpleCryptable::defaultKey.size(), 32);
    QVERIFY(SimpleCryptable::isValidKey(SimpleCryptable::defaultKey));
    // A 31-character key fails, and so does a 32-character one ending in '-' or a non-ASCII
    // letter, so length alone does not make a key valid.
    QVERIFY(!SimpleCryptable::isValidKey(QStringLiteral("0123456789abcdefghijABCDEFGHIJk")));
    QVERIFY(!SimpleCryptable::isValidKey(QStringLiteral("0123456789abcdefghijABCDEFGHIJk-")));
    QVERIFY(!SimpleCryptable::isValidKey(QStringLiteral("0123456789abcdefghijABCDEFGHIJkä")));
}

void TestSimpleCryptable::scrambleAndBack_data() {
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("stored");
    // Empty text gives an empty stored form, which is also what unscramble returns on failure, so
    // the two cannot be told apart.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("ascii") << "sk-abc"
                           << "Jx0aEDBR";
    QTest::newRow("ascii, padded") << "sk"
                                   << "Jx0=";
    // The four Cyrillic letters take two bytes each, the emoji four and é two, 14 bytes in all; 14
    // is 4×3+2, so base64 gives 20 characters ending in one '='.
    QTest::newRow("multi-byte, counted in bytes") << "ключ🔑é"
                                                  << "hMznyoO8vN+bptjhlJ0=";
    // The 44 bytes make bytes 32 to 43 reuse the key from its start; 44 is 14×3+2, giving 60
    // characters with one '='.
    QTest::newRow("longer than 32 bytes") << "sk-proj-0123456789abcdefghijklmnopqrstuvwxyz"
                                          << "Jx0aASBdB3VbCH5DYwFMeQBbOAFQLBYsUQwvDVo9DCs7BkYDIUYY"
                                             "LhxBNQo=";
}

void TestSimpleCryptable::scrambleAndBack() {
    QFETCH(QString, plain);
    QFETCH(QString, stored);
    QCOMPARE(SimpleCryptable::scramble(plain), stored);
    QCOMPARE(SimpleCryptable::unscramble(stored), plain);
}

void TestSimpleCryptable::byteThirtyTwoWrapsToTheKeysFirstCharacter() {
    const QString plain(33, QLatin1Char('A'));
    // Undoes only the base64 step to see the raw XORed bytes, where byte 0 and byte 32 both meet
    // the key's first character.
    const QByteArray bytes = QByteArray::fromBase64(SimpleCryptable::scramble(plain).toLatin1());
    QCOMPARE(bytes.size(), 33);
    const char first = SimpleCryptable::defaultKey.at(0).toLatin1();
    QCOMPARE(bytes.at(0), char('A' ^ first));
    QCOMPARE(bytes.at(32), char('A' ^ first));
    QCOMPARE(SimpleCryptable::unscramble(SimpleCryptable::scramble(plain)), plain);
}

void TestSimpleCryptable::storedFormsThatDoNotUnscrambleGiveEmptyText_data() {
    QTest::addColumn<QString>("stored");
    // Decoding is strict: wrong padding, whitespace, the URL-safe alphabet and non-ASCII fail, and
    // so do bytes that are not valid UTF-8 once unXORed.
    QTest::newRow("padding missing") << "hMznyoO8vN+bptjhlJ0";
    QTest::newRow("padding missing, short (\"sk\" is Jx0=)") << "Jx0";
    QTest::newRow("too much padding") << "Jx0a====";
    QTest::newRow("padding in the middle") << "1A==Jx0a";
    QTest::newRow("line break") << "Jx0a\nEDBR";
    QTest::newRow("trailing line break") << "Jx0aEDBR\n";
    QTest::newRow("space") << "Jx0a EDBR";
    QTest::newRow("url-safe alphabet") << "Jx0a-DB_";
    QTest::newRow("non-ascii character") << "Jx0aEDBé";
    QTest::newRow("invalid UTF-8 (FF FE)") << "q4g=";
    QTest::newRow("lone continuation byte") << "1A==";
    QTest::newRow("encoded surrogate") << "uda3";
    QTest::newRow("truncated sequence") << "lw==";
}

void TestSimpleCryptable::storedFormsThatDoNotUnscrambleGiveEmptyText() {
    QFETCH(QString, stored);
    QCOMPARE(SimpleCryptable::unscramble(stored), QString());
}

void TestSimpleCryptable::anotherKeyGivesOtherBytes() {
    const QString other = QStringLiteral("0123456789abcdefghijABCDEFGHIJkl");
    // The key changes the stored form, and the default key does not give the text back.
    const QString stored = SimpleCryptable::scramble(QStringLiteral("sk-abc"), other);
    QVERIFY(stored != SimpleCryptable::scramble(QStringLiteral("sk-abc")));
    QCOMPARE(SimpleCryptable::unscramble(stored, other), QStringLiteral("sk-abc"));
    QVERIFY(SimpleCryptable::unscramble(stored) != QStringLiteral("sk-abc"));
}

QTEST_GUILESS_MAIN(TestSimpleCryptable)
#include "tst_SimpleCryptable.moc"
