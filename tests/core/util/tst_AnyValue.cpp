/*
 * Checks that AnyValue decodes each JSON scalar to the expected kind and description, and that it
 * encodes back to the same JSON value. Arrays, objects and null must throw DecodingError with one
 * fixed message. A list of values must encode in the order given. UnsupportedFunctionError must
 * report its message through localizedDescription, message and what.
 */
#include "support/TestMain.h"

#include "core/util/AnyValue.h"
#include "core/util/DecodingError.h"
#include "core/util/UnsupportedFunctionError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

Q_DECLARE_METATYPE(AnyValue::Kind)

namespace {

// QJsonDocument::fromJson only accepts an object or an array at the top level, so the text is
// wrapped in brackets and the first element is taken. This lets a bare scalar such as 3 or
// "celsius" be parsed. Text that does not parse gives an empty array, and its at(0) is Undefined.
QJsonValue parseValue(const QByteArray &json) {
    return QJsonDocument::fromJson("[" + json + "]").array().at(0);
}

} // namespace

// AnyValue decodes a JSON scalar into the first of its four kinds that fits and writes it back
// bare.
class tst_AnyValue : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void decodes_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<AnyValue::Kind>("kind");
        QTest::addColumn<QString>("description");
        QTest::newRow("int") << QByteArray("3") << AnyValue::Kind::Int << "3";
        QTest::newRow("negative int") << QByteArray("-12") << AnyValue::Kind::Int << "-12";
        // A real with no fraction, such as 3.0, still decodes as Int, so its description is "3"
        // and not "3.0".
        QTest::newRow("whole real") << QByteArray("3.0") << AnyValue::Kind::Int << "3";
        QTest::newRow("double") << QByteArray("3.5") << AnyValue::Kind::Double << "3.5";
        // A quoted number stays a String, because the kind follows the JSON type and not whether
        // the text looks numeric.
        QTest::newRow("string of digits") << QByteArray("\"3\"") << AnyValue::Kind::String << "3";
        QTest::newRow("string") << QByteArray("\"celsius\"") << AnyValue::Kind::String << "celsius";
        QTest::newRow("true") << QByteArray("true") << AnyValue::Kind::Bool << "true";
        QTest::newRow("false") << QByteArray("false") << AnyValue::Kind::Bool << "false";
    }

    void decodes() {
        QFETCH(QByteArray, json);
        QFETCH(AnyValue::Kind, kind);
        QFETCH(QString, description);
        const AnyValue value = AnyValue::fromJson(parseValue(json));
        QCOMPARE(value.kind(), kind);
        // The description is the scalar's plain text, with no quotes even for strings.
        QCOMPARE(value.description(), description);
        // Encodes as the bare scalar it came from.
        QCOMPARE(value.toJson(), parseValue(json));
    }

    void rejectsNonScalars_data() {
        QTest::addColumn<QByteArray>("json");
        // null is refused like an array or an object; it is not read as an absent value.
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("array") << QByteArray("[1]");
        QTest::newRow("object") << QByteArray("{\"a\":1}");
    }

    void rejectsNonScalars() {
        QFETCH(QByteArray, json);
        try {
            AnyValue::fromJson(parseValue(json));
            // This line is reached only if fromJson returns. An exception of any other type
            // escapes the catch and fails the test.
            QFAIL("decoded a non-scalar");
        } catch (const DecodingError &error) {
            QCOMPARE(error.debugDescription(),
                     QStringLiteral("Expected String, Int, Bool, or Double"));
        }
    }

    // Each AnyValue encodes as a bare JSON scalar, so an array built from them keeps their order
    // and their JSON types: 2 is written as an integer and 2.5 as a real.
    void encodesListInOrder() {
        const QJsonArray array{AnyValue("a").toJson(), AnyValue(2).toJson(),
                               AnyValue(true).toJson(), AnyValue(2.5).toJson()};
        QCOMPARE(QJsonDocument(array).toJson(QJsonDocument::Compact),
                 QByteArray(R"(["a",2,true,2.5])"));
    }

    void unsupportedFunctionErrorShowsMessage() {
        const UnsupportedFunctionError error(QStringLiteral("This model doesn't support files"),
                                             true);
        QCOMPARE(error.localizedDescription(), QStringLiteral("This model doesn't support files"));
        QCOMPARE(error.message(), error.localizedDescription());
        // The second constructor argument, true, is what removeMessage() gives back.
        QVERIFY(error.removeMessage());
        QCOMPARE(QByteArray(error.what()), QByteArray("This model doesn't support files"));
    }
};

QTEST_GUILESS_MAIN(tst_AnyValue)
#include "tst_AnyValue.moc"
