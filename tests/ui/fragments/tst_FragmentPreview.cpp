#include "support/TestMain.h"

#include "core/chat/ChatFragment.h"
#include "ui/fragments/FragmentPreviewModel.h"
#include "ui/fragments/FragmentPreviewView.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Containers.h"
#include "ui/kit/NamedColor.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTemporaryDir>

Q_DECLARE_METATYPE(FragmentPreviewModel::Presentation)

namespace {

using Presentation = FragmentPreviewModel::Presentation;

std::shared_ptr<ChatFragment> file(const std::optional<QString> &name,
                                   const std::optional<QString> &content) {
    auto f = std::make_shared<ChatFragment>(ChatFragment::FragmentType::file);
    f->setName(name);
    f->setContent(content);
    return f;
}

// A kind of comma-separated values that is not one of the text types: a MIME type of the
// desktop's database that derives from text/csv, as an application installs its own.
const QString kSurveyPackage =
    QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                   "  <mime-type type=\"text/x-tavrin-test-survey\">\n"
                   "    <comment>Survey answers</comment>\n"
                   "    <sub-class-of type=\"text/csv\"/>\n"
                   "    <glob pattern=\"*.survey\"/>\n"
                   "  </mime-type>\n"
                   "</mime-info>\n");

} // namespace

