/*
 * Qt Test suite for the shared UI kit. It covers named colours and their contrast maths, bundled
 * symbol icons, button metrics and states, key filtering in form text fields, the tab picker,
 * slider track drawing, file dialog start folders, footnote containers, the error alert and the
 * flow layout. Each slot of tst_Kit is one test case, and many are fed row by row from a matching
 * _data slot through QFETCH or QTEST. Widgets are built on the stack and shown, then real enter,
 * leave, key and mouse events are sent through QTest or QCoreApplication, so the kit code reacts
 * as it would in use. The helpers in the anonymous namespace fake hovering and swap the
 * application palette for one slot; Appearance puts the old palette back in its destructor, so
 * later slots are not affected.
 */
#include "support/TestMain.h"

#include "support/AppearanceSwitch.h"

#include "ui/chat/FilePicker.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Containers.h"
#include "ui/kit/ErrorAlert.h"
#include "ui/kit/FileDialogs.h"
#include "ui/kit/FlowLayout.h"
#include "ui/kit/FollowedColor.h"
#include "ui/kit/FormTextField.h"
#include "ui/kit/NTabPicker.h"
#include "ui/kit/NamedColor.h"
#include "ui/kit/SliderTrack.h"
#include "ui/kit/SystemSymbol.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cmath>

// Registers the kit's enums with the metatype system, so QTest::addColumn and QFETCH can carry
// them as columns in the metrics tables.
Q_DECLARE_METATYPE(ControlSize)
Q_DECLARE_METATYPE(TextStyle)

namespace {

// Fakes the pointer entering or leaving a widget by sending the event straight to it, without
// moving the real cursor. The enter position (2, 2) only has to lie inside the widget. sendEvent
// is synchronous, so the widget's hover state has changed by the time this returns.
void hover(QWidget *w, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(w, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(w, &leave);
    }
}

// The contrast ratio of two colours, as the accessibility guidelines define it (1 to 21).
qreal contrast(const QColor &a, const QColor &b) {
    // Kept as a short alias so the pixel checks below read briefly; readableFill checks separately
    // that the ratio does not depend on argument order.
    return NamedColor::contrast(a, b);
}

// The app palette with a light or dark window colour (the named colours follow it) while in
// scope.
class Appearance {
public:
    // Copies the current app palette first so the destructor can restore it. Only the roles set
    // here change; every other role keeps its earlier value.
    explicit Appearance(bool dark)
        : m_before(QApplication::palette()) {
        QPalette palette = m_before;
        if (dark) {
            // The roles the app's dark appearance sets, which the style draws controls from.
            palette.setColor(QPalette::Window, QColor(0x1e, 0x1f, 0x22));
            palette.setColor(QPalette::Base, QColor(0x2b, 0x2d, 0x31));
            palette.setColor(QPalette::Button, QColor(0x2b, 0x2d, 0x31));
            palette.setColor(QPalette::Highlight, QColor(0x5a, 0x9b, 0xff));
        } else {
            // The light case sets only the window colour; Base, Button and Highlight keep whatever
            // the palette already had.
            palette.setColor(QPalette::Window, QColor(Qt::white));
        }
        // The app palette applies to every widget that has no palette of its own, including
        // widgets the test creates later.
        QApplication::setPalette(palette);
    }
    // Runs when the slot returns, including after a failed check, because QTest failures return
    // from the slot instead of throwing.
    ~Appearance() { QApplication::setPalette(m_before); }

private:
    QPalette m_before;
};

} // namespace

// QTest calls initTestCase once, then each private slot in declaration order, running a slot once
// per row that its _data slot adds.
class tst_Kit : public QObject {
    Q_OBJECT
private slots:
    // Runs the shared setup macro from support/TestMain.h once, before any other slot.
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void everyNamedColourExists() {
        // Pins the full set of named colours: each name must exist and the counts must match, so
        // adding or removing a colour without updating this list fails.
        const QStringList names = {
            "Background 1", "Black White", "Text 1", "Text 3", "User background 1",
            "White Black",  "v2a1",        "v2a2",   "v2a3",   "v2b1",
            "v2b2",         "v2b3",        "v2b4",   "v2b5",   "v2b6",
            "v2b7",         "v2b9"};
        for (const QString &name : names)
            QVERIFY2(NamedColor::contains(name), qPrintable(name));
        QCOMPARE(NamedColor::names().size(), names.size());
        // Black White resolves to black in the light appearance and to white in the dark one,
        // which shows that a name resolves per appearance.
        QCOMPARE(NamedColor::color("Black White", NamedColor::Appearance::light),
                 QColor(Qt::black));
        QCOMPARE(NamedColor::color("Black White", NamedColor::Appearance::dark), QColor(Qt::white));
    }

