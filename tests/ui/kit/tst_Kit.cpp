#include "support/TestMain.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/Containers.h"
#include "ui/kit/FormTextField.h"
#include "ui/kit/NTabPicker.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/SystemSymbol.h"

#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QSignalSpy>

Q_DECLARE_METATYPE(ControlSize)
Q_DECLARE_METATYPE(TextStyle)

namespace {

void hover(QWidget *w, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(w, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(w, &leave);
    }
}

} // namespace

class tst_Kit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void everyNamedColourExists() {
        const QStringList names = {
            "Background 1", "Black White", "Text 1", "Text 3", "User background 1",
            "White Black",  "v2a1",        "v2a2",   "v2a3",   "v2b1",
            "v2b2",         "v2b3",        "v2b4",   "v2b5",   "v2b6",
            "v2b7",         "v2b9"};
        for (const QString &name : names)
            QVERIFY2(NamedColor::contains(name), qPrintable(name));
        QCOMPARE(NamedColor::names().size(), names.size());
        QCOMPARE(NamedColor::color("Black White", NamedColor::Appearance::light),
                 QColor(Qt::black));
        QCOMPARE(NamedColor::color("Black White", NamedColor::Appearance::dark), QColor(Qt::white));
    }

    void everySymbolHasABundledIcon() {
        for (const QString &name : SystemSymbol::names()) {
            QVERIFY2(QFile::exists(SystemSymbol::resourcePath(name)), qPrintable(name));
            const QImage image = SystemSymbol::pixmap(name, 24, Qt::red).toImage();
            bool drawn = false;
            for (int y = 0; y < image.height() && !drawn; ++y) {
                for (int x = 0; x < image.width() && !drawn; ++x)
                    drawn = qAlpha(image.pixel(x, y)) > 0;
            }
            QVERIFY2(drawn, qPrintable(name));
        }
        QVERIFY(SystemSymbol::resourcePath("no.such.symbol").isEmpty());
    }

    void iconButtonMetrics_data() {
        QTest::addColumn<ControlSize>("size");
        QTest::addColumn<int>("padding");
        QTest::addColumn<int>("height");
        QTest::addColumn<TextStyle>("style");
        QTest::addColumn<int>("radius");
        QTest::newRow("small") << ControlSize::small << 6 << 28 << TextStyle::body << 6;
        QTest::newRow("large") << ControlSize::large << 8 << 42 << TextStyle::title << 10;
        QTest::newRow("regular") << ControlSize::regular << 6 << 34 << TextStyle::title2 << 8;
        QTest::newRow("mini is regular") << ControlSize::mini << 6 << 34 << TextStyle::title2 << 8;
        QTest::newRow("extra large is regular")
            << ControlSize::extraLarge << 6 << 34 << TextStyle::title2 << 8;
    }

    void iconButtonMetrics() {
        QFETCH(ControlSize, size);
        QFETCH(int, padding);
        QFETCH(int, height);
        QFETCH(TextStyle, style);
        QFETCH(int, radius);
        const auto m = IconButton::metrics(size);
        QCOMPARE(m.padding, padding);
        QCOMPARE(m.height, height);
        QCOMPARE(m.textStyle, style);
        QCOMPARE(m.cornerRadius, radius);
        IconButton button("trash.fill");
        button.setControlSize(size);
        QCOMPARE(button.sizeHint().height(), height);
    }

    void textButtonMetrics_data() {
        QTest::addColumn<ControlSize>("size");
        QTest::addColumn<int>("padding");
        QTest::addColumn<int>("height");
        QTest::addColumn<TextStyle>("style");
        QTest::addColumn<int>("radius");
        QTest::newRow("mini keeps the body font")
            << ControlSize::mini << 8 << 22 << TextStyle::body << 6;
        QTest::newRow("small") << ControlSize::small << 8 << 28 << TextStyle::caption << 6;
        QTest::newRow("regular") << ControlSize::regular << 8 << 34 << TextStyle::body << 8;
        QTest::newRow("large") << ControlSize::large << 10 << 42 << TextStyle::title2 << 10;
        QTest::newRow("extra large is regular")
            << ControlSize::extraLarge << 8 << 34 << TextStyle::body << 8;
    }

    void textButtonMetrics() {
        QFETCH(ControlSize, size);
        QFETCH(int, padding);
        QFETCH(int, height);
        QFETCH(TextStyle, style);
        QFETCH(int, radius);
        const auto m = TextButton::metrics(size);
        QCOMPARE(m.padding, padding);
        QCOMPARE(m.height, height);
        QCOMPARE(m.textStyle, style);
        QCOMPARE(m.cornerRadius, radius);
    }

    void iconButtonColoursFollowHoverAndPress() {
        IconButton button("trash.fill");
        button.show();
        QCOMPARE(button.foreground(), NamedColor::color("v2b5"));
        hover(&button, true);
        QVERIFY(button.isHovering());
        QCOMPARE(button.foreground(), NamedColor::color("v2a1"));
        hover(&button, false);
        QCOMPARE(button.foreground(), NamedColor::color("v2b5"));
        button.setDown(true); // pressed without hover
        QCOMPARE(button.foreground(), NamedColor::color("v2a1"));
    }

    void textButtonPlateFollowsHoverAndPress() {
        TextButton button("OK");
        button.show();
        QCOMPARE(button.background(), NamedColor::color("v2b5"));
        button.setDown(true);
        QCOMPARE(button.background(), NamedColor::color("v2a1"));
        button.setDown(false);
        hover(&button, true);
        QCOMPARE(button.background(), NamedColor::color("v2a1"));
    }

    void circleXButtonRunsItsActionOnly() {
        CircleXButton silent;
        QTest::mouseClick(&silent, Qt::LeftButton); // no action: nothing happens
        CircleXButton button;
        int runs = 0;
        button.setAction([&] { ++runs; });
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(runs, 1);
    }

    void filterKeyPress_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("onlyNumbers");
        QTest::addColumn<bool>("handled");
        QTest::newRow("digit") << "7" << true << false;
        QTest::newRow("letter") << "a" << true << true;
        QTest::newRow("space") << " " << true << true;
        QTest::newRow("tab") << "\t" << true << true;
        QTest::newRow("return") << "\r" << true << true;
        QTest::newRow("minus") << "-" << true << true;
        QTest::newRow("dot") << "." << true << true;
        QTest::newRow("plus is a symbol") << "+" << true << true;
        QTest::newRow("backspace") << "\b" << true << false;
        QTest::newRow("delete") << "\x7f" << true << false;
        QTest::newRow("arrow (no character)") << "" << true << false;
        QTest::newRow("letter, any key allowed") << "a" << false << false;
    }

    void filterKeyPress() {
        QFETCH(QString, key);
        QFETCH(bool, onlyNumbers);
        QFETCH(bool, handled);
        QCOMPARE(FormTextField::filterKeyPress(key, onlyNumbers) ==
                     FormTextField::KeyPressResult::handled,
                 handled);
    }

    void numbersOnlyFieldKeepsLettersOut() {
        FormTextField field("Context", "", QString("auto"), true);
        field.show();
        QTest::keyClicks(field.lineEdit(), "1a2 -.+3");
        QCOMPARE(field.text(), QString("123"));
        QTest::keyClick(field.lineEdit(), Qt::Key_Backspace);
        QCOMPARE(field.text(), QString("12"));
        QTest::keyClick(field.lineEdit(), Qt::Key_Left);
        QTest::keyClicks(field.lineEdit(), "9");
        QCOMPARE(field.text(), QString("192"));
        QCOMPARE(field.lineEdit()->placeholderText(), QString("auto"));

        FormTextField free("Shortcut", "", std::nullopt, false);
        free.show();
        QTest::keyClicks(free.lineEdit(), "a1");
        QCOMPARE(free.text(), QString("a1"));
        QVERIFY(free.lineEdit()->placeholderText().isEmpty());
    }

    void tabPickerFollowsClicksAndReadsTheBindingOnShow() {
        NTabPicker picker(QVariant("other"),
                          {{QVariant("files"), "Files"}, {QVariant("images"), "Images"}});
        picker.resize(200, 30);
        QSignalSpy spy(&picker, &NTabPicker::selectionValueChanged);
        picker.show();
        QCOMPARE(picker.selectedIndex(), -1); // a bound value no label carries
        QCOMPARE(spy.count(), 0);             // a showing is no change of the user's
        QTest::mouseClick(&picker, Qt::LeftButton, {}, picker.tabRect(1).center());
        QCOMPARE(picker.selectedIndex(), 1);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.last().at(0), QVariant("images"));
        QTest::mouseClick(&picker, Qt::LeftButton, {}, picker.tabRect(1).center());
        QCOMPARE(spy.count(), 1); // the selected tab takes no clicks
        QCOMPARE(picker.selectionValue(), QVariant("images"));
        // The holder's value, set while shown, moves the highlight and is not reported back;
        // neither is the next showing.
        picker.setSelectionValue(QVariant("files"));
        QCOMPARE(picker.selectedIndex(), 0);
        picker.hide();
        picker.show();
        QCOMPARE(picker.selectedIndex(), 0);
        QCOMPARE(spy.count(), 1);
    }

    void footnoteIsOptional() {
        ControlWithFootnote alone(new QLabel("control"), nullptr);
        QCOMPARE(alone.layout()->count(), 1);
        ControlWithFootnote noted(new QLabel("control"), new QLabel("note"));
        QCOMPARE(noted.layout()->count(), 2);
        QCOMPARE(noted.layout()->spacing(), 6);
    }
};

QTEST_MAIN(tst_Kit)
#include "tst_Kit.moc"