class tst_FragmentPreview : public QObject {
    Q_OBJECT
private slots:
    // Before anything reads the MIME database: it finds its folders on first use.
    void initTestCase() {
        TAVRIN_TEST_INIT();
        QVERIFY(m_mime.isValid());
        QVERIFY(QDir(m_mime.path()).mkpath(QStringLiteral("mime/packages")));
        QFile package(m_mime.filePath(QStringLiteral("mime/packages/survey.xml")));
        QVERIFY(package.open(QIODevice::WriteOnly));
        package.write(kSurveyPackage.toUtf8());
        package.close();
        const QByteArray dirs = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_DIRS",
                m_mime.path().toLocal8Bit() + ':' +
                    (dirs.isEmpty() ? QByteArray("/usr/local/share:/usr/share") : dirs));
        QCOMPARE(QMimeDatabase()
                     .mimeTypeForFile(QStringLiteral("a.survey"), QMimeDatabase::MatchExtension)
                     .name(),
                 QStringLiteral("text/x-tavrin-test-survey"));
    }

    void presentations_data() {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<Presentation>("presentation");
        using O = std::optional<QString>;
        QTest::newRow("csv: source text") << O("data.csv") << Presentation::sourceText;
        QTest::newRow("CSV upper case") << O("DATA.CSV") << Presentation::sourceText;
        QTest::newRow("another kind of csv: a table") << O("answers.survey") << Presentation::table;
        QTest::newRow("yaml") << O("config.yaml") << Presentation::sourceText;
        QTest::newRow("txt") << O("notes.txt") << Presentation::sourceText;
        QTest::newRow("json") << O("data.json") << Presentation::sourceText;
        QTest::newRow("c++") << O("main.cpp") << Presentation::sourceText;
        QTest::newRow("plist, unknown to the MIME database")
            << O("Info.plist") << Presentation::sourceText;
        QTest::newRow("scss") << O("site.scss") << Presentation::sourceText;
        QTest::newRow("whole name as extension") << O("Dockerfile") << Presentation::sourceText;
        QTest::newRow("tsv is not a table") << O("data.tsv") << Presentation::plainText;
        QTest::newRow("markdown: not an entry") << O("README.md") << Presentation::plainText;
        QTest::newRow("pdf") << O("paper.pdf") << Presentation::plainText;
        QTest::newRow("ends in a dot") << O("notes.") << Presentation::plainText;
        QTest::newRow("no name") << O() << Presentation::plainText;
        QTest::newRow("unknown") << O("x.qqq") << Presentation::plainText;
    }

    void presentations() {
        QFETCH(std::optional<QString>, name);
        QFETCH(Presentation, presentation);
        QCOMPARE(FragmentPreviewModel::presentation(name), presentation);
        FragmentPreviewView view(file(name, QString("a,b\n1,2")), true, 0);
        QCOMPARE(view.presentation(), presentation);
        QCOMPARE(bool(view.tableArea()), presentation == Presentation::table);
        QCOMPARE(bool(view.textArea()), presentation != Presentation::table);
    }

    // Seven presses each way stop at six points from the base size of 15.
    void fontButtonsClamp() {
        FragmentPreviewView view(file(QString("a.txt"), QString("text")), true, 0);
        QCOMPARE(view.largerButton()->text(), QString("A"));
        QCOMPARE(view.largerButton()->trailingSymbol(), QString("plus"));
        QCOMPARE(view.smallerButton()->text(), QString("A"));
        QCOMPARE(view.smallerButton()->trailingSymbol(), QString("minus"));
        for (int i = 0; i < 7; ++i)
            view.largerButton()->click();
        QCOMPARE(view.model()->fontChange(), 6);
        QCOMPARE(view.model()->textSize(), 21);
        QCOMPARE(view.textArea()->font().pixelSize(), 21);
        for (int i = 0; i < 13; ++i)
            view.smallerButton()->click();
        QCOMPARE(view.model()->textSize(), 9);
        FragmentPreviewView fresh(file(QString("a.txt"), QString("text")), true, 0);
        for (int i = 0; i < 7; ++i)
            fresh.smallerButton()->click();
        QCOMPARE(fresh.model()->fontChange(), -6);
        QCOMPARE(fresh.textArea()->font().pixelSize(), 9);
    }

    // A .csv file shows its source exactly as written: quotes doubled inside quoted fields, and
    // separators, stay where they are.
    void csvShowsItsSource() {
        const QString csv = "name,note\nann,\"say \"\"hi\"\"\"\nbob,\"a, b\"\n\"x\ny\",\n";
        FragmentPreviewView view(file(QString("people.csv"), csv), true, 0);
        QVERIFY(view.textArea());
        QVERIFY(!view.tableArea());
        QCOMPARE(view.textArea()->toPlainText(), csv);
        QCOMPARE(view.textArea()->font().family(),
                 QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    }

    void sourceIsMonospacedPlainIsNot() {
        FragmentPreviewView code(file(QString("a.py"), QString("<b>x</b>")), true, 0);
        FragmentPreviewView plain(file(QString("a.md"), QString("<b>x</b>")), true, 0);
        // The desktop's fixed-width font, by name: whether the font found for it reports a fixed
        // pitch depends on the fonts installed (fontconfig does not mark Noto Sans Mono so).
        QCOMPARE(code.textArea()->font().family(),
                 QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        QVERIFY(code.textArea()->font().family() != plain.textArea()->font().family());
        QVERIFY(code.textArea()->isReadOnly());
        QCOMPARE(plain.textArea()->toPlainText(), QString("<b>x</b>"));
        QCOMPARE(code.titleLabel()->text(), QString("a.py"));
        QCOMPARE(code.titleLabel()->textFormat(), Qt::PlainText);
    }

    // A table opens at 11 points, header bold, rows tinted at even positions; the buttons move
    // the size from there.
    void tableAppearance() {
        const QString csv = "name,\"note, with comma\"\nann,\"said \"\"hi\"\"\"\nbob\ncy,x,extra";
        FragmentPreviewView view(file(QString("people.survey"), csv), true, 0);
        view.resize(600, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.model()->fontChange(), -4);
        QCOMPARE(view.tableCell(-1, 1)->text(), QString("note, with comma"));
        QVERIFY(view.tableCell(-1, 0)->font().bold());
        QCOMPARE(view.tableCell(0, 1)->text(), QString("said hi")); // quotes only switch quoting
        QVERIFY(!view.tableCell(0, 0)->font().bold());
        QCOMPARE(view.tableCell(0, 0)->font().pixelSize(), 11);
        QVERIFY(!view.tableCell(1, 1)); // a short row leaves its later columns empty
        QCOMPARE(view.tableCell(2, 2)->text(), QString("extra"));
        QCOMPARE(view.tableCell(-1, 0)->textFormat(), Qt::PlainText);
        const auto tints = view.tableArea()->widget()->findChildren<QWidget *>("rowTint");
        QCOMPARE(tints.size(), 2); // rows 0 and 2 of three
        QCOMPARE(view.tableArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        view.largerButton()->click();
        QCOMPARE(view.model()->textSize(), 12);

        // Like the text areas, the table lies on the sheet's colour.
        SheetWrapper sheet(new FragmentPreviewView(file(QString("people.survey"), csv), true, 0));
        sheet.resize(600, 400);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QCOMPARE(sheet.grab().toImage().pixelColor(300, 380).rgb(),
                 NamedColor::color("v2b1").rgb());

        FragmentPreviewView wide(file(QString("people.survey"), csv), false, 0);
        QCOMPARE(wide.tableArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    }

    // The grid is the comma-separated parse as it stands: the first record is the header, rows
    // of any length are laid out as they are, and the record after a closing line feed is a row
    // of one empty cell.
    void tableShowsTheParse_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QList<QStringList>>("grid");
        using G = QList<QStringList>;
        QTest::newRow("empty: one empty header cell") << "" << G{{""}};
        QTest::newRow("closing line feed") << "a,b\n1,2\n" << G{{"a", "b"}, {"1", "2"}, {""}};
        QTest::newRow("quoted comma and line feed")
            << "\"x,y\nz\",w\n1,2" << G{{"x,y\nz", "w"}, {"1", "2"}};
        QTest::newRow("rows differ in length") << "h\n1,2,3\n4" << G{{"h"}, {"1", "2", "3"}, {"4"}};
    }

    void tableShowsTheParse() {
        QFETCH(QString, content);
        QFETCH(QList<QStringList>, grid);
        FragmentPreviewView view(file(QString("t.survey"), content), true, 0);
        QList<QStringList> shown;
        for (int row = -1; view.tableCell(row, 0); ++row) {
            QStringList cells;
            for (int column = 0; view.tableCell(row, column); ++column)
                cells.append(view.tableCell(row, column)->text());
            shown.append(cells);
        }
        QCOMPARE(shown, grid);
    }

private:
    QTemporaryDir m_mime;
};

QTEST_MAIN(tst_FragmentPreview)
#include "tst_FragmentPreview.moc"