    // A fill is moved away from its text only as far as the asked contrast needs, keeping its
    // hue; one that reads already stays as it is.
    void readableFill_data() {
        // before is the expected contrast of fill against text, checked to within 0.01. changed
        // says whether readableFill has to alter the fill to reach 4.5:1.
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<qreal>("before");
        QTest::addColumn<bool>("changed");
        QTest::newRow("white on the dark highlight")
            << QColor(0x5a, 0x9b, 0xff) << QColor(Qt::white) << 2.78 << true;
        QTest::newRow("white on a style's paler highlight")
            << QColor(0x80, 0xaa, 0xe8) << QColor(Qt::white) << 2.38 << true;
        QTest::newRow("white on the light highlight")
            << QColor(0x30, 0x8c, 0xc6) << QColor(Qt::white) << 3.69 << true;
        // A dark fill under black text cannot gain contrast by getting darker, so here the fill
        // has to move towards lighter.
        QTest::newRow("black on a dark fill lightens it")
            << QColor(0x2b, 0x2d, 0x31) << QColor(Qt::black) << 1.52 << true;
        // White on black already has the top ratio of 21:1, so readableFill must return the fill
        // unchanged.
        QTest::newRow("white on black") << QColor(Qt::black) << QColor(Qt::white) << 21.0 << false;
    }
    void readableFill() {
        QFETCH(QColor, fill);
        QFETCH(QColor, text);
        QFETCH(qreal, before);
        QFETCH(bool, changed);
        // Checks the table's before value first, so a wrong row cannot pass by accident; the
        // failure message prints the actual ratio.
        QVERIFY2(qAbs(NamedColor::contrast(fill, text) - before) < 0.01,
                 qPrintable(QString::number(NamedColor::contrast(fill, text))));
        // The ratio is symmetric: swapping the two colours gives the same value.
        QCOMPARE(NamedColor::contrast(text, fill), NamedColor::contrast(fill, text));
        // 4.5 is the minimum ratio asked for, and the result must reach it whether or not the fill
        // changed.
        const QColor readable = NamedColor::readableFill(fill, text, 4.5);
        QVERIFY(NamedColor::contrast(readable, text) >= 4.5);
        QCOMPARE(readable != fill, changed);
        if (!changed)
            return;
        // The hue may drift by up to 2 degrees, which allows for rounding when converting to and
        // from HSL.
        QVERIFY(qAbs(readable.hslHue() - fill.hslHue()) <= 2);
        // One step less would not read: the fill moved no further than it had to.
        const int back = readable.lightness() < fill.lightness() ? 1 : -1;
        // back points one lightness step towards the original fill. For example, a fill at
        // lightness 150 made readable at 120 gives back = 1, so lightness 121 is tested and must
        // fall short of 4.5.
        const QColor lessMoved = QColor::fromHsl(readable.hslHue(), readable.hslSaturation(),
                                                 readable.lightness() + back);
        // Fails if readableFill overshoots by even one lightness unit.
        QVERIFY(NamedColor::contrast(lessMoved, text) < 4.5);
    }

    // Every listed symbol must have a resource file and must draw at least one pixel with some
    // alpha when rendered at 24 pixels in red. This way an empty or broken icon fails and reports
    // its name.
    void everySymbolHasABundledIcon() {
        for (const QString &name : SystemSymbol::names()) {
            QVERIFY2(QFile::exists(SystemSymbol::resourcePath(name)), qPrintable(name));
            const QImage image = SystemSymbol::pixmap(name, 24, Qt::red).toImage();
            bool drawn = false;
            // Scans row by row and stops at the first pixel with any opacity.
            for (int y = 0; y < image.height() && !drawn; ++y) {
                for (int x = 0; x < image.width() && !drawn; ++x)
                    drawn = qAlpha(image.pixel(x, y)) > 0;
            }
            QVERIFY2(drawn, qPrintable(name));
        }
        // An unknown name gives an empty path instead of a fallback.
        QVERIFY(SystemSymbol::resourcePath("no.such.symbol").isEmpty());
    }

