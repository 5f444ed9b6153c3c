#include "support/TestMain.h"

#include "ui/chat/PromptBarView.h"
#include "ui/kit/Buttons.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace {

class NoButtonStyle final : public PromptBarView::Style {
public:
    bool showsSendButton() const override { return false; }
    bool showsBarBackground() const override { return false; }
};

} // namespace

class tst_PromptBarView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void submitKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("submits");
        QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << true;
        QTest::newRow("keypad Enter")
            << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << true;
        QTest::newRow("Shift-Return: line break")
            << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
        QTest::newRow("Shift-keypad Enter: line break")
            << int(Qt::Key_Enter) << (Qt::ShiftModifier | Qt::KeypadModifier) << false;
        QTest::newRow("Ctrl-Return")
            << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
        QTest::newRow("Shift-Ctrl-Return")
            << int(Qt::Key_Return) << (Qt::ShiftModifier | Qt::ControlModifier) << true;
    }
    void submitKeys() {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, submits);
        PromptBarView bar;
        QSignalSpy spy(&bar, &PromptBarView::submitted);
        QTest::keyClicks(bar.editor(), "hello ");
        QTest::keyClick(bar.editor(), Qt::Key(key), modifiers);
        if (submits) {
            QCOMPARE(spy.count(), 1);
            QCOMPARE(spy.at(0).at(0).toString(), QString("hello ")); // not trimmed
            QCOMPARE(bar.text(), QString());
        } else {
            QCOMPARE(spy.count(), 0);
            QCOMPARE(bar.text(), QString("hello \n"));
        }
    }

    void emptyTextIsPassedOn() {
        PromptBarView bar;
        QSignalSpy spy(&bar, &PromptBarView::submitted);
        QTest::keyClick(bar.editor(), Qt::Key_Return);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QString());
    }

    void heldReturnSubmitsEachRepeat() {
        PromptBarView bar;
        QSignalSpy spy(&bar, &PromptBarView::submitted);
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString("\r"), true);
        QApplication::sendEvent(bar.editor(), &repeat);
        QApplication::sendEvent(bar.editor(), &repeat);
        QCOMPARE(spy.count(), 2);
    }

    void sendButtonStates() {
        PromptBarView bar;
        QSignalSpy submitted(&bar, &PromptBarView::submitted);
        QSignalSpy cancelled(&bar, &PromptBarView::cancelRequested);
        QVERIFY(bar.sendButton());
        QCOMPARE(bar.sendButton()->symbol(), QString("paperplane.fill"));
        QVERIFY(bar.editor()->isEnabled());

        QTest::keyClicks(bar.editor(), "question");
        bar.sendButton()->click();
        QCOMPARE(submitted.count(), 1);
        QCOMPARE(submitted.at(0).at(0).toString(), QString("question"));
        QCOMPARE(cancelled.count(), 0);

        bar.setLoading(true);
        QCOMPARE(bar.sendButton()->symbol(), QString("stop.fill"));
        QVERIFY(!bar.editor()->isEnabled());
        QVERIFY(bar.sendButton()->isEnabled());
        bar.sendButton()->click();
        QCOMPARE(cancelled.count(), 1);
        QCOMPARE(submitted.count(), 1);

        bar.setLoading(false);
        QCOMPARE(bar.sendButton()->symbol(), QString("paperplane.fill"));
        QVERIFY(bar.editor()->isEnabled());
    }

    void loadingRefusesEverySubmitAndKeepsText() {
        PromptBarView bar;
        QSignalSpy spy(&bar, &PromptBarView::submitted);
        QTest::keyClicks(bar.editor(), "draft");
        bar.setLoading(true);
        bar.submit();
        QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(bar.editor(), &ret);
        QCOMPARE(spy.count(), 0);
        bar.setLoading(false);
        QCOMPARE(bar.text(), QString("draft"));
    }

    void attachmentButtonWorksWhileLoading() {
        PromptBarView bar;
        QSignalSpy spy(&bar, &PromptBarView::attachmentRequested);
        bar.setLoading(true);
        QVERIFY(bar.attachmentButton()->isEnabled());
        bar.attachmentButton()->click();
        QCOMPARE(spy.count(), 1);
    }

    void escape_data() {
        QTest::addColumn<bool>("inPanel");
        QTest::newRow("main window") << false;
        QTest::newRow("floating panel") << true;
    }
    void escape() {
        QFETCH(bool, inPanel);
        PromptBarView bar;
        bar.setInFloatingPanel(inPanel);
        QSignalSpy resign(&bar, &PromptBarView::resignMainWindowRequested);
        QSignalSpy cancelled(&bar, &PromptBarView::cancelRequested);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(bar.editor(), &escape);
        QVERIFY(escape.isAccepted());
        QCOMPARE(resign.count(), inPanel ? 1 : 0);
        QCOMPARE(cancelled.count(), 0);
    }

    void styleWithoutSendButton() {
        PromptBarView bar(std::make_shared<NoButtonStyle>());
        QVERIFY(!bar.sendButton());
        QVERIFY(bar.attachmentButton());
    }

    void editorGrowsToItsLimit() {
        PromptBarView bar;
        bar.resize(400, 100);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QCOMPARE(bar.editor()->height(), PromptBarView::minimumEditorHeight);
        bar.editor()->setPlainText("1\n2\n3");
        QTRY_VERIFY(bar.editor()->height() > PromptBarView::minimumEditorHeight);
        bar.editor()->setPlainText(QString("line\n").repeated(100));
        QTRY_COMPARE(bar.editor()->height(), PromptBarView::maximumEditorHeight);
    }

    void focusFollowsRequest() {
        PromptBarView bar;
        bar.show();
        bar.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&bar));
        bar.setFocusRequested(true);
        QTRY_VERIFY(bar.editor()->hasFocus());
        bar.setFocusRequested(false);
        QTRY_VERIFY(!bar.editor()->hasFocus());
    }

    // While a reply streams the editor is disabled and the keyboard moves on to the stop button;
    // when the reply ends it comes back to the editor, unless the user took it elsewhere.
    void keyboardReturnsWhenReplyEnds_data() {
        QTest::addColumn<bool>("userMovesAway");
        QTest::newRow("stays in the bar") << false;
        QTest::newRow("user moved to another field") << true;
    }

    void keyboardReturnsWhenReplyEnds() {
        QFETCH(bool, userMovesAway);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *bar = new PromptBarView({}, &window);
        auto *other = new QLineEdit(&window);
        layout->addWidget(bar);
        layout->addWidget(other);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        bar->editor()->setFocus();
        QTRY_VERIFY(bar->editor()->hasFocus());
        bar->setLoading(true);
        QTRY_VERIFY(!bar->editor()->hasFocus());
        if (userMovesAway)
            other->setFocus();
        bar->setLoading(false);
        if (userMovesAway) {
            QVERIFY(other->hasFocus());
        } else {
            QTRY_VERIFY(bar->editor()->hasFocus());
            QTest::keyClicks(QApplication::focusWidget(), "Next");
            QCOMPARE(bar->editor()->toPlainText(), QStringLiteral("Next"));
        }
    }

    // Tab walks the bar's controls in the order they sit, attachment button first, and
    // Shift+Tab walks them back; focus given to the bar itself lands in the editor.
    void tabWalksTheBarInItsOrder() {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *before = new QLineEdit(&window);
        auto *bar = new PromptBarView({}, &window);
        auto *after = new QLineEdit(&window);
        layout->addWidget(before);
        layout->addWidget(bar);
        layout->addWidget(after);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const QList<QWidget *> order{before, bar->attachmentButton(), bar->editor(),
                                     bar->sendButton(), after};
        before->setFocus();
        for (qsizetype i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), order[i]);
        }
        for (qsizetype i = order.size() - 2; i >= 0; --i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), order[i]);
        }
        bar->setFocus();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(bar->editor()));
    }

    // Tab leaves the prompt for the next control, Shift+Tab for the one before; no tab
    // character goes into the text.
    void tabLeavesThePrompt() {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *before = new QLineEdit(&window);
        auto *bar = new PromptBarView({}, &window);
        auto *after = new QLineEdit(&window);
        layout->addWidget(before);
        layout->addWidget(bar);
        layout->addWidget(after);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        bar->editor()->setFocus();
        QTest::keyClicks(bar->editor(), "Hi");
        // The send button is on the way out: Tab visits it, then the next field.
        for (int i = 0; i < 3 && !after->hasFocus(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(after->hasFocus());
        QCOMPARE(bar->editor()->toPlainText(), QStringLiteral("Hi"));
        bar->editor()->setFocus();
        QTest::keyClick(bar->editor(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(!bar->editor()->hasFocus());
        QCOMPARE(bar->editor()->toPlainText(), QStringLiteral("Hi"));
    }
};

QTEST_MAIN(tst_PromptBarView)
#include "tst_PromptBarView.moc"
