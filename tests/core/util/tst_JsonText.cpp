#include "support/TestMain.h"

#include "core/util/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// (No raw string literals in this file: moc misreads them and skips the class.)
class tst_JsonText : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void writesStrings_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("json");
        // A null QString writes as "", not as null.
        QTest::newRow("empty") << QString() << QByteArray("\"\"");
        QTest::newRow("plain") << "Hello" << QByteArray("\"Hello\"");
        // JSON allows a raw slash, but JsonText escapes it as \/; the read-back check shows a
        // parser still gives back "a/b".
        QTest::newRow("solidus") << "a/b" << QByteArray("\"a\\/b\"");
        QTest::newRow("url") << "https://x.org/" << QByteArray("\"https:\\/\\/x.org\\/\"");
        QTest::newRow("quote and backslash")
            << "say \"hi\" \\ bye" << QByteArray("\"say \\\"hi\\\" \\\\ bye\"");
        // Backspace, form feed, newline, carriage return and tab each use their two-character
        // escape.
        QTest::newRow("short escapes") << "\b\f\n\r\t" << QByteArray("\"\\b\\f\\n\\r\\t\"");
        QTest::newRow("line break") << "line1\nline2" << QByteArray("\"line1\\nline2\"");
        QTest::newRow("other controls")
            << QString::fromUtf8("\x00\x01\x1f", 3) << QByteArray("\"\\u0000\\u0001\\u001f\"");
        // DEL is not a JSON control character, so it is written unescaped.
        QTest::newRow("delete unescaped") << "\x7f" << QByteArray("\"\x7f\"");
        QTest::newRow("non-ASCII as UTF-8") << QString::fromUtf8("é中🙂\u2028")
                                            << QByteArray("\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x99\x82"
                                                          "\xe2\x80\xa8\"");
    }
    void writesStrings() {
        QFETCH(QString, text);
        QFETCH(QByteArray, json);
        QCOMPARE(JsonText::string(text), json);
        // write() on a string value must match string() byte for byte.
        QCOMPARE(JsonText::write(QJsonValue(text)), json);
        // Still JSON that reads back as the same text.
        QCOMPARE(QJsonDocument::fromJson("[" + json + "]").array().at(0).toString(), text);
    }

    void writesOptionalsAndLists_data() {
        QTest::addColumn<QList<std::optional<QString>>>("texts");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty list") << QList<std::optional<QString>>{} << QByteArray("[]");
        QTest::newRow("text and null")
            << QList<std::optional<QString>>{QStringLiteral("Hello"), std::nullopt}
            << QByteArray("[\"Hello\",null]");
        // An empty QString becomes "" and stays distinct from null; only nullopt writes null.
        QTest::newRow("empty text is not null")
            << QList<std::optional<QString>>{QString(), QStringLiteral("/")}
            << QByteArray("[\"\",\"\\/\"]");
    }
    void writesOptionalsAndLists() {
        QFETCH(QList<std::optional<QString>>, texts);
        QFETCH(QByteArray, json);
        QCOMPARE(JsonText::stringArray(texts), json);
    }

    void writesNullForAbsentText() {
        QCOMPARE(JsonText::optionalString(std::nullopt), QByteArray("null"));
        QCOMPARE(JsonText::optionalString(QString()), QByteArray("\"\""));
    }

    void writesValues_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("null") << QJsonValue() << QByteArray("null");
        QTest::newRow("bools") << QJsonValue(QJsonArray{true, false}) << QByteArray("[true,false]");
        // A whole-valued double is written with no fraction.
        QTest::newRow("whole number") << QJsonValue(3.0) << QByteArray("3");
        QTest::newRow("negative") << QJsonValue(-42) << QByteArray("-42");
        QTest::newRow("fraction") << QJsonValue(0.7) << QByteArray("0.7");
        // 0.5 is exact as a float, so widening it to double adds no extra digits.
        QTest::newRow("float widened") << QJsonValue(double(0.5f)) << QByteArray("0.5");
        // Large values use exponent form with an explicit sign.
        QTest::newRow("large") << QJsonValue(1e300) << QByteArray("1e+300");
        // Output has no spaces or newlines, and key a comes out before key b although b was given
        // first.
        QTest::newRow("nested, compact, keys sorted")
            << QJsonValue(QJsonObject{{"b", QJsonArray{1, "x/y", QJsonValue()}},
                                      {"a", QJsonObject{{"k", true}}}})
            << QByteArray("{\"a\":{\"k\":true},\"b\":[1,\"x\\/y\",null]}");
        // Keys go through the same escaping as strings, so both the slash and the quote are
        // escaped.
        QTest::newRow("escaped key")
            << QJsonValue(QJsonObject{{"a/\"b", 1}}) << QByteArray("{\"a\\/\\\"b\":1}");
    }
    void writesValues() {
        QFETCH(QJsonValue, value);
        QFETCH(QByteArray, json);
        QCOMPARE(JsonText::write(value), json);
    }
};

QTEST_GUILESS_MAIN(tst_JsonText)
#include "tst_JsonText.moc"
