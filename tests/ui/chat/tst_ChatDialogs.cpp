/*
 * Tests the system prompt dialog and the active tools dialog, shown offscreen. A small registry of
 * three tools feeds the dialogs, along with an embeddings lookup that yields a service only when
 * told a key exists and a binding onto a plain string list, so each test can read back what a
 * dialog wrote. The system prompt tests cover saving text verbatim, Cancel restoring the stored
 * text, the discard question on Escape or close, and Tab keys moving focus without typing. The
 * tool tests cover switch order, how the disabled list treats duplicates and unknown ids, locks
 * when no embeddings service is found, even row spacing and the logged lookup result.
 */
#include "support/StdoutCapture.h"
#include "support/TestMain.h"

#include "core/chat/Chat.h"
#include "tools/GPTTools.h"
#include "ui/chat/ActiveToolsDialog.h"
#include "ui/chat/DisabledTools.h"
#include "ui/chat/SystemPromptDialog.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/ErrorAlert.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>

namespace {

// An embeddings service whose vectors are always empty; the lookups below return it when a key is
// assumed.
class AnEmbeddings final : public AIEmbeddingsServiceProtocol {
public:
    QCoro::Task<QList<QList<double>>> embeddings(QString, Cancellation) override { co_return {}; }
};

// Tool classes as the registry knows them; only the names matter to the dialog.
const GPTToolFunction::Type plainType{QStringLiteral("ListFiles"), nullptr, nullptr};
// The search and extract types are the two the lock test expects to need an embeddings service;
// the list-files type does not.
const GPTToolFunction::Type searchType{QStringLiteral("SearchDocumentsFunction"), nullptr, nullptr};
const GPTToolFunction::Type extractType{QStringLiteral("ExtractURLContent"), nullptr, nullptr};

// Registers three tools in the order list, search, extract, which the dialog's switches follow;
// the disabled list stores the second names given (listFiles, searchDocuments, extractURLContent),
// not the registry keys, and the last display name keeps its angle brackets for the text check.
std::unique_ptr<GPTTools> registry() {
    auto tools = std::make_unique<GPTTools>();
    tools->registerFunction(
        QStringLiteral("list_files"),
        {QStringLiteral("listFiles"), &plainType, {}, QStringLiteral("List Files")});
    tools->registerFunction(
        QStringLiteral("search_documents"),
        {QStringLiteral("searchDocuments"), &searchType, {}, QStringLiteral("Search Documents")});
    tools->registerFunction(QStringLiteral("extract_url"),
                            {QStringLiteral("extractURLContent"),
                             &extractType,
                             {},
                             QStringLiteral("Extract <URL> content")});
    return tools;
}

// The returned lookup yields a service when withKey is true and nullptr otherwise; the flag is
// captured by value, so the lookup stays usable after this returns.
EmbeddingsServiceLookup lookup(bool withKey) {
    return [withKey]() -> std::unique_ptr<AIEmbeddingsServiceProtocol> {
        if (!withKey)
            return nullptr;
        return std::make_unique<AnEmbeddings>();
    };
}

// The binding reads and writes the caller's list by reference, so the list must outlive every
// dialog bound to it; dialogs bound to the same list share one stored state, which the
// switched-off-twice test relies on.
DisabledTools::Binding bind(QStringList &list) {
    return {[&list] { return list; }, [&list](const QStringList &value) { list = value; }};
}

} // namespace

