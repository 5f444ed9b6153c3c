#include "knowledge/CSVParser.h"
#include "support/TestMain.h"

Q_DECLARE_METATYPE(CSVParser::Table)

class TestCSVParser final : public QObject {
    Q_OBJECT

private slots:
    void parse_data() {
        using Table = CSVParser::Table;
        QTest::addColumn<QString>("text");
        QTest::addColumn<Table>("expected");
        QTest::newRow("empty") << "" << Table{{""}, {}};
        QTest::newRow("closing line feed makes a row of one empty field")
            << "a,b\n1,2\n"
            << Table{{"a", "b"}, {{"1", "2"}, {""}}};
        QTest::newRow("quoted comma and line feed") << "\"x,y\n\",z" << Table{{"x,y\n", "z"}, {}};
        QTest::newRow("doubled quotes vanish") << "\"say \"\"hi\"\"\"" << Table{{"say hi"}, {}};
        QTest::newRow("quotes in the middle of a field flip too")
            << "a\"b,c\"d,e" << Table{{"ab,cd", "e"}, {}};
        QTest::newRow("CR LF stays inside the field") << "a,b\r\n1,2\r\n"
                                                      << Table{{"a", "b\r\n1", "2\r\n"}, {}};
        QTest::newRow("a lone CR is text") << "a\rb,c" << Table{{"a\rb", "c"}, {}};
        QTest::newRow("spaces stay") << " a , b \n" << Table{{" a ", " b "}, {{""}}};
        QTest::newRow("rows differ in length")
            << "h\n1,2,3\n4" << Table{{"h"}, {{"1", "2", "3"}, {"4"}}};
        QTest::newRow("unclosed quote takes the rest") << "a,\"b\nc" << Table{{"a", "b\nc"}, {}};
        // A combining mark joins the comma before it into one character that is no comma.
        QTest::newRow("comma with a combining mark")
            << QStringLiteral("a,\u0301b") << Table{{QStringLiteral("a,\u0301b")}, {}};
    }

    void parse() {
        QFETCH(QString, text);
        QFETCH(CSVParser::Table, expected);
        const CSVParser::Table table = CSVParser::parse(text);
        QCOMPARE(table.header, expected.header);
        QCOMPARE(table.rows, expected.rows);
    }
};

QTEST_GUILESS_MAIN(TestCSVParser)
#include "tst_CSVParser.moc"
