/*
 * Checks ChatSelection, a value that is either temporary, with no identifier, or names a stored
 * chat through a PersistentIdentifier. The tests cover its equality and hash, decoding from a JSON
 * object, where a DecodingError marks rejected input, and its encoded form. They also require that
 * encoding a selection and decoding it again gives an equal value.
 */
#include "support/TestMain.h"

#include "core/chat/ChatSelection.h"
#include "core/util/DecodingError.h"

#include <QJsonDocument>

class tst_ChatSelection : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void equalityAndHash() {
        const ChatSelection temporaryA;
        const ChatSelection temporaryB;
        const ChatSelection stored{PersistentIdentifier{7}};
        QVERIFY(temporaryA == temporaryB);
        QCOMPARE(qHash(temporaryA), qHash(temporaryB));
        // A temporary selection hashes like the string "temp", and a stored one hashes like its
        // identifier. Two temporaries therefore share a hash, while stored 7 and 8 do not.
        QCOMPARE(qHash(temporaryA), qHash(QStringLiteral("temp")));
        QVERIFY(!(temporaryA == stored));
        QVERIFY(stored == ChatSelection{PersistentIdentifier{7}});
        QCOMPARE(qHash(stored), qHash(PersistentIdentifier{7}));
        QVERIFY(!(stored == ChatSelection{PersistentIdentifier{8}}));
    }

    void json_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<std::optional<qint64>>("rowID");
        using R = std::optional<qint64>;
        // A missing or null identifier decodes as temporary, and unknown keys such as "other" are
        // ignored. Only a whole-number identifier decodes, so "42" as text and 4.5 both throw.
        QTest::newRow("empty object") << QByteArray("{}") << true << R();
        QTest::newRow("null") << QByteArray(R"({"identifier":null})") << true << R();
        QTest::newRow("identifier")
            << QByteArray(R"({"identifier":42,"other":1})") << true << R(42);
        QTest::newRow("text") << QByteArray(R"({"identifier":"42"})") << false << R();
        QTest::newRow("fraction") << QByteArray(R"({"identifier":4.5})") << false << R();
    }

    void json() {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(std::optional<qint64>, rowID);
        try {
            const ChatSelection selection =
                ChatSelection::fromJson(QJsonDocument::fromJson(json).object());
            QVERIFY(decodes);
            QCOMPARE(selection.identifier.has_value(), rowID.has_value());
            if (rowID)
                QCOMPARE(selection.identifier->rowID, *rowID);
            // The round trip runs for every row that decodes, so both temporary and stored
            // selections must survive toJson followed by fromJson.
            QCOMPARE(ChatSelection::fromJson(selection.toJson()), selection);
        } catch (const DecodingError &) {
            QVERIFY(!decodes);
        }
    }

    void encodedForms() {
        // A temporary selection encodes to an empty object, with no identifier key at all rather
        // than an explicit null.
        QCOMPARE(ChatSelection{}.toJson(), QJsonObject());
        const QJsonObject json = ChatSelection{PersistentIdentifier{3}}.toJson();
        QCOMPARE(json.keys(), QStringList({"identifier"}));
        QCOMPARE(json.value("identifier").toInteger(), 3);
    }
};

QTEST_GUILESS_MAIN(tst_ChatSelection)
#include "tst_ChatSelection.moc"