// The system prompt and active tools sheets, offscreen.
class tst_ChatDialogs final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // Each row gives the stored prompt and the typed text; saving must store the typed text
    // exactly, so an absent prompt saved untouched becomes an empty string, and whitespace or
    // markup is kept as it is.
    void systemPromptSavesVerbatim_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("typed");
        QTest::newRow("none, saved untouched: empty, not none")
            << std::optional<QString>() << QString();
        QTest::newRow("spaces and line breaks")
            << std::optional<QString>(QStringLiteral("old")) << QStringLiteral("  \n\n  ");
        QTest::newRow("markup stays text")
            << std::optional<QString>() << QStringLiteral("<b>be brief</b>\n");
    }
    void systemPromptSavesVerbatim() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, typed);
        auto chat = std::make_shared<Chat>();
        chat->setUserSystemMessage(stored);
        SystemPromptDialog dialog(chat);
        dialog.show();
        // The editor opens with the stored text, or empty when no prompt is stored.
        QCOMPARE(dialog.editor()->toPlainText(), stored.value_or(QString()));
        dialog.editor()->setPlainText(typed);
        dialog.saveButton()->click();
        QCOMPARE(chat->userSystemMessage(), std::optional<QString>(typed));
        // Save both writes and closes, and the dialog reports Accepted.
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // Cancel is the dialog's own button here: it puts the stored text back into the editor, writes
    // nothing and leaves the dialog open.
    void systemPromptCancelRestoresAndStaysOpen() {
        auto chat = std::make_shared<Chat>();
        chat->setUserSystemMessage(QStringLiteral("stored"));
        SystemPromptDialog dialog(chat);
        dialog.show();
        dialog.editor()->setPlainText(QStringLiteral("edited"));
        dialog.cancelButton()->click();
        QCOMPARE(dialog.editor()->toPlainText(), QStringLiteral("stored"));
        QCOMPARE(chat->userSystemMessage(), std::optional<QString>(QStringLiteral("stored")));
        QVERIFY(dialog.isVisible());
    }

    // Escape and the window's close button lose no typed text: unchanged text closes at once,
    // edited text only after "Discard" (and never saves); "Cancel" in the question keeps editing.
    void systemPromptEscapeAndCloseAskBeforeDiscarding_data() {
        QTest::addColumn<bool>("escape"); // else the window's close button
        QTest::addColumn<bool>("edited");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("closed");
        // NoButton marks rows where no question must appear, because unchanged text closes at
        // once.
        const auto none = QMessageBox::NoButton;
        QTest::newRow("escape, unchanged") << true << false << none << true;
        QTest::newRow("close, unchanged") << false << false << none << true;
        QTest::newRow("escape, edited, keep editing")
            << true << true << QMessageBox::Cancel << false;
        QTest::newRow("close, edited, keep editing")
            << false << true << QMessageBox::Cancel << false;
        QTest::newRow("escape, edited, discard") << true << true << QMessageBox::Discard << true;
        QTest::newRow("close, edited, discard") << false << true << QMessageBox::Discard << true;
    }
    void systemPromptEscapeAndCloseAskBeforeDiscarding() {
        QFETCH(bool, escape);
        QFETCH(bool, edited);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, closed);
        auto chat = std::make_shared<Chat>();
        chat->setUserSystemMessage(QStringLiteral("stored"));
        SystemPromptDialog dialog(chat);
        dialog.show();
        // The key click and close must reach a window that is actually shown.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        if (edited)
            dialog.editor()->setPlainText(QStringLiteral("typed with care"));
        if (escape)
            QTest::keyClick(dialog.editor(), Qt::Key_Escape);
        else
            dialog.close();
        // Where a question is expected the dialog stays open until it is answered; the QPointer
        // turning null shows the question box is deleted after the click.
        if (answer != QMessageBox::NoButton) {
            QVERIFY(dialog.isVisible());
            QPointer<QMessageBox> question = dialog.discardQuestion();
            QVERIFY(question);
            QTRY_VERIFY(question->isVisible());
            question->button(answer)->click();
            QTRY_VERIFY(!question);
        } else {
            QVERIFY(!dialog.discardQuestion());
        }
        // The dialog is closed only for unchanged text or after Discard; in every row the stored
        // prompt is untouched, and a closed dialog reports Rejected.
        QCOMPARE(!dialog.isVisible(), closed);
        // After Discard or Cancel the edited text is still in the editor; it is simply never
        // saved.
        QCOMPARE(dialog.editor()->toPlainText(),
                 edited ? QStringLiteral("typed with care") : QStringLiteral("stored"));
        QCOMPARE(chat->userSystemMessage(), std::optional<QString>(QStringLiteral("stored")));
        if (closed)
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // Tab and Ctrl+Tab move the keyboard on, Shift+Tab and Ctrl+Shift+Tab back, from the editor
    // and from the buttons alike, wrapping round; they type nothing: a tab character in the
    // editor would be saved and sent with the prompt.
    void systemPromptTabKeysMoveTheKeyboard_data() {
        QTest::addColumn<QString>("from"); // the control with the keyboard
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("lands"); // the control that takes the keyboard
        // Controls are found by object name: the editor by this name, the buttons by their text.
        const QString editor = QStringLiteral("systemPromptEditor");
        const Qt::KeyboardModifiers none;
        const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        const int tab = Qt::Key_Tab;
        // Shift+Tab reaches widgets as Key_Backtab with Shift held, so the backward rows send that
        // key.
        const int backtab = Qt::Key_Backtab;
        // Focus runs editor, Cancel, Save and wraps round: forward from the editor lands on
        // Cancel, backward on Save, and forward from Save lands on the editor again.
        QTest::newRow("Tab in the editor") << editor << tab << none << "Cancel";
        QTest::newRow("Shift+Tab in the editor") << editor << backtab << shift << "Save";
        QTest::newRow("Ctrl+Tab in the editor") << editor << tab << ctrl << "Cancel";
        QTest::newRow("Ctrl+Shift+Tab in the editor")
            << editor << backtab << (ctrl | shift) << "Save";
        QTest::newRow("Ctrl+Tab on Cancel") << "Cancel" << tab << ctrl << "Save";
        QTest::newRow("Ctrl+Shift+Tab on Cancel")
            << "Cancel" << backtab << (ctrl | shift) << editor;
        QTest::newRow("Ctrl+Tab on Save") << "Save" << tab << ctrl << editor;
        QTest::newRow("Ctrl+Shift+Tab on Save") << "Save" << backtab << (ctrl | shift) << "Cancel";
        // Where the key map offers Ctrl+Shift+Tab as Tab with Shift.
        QTest::newRow("Ctrl+Shift+Tab as Tab on Save")
            << "Save" << tab << (ctrl | shift) << "Cancel";
    }
    void systemPromptTabKeysMoveTheKeyboard() {
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, lands);
        auto chat = std::make_shared<Chat>();
        // A known text lets the test prove that no tab character was typed.
        chat->setUserSystemMessage(QStringLiteral("You are a pirate."));
        SystemPromptDialog dialog(chat);
        dialog.show();
        // The focus checks need an active window with the editor already holding the keyboard.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTRY_COMPARE(QApplication::focusWidget(), dialog.editor());
        // With the cursor at the end, a typed tab would be appended and change the text.
        dialog.editor()->moveCursor(QTextCursor::End);
        auto *start = dialog.findChild<QWidget *>(from);
        QVERIFY(start);
        // Focus is given as keyboard navigation would give it, before the key is sent to that
        // control.
        start->setFocus(Qt::TabFocusReason);
        QTest::keyClick(start, Qt::Key(key), modifiers);
        QCOMPARE(dialog.editor()->toPlainText(), QStringLiteral("You are a pirate."));
        QWidget *const landed = QApplication::focusWidget();
        QVERIFY(landed);
        QCOMPARE(landed->objectName(), lands);
        QVERIFY(dialog.isVisible());
        // Saving afterwards shows that the stored prompt gained no tab either.
        dialog.saveButton()->click();
        QCOMPARE(chat->userSystemMessage(),
                 std::optional<QString>(QStringLiteral("You are a pirate.")));
    }

    // Named as the other dialogs are ("Context Memory"); the desktop adds " — Tavrin", and the
    // dialog is wide enough for it to show that title whole.
    void dialogsAreNamed_data() {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("system prompt") << "System Prompt";
        QTest::newRow("active tools") << "Active Tools";
    }
    void dialogsAreNamed() {
        QFETCH(QString, dialog);
        // The tools and list are made for both rows because the tools dialog needs them; one
        // QDialog pointer holds either dialog.
        auto tools = registry();
        QStringList disabled;
        std::unique_ptr<QDialog> shown;
        if (dialog == u"System Prompt")
            shown = std::make_unique<SystemPromptDialog>(std::make_shared<Chat>());
        else
            shown = std::make_unique<ActiveToolsDialog>(*tools, lookup(true), bind(disabled));
        QCOMPARE(shown->windowTitle(), dialog);
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
        // The dialog must be at least as wide as the alert minimum, so its title shows whole; on
        // failure the message prints the actual width.
        QVERIFY2(shown->width() >= ErrorAlert::minimumWidth(shown.get()),
                 qPrintable(QString::number(shown->width())));
    }

    // The prompt saved meanwhile in another window showing the chat is not the user's edit here:
    // Escape closes without asking and nothing is written.
    void systemPromptSavedElsewhereIsNoEditHere() {
        auto chat = std::make_shared<Chat>();
        chat->setUserSystemMessage(QStringLiteral("stored"));
        SystemPromptDialog dialog(chat);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The chat changes after the dialog opened, so the editor no longer matches the stored
        // prompt, yet Escape must close without asking and leave the other window's text stored.
        chat->setUserSystemMessage(QStringLiteral("saved elsewhere"));
        QTest::keyClick(dialog.editor(), Qt::Key_Escape);
        QVERIFY(!dialog.discardQuestion());
        QVERIFY(!dialog.isVisible());
        QCOMPARE(chat->userSystemMessage(), QStringLiteral("saved elsewhere"));
    }

    void oneSwitchPerToolInRegistryOrder() {
        auto tools = registry();
        // "gone" is an id no tool has; it must survive any switching.
        QStringList disabled{QStringLiteral("searchDocuments"), QStringLiteral("gone")};
        ActiveToolsDialog dialog(*tools, lookup(true), bind(disabled));
        dialog.show();
        const QList<QCheckBox *> switches = dialog.switches();
        // There is one switch per tool, and the third shows its display name with the angle
        // brackets as given.
        QCOMPARE(switches.size(), 3);
        QCOMPARE(switches.at(2)->text(), QStringLiteral("Extract <URL> content"));
        // A switch is checked when its id is absent from the disabled list: listFiles is on, and
        // searchDocuments is off.
        QVERIFY(switches.at(0)->isChecked());
        QVERIFY(!switches.at(1)->isChecked());
        for (QCheckBox *toggle : switches)
            QVERIFY(toggle->isEnabled());
        // An id no tool has stays in the list.
        switches.at(1)->click();
        QCOMPARE(disabled, QStringList{"gone"});
        // Every button of the dialog does something: there is no dead help button.
        QCOMPARE(dialog.findChildren<QAbstractButton *>().size(), switches.size());
    }

    // The second dialog was built while the list was empty, so its switch is still on and the
    // click switches listFiles off again; the list keeps one copy, because switching off adds an
    // id only when it is absent.
    void switchedOffTwiceIsStoredOnce() {
        auto tools = registry();
        QStringList disabled;
        ActiveToolsDialog first(*tools, lookup(true), bind(disabled));
        ActiveToolsDialog second(*tools, lookup(true), bind(disabled));
        first.show();
        second.show();
        first.switches().at(0)->click();
        second.switches().at(0)->click();
        QCOMPARE(disabled, QStringList{"listFiles"});
    }

    // The list holds listFiles twice; switching it on removes both copies and keeps "x".
    void switchingOnRemovesEveryCopy() {
        auto tools = registry();
        QStringList disabled{QStringLiteral("listFiles"), QStringLiteral("x"),
                             QStringLiteral("listFiles")};
        ActiveToolsDialog dialog(*tools, lookup(true), bind(disabled));
        dialog.show();
        QVERIFY(!dialog.switches().at(0)->isChecked());
        dialog.switches().at(0)->click();
        QCOMPARE(disabled, QStringList{"x"});
    }

    // With no service, the search and extract rows are disabled and each shows a note, while the
    // list-files row has none; the lookup's result is logged as "service? none".
    void embeddingToolsNeedTheOpenAIKey() {
        auto tools = registry();
        QStringList disabled{QStringLiteral("searchDocuments")};
        StdoutCapture output;
        ActiveToolsDialog dialog(*tools, lookup(false), bind(disabled));
        dialog.show();
        const QList<QCheckBox *> switches = dialog.switches();
        QVERIFY(switches.at(0)->isEnabled());
        QVERIFY(!dialog.lockNote(0));
        for (int row : {1, 2}) {
            QVERIFY(!switches.at(row)->isEnabled());
            QVERIFY(dialog.lockNote(row));
            QCOMPARE(dialog.lockNote(row)->text(), QStringLiteral("Requires OpenAI API key"));
        }
        // A locked switch still shows the state stored for it.
        QVERIFY(!switches.at(1)->isChecked()); // the stored state still shows
        QVERIFY(output.lines().contains(QStringLiteral("service? none")));
    }

    // The rows stand evenly apart, the rows of the embedding tools too, with the OpenAI key and
    // without it (their note shown over them).
    void rowsStandEvenlyApart_data() {
        QTest::addColumn<bool>("withKey");
        QTest::newRow("with the key") << true;
        QTest::newRow("without the key") << false;
    }
    void rowsStandEvenlyApart() {
        QFETCH(bool, withKey);
        // An embedding tool between plain ones, as in the app's registry.
        GPTTools tools;
        // Six tools, with the two embedding ones at positions 1 and 3 between plain ones.
        for (const QString &id : {QStringLiteral("memorize"), QStringLiteral("extractURLContent"),
                                  QStringLiteral("readFile"), QStringLiteral("searchDocuments"),
                                  QStringLiteral("listFiles"), QStringLiteral("createFile")}) {
            const GPTToolFunction::Type *type =
                id == QLatin1String("extractURLContent") ? &extractType
                : id == QLatin1String("searchDocuments") ? &searchType
                                                         : &plainType;
            tools.registerFunction(id, {id, type, {}, id});
        }
        QStringList disabled;
        StdoutCapture output;
        ActiveToolsDialog dialog(tools, lookup(withKey), bind(disabled));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QList<QCheckBox *> switches = dialog.switches();
        QCOMPARE(switches.size(), 6);
        QStringList pitches;
        // Each pitch is the vertical distance between neighbouring switch centres in dialog
        // coordinates, e.g. centres at 20, 48 and 76 give "28 28"; comparing the joined list with
        // copies of the first pitch shows every gap is equal and prints them all on failure.
        for (int i = 1; i < switches.size(); ++i)
            pitches.append(QString::number(
                switches.at(i)->mapTo(&dialog, switches.at(i)->rect().center()).y() -
                switches.at(i - 1)->mapTo(&dialog, switches.at(i - 1)->rect().center()).y()));
        QCOMPARE(pitches.join(QLatin1Char(' ')),
                 QStringList(pitches.size(), pitches.first()).join(QLatin1Char(' ')));
        // A gap at least one switch high means the rows do not overlap.
        QVERIFY(pitches.first().toInt() >= switches.first()->height());
    }

    void logLineNamesNoService() {
        auto tools = registry();
        QStringList disabled;
        StdoutCapture output;
        ActiveToolsDialog dialog(*tools, lookup(true), bind(disabled));
        dialog.show();
        // QtTest writes to the same output: only the dialog's own lines count.
        const QStringList lines = output.lines().filter(QStringLiteral("service?"));
        // With a service found, the dialog writes exactly one such line, "service? available".
        QCOMPARE(lines, QStringList{"service? available"});
    }

    // The list rules on their own: an empty list has every tool on; switching off an id already
    // present leaves the list as it was, or else appends the id; switching on removes every copy.
    void disabledListRules() {
        QVERIFY(DisabledTools::isOn({}, QStringLiteral("a")));
        QCOMPARE(DisabledTools::switchedOff({"b", "a"}, QStringLiteral("a")),
                 (QStringList{"b", "a"}));
        QCOMPARE(DisabledTools::switchedOff({"b"}, QStringLiteral("a")), (QStringList{"b", "a"}));
        QCOMPARE(DisabledTools::switchedOn({"a", "b", "a"}, QStringLiteral("a")), QStringList{"b"});
    }
};

QTEST_MAIN(tst_ChatDialogs)
#include "tst_ChatDialogs.moc"