    // Icon buttons have distinct metrics only for small, regular and large. The rows for mini and
    // extra large expect exactly the regular values: padding 6, height 34, title2, radius 8.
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
        // Besides the metrics table, a real button set to that size must report the table's height
        // as its size hint.
        IconButton button("trash.fill");
        button.setControlSize(size);
        QCOMPARE(button.sizeHint().height(), height);
    }

    // Text buttons differ from icon buttons: mini has its own 22-pixel height and keeps the body
    // font, small switches to caption, and large uses title2. Only extra large falls back to the
    // regular values.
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

    // Checks the metrics only, not a built button's size hint.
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

    // The icon colour is v2b5 at rest and v2a1 while hovered or pressed; leaving restores the
    // resting colour.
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

    // The plate is v2b5 at rest and v2a1 when pressed or hovered.
    void textButtonPlateFollowsHoverAndPress() {
        TextButton button("OK");
        button.show();
        QCOMPARE(button.background(), NamedColor::color("v2b5"));
        button.setDown(true);
        QCOMPARE(button.background(), NamedColor::color("v2a1"));
        // Pressing is cleared before hovering, so the hover check stands on its own.
        button.setDown(false);
        hover(&button, true);
        QCOMPARE(button.background(), NamedColor::color("v2a1"));
        // Disabled under the pointer (a keep under way), it does not look as if it could be
        // pressed.
        button.setEnabled(false);
        QCOMPARE(button.background(), NamedColor::color("v2b5"));
    }

    // Clicking a button with no action set must do nothing harmful; with an action set, one click
    // runs it exactly once.
    void circleXButtonRunsItsActionOnly() {
        CircleXButton silent;
        QTest::mouseClick(&silent, Qt::LeftButton); // no action: nothing happens
        CircleXButton button;
        int runs = 0;
        button.setAction([&] { ++runs; });
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(runs, 1);
    }

    // handled means the field swallows the key, so it never reaches the line edit. With
    // onlyNumbers set, letters, white space, punctuation and symbols are swallowed, while digits,
    // backspace, delete and keys without text get through. With onlyNumbers clear, the letter row
    // expects nothing swallowed.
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
        // An empty text stands for a key such as an arrow that types no character; it must pass
        // through so the cursor can still move.
        QTest::newRow("arrow (no character)") << "" << true << false;
        QTest::newRow("letter, any key allowed") << "a" << false << false;
    }

    void filterKeyPress() {
        QFETCH(QString, key);
        QFETCH(bool, onlyNumbers);
        QFETCH(bool, handled);
        // Compares only whether the result equals handled, whatever other values KeyPressResult
        // may have.
        QCOMPARE(FormTextField::filterKeyPress(key, onlyNumbers) ==
                     FormTextField::KeyPressResult::handled,
                 handled);
    }

    void numbersOnlyFieldKeepsLettersOut() {
        // Built with an empty start text, the placeholder auto, and numbers only.
        FormTextField field("Context", "", QString("auto"), true);
        field.show();
        // Typed one key at a time: of 1a2 -.+3, only the digits get through, giving 123.
        QTest::keyClicks(field.lineEdit(), "1a2 -.+3");
        QCOMPARE(field.text(), QString("123"));
        // Backspace still has to work in a numbers-only field, removing the last digit.
        QTest::keyClick(field.lineEdit(), Qt::Key_Backspace);
        QCOMPARE(field.text(), QString("12"));
        // Moving left puts the cursor between 1 and 2, so the 9 lands in the middle, giving 192.
        QTest::keyClick(field.lineEdit(), Qt::Key_Left);
        QTest::keyClicks(field.lineEdit(), "9");
        QCOMPARE(field.text(), QString("192"));
        QCOMPARE(field.lineEdit()->placeholderText(), QString("auto"));

        // std::nullopt gives no placeholder, and the placeholder text must then be empty.
        FormTextField free("Shortcut", "", std::nullopt, false);
        free.show();
        QTest::keyClicks(free.lineEdit(), "a1");
        QCOMPARE(free.text(), QString("a1"));
        QVERIFY(free.lineEdit()->placeholderText().isEmpty());
    }

    // Tab and Shift+Tab leave a form field, numbers-only or not, and the key typed next lands
    // in the field the focus went to.
    void tabLeavesAFormField_data() {
        QTest::addColumn<bool>("onlyNumbers");
        QTest::addColumn<bool>("backwards");
        QTest::newRow("numbers, Tab") << true << false;
        QTest::newRow("numbers, Shift+Tab") << true << true;
        QTest::newRow("any text, Tab") << false << false;
        QTest::newRow("any text, Shift+Tab") << false << true;
    }
    void tabLeavesAFormField() {
        QFETCH(bool, onlyNumbers);
        QFETCH(bool, backwards);
        QWidget window;
        // The field sits between two line edits in a column, so Tab has a next widget to reach and
        // Shift+Tab a previous one.
        auto *layout = new QVBoxLayout(&window);
        auto *before = new QLineEdit(&window);
        auto *field =
            new FormTextField("Knowledge Limit", "3000", std::nullopt, onlyNumbers, &window);
        auto *after = new QLineEdit(&window);
        layout->addWidget(before);
        layout->addWidget(field);
        layout->addWidget(after);
        window.show();
        // Keyboard focus needs an active window, so the test waits for activation before setting
        // focus.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->lineEdit()->setFocus();
        // QTRY_COMPARE keeps processing events until the focus has arrived on the inner line edit.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(field->lineEdit()));
        if (backwards)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        else
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Even in numbers-only mode, the field must let Tab and Backtab through, so the focus ends
        // up outside it.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(backwards ? before : after));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_9);
        // The 9 typed next must reach the newly focused line edit and leave the field's 3000
        // untouched.
        QCOMPARE(field->text(), QStringLiteral("3000"));
        QCOMPARE((backwards ? before : after)->text(), QStringLiteral("9"));
    }

    // Characters that are neither letters, white space, punctuation nor symbols, yet no digit
    // 0 to 9, stay out of a numbers-only field: each would make the limit read as none.
    void numbersOnlyFieldKeepsOtherNumeralsOut_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("superscript two") << QStringLiteral("\u00B2");
        QTest::newRow("one half") << QStringLiteral("\u00BD");
        QTest::newRow("Arabic-Indic three") << QStringLiteral("\u0663");
        QTest::newRow("Roman numeral twelve") << QStringLiteral("\u216B");
        QTest::newRow("combining acute accent") << QStringLiteral("\u0301");
    }
    void numbersOnlyFieldKeepsOtherNumeralsOut() {
        QFETCH(QString, typed);
        FormTextField field("Context", "4000", std::nullopt, true);
        field.show();
        // Key_unknown with explicit text delivers the character alone, without a matching Qt key
        // code, so the filter has to judge it by its text.
        QTest::sendKeyEvent(QTest::Click, field.lineEdit(), Qt::Key_unknown, typed, Qt::NoModifier);
        // The numbers-only field must still read 4000.
        QCOMPARE(field.text(), QStringLiteral("4000"));
        // The same key reaches a field that takes any text.
        FormTextField free("Shortcut", "4000", std::nullopt, false);
        free.show();
        QTest::sendKeyEvent(QTest::Click, free.lineEdit(), Qt::Key_unknown, typed, Qt::NoModifier);
        // A field that takes any text gets the same character appended after 4000.
        QCOMPARE(free.text(), QStringLiteral("4000") + typed);
    }

    void tabPickerFollowsClicksAndReadsTheBindingOnShow() {
        // The picker starts bound to other, a value that no tab carries, so no tab is selected.
        NTabPicker picker(QVariant("other"),
                          {{QVariant("files"), "Files"}, {QVariant("images"), "Images"}});
        picker.resize(200, 30);
        QSignalSpy spy(&picker, &NTabPicker::selectionValueChanged);
        picker.show();
        QCOMPARE(picker.selectedIndex(), -1); // a bound value no label carries
        QCOMPARE(spy.count(), 0);             // a showing is no change of the user's
        // A click at the centre of the second tab's rectangle must select index 1 and emit its
        // value, images, exactly once.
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
        // Hiding and showing again reads the binding anew; index 0 must stay and nothing may be
        // emitted, so the spy count stays at 1.
        picker.hide();
        picker.show();
        QCOMPARE(picker.selectedIndex(), 0);
        QCOMPARE(spy.count(), 1);
    }

    // Every shared button takes the focus from the keyboard (not from a click, so a click leaves
    // the focus in the prompt), shows a mark while it has it, and Return or Space press it.
    void buttonsWorkFromTheKeyboard_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("key");
        QTest::newRow("icon, Return") << "icon" << int(Qt::Key_Return);
        QTest::newRow("icon, Space") << "icon" << int(Qt::Key_Space);
        QTest::newRow("text, Return") << "text" << int(Qt::Key_Return);
        QTest::newRow("text, Enter") << "text" << int(Qt::Key_Enter);
        QTest::newRow("circle, Return") << "circle" << int(Qt::Key_Return);
    }
    void buttonsWorkFromTheKeyboard() {
        QFETCH(QString, kind);
        QFETCH(int, key);
        QWidget window;
        // Each row builds one kind of StyledButton beside a line edit, so Tab has a place to come
        // from and a click has a focus to leave alone.
        auto *layout = new QHBoxLayout(&window);
        auto *field = new QLineEdit(&window);
        layout->addWidget(field);
        StyledButton *button = nullptr;
        if (kind == "icon")
            button = new IconButton("xmark");
        else if (kind == "text")
            button = new TextButton("Continue");
        else
            button = new CircleXButton;
        layout->addWidget(button);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Qt::TabFocus gives focus from the keyboard only, not from clicks; the last step depends
        // on this policy.
        QCOMPARE(button->focusPolicy(), Qt::TabFocus);
        field->setFocus();
        // A grab taken before the button has focus is kept for comparison; any pixel difference
        // once it is focused counts as a visible mark.
        const QImage unfocused = button->grab().toImage();
        QTest::keyClick(field, Qt::Key_Tab);
        QVERIFY(button->hasFocus());
        QVERIFY2(button->grab().toImage() != unfocused, "no visible focus mark");
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        // Qt::Key(key) turns the int column back into a key. QTRY_COMPARE lets the click arrive
        // through the event loop if it is not emitted at once.
        QTest::keyClick(button, Qt::Key(key));
        QTRY_COMPARE(clicked.count(), 1);
        // A click does not take the focus away from the field.
        field->setFocus();
        // The click presses the button without moving the focus to it.
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(field->hasFocus());
    }

    // The chosen segment of the tab picker stands out from the track at 3:1 or more.
    void tabPickerChosenSegmentStandsOut_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void tabPickerChosenSegmentStandsOut() {
        QFETCH(bool, dark);
        // Switches the palette for this slot only and restores it when the slot returns.
        Appearance appearance(dark);
        NTabPicker picker(QVariant(0), {{QVariant(0), "All"}, {QVariant(1), "Favourites"}});
        picker.resize(240, 36);
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        const QImage image = picker.grab().toImage();
        // Tab 0 is the chosen one, because the picker is bound to 0.
        const int x = picker.tabRect(0).center().x();
        // Inside the chosen plate's top edge, against the track just above it.
        const QColor edge = image.pixelColor(x, 3), track = image.pixelColor(x, 0);
        // The top row must show exactly the track colour v2b3, which also confirms that y 0 lies
        // outside the chosen plate.
        QCOMPARE(track.rgb(), NamedColor::color(QStringLiteral("v2b3")).rgb());
        QVERIFY2(contrast(edge, track) >= 3.0,
                 qPrintable(edge.name() + " on " + track.name() + ": " +
                            QString::number(contrast(edge, track))));
    }

    // A slider's track stands out from the pane it lies on at 3:1 or more, on both sides of the
    // knob.
    void sliderTrackStandsOut_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void sliderTrackStandsOut() {
        QFETCH(bool, dark);
        Appearance appearance(dark);
        QWidget pane;
        // The pane is filled with v2b1, so the track is measured against a known background
        // instead of the plain window colour.
        pane.setAutoFillBackground(true);
        QPalette palette = pane.palette();
        palette.setColor(QPalette::Window, NamedColor::color(QStringLiteral("v2b1")));
        pane.setPalette(palette);
        auto *layout = new QVBoxLayout(&pane);
        auto *slider = new QSlider(Qt::Horizontal, &pane);
        slider->setRange(0, 100);
        slider->setValue(50);
        // SliderTrack::apply is called before the slider joins the layout and is shown.
        SliderTrack::apply(slider);
        layout->addWidget(slider);
        pane.resize(300, 60);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        const QImage image = slider->grab().toImage();
        // The pane's corner pixel at (2, 2) is taken as the background; it lies clear of the
        // slider in the middle.
        const QColor background = pane.grab().toImage().pixelColor(2, 2);
        const int y = image.height() / 2;
        // Samples at one eighth and seven eighths of the width, at the vertical middle. With the
        // value at 50, the knob is in the middle, so one point lies on each side of it. For an
        // image 280 wide, these are x 35 and x 245.
        for (const int x : {image.width() / 8, image.width() * 7 / 8}) {
            const QColor track = image.pixelColor(x, y);
            QVERIFY2(contrast(track, background) >= 3.0,
                     qPrintable(QString("x %1: %2 on %3: %4")
                                    .arg(x)
                                    .arg(track.name(), background.name())
                                    .arg(contrast(track, background))));
        }
    }

    // The track is in the accent colour from the slider's start to its knob, the rest not: in a
    // right-to-left layout the start is at the right, also for a slider turned round after the
    // track was set up.
    void sliderTrackFillsFromItsStart_data() {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::addColumn<bool>("turnedLater");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("startFilled"); // a quarter of the way from the start
        QTest::addColumn<bool>("endFilled");   // a quarter of the way from the end
        // Rows cover both directions at values 0, 50 and 100. Turning after setup is tried only
        // for right to left.
        for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft})
            for (const bool later : {false, true}) {
                if (later && direction == Qt::LeftToRight)
                    continue;
                const char *name = direction == Qt::LeftToRight ? "left to right"
                                   : later                      ? "turned right to left"
                                                                : "right to left";
                // At 0 neither quarter is filled; at 50 only the quarter near the start is; at 100
                // both are.
                QTest::addRow("%s, at 0", name) << direction << later << 0 << false << false;
                QTest::addRow("%s, in the middle", name)
                    << direction << later << 50 << true << false;
                QTest::addRow("%s, at the end", name) << direction << later << 100 << true << true;
            }
    }
    void sliderTrackFillsFromItsStart() {
        QFETCH(Qt::LayoutDirection, direction);
        QFETCH(bool, turnedLater);
        QFETCH(int, value);
        QWidget pane;
        // For turnedLater, the direction is set only after the pane is shown, so the track must
        // follow a later change of direction.
        if (!turnedLater)
            pane.setLayoutDirection(direction);
        auto *layout = new QVBoxLayout(&pane);
        auto *slider = new QSlider(Qt::Horizontal, &pane);
        slider->setRange(0, 100);
        slider->setValue(value);
        SliderTrack::apply(slider);
        layout->addWidget(slider);
        pane.resize(300, 60);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        if (turnedLater)
            pane.setLayoutDirection(direction);
        // The slider inherits its direction from the pane.
        QCOMPARE(slider->layoutDirection(), direction);
        const QImage image = slider->grab().toImage();
        const QColor accent = NamedColor::color(QStringLiteral("v2a1"));
        const int y = image.height() / 2;
        // A pixel counts as filled when each channel is within 8 of the accent, which allows for
        // antialiased or blended edges.
        const auto filled = [&](int x) {
            const QColor shown = image.pixelColor(x, y);
            return qAbs(shown.red() - accent.red()) <= 8 &&
                   qAbs(shown.green() - accent.green()) <= 8 &&
                   qAbs(shown.blue() - accent.blue()) <= 8;
        };
        const int quarter = image.width() / 4;
        // start is a quarter in from the slider's start edge, and end mirrors it. For an image 280
        // wide, quarter is 70: left to right, start is x 70 and end is x 209; right to left, start
        // is 209 and end is 70.
        const int start = direction == Qt::LeftToRight ? quarter : image.width() - 1 - quarter;
        const int end = image.width() - 1 - start;
        // QTEST compares the value against the named column of the current row.
        QTEST(filled(start), "startFilled");
        QTEST(filled(end), "endFilled");
    }

    // File dialogs start in the home folder, not the working folder, and then where the user
    // last accepted one.
    void fileDialogsStartAtHomeThenTheLastFolder() {
        // working becomes the current folder, so a dialog that opened there would fail the check;
        // chosen is the folder the dialog accepts.
        QTemporaryDir working, chosen;
        const QString before = QDir::currentPath();
        // Restores the current folder when the slot returns, even after a failed check. Because
        // the guard is declared after the temporary folders, it runs before they are removed.
        const auto restore = qScopeGuard([before] { QDir::setCurrent(before); });
        QDir::setCurrent(working.path());
        QWidget parent;
        DialogFilePicker picker;
        // The dialog is looked up as a QFileDialog child of the given parent; the result callback
        // ignores what is picked.
        picker.pickFiles(&parent, {}, [](const QList<QUrl> &) {});
        auto *dialog = parent.findChild<QFileDialog *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->directory().absolutePath(), QDir::homePath());
        dialog->setDirectory(chosen.path());
        // done(Accepted) closes the dialog as if the user had accepted, and that must record its
        // folder as the next start folder.
        static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
        QCOMPARE(FileDialogs::startDirectory(), QDir(chosen.path()).absolutePath());
        QWidget other;
        // A second pick under another parent must open in the remembered folder.
        picker.pickFiles(&other, {}, [](const QList<QUrl> &) {});
        QCOMPARE(other.findChild<QFileDialog *>()->directory().absolutePath(),
                 QDir(chosen.path()).absolutePath());
        other.findChild<QFileDialog *>()->reject();
        // A folder gone since leads back home.
        FileDialogs::remember(chosen.path() + "/gone");
        QCOMPARE(FileDialogs::startDirectory(), QDir::homePath());
    }

    void footnoteIsOptional() {
        // With a null footnote, the layout holds only the control; with a footnote, it holds both,
        // 6 pixels apart.
        ControlWithFootnote alone(new QLabel("control"), nullptr);
        QCOMPARE(alone.layout()->count(), 1);
        ControlWithFootnote noted(new QLabel("control"), new QLabel("note"));
        QCOMPARE(noted.layout()->count(), 2);
        QCOMPARE(noted.layout()->spacing(), 6);
    }

    // Labels in a colour of their own (a footnote's, a named one) take the new appearance's at
    // once, whichever way it switches.
    void labelColoursFollowTheAppearance_data() {
        QTest::addColumn<bool>("footnote");
        QTest::addColumn<bool>("toDark");
        QTest::newRow("footnote, light to dark") << true << true;
        QTest::newRow("footnote, dark to light") << true << false;
        QTest::newRow("named colour, light to dark") << false << true;
        QTest::newRow("named colour, dark to light") << false << false;
    }
    void labelColoursFollowTheAppearance() {
        QFETCH(bool, footnote);
        QFETCH(bool, toDark);
        // The switch object is made first, but switchOver is called only after the label has been
        // shown and its colour read.
        const AppearanceSwitch appearance(toDark);

        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *label = new QLabel(QStringLiteral("A line that stands back"));
        if (footnote) {
            layout->addWidget(
                new ControlWithFootnote(new QLabel(QStringLiteral("control")), label));
        } else {
            layout->addWidget(label);
            // Ties the label's WindowText role to the named colour Text 3.
            FollowedColor::named(label, QPalette::WindowText, QStringLiteral("Text 3"));
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // was is read from the label's foreground role before the switch.
        const QColor was = label->palette().color(label->foregroundRole());

        appearance.switchOver();
        // A footnote takes the app palette's placeholder text colour; the named label takes Text 3
        // in the new appearance.
        const QColor expected = footnote ? QApplication::palette().color(QPalette::PlaceholderText)
                                         : NamedColor::color(QStringLiteral("Text 3"));
        // Prevents a pass where nothing changed: the two appearances must give different colours.
        QVERIFY(expected != was);
        // QTRY_COMPARE gives the palette change events time to reach the label.
        QTRY_COMPARE(label->palette().color(label->foregroundRole()), expected);
    }

    // The alert is wide enough for the title bar to show "Error — Tavrin" whole beside its icon
    // and three buttons, and shows all of its text, wrapped into lines of a readable length.
    void errorAlertShowsItsWholeTitleAndText_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("one word") << QStringLiteral("Failed");
        QTest::newRow("one line") << QStringLiteral("Unsupported model gpt-9");
        QTest::newRow("a paragraph")
            << QStringLiteral("Tavrin could not save its settings to "
                              "/home/someone/.config/Tavrin/Tavrin.conf. Changes made now are "
                              "lost when Tavrin quits. ")
                   .repeated(3);
    }
    void errorAlertShowsItsWholeTitleAndText() {
        QFETCH(QString, text);
        const QString nameBefore = QGuiApplication::applicationDisplayName();
        // The display name is set so the title includes it, and the guard restores the previous
        // name on return.
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Tavrin"));
        const auto restore =
            qScopeGuard([&nameBefore] { QGuiApplication::setApplicationDisplayName(nameBefore); });
        // A QPointer, so the guard deletes the alert only if it still exists.
        QPointer<QMessageBox> alert = ErrorAlert::make(nullptr, text);
        const auto close = qScopeGuard([&alert] { delete alert; });
        alert->show();
        QVERIFY(QTest::qWaitForWindowExposed(alert));

        // The title width is measured in the bold style font for MDI subwindow title bars.
        QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
        titleFont.setBold(true);
        const QFontMetrics title(titleFont);
        // Four line heights approximate the icon and three buttons; for a 20-pixel line, this adds
        // 80 pixels to the title's width.
        const int buttons = 4 * title.height(); // the icon and three buttons, a line each
        QVERIFY2(alert->width() >=
                     title.horizontalAdvance(QStringLiteral("Error \u2014 Tavrin")) + buttons,
                 qPrintable(QString::number(alert->width())));

        // qt_msgbox_label is the object name QMessageBox gives its text label.
        auto *label = alert->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        const QFontMetrics body(label->font());
        // Every line of the text fits: wrapped, the label is tall enough for all of them.
        QVERIFY(label->width() >=
                std::min(body.horizontalAdvance(text), body.horizontalAdvance(QString(30, u'x'))));
        // When wrapped, the label's height must cover heightForWidth at its actual width; when not
        // wrapped, the whole text must fit on one line.
        if (label->wordWrap())
            QVERIFY(label->height() >= label->heightForWidth(label->width()));
        else
            QVERIFY(label->width() >= body.horizontalAdvance(text));
        // Lines of a readable length, not one line as wide as the screen.
        QVERIFY(label->width() <= 80 * body.averageCharWidth());
    }

    // The flow runs from the start of the line as the layout direction has it: a right-to-left
    // window mirrors it, as it mirrors a box layout, the wrapped line included.
    void flowFollowsTheLayoutDirection_data() {
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<int>>("lefts"); // each item's left edge, in order
        QTest::addColumn<QList<int>>("tops");
        // Items 50, 60 and 70 wide, 10 apart, in a row with 4 pixels of margin at each side.
        QTest::newRow("left to right")
            << int(Qt::LeftToRight) << 308 << QList<int>{4, 64, 134} << QList<int>{4, 4, 4};
        // Width 308 leaves 300 inside the margins, so the first item's right edge is at 304. The
        // lefts are 304 − 50 = 254, then 254 − 10 − 60 = 184, then 184 − 10 − 70 = 104.
        QTest::newRow("right to left")
            << int(Qt::RightToLeft) << 308 << QList<int>{254, 184, 104} << QList<int>{4, 4, 4};
        // Width 158 puts the right edge at 154. Item 1 goes at 104 and item 2 at 34; item 3 would
        // reach left of the margin, so it wraps to 154 − 70 = 84 on a second row at top 4 + 20 + 2
        // = 26.
        QTest::newRow("right to left, wrapped")
            << int(Qt::RightToLeft) << 158 << QList<int>{104, 34, 84} << QList<int>{4, 4, 26};
    }
    void flowFollowsTheLayoutDirection() {
        QFETCH(int, direction);
        QFETCH(int, width);
        QFETCH(QList<int>, lefts);
        QFETCH(QList<int>, tops);
        QWidget row;
        row.setLayoutDirection(Qt::LayoutDirection(direction));
        // The table's tops show 10 as the gap between items in a row and 2 as the gap between
        // rows.
        auto *flow = new FlowLayout(&row, 10, 2);
        flow->setContentsMargins(4, 4, 4, 4);
        QList<QWidget *> items;
        for (int itemWidth : {50, 60, 70}) {
            auto *item = new QWidget(&row);
            item->setFixedSize(itemWidth, 20);
            flow->addWidget(item);
            items.append(item);
        }
        // heightForWidth sizes the row to its wrapped height, and setGeometry lays the items out
        // at once, without waiting for the event loop.
        row.resize(width, flow->heightForWidth(width));
        flow->setGeometry(row.rect());
        for (qsizetype i = 0; i < items.size(); ++i) {
            QCOMPARE(items[i]->x(), lefts[i]);
            QCOMPARE(items[i]->y(), tops[i]);
        }
    }
};

// QTEST_MAIN creates the application object and runs the slots; the moc include supplies the
// meta-object for the Q_OBJECT class defined in this .cpp file.
QTEST_MAIN(tst_Kit)
#include "tst_Kit.moc"
