/*
 * Drives the settings window, its General, Chat, Tools and Image Generation panes, the per-chat
 * settings pane, the segmented picker and the context memory form through QTest, and checks what
 * they show and what they write. Every test function gets fresh settings from a new
 * SettingsFixture in init(), while the one GPTToolsManger made in initTestCase hands its shared
 * registered tools to every pane. Panes are built, shown and driven by synthetic keys, clicks and
 * wheel events. Results are read back from AppSettings, a Chat's config, a MemorySecretStore,
 * grabbed pixels, or the request body a FakeHttpServer receives. Pictures are saved only when
 * TAVRIN_SCREENSHOTS names a folder.
 */
#include "support/AwaitTask.h"
#include "support/FakeHttpServer.h"
#include "support/TestMain.h"

#include "app/TavrinApp.h"
#include "core/chat/Chat.h"
#include "core/settings/SettingsFixture.h"
#include "engine/ChatServiceCoordinator.h"
#include "providers/openai/OpenAIChatService.h"
#include "tools/GPTTools.h"
#include "tools/GPTToolsManger.h"
#include "ui/chat/ChatExtraView.h"
#include "ui/chat/SlideSplitGeometry.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/FittingComboBox.h"
#include "ui/kit/FormTextField.h"
#include "ui/kit/NamedColor.h"
#include "ui/settings/ChatSettingsView.h"
#include "ui/settings/ContextMemoryForm.h"
#include "ui/settings/GeneralChatSettingsView.h"
#include "ui/settings/GeneralImageGenerationSettingsView.h"
#include "ui/settings/GeneralSettingsView.h"
#include "ui/settings/GeneralToolsSettingsView.h"
#include "ui/settings/SegmentedPicker.h"
#include "ui/settings/SettingsForm.h"
#include "ui/settings/SettingsView.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

namespace {

using Provider = AppSettings::APIKeys::Provider;
using Option = AIService::ChatModel::Option;
using ImageOption = AIService::ImageModelOption;

// Collects the texts of all labels under the widget that would be visible if the widget were
// shown. isVisibleTo judges relative to the widget, so labels hidden inside it are skipped even
// before its window is exposed. The texts come in findChildren's order.
QStringList labelTexts(const QWidget &widget) {
    QStringList texts;
    for (const QLabel *label : widget.findChildren<QLabel *>())
        if (label->isVisibleTo(&widget))
            texts.append(label->text());
    return texts;
}

// Shows a widget the way a window does and, when asked, saves a picture of it.
void showAndShoot(QWidget &widget, const QString &name) {
    // A fixed size makes every saved picture and layout comparable from run to run.
    widget.resize(560, 720);
    widget.show();
    // A failing QVERIFY here returns only from this helper; the test is marked failed, but the
    // calling test goes on.
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    // With the variable unset or empty nothing is written, so the helper costs only the show and
    // the wait.
    if (const QString folder = qEnvironmentVariable("TAVRIN_SCREENSHOTS"); !folder.isEmpty()) {
        QTest::qWait(100); // a pane replaced a moment ago gets its layout first
        widget.grab().save(folder + "/" + name + ".png");
    }
}

// Wraps one JSON payload as a server-sent event: a "data: " line ended by the blank line that
// closes the event.
QByteArray sseEvent(const QByteArray &json) {
    return "data: " + json + "\n\n";
}

} // namespace

// The settings window and its panes on screen, and the per-chat pane down to a request's body.
class tst_SettingsPanes : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsFixture> m_fixture;
    // Rebuilt before every test function from the current fixture, so no test sees another's
    // settings.
    std::unique_ptr<AppSettings> m_settings;
    // Made once for the whole run; its shared() tool registry is handed to every pane that lists
    // tools.
    std::unique_ptr<GPTToolsManger> m_tools;
    // Config root for autostart entries; generalPaneRecordsAKeyPress looks for
    // autostart/tavrin.desktop under it.
    QTemporaryDir m_config;

    // Valid only after init() has run for the current test function.
    AppSettings &settings() { return *m_settings; }
    // An autostart entry named "tavrin" for the given binary path, written under m_config rather
    // than the real user config.
    AutostartEntry autostart() {
        return AutostartEntry("tavrin", "/usr/bin/tavrin", m_config.path());
    }

private slots:
    // Runs once before all test functions; the tools manager lives until the test object is
    // destroyed.
    void initTestCase() {
        TAVRIN_TEST_INIT();
        m_tools = std::make_unique<GPTToolsManger>();
    }
    // Runs before each test function. The old settings are dropped before the fixture is replaced,
    // so they are destroyed while the fixture they came from still exists.
    void init() {
        m_settings.reset();
        m_fixture = std::make_unique<SettingsFixture>();
        m_settings = m_fixture->newSettings();
    }

    // The window opened on the general tab shows all five tabs and selects the second.
    void settingsWindowStartsOnGeneral() {
        SettingsView view(SettingsView::Settings::general, settings(), &m_tools->shared(),
                          autostart());
        QCOMPARE(view.windowTitle(), QStringLiteral("Tavrin Settings"));
        QStringList tabs;
        for (int i = 0; i < view.tabBar()->count(); ++i)
            tabs.append(view.tabBar()->tabText(i));
        QCOMPARE(tabs, (QStringList{"API Keys", "General", "Chat", "Tools", "Image Generation"}));
        // Index 1 is "General" in the tab list checked just above.
        QCOMPARE(view.tabBar()->currentIndex(), 1);
        QVERIFY(qobject_cast<GeneralSettingsView *>(view.pane()));
        QCOMPARE(view.navigationTitle(), QStringLiteral("Settings - General"));

        // Each tab makes its pane afresh.
        QPointer<QWidget> general = view.pane();
        // Index 4 is "Image Generation".
        view.tabBar()->setCurrentIndex(4);
        QVERIFY(qobject_cast<GeneralImageGenerationSettingsView *>(view.pane()));
        QCOMPARE(view.navigationTitle(), QStringLiteral("Settings - Image Generation"));
        view.tabBar()->setCurrentIndex(1);
        // The QPointer turns null if the old pane was deleted, so the check holds whether the old
        // pane is gone or merely replaced by another widget.
        QVERIFY(view.pane() != general.data());
        // Selecting nothing leaves no pane at all and an empty navigation title.
        view.select(std::nullopt);
        QVERIFY(!view.pane());
        QCOMPARE(view.navigationTitle(), QString());

        // Raw values are not tab captions: "API" maps to the api tab, while neither "API Keys" nor
        // the lowercase "general" maps to any tab.
        QCOMPARE(SettingsView::fromRawValue("API"), std::optional(SettingsView::Settings::api));
        QVERIFY(!SettingsView::fromRawValue("API Keys"));
        QVERIFY(!SettingsView::fromRawValue("general"));
    }

    // Fresh settings hold no API key, so each default pane shows a notice instead of its controls.
    void noticesWithoutKeys() {
        GeneralImageGenerationSettingsView image(settings());
        showAndShoot(image, "image-nokey");
        QVERIFY(image.showsNotice());
        // The image pane asks for an OpenAI key in particular; the chat pane below accepts any
        // key.
        QVERIFY(labelTexts(image).contains("No models available.\nAdd OpenAI API key."));
        GeneralChatSettingsView chat(settings());
        // No wait for exposure here: showsNotice and labelTexts do not need the window on screen.
        chat.show();
        QVERIFY(chat.showsNotice());
        QVERIFY(labelTexts(chat).contains("No available models.\nAdd at least one API Key."));
        GeneralToolsSettingsView tools(settings(), &m_tools->shared());
        tools.show();
        QVERIFY(tools.showsNotice());
    }

    // The pane's toggle falls back to off and the "Error" alert says why.
    void runOnStartupFailureShowsInThePane() {
        // The config folder lives in a throwaway directory so the blocking file never touches
        // m_config.
        QTemporaryDir root;
        const QString configFolder = root.filePath(QStringLiteral("config"));
        QVERIFY(QDir().mkpath(configFolder));
        // A regular file named "autostart" stands where the entry's folder must go, so writing the
        // entry fails.
        QFile blocker(configFolder + QStringLiteral("/autostart")); // a file, not a folder
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        GeneralSettingsView pane(settings(),
                                 AutostartEntry("tavrin", "/usr/bin/tavrin", configFolder));
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        // The click asks to turn run-on-startup on; the failed write must put both the toggle and
        // the stored setting back to off.
        pane.runOnStartupToggle()->click();
        QVERIFY(!pane.runOnStartupToggle()->isChecked());
        QVERIFY(!settings().generalCofig().runOnStartup());
        // Polled, since the alert may appear after the click returns.
        QTRY_VERIFY(pane.errorAlert() && pane.errorAlert()->isVisible());
        QCOMPARE(pane.errorAlert()->windowTitle(), QStringLiteral("Error"));
        // The alert names the folder that could not be written, so the user can find it.
        QVERIFY(pane.errorAlert()->text().contains(configFolder));
        // Dismissing the alert must drop the pane's pointer to it and clear the view model's
        // error, so a later failure starts clean.
        pane.errorAlert()->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!pane.errorAlert());
        QCOMPARE(pane.viewModel().errorMessage(), std::nullopt);
    }

    // The shortcut field records combinations as they are pressed and stores them in the settings'
    // own comma form.
    void generalPaneRecordsAKeyPress() {
        GeneralSettingsView pane(settings(), autostart());
        showAndShoot(pane, "general");
        QLineEdit *field = pane.shortcutField()->lineEdit();
        // The default shortcut shows as "Ctrl + Shift + D" and is stored as "cmd,shift,d".
        QCOMPARE(field->text(), QStringLiteral("Ctrl + Shift + D"));
        // A bare K, with no modifier, is not taken: the stored shortcut stays as it was.
        QTest::keyClick(field, Qt::Key_K);
        QCOMPARE(settings().generalCofig().quickChatShortcut(), QStringLiteral("cmd,shift,d"));
        // Ctrl and Alt are stored as "cmd" and "option": Ctrl+Alt+K becomes "cmd,option,k" and
        // reads "Ctrl + Alt + K".
        QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(settings().generalCofig().quickChatShortcut(), QStringLiteral("cmd,option,k"));
        QCOMPARE(field->text(), QStringLiteral("Ctrl + Alt + K"));
        QVERIFY(pane.shortcutMessage()->isHidden());
        // Ctrl+comma cannot be stored: the field keeps the last combination and says why.
        QTest::keyClick(field, Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(settings().generalCofig().quickChatShortcut(), QStringLiteral("cmd,option,k"));
        QCOMPARE(field->text(), QStringLiteral("Ctrl + Alt + K"));
        QVERIFY(!pane.shortcutMessage()->isHidden());
        // Plain text, so the quoted comma in the message is shown as written and never read as
        // markup.
        QCOMPARE(pane.shortcutMessage()->textFormat(), Qt::PlainText);
        // The message names the refused key by quoting a comma.
        QVERIFY(pane.shortcutMessage()->text().contains(QStringLiteral("\",\"")));
        // Reset goes back to the default combination and hides the refusal message.
        QTest::mouseClick(pane.resetButton(), Qt::LeftButton);
        QCOMPARE(field->text(), QStringLiteral("Ctrl + Shift + D"));
        QVERIFY(pane.shortcutMessage()->isHidden());
        // The pane's footnote about the shortcut is among its visible labels.
        QVERIFY(labelTexts(pane).contains(GeneralSettingsView::shortcutFootnote));
        QCOMPARE(pane.appearancePicker()->labels(), (QStringList{"System", "Light", "Dark"}));
        // findChild matches on object name; this pane has no checkbox named "Show in dock".
        QVERIFY(!pane.findChild<QCheckBox *>("Show in dock"));
        // Turning run-on-startup on writes the desktop entry under m_config, and turning it off
        // removes it again.
        pane.runOnStartupToggle()->click();
        QVERIFY(settings().generalCofig().runOnStartup());
        QVERIFY(QFile::exists(m_config.filePath("autostart/tavrin.desktop")));
        pane.runOnStartupToggle()->click();
        QVERIFY(!QFile::exists(m_config.filePath("autostart/tavrin.desktop")));
    }

    // With an OpenAI key the chat defaults pane shows its controls and the stored defaults.
    void chatDefaultsPane() {
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        GeneralChatSettingsView pane(settings());
        showAndShoot(pane, "chat-defaults");
        QVERIFY(!pane.showsNotice());
        // The defaults: a 4000-token context window and the gpt-4o-mini model, whose id is the
        // picker's item data.
        QCOMPARE(pane.contextWindowField()->text(), QStringLiteral("4000"));
        QCOMPARE(pane.modelPicker()->currentData().toString(), QStringLiteral("gpt-4o-mini"));
        // Text that is no number, put in another way than typing, stays as written and reads
        // as no limit: never as the number its digits would make.
        QLineEdit *output = pane.maxOutputField()->lineEdit();
        output->insert("12a");
        QCOMPARE(output->text(), QStringLiteral("12a"));
        QCOMPARE(settings().chatConfig().maxOutput(), qint64(0));
        output->clear();
        // Eight nines exceed gpt-4o-mini's output limit, so the stored value is lowered to that
        // limit while typing.
        QTest::keyClicks(output, "99999999");
        QCOMPARE(settings().chatConfig().maxOutput(),
                 AIService::chatModel("gpt-4o-mini").maxOutput);
        // The pane holds exactly one checkbox per chat model in AIService::allChatModels() and no
        // other checkbox.
        QCOMPARE(pane.findChildren<QCheckBox *>().size(), AIService::allChatModels().size());
    }

    // With an OpenAI key the tool defaults pane shows its section headers, its limits and one
    // checkbox per registered tool function.
    void toolDefaultsPane() {
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        GeneralToolsSettingsView pane(settings(), &m_tools->shared());
        showAndShoot(pane, "tool-defaults");
        QVERIFY(!pane.showsNotice());
        const QStringList texts = labelTexts(*pane.form());
        QVERIFY(texts.contains("New Chat Tools Defaults"));
        QVERIFY(texts.contains("Tools Spawned Assistants"));
        QVERIFY(texts.contains("Active Tools"));
        QVERIFY(texts.contains("Token limit for the searching in the chat's knowledge files"));
        // The default token limit for searching a chat's knowledge files is 3000.
        QCOMPARE(pane.knowledgeWindowField()->text(), QStringLiteral("3000"));
        const QList<GPTTools::FunctionRegistration> &registered =
            m_tools->shared().registeredFunctions();
        QVERIFY(!registered.isEmpty());
        // Each tool's checkbox is found by object name, which is the function id; its text is the
        // function's label.
        auto *first = pane.form()->findChild<QCheckBox *>(registered.first().id);
        QVERIFY(first);
        QCOMPARE(first->text(), registered.first().label);
        // Checked at first, since fresh settings disable no tool.
        QVERIFY(first->isChecked());
        // Unchecking puts exactly that id into disabledTools.
        first->click();
        QCOMPARE(settings().toolsConfig().disabledTools(), QStringList{registered.first().id});
    }

    // A limit typed over the model's own is lowered to it when it is applied; once editing ends
    // the field shows the limit applied, which is what new chats get, not the text typed.
    void typedLimitShowsTheLimitAppliedOnceEditingEnds_data() {
        // Four rows cover both panes, both limit fields and both keys that end editing.
        QTest::addColumn<bool>("tools");  // the tool defaults, else the chat defaults
        QTest::addColumn<bool>("output"); // the output limit, else the context window's
        QTest::addColumn<int>("key");     // what ends editing
        QTest::newRow("chat defaults, context window, Tab") << false << false << int(Qt::Key_Tab);
        QTest::newRow("chat defaults, output, Return") << false << true << int(Qt::Key_Return);
        QTest::newRow("tool defaults, context window, Return")
            << true << false << int(Qt::Key_Return);
        QTest::newRow("tool defaults, output, Tab") << true << true << int(Qt::Key_Tab);
    }
    void typedLimitShowsTheLimitAppliedOnceEditingEnds() {
        QFETCH(bool, tools);
        QFETCH(bool, output);
        QFETCH(int, key);
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        // The pane is owned here; the field points into it and stays valid as long as the pane
        // lives.
        std::unique_ptr<QWidget> pane;
        FormTextField *field = nullptr;
        if (tools) {
            auto *view = new GeneralToolsSettingsView(settings(), &m_tools->shared());
            field = output ? view->maxOutputField() : view->contextWindowField();
            pane.reset(view);
        } else {
            auto *view = new GeneralChatSettingsView(settings());
            field = output ? view->maxOutputField() : view->contextWindowField();
            pane.reset(view);
        }
        pane->show();
        pane->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(pane.get()));
        // Reads the stored limit from whichever config and field the row names.
        const auto applied = [&] {
            return tools ? (output ? settings().toolsConfig().maxOutput()
                                   : settings().toolsConfig().contextWindow())
                         : (output ? settings().chatConfig().maxOutput()
                                   : settings().chatConfig().contextWindow());
        };
        // The model comes from the same config as the field, and the limit is its maxOutput or its
        // contextWindow.
        const AIService::ChatModel model = AIService::chatModel(
            tools ? settings().toolsConfig().model() : settings().chatConfig().model());
        // The test expects this to be the value stored, so eleven nines must exceed it in every
        // row.
        const qint64 limit = output ? model.maxOutput : model.contextWindow;
        QLineEdit *edit = field->lineEdit();
        edit->setFocus();
        // Ctrl+A selects the field's current text so the digits typed next replace it.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, "99999999999");
        // The stored value is already lowered while the text still shows what was typed.
        QCOMPARE(applied(), limit);
        QCOMPARE(edit->text(), QStringLiteral("99999999999")); // while it is typed
        // Tab or Return ends editing; the text is then replaced by the digits of the stored limit.
        QTest::keyClick(edit, Qt::Key(key));
        QCOMPARE(edit->text(), QString::number(limit));
        QCOMPARE(applied(), limit);
    }

    // The "i" beside $PATH opens its explanation, which goes on Escape, on a click outside it and
    // with the pane. It is no popup: while it is open no grab holds the pointer and the keyboard.
    void pathExplanationCloses_data() {
        // Escape, a click outside the explanation, and hiding the pane each have to close it.
        QTest::addColumn<QString>("way");
        QTest::newRow("Escape") << "escape";
        QTest::newRow("click outside") << "click";
        QTest::newRow("pane hidden") << "hide";
    }
    void pathExplanationCloses() {
        QFETCH(QString, way);
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        GeneralToolsSettingsView pane(settings(), &m_tools->shared());
        // Large enough for the "i" button and its explanation to fit on screen.
        pane.resize(600, 700);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        // Both the button and the explanation are looked up by object name.
        auto *info = pane.findChild<QAbstractButton *>(QStringLiteral("pathInfo"));
        QVERIFY(info);
        info->click();
        auto *popover = pane.findChild<QWidget *>(QStringLiteral("pathExplanation"));
        QVERIFY(popover);
        // The explanation is its own top-level window, yet still a child object of the pane, which
        // is why findChild reaches it.
        QVERIFY(popover->isWindow());
        QVERIFY(popover->isVisible());
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
        // Escape goes to the pane, not the explanation, since the explanation takes no keyboard
        // grab.
        if (way == "escape")
            QTest::keyClick(&pane, Qt::Key_Escape);
        else if (way == "click")
            QTest::mouseClick(popover, Qt::LeftButton, {}, QPoint(-20, -20));
        else
            pane.hide();
        // Polled, since the closing can come through the event loop.
        QTRY_VERIFY(!popover->isVisible());
        QVERIFY(pane.isVisible() || way == "hide"); // Escape closed the explanation alone
    }

    // The click outside that closes the explanation reaches what it was aimed at: a control of
    // another window (a chat row of the main window) or of the pane itself.
    void pathExplanationLetsTheClickThrough_data() {
        // Whether the click aimed past the explanation lands in another window or in the pane
        // itself.
        QTest::addColumn<bool>("otherWindow");
        QTest::newRow("another window") << true;
        QTest::newRow("the pane") << false;
    }
    void pathExplanationLetsTheClickThrough() {
        QFETCH(bool, otherWindow);
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        GeneralToolsSettingsView pane(settings(), &m_tools->shared());
        // The pane spans x 0 to 560 and the other window starts at 600, so the two never overlap.
        pane.setGeometry(0, 0, 560, 580);
        QCheckBox other("Chat row");
        other.setGeometry(600, 20, 180, 40);
        other.show();
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QCheckBox *target = otherWindow ? &other : pane.enabledToggle();
        QVERIFY(target->isVisible());
        // Remembered so the test can see that one click both closes the explanation and flips the
        // target.
        const bool wasChecked = target->isChecked();
        auto *info = pane.findChild<QAbstractButton *>(QStringLiteral("pathInfo"));
        info->click();
        auto *popover = pane.findChild<QWidget *>(QStringLiteral("pathExplanation"));
        QVERIFY(popover->isVisible());
        // Precondition: the explanation must not cover the target, or the click would land on the
        // explanation itself.
        QVERIFY(!popover->geometry().intersects(
            QRect(target->mapToGlobal(QPoint(0, 0)), target->size())));
        // Through the window, as the display delivers a click.
        QWindow *window = target->window()->windowHandle();
        // Ten pixels in from the target's left edge, half-way down, in the coordinates of the
        // target's window.
        const QPoint at = target->mapTo(target->window(), QPoint(10, target->height() / 2));
        // The click goes to the QWindow, as a real click would, instead of straight to the widget.
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
        QTRY_VERIFY(!popover->isVisible());
        // Polled, since the toggle may change only after the explanation has closed.
        QTRY_COMPARE(target->isChecked(), !wasChecked);
    }

    // The search token typed in the tools pane: in memory at once, in the keyring, never shown.
    void toolsPaneKeepsTheSearchToken() {
        // An in-memory keyring: its stored entries can be read, and it can be made unreachable on
        // demand.
        MemorySecretStore keyring;
        // A second settings object over the same fixture, using that keyring for secrets.
        auto keyed = m_fixture->newSettings(&keyring);
        keyed->apiKeys().setKey(Provider::openAI, "sk-test");
        const QString entry = AppSettings::ToolsConfig::webSearchTokenEntry;
        const QString token = QStringLiteral("BSAtoken-0123456789");
        {
            GeneralToolsSettingsView pane(*keyed, &m_tools->shared());
            showAndShoot(pane, "tool-defaults-token");
            QLineEdit *field = pane.webSearchTokenField()->lineEdit();
            // The field masks what is typed, and it starts empty because the keyring holds no
            // token yet.
            QCOMPARE(field->echoMode(), QLineEdit::Password);
            QCOMPARE(field->text(), QString());
            QTest::keyClicks(field, token);
            // The settings hold the token at once; the keyring write finishes later, hence the
            // polled check.
            QCOMPARE(keyed->toolsConfig().webSearchToken(), token);
            QTRY_COMPARE(keyring.secret(entry), token);
            // With the keyring reachable, the "not saved" label stays hidden.
            QVERIFY(!pane.tokenNotSavedLabel()->isVisibleTo(&pane));
            for (const QString &text : labelTexts(pane))
                QVERIFY(!text.contains(token));
            // Every value in the raw settings store is scanned, so the token must not appear there
            // even as part of a longer value.
            for (const QString &key : m_fixture->raw().allKeys())
                QVERIFY(!m_fixture->raw().value(key).toString().contains(token));

            // A keyring that cannot be reached keeps the token for the session and says so.
            keyring.setAvailable(false);
            // The keyring now fails, yet the typed character still reaches the in-memory token.
            QTest::keyClicks(field, "X");
            QCOMPARE(keyed->toolsConfig().webSearchToken(), token + "X");
            QTRY_VERIFY(pane.tokenNotSavedLabel()->isVisibleTo(&pane));

            // Emptying the field removes the entry.
            keyring.setAvailable(true);
            field->selectAll();
            // Clearing the field deletes the keyring entry outright instead of storing an empty
            // token.
            QTest::keyClick(field, Qt::Key_Backspace);
            QCOMPARE(keyed->toolsConfig().webSearchToken(), QString());
            QTRY_VERIFY(!keyring.contains(entry));
            QVERIFY(!pane.tokenNotSavedLabel()->isVisibleTo(&pane));
        }
        // A pane opened later shows the stored token, masked.
        awaitTask(keyed->toolsConfig().saveWebSearchToken(token));
        GeneralToolsSettingsView again(*keyed, &m_tools->shared());
        again.show();
        QCOMPARE(again.webSearchTokenField()->text(), token);
        QCOMPARE(again.webSearchTokenField()->lineEdit()->echoMode(), QLineEdit::Password);
    }

    // With an OpenAI key the image defaults pane shows the model and its option pickers.
    void imageDefaultsPane() {
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        GeneralImageGenerationSettingsView pane(settings());
        showAndShoot(pane, "image-defaults");
        QVERIFY(!pane.showsNotice());
        // Image generation starts switched off in fresh settings.
        QVERIFY(!pane.enabledToggle()->isChecked());
        // Defaults: dall-e-3 at 1024x1024, standard quality, with the styles "Vivid" and
        // "Natural".
        QCOMPARE(pane.modelPicker()->currentText(), QStringLiteral("dall-e-3"));
        QCOMPARE(pane.optionPicker(ImageOption::imageSize)->value(), QStringLiteral("1024x1024"));
        QCOMPARE(pane.optionPicker(ImageOption::quality)->value(), QStringLiteral("standard"));
        QCOMPARE(pane.optionPicker(ImageOption::style)->labels(),
                 (QStringList{"Vivid", "Natural"}));
        // Switching to dall-e-2 keeps the size picker, removes the quality picker, and clears the
        // stored quality to an empty string.
        pane.modelPicker()->setCurrentIndex(pane.modelPicker()->findData("dall-e-2"));
        QVERIFY(pane.optionPicker(ImageOption::imageSize));
        QVERIFY(!pane.optionPicker(ImageOption::quality));
        QCOMPARE(settings().imageGenerationConfig().imageQuality(), QString());
    }

    void chatPaneFieldsAndTexts() {
        // Only a Groq key is set, so nothing that generates images has a key.
        settings().apiKeys().setKey(Provider::groq, "gsk-test");
        ChatSettingsView pane(settings(), &m_tools->shared());
        ChatConfig config = ChatConfig::defaultConfig();
        config.chat.model = "llama-3.1-70b-versatile";
        // A context window of 0 leaves the field empty and shows the model's own window as a
        // placeholder.
        config.chat.contextWindow = 0;
        config.tools.enabled = true;
        // Three tool ids are disabled for this chat, which lowers the active-tools count below.
        config.tools.disabledTools = {"searchWeb", "runCommand", "memorize"};
        auto chat = std::make_shared<Chat>(std::nullopt, config);
        pane.setChat(chat);
        showAndShoot(pane, "chat-pane-groq");
        // The tools section shows exactly when the chosen model supports tools; the checks below
        // run only in that case.
        QVERIFY(pane.toolsSection()->isVisibleTo(&pane) ==
                AIService::chatModel("llama-3.1-70b-versatile").toolSupport);
        if (pane.toolsSection()->isVisibleTo(&pane)) {
            // No key that serves images: the toggle is inert under its notice.
            QVERIFY(!pane.imageEnabledToggle()->isEnabled());
            QVERIFY(pane.requiresKeyLabel()->isVisibleTo(&pane));
            QCOMPARE(pane.requiresKeyLabel()->text(), QStringLiteral("Requires OpenAI API key"));
            // The label counts registered functions minus the three disabled ids: with 10
            // registered it reads "7 Active Tools".
            const int registered = int(m_tools->shared().registeredFunctions().size());
            QCOMPARE(pane.activeToolsLabel()->text(),
                     QString::number(registered - 3) + " Active Tools");
            QCOMPARE(pane.activeDirectoryLabel()->text(), QStringLiteral("No Directory Selected"));
            // The fold button swaps its symbol from chevron.down to chevron.up and shows the shell
            // path editor.
            QCOMPARE(pane.pathFoldButton()->symbol(), QStringLiteral("chevron.down"));
            pane.pathFoldButton()->click();
            QCOMPARE(pane.pathFoldButton()->symbol(), QStringLiteral("chevron.up"));
            QVERIFY(pane.shellPathEditor()->isVisibleTo(&pane));
            // Turning tools off hides the picker of the model the tools use.
            pane.toolsEnabledToggle()->click();
            QVERIFY(!pane.toolsModelPicker()->isVisibleTo(&pane));
        }
        // Typing letters into a limit field changes nothing.
        QTest::keyClicks(pane.contextWindowField()->lineEdit(), "abc");
        // The field rejects letters, so it stays empty and keeps showing its placeholder.
        QCOMPARE(pane.contextWindowField()->text(), QString());
        QCOMPARE(
            pane.contextWindowField()->lineEdit()->placeholderText(),
            QStringLiteral("Unlimited (") +
                QString::number(AIService::chatModel("llama-3.1-70b-versatile").contextWindow) +
                ")");
    }

    // The side column's model picker shows the whole name of the chat's model: it asks for the
    // room of its longest label, which the column has. Squeezed, it cuts the name short with
    // "…", never mid-letter.
    void modelPickerShowsTheWholeName() {
        // A Groq key so the Llama model is available to the chat.
        settings().apiKeys().setKey(Provider::groq, "gsk-test");
        ChatConfig config = ChatConfig::defaultConfig();
        config.chat.model = "llama-3.1-70b-versatile";
        ChatSettingsView pane(settings(), &m_tools->shared());
        pane.setChat(std::make_shared<Chat>(std::nullopt, config));
        // As wide as the side column is by default.
        pane.resize(int(SlideSplitGeometry::defaultSideColumnsWidth), 700);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        // Applies pending layout requests so the picker's geometry is final before it is measured.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        auto *picker = qobject_cast<FittingComboBox *>(pane.modelPicker());
        QVERIFY(picker);
        // The display name of the model id set in the config above.
        const QString name = QStringLiteral("Llama 3.1 70b (Preview)");
        QCOMPARE(picker->currentText(), name);
        // shownText is what the picker actually draws, as against its current item's text.
        QCOMPARE(picker->shownText(), name);
        // All of it inside the column.
        QVERIFY(picker->mapTo(&pane, picker->rect().topRight()).x() < pane.width());

        // Squeezed as far as it goes, it cuts the name short with "…".
        picker->setFixedWidth(picker->minimumSizeHint().width());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QVERIFY(picker->width() < picker->sizeHint().width());
        const QString shown = picker->shownText();
        // The shown text must end in "…", hold more than the ellipsis, and the rest must start the
        // name: "Llama 3.1…" passes, "…" alone or "lama…" would not.
        QVERIFY2(shown.endsWith(QChar(0x2026)) && shown.size() > 1 &&
                     name.startsWith(shown.chopped(1)),
                 qPrintable(shown));
    }

    // Right to left, the image size segments keep their labels as they read left to right:
    // each segment is drawn exactly as in a left-to-right layout, only their order mirrors.
    void imageSizesReadLeftToRightInAnyLayout() {
        // With an OpenAI key the default image model offers its three sizes.
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        GeneralImageGenerationSettingsView pane(settings());
        pane.resize(560, 400);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        SegmentedPicker *sizes = pane.optionPicker(ImageOption::imageSize);
        QVERIFY(sizes);
        // Labels put spaces around the "x", unlike the stored values such as "1024x1024".
        QCOMPARE(sizes->labels(), (QStringList{"1024 x 1024", "1792 x 1024", "1024 x 1792"}));
        // Maps each segment's label to a picture of it, so the comparison does not depend on where
        // the segments stand.
        const auto segments = [sizes] {
            QHash<QString, QImage> drawn;
            for (QToolButton *segment : sizes->findChildren<QToolButton *>())
                drawn.insert(segment->text(), segment->grab().toImage());
            return drawn;
        };
        const QHash<QString, QImage> leftToRight = segments();
        // As "-reverse" or a right-to-left language lays the whole application out.
        QApplication::setLayoutDirection(Qt::RightToLeft);
        // Restores left to right even when a check below fails, so later test functions are not
        // laid out mirrored.
        const auto back = qScopeGuard([] { QApplication::setLayoutDirection(Qt::LeftToRight); });
        // Lets the new direction reach the pane's layout before the segments are grabbed again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(pane.layoutDirection(), Qt::RightToLeft);
        const QHash<QString, QImage> rightToLeft = segments();
        // Still three segments, each found under its unchanged label.
        QCOMPARE(rightToLeft.size(), 3);
        for (auto it = leftToRight.cbegin(); it != leftToRight.cend(); ++it)
            QVERIFY2(rightToLeft.value(it.key()) == it.value(), qPrintable(it.key()));
        // The order does mirror: the first segment now stands right of the second.
        const QList<QToolButton *> buttons = sizes->findChildren<QToolButton *>();
        // findChildren's first button is taken as the first segment; right to left it must stand
        // to the right of the second.
        QVERIFY(buttons.at(0)->x() > buttons.at(1)->x());
    }

    // The active directory deleted while the pane shows it: the path stays, with a line saying
    // the folder is gone; a folder chosen anew clears it.
    void chatPaneShowsAGoneActiveDirectory() {
        // With an OpenAI key and gpt-4o, tools can be on and show their active directory.
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        QTemporaryDir base;
        const QString folder = base.filePath("project");
        QVERIFY(QDir().mkpath(folder));
        ChatSettingsView pane(settings(), &m_tools->shared());
        ChatConfig config = ChatConfig::defaultConfig();
        config.chat.model = "gpt-4o";
        config.tools.enabled = true;
        // The chat's active directory is a real folder inside a throwaway base directory.
        config.tools.activeDirectory = folder;
        pane.setChat(std::make_shared<Chat>(std::nullopt, config));
        pane.resize(560, 720);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QCOMPARE(pane.activeDirectoryLabel()->text(), folder);
        QVERIFY(!pane.directoryGoneLabel()->isVisibleTo(&pane));

        // The folder is deleted while the pane is shown.
        QVERIFY(QDir(folder).removeRecursively());
        // Polled, since the pane learns of the deletion only later.
        QTRY_VERIFY(pane.directoryGoneLabel()->isVisibleTo(&pane));
        QCOMPARE(pane.directoryGoneLabel()->text(), "This folder no longer exists.");
        QCOMPARE(pane.activeDirectoryLabel()->text(), folder);
        showAndShoot(pane, "chat-pane-directory-gone");

        // The base directory still exists, so choosing it hides the notice without waiting.
        pane.paneModel().editor().setToolsActiveDir(base.path());
        QVERIFY(!pane.directoryGoneLabel()->isVisibleTo(&pane));
    }

    // Laid out right to left (as "-reverse" or a right-to-left language does), the chat's pane
    // is the mirror image of the left-to-right one: each text stands as far from the right edge
    // as it stands from the left one there. The section headers and the sliders' captions start
    // at the right, "No Directory Selected" ends at the left.
    void chatPaneTextsFollowARightToLeftLayout() {
        // gpt-4o with tools enabled, so the tools section and its "No Directory Selected" line are
        // shown.
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        ChatConfig config = ChatConfig::defaultConfig();
        config.chat.model = "gpt-4o";
        config.tools.enabled = true;
        const auto chat = std::make_shared<Chat>(std::nullopt, config);
        // One label's text with the leftmost and rightmost image columns that hold its ink.
        struct Ink {
            QString text;
            int left = 0;
            int right = 0;
        };
        // Where each text is drawn, in the pane's width: the columns of its label that hold
        // pixels of another colour than the one most of the label shows.
        const auto inkOf = [&](Qt::LayoutDirection direction) {
            // A fresh pane per direction, destroyed when the lambda returns.
            ChatSettingsView pane(settings(), &m_tools->shared());
            // The direction is set on this pane alone, before the chat fills it, so the
            // application stays left to right.
            pane.setLayoutDirection(direction);
            pane.setChat(chat);
            // Narrow and tall so every section fits without scrolling.
            pane.resize(340, 1000);
            pane.show();
            // QVERIFY returns void, but the outer lambda returns a pair, so the check runs in a
            // lambda of its own.
            [&] { QVERIFY(QTest::qWaitForWindowExposed(&pane)); }();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            // One fixed pixel format, so pixel values compare the same way in both grabs.
            const QImage image = pane.grab().toImage().convertToFormat(QImage::Format_RGB32);
            QList<Ink> inks;
            for (const QLabel *label : pane.findChildren<QLabel *>()) {
                if (!label->isVisibleTo(&pane) || label->text().isEmpty())
                    continue;
                // The label's rectangle in pane coordinates, clipped to the grab so no pixel is
                // read outside the image.
                const QRect area = QRect(label->mapTo(&pane, QPoint(0, 0)), label->size())
                                       .intersected(image.rect());
                QHash<QRgb, int> counts;
                for (int y = area.top(); y <= area.bottom(); ++y)
                    for (int x = area.left(); x <= area.right(); ++x)
                        ++counts[image.pixel(x, y)];
                // The most frequent colour is taken as the label's background. Starting at 0 is
                // harmless: an absent colour counts 0, so any colour present beats it.
                QRgb background = 0;
                for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                    if (it.value() > counts.value(background))
                        background = it.key();
                // left starts past the last column and right at -1, so a label with no ink keeps
                // right below 0.
                Ink ink{label->text(), image.width(), -1};
                for (int y = area.top(); y <= area.bottom(); ++y)
                    for (int x = area.left(); x <= area.right(); ++x) {
                        const QRgb pixel = image.pixel(x, y);
                        // A pixel counts as ink when any channel differs from the background by
                        // more than 48, which leaves faint edge shading out.
                        if (qAbs(qRed(pixel) - qRed(background)) > 48 ||
                            qAbs(qGreen(pixel) - qGreen(background)) > 48 ||
                            qAbs(qBlue(pixel) - qBlue(background)) > 48) {
                            ink.left = std::min(ink.left, x);
                            ink.right = std::max(ink.right, x);
                        }
                    }
                // Labels with no ink are left out of both lists alike.
                if (ink.right >= 0)
                    inks.append(ink);
            }
            return std::pair(inks, image.width());
        };
        const auto [leftToRight, width] = inkOf(Qt::LeftToRight);
        const auto [rightToLeft, rtlWidth] = inkOf(Qt::RightToLeft);
        // Both panes must come out the same width for the mirroring check to mean anything.
        QCOMPARE(rtlWidth, width);
        // Same count, so labels are paired by index, relying on findChildren giving both panes
        // their labels in the same order.
        QCOMPARE(rightToLeft.size(), leftToRight.size());
        QStringList texts;
        for (const Ink &ink : leftToRight)
            texts.append(ink.text);
        for (const QString &text :
             {QStringLiteral("Chat"), QStringLiteral("Tools"), QStringLiteral("Image"),
              QStringLiteral("No Directory Selected")})
            QVERIFY2(texts.contains(text), qPrintable(texts.join(QStringLiteral(", "))));
        for (qsizetype i = 0; i < leftToRight.size(); ++i) {
            const Ink &ltr = leftToRight.at(i);
            const Ink &rtl = rightToLeft.at(i);
            QCOMPARE(rtl.text, ltr.text);
            const QString where = QStringLiteral("\"%1\": %2-%3 left to right, %4-%5 right to left "
                                                 "in %6")
                                      .arg(ltr.text)
                                      .arg(ltr.left)
                                      .arg(ltr.right)
                                      .arg(rtl.left)
                                      .arg(rtl.right)
                                      .arg(width);
            // Mirrored ink lies at width - 1 - x. With width 340 and ink at 10..50 left to right,
            // it must lie within 2 pixels of 289..329 right to left.
            QVERIFY2(qAbs(rtl.left - (width - 1 - ltr.right)) <= 2 &&
                         qAbs(rtl.right - (width - 1 - ltr.left)) <= 2,
                     qPrintable(where));
        }
    }

    // One row per appearance.
    void chatPaneLightAndDark_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    void chatPaneLightAndDark() {
        QFETCH(QString, theme);
        // Only pictures for looking at: the palette itself is the app's.
        if (qEnvironmentVariable("TAVRIN_SCREENSHOTS").isEmpty())
            QSKIP("set TAVRIN_SCREENSHOTS to a folder to take the pictures");
        // Installs the hooks through which a colour theme setting changes the application's look.
        TavrinApp::installPlatformHooks();
        settings().generalCofig().setColorTheme(theme == "dark" ? AppSettings::ColorTheme::dark
                                                                : AppSettings::ColorTheme::light);
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        ChatConfig config = ChatConfig::defaultConfig();
        config.chat.model = "gpt-4o";
        config.tools.enabled = true;
        config.imageGeneration.enabled = true;
        auto chat = std::make_shared<Chat>(std::nullopt, config);
        ChatSettingsView pane(settings(), &m_tools->shared());
        pane.setChat(chat);
        showAndShoot(pane, "chat-pane-" + theme);
        SettingsView window(SettingsView::Settings::general, settings(), &m_tools->shared(),
                            autostart());
        // A picture of every tab of the settings window in the chosen theme.
        for (int tab = 0; tab < window.tabBar()->count(); ++tab) {
            window.tabBar()->setCurrentIndex(tab);
            showAndShoot(window, "settings-" + QString::number(tab) + "-" + theme);
        }
        // Back to light with no hook, so later test functions start from the plain look.
        settings().generalCofig().setColorTheme(AppSettings::ColorTheme::light);
        AppSettings::setAppearanceHook({});
    }

    // The chosen segment reads as chosen in either appearance, also after a switch, and its text
    // reads on it.
    void chosenSegmentStandsOut_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    // Two segments with "Natural", the second, chosen.
    void chosenSegmentStandsOut() {
        QFETCH(QString, theme);
        TavrinApp::installPlatformHooks();
        SegmentedPicker picker("Style", {{"Vivid", "vivid"}, {"Natural", "natural"}});
        picker.setValue("natural");
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        // Restores light and removes the hook even if a check below fails.
        const auto restore = qScopeGuard([this] {
            settings().generalCofig().setColorTheme(AppSettings::ColorTheme::light);
            AppSettings::setAppearanceHook({});
        });
        settings().generalCofig().setColorTheme(theme == "dark" ? AppSettings::ColorTheme::dark
                                                                : AppSettings::ColorTheme::light);
        // The new palette reaches the widgets through the event loop.
        QTRY_COMPARE(picker.palette().color(QPalette::Window),
                     QApplication::palette().color(QPalette::Window));
        const QList<QToolButton *> segments = picker.findChildren<QToolButton *>();
        QCOMPARE(segments.size(), 2);
        // The fill just inside the top edge, clear of the text.
        auto fill = [](QToolButton *segment) {
            const QImage image = segment->grab().toImage();
            return image.pixelColor(image.width() / 2, image.height() / 4);
        };
        const QColor chosen = fill(segments[1]), other = fill(segments[0]);
        // Lightness and hue differences are added together; QColor::hue() gives -1 for greys, so a
        // grey against a saturated colour counts as a large difference.
        QVERIFY2(qAbs(chosen.lightness() - other.lightness()) + qAbs(chosen.hue() - other.hue()) >
                     40,
                 qPrintable(chosen.name() + " / " + other.name()));

        // Its text reads on it: the text colour against the colour drawn most inside the
        // segment's edge, and the text is drawn in that colour (its strongest pixel).
        const QImage image = segments[1]->grab().toImage();
        QHash<QRgb, int> counts;
        // Three pixels in from every edge, to leave the segment's border out of the count.
        for (int y = 3; y < image.height() - 3; ++y)
            for (int x = 3; x < image.width() - 3; ++x)
                ++counts[image.pixel(x, y)];
        // The most frequent colour inside the edge is taken as the segment's fill; starting at 0
        // works as in the right-to-left test above.
        QRgb most = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > counts.value(most))
                most = it.key();
        const QColor background = QColor::fromRgb(most);
        const QColor text = segments[1]->palette().color(QPalette::ButtonText);
        // The colour with the greatest contrast to the fill is taken as the colour the text is
        // actually drawn in.
        QColor strongest = background;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (NamedColor::contrast(QColor::fromRgb(it.key()), background) >
                NamedColor::contrast(strongest, background))
                strongest = QColor::fromRgb(it.key());
        const QString shown = QStringLiteral("text %1 (drawn %2) on %3: %4")
                                  .arg(text.name(), strongest.name(), background.name())
                                  .arg(NamedColor::contrast(text, background));
        // Both the palette's text colour and the drawn text must reach a contrast of at least 4.5
        // against the fill.
        QVERIFY2(NamedColor::contrast(text, background) >= 4.5, qPrintable(shown));
        QVERIFY2(NamedColor::contrast(strongest, background) >= 4.5, qPrintable(shown));
    }

    // The segment the keyboard is on shows the app's focus mark; the others do not.
    void focusedSegmentShowsTheFocusMark() {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        // A line edit ahead of the picker, so Tab from it enters the picker.
        auto *before = new QLineEdit(&window);
        auto *picker =
            new SegmentedPicker("Style", {{"Vivid", "vivid"}, {"Natural", "natural"}}, &window);
        layout->addWidget(before);
        layout->addWidget(picker);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const QList<QToolButton *> segments = picker->findChildren<QToolButton *>();
        QCOMPARE(segments.size(), 2);
        // One pixel in from the left edge, half-way down: where the ring runs.
        auto edge = [](QToolButton *segment) {
            const QImage image = segment->grab().toImage();
            return image.pixelColor(1, image.height() / 2);
        };
        // The ring's place on the first segment, sampled before it has focus.
        const QColor unfocused = edge(segments[0]);
        before->setFocus();
        // Nothing is chosen, so Tab enters the picker on its first segment.
        QTest::keyClick(before, Qt::Key_Tab);
        QTRY_VERIFY(segments[0]->hasFocus());
        const QColor focused = edge(segments[0]);
        // The named colour the test expects for the focus mark.
        const QColor accent = NamedColor::color(QStringLiteral("v2a1"));
        // The focused edge must be close in hue to that colour and strongly saturated.
        QVERIFY2(qAbs(focused.hue() - accent.hue()) < 20 && focused.saturation() > 80,
                 qPrintable(focused.name() + " (accent " + accent.name() + ")"));
        // Unfocused, the edge is nearly grey, and the other segment shows the same colour there.
        QVERIFY2(unfocused.saturation() < 40, qPrintable(unfocused.name()));
        QCOMPARE(edge(segments[1]).name(), unfocused.name());
        // On the chosen segment, filled with the highlight, the mark is in the highlight's text
        // colour, a little further in.
        auto inner = [](QToolButton *segment) {
            const QImage image = segment->grab().toImage();
            return image.pixelColor(3, image.height() / 2);
        };
        // Choosing "vivid" fills the focused first segment with the highlight.
        picker->setValue("vivid");
        const QColor text = segments[0]->palette().color(QPalette::ButtonText);
        // With focus on it, the mark three pixels in is near the text colour's lightness.
        QVERIFY2(qAbs(inner(segments[0]).lightness() - text.lightness()) < 40,
                 qPrintable(inner(segments[0]).name() + " (text " + text.name() + ")"));
        // Focus moves away, and the same pixel must now differ clearly from the text colour.
        before->setFocus();
        QVERIFY2(qAbs(inner(segments[0]).lightness() - text.lightness()) > 60,
                 qPrintable(inner(segments[0]).name()));
    }

    // Tab enters a picker on its chosen segment (the first while none is chosen) and the arrows
    // go on from there; the picker is one stop, so the next Tab leaves it.
    void tabEntersAPickerOnItsChosenSegment_data() {
        // Columns: the value chosen beforehand, the segment Tab enters, the arrow pressed, the
        // value that arrow must pick (empty for none), and the segment focused afterwards.
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<int>("entered");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("picked");
        QTest::addColumn<int>("focused");
        // "dark" is the third segment, so Tab enters index 2; Left moves to "light" and picks it.
        QTest::newRow("last chosen, left") << "dark" << 2 << int(Qt::Key_Left) << "light" << 1;
        // Right at the last segment goes nowhere and picks nothing.
        QTest::newRow("last chosen, right") << "dark" << 2 << int(Qt::Key_Right) << "" << 2;
        QTest::newRow("middle chosen, right") << "light" << 1 << int(Qt::Key_Right) << "dark" << 2;
        // Left at the first segment likewise stays put.
        QTest::newRow("first chosen, left") << "system" << 0 << int(Qt::Key_Left) << "" << 0;
        // With nothing chosen, Tab enters the first segment and Right moves the focus on without
        // picking.
        QTest::newRow("none chosen, right") << "" << 0 << int(Qt::Key_Right) << "" << 1;
    }
    void tabEntersAPickerOnItsChosenSegment() {
        QFETCH(QString, chosen);
        QFETCH(int, entered);
        QFETCH(int, key);
        QFETCH(QString, picked);
        QFETCH(int, focused);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *before = new QLineEdit(&window);
        auto *picker = new SegmentedPicker(
            "Appearance", {{"System", "system"}, {"Light", "light"}, {"Dark", "dark"}}, &window);
        auto *after = new QLineEdit(&window);
        layout->addWidget(before);
        layout->addWidget(picker);
        layout->addWidget(after);
        picker->setValue(chosen);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const QList<QToolButton *> segments = picker->findChildren<QToolButton *>();
        QCOMPARE(segments.size(), 3);
        // Records every picked signal from here on.
        QSignalSpy picks(picker, &SegmentedPicker::picked);
        before->setFocus();
        // Keys go to whichever widget holds the focus, as the keyboard would deliver them.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(segments[entered]));
        QCOMPARE(picks.count(), 0); // entering picks nothing
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(segments[focused]));
        if (picked.isEmpty()) {
            QCOMPARE(picks.count(), 0);
        } else {
            QCOMPARE(picks.count(), 1);
            QCOMPARE(picks.first().first().toString(), picked);
            QCOMPARE(picker->value(), picked);
        }
        // The picker is a single tab stop, so Tab goes straight to the line edit after it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(after));
        // Back in from the other side: on the segment the keyboard left, the chosen one.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        // Shift+Tab returns to the segment the arrow left focused.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(segments[focused]));
    }

    void memoryEditorWritesItsRowsWhenItCloses() {
        auto chat = std::make_shared<Chat>();
        // Three rows to start with.
        chat->setMemoryMessages({"first", "second", "third"});
        {
            ContextMemoryForm form(chat);
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QCOMPARE(form.editors().size(), 3);
            // Removing the first row shifts the others up: the editors now start with "second".
            form.removeItem(0);
            QCOMPARE(form.internalItems(), (QStringList{"second", "third"}));
            QCOMPARE(form.editors().first()->toPlainText(), QStringLiteral("second"));
            // Two new rows at the end: "second", "third" and two empty ones.
            form.plusButton()->click();
            form.plusButton()->click();
            // The last new row gets only whitespace.
            form.editors().last()->setPlainText("  \n");
            // The second editor, which held "third", becomes two lines.
            form.editors()[1]->setPlainText("line one\nline two");
            QCOMPARE(chat->memoryMessages().size(), 3); // nothing written while open
            // Escape closes the form, and closing is when the rows are written.
            QTest::keyClick(&form, Qt::Key_Escape);
            QVERIFY(!form.isVisible());
        }
        // The empty added row is dropped while the whitespace-only one is kept: "second", "line
        // one\nline two", "  \n".
        QCOMPARE(chat->memoryMessages(), (QStringList{"second", "line one\nline two", "  \n"}));
    }

    // The side panel makes a new pane for every chat it shows; what was typed into the old one
    // in its last second, and the memory sheet still open over it, land in the old chat.
    void editsReachTheirChatWhenTheSidePanelSwitchesChats() {
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        ChatExtraView panel;
        // The panel builds its settings pane through this factory each time it shows a chat.
        panel.setSettingsViewFactory([this](const std::shared_ptr<Chat> &chat, QWidget *parent) {
            auto *view = new ChatSettingsView(settings(), &m_tools->shared(), parent);
            view->setChat(chat);
            return view;
        });
        ChatConfig config = ChatConfig::defaultConfig();
        config.chat.model = "gpt-4o";
        auto first = std::make_shared<Chat>(std::nullopt, config);
        first->setMemoryMessages({"kept"});
        auto second = std::make_shared<Chat>(std::nullopt, config);
        panel.setChat(first);
        panel.resize(420, 700);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        auto *pane = qobject_cast<ChatSettingsView *>(panel.settingsView());
        QVERIFY(pane);
        // "777" typed but not yet carried to the chat when the chat is switched.
        QTest::keyClicks(pane->maxOutputField()->lineEdit(), "777");
        // Opens the memory form as a child of the pane, so the findChild below reaches it.
        pane->showContextMemory();
        auto *memory = pane->findChild<ContextMemoryForm *>();
        QVERIFY(memory);
        QVERIFY(QTest::qWaitForWindowExposed(memory));
        memory->plusButton()->click();
        // A row added in the form, which is still open.
        memory->editors().last()->setPlainText("added");

        // Switching chats must write the old pane's typed limit and the open form's rows into the
        // first chat.
        panel.setChat(second);
        QCOMPARE(first->config().chat.maxOutput, qint64(777));
        QCOMPARE(first->memoryMessages(), (QStringList{"kept", "added"}));
        // The second chat keeps the defaults and no memory rows.
        QCOMPARE(second->config().chat.maxOutput, config.chat.maxOutput);
        QVERIFY(second->memoryMessages().isEmpty());
    }

    // However few the rows, they sit one under the other right below the header.
    void memoryRowsStackUnderTheHeader() {
        auto chat = std::make_shared<Chat>();
        // A single row, the fewest that still shows an editor.
        chat->setMemoryMessages({"only one"});
        ContextMemoryForm form(chat);
        form.resize(400, 500);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QWidget *editor = form.editors().first();
        const int editorTop = editor->mapTo(&form, QPoint(0, 0)).y();
        const int plusBottom =
            form.plusButton()->mapTo(&form, QPoint(0, 0)).y() + form.plusButton()->height();
        // The row's top sits at most 20 pixels below the bottom of the plus button.
        QVERIFY2(editorTop - plusBottom <= 20, qPrintable(QString::number(editorTop - plusBottom)));
    }

    // The wheel over a picker the user did not click scrolls the pane and changes no pick (a
    // model pick would also clear the sampling settings); once the picker has the focus, the
    // wheel works on it as before.
    void wheelPastAPickerScrollsThePane_data() {
        // Each row names a pane and the control under the wheel.
        QTest::addColumn<QString>("pane");
        QTest::addColumn<QString>("control");
        QTest::newRow("per-chat model") << "chat"
                                        << "model";
        QTest::newRow("per-chat temperature") << "chat"
                                              << "temperature";
        QTest::newRow("per-chat image size") << "chat"
                                             << "imageSize";
        QTest::newRow("chat defaults model") << "chatDefaults"
                                             << "model";
        QTest::newRow("tool defaults model") << "toolDefaults"
                                             << "model";
        QTest::newRow("image defaults model") << "imageDefaults"
                                              << "model";
    }
    void wheelPastAPickerScrollsThePane() {
        QFETCH(QString, pane);
        QFETCH(QString, control);
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        ChatConfig config = ChatConfig::defaultConfig();
        config.chat.model = "gpt-4o";
        config.tools.enabled = true;
        config.imageGeneration.enabled = true;
        auto chat = std::make_shared<Chat>(std::nullopt, config);
        std::unique_ptr<QWidget> widget;
        QWidget *picker = nullptr;
        // Builds the named pane and takes the control the row names.
        if (pane == "chat") {
            auto *view = new ChatSettingsView(settings(), &m_tools->shared());
            widget.reset(view);
            view->setChat(chat);
            if (control == "model")
                picker = view->modelPicker();
            else if (control == "temperature")
                picker = view->slider(Option::temperature);
            else
                picker = view->imageOptionPicker(ImageOption::imageSize);
        } else if (pane == "chatDefaults") {
            auto *view = new GeneralChatSettingsView(settings());
            widget.reset(view);
            picker = view->modelPicker();
        } else if (pane == "toolDefaults") {
            auto *view = new GeneralToolsSettingsView(settings(), &m_tools->shared());
            widget.reset(view);
            picker = view->modelPicker();
        } else {
            auto *view = new GeneralImageGenerationSettingsView(settings());
            widget.reset(view);
            picker = view->modelPicker();
        }
        QVERIFY(picker);
        // Short enough that the pane scrolls.
        widget->resize(420, 260); // short enough to scroll
        widget->show();
        widget->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(widget.get()));
        QVERIFY(picker->isVisible());
        // The nearest scroll area above the picker; with none, the scroll check is skipped.
        QAbstractScrollArea *area = nullptr;
        for (QWidget *up = picker->parentWidget(); up && !area; up = up->parentWidget())
            area = qobject_cast<QAbstractScrollArea *>(up);
        // Reads a combo box's index, or a slider's value otherwise.
        const auto value = [picker] {
            if (auto *box = qobject_cast<QComboBox *>(picker))
                return box->currentIndex();
            return qobject_cast<QSlider *>(picker)->value();
        };
        const int before = value();
        const ChatConfig chatBefore = chat->config();
        const QString defaultsBefore = settings().chatConfig().model();
        // Focus on the pane, so the picker does not hold it.
        widget->setFocus();
        // Sends a wheel event straight to the picker at its centre; -120 is one notch downwards.
        const auto wheel = [picker](int delta) {
            const QPointF at = QRectF(picker->rect()).center();
            QWheelEvent event(at, picker->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(picker, &event);
        };
        const int scrolled = area ? area->verticalScrollBar()->value() : 0;
        wheel(-120);
        wheel(-120);
        // Two notches change no index or value and give the picker no focus.
        QCOMPARE(value(), before);
        QVERIFY(!picker->hasFocus());
        // Neither the chat's config nor the stored default model changed.
        QCOMPARE(chat->config(), chatBefore);
        QCOMPARE(settings().chatConfig().model(), defaultsBefore);
        // Where the area can scroll, the wheel must have scrolled it down.
        if (area && area->verticalScrollBar()->maximum() > 0)
            QVERIFY(area->verticalScrollBar()->value() > scrolled);

        // Focused by a click or Tab, a combo box takes the wheel again.
        if (!qobject_cast<QComboBox *>(picker))
            return;
        // Once focused, a combo box takes the wheel again.
        picker->setFocus();
        QVERIFY(picker->hasFocus());
        wheel(-120);
        // A notch down from the last item changes nothing, so two notches up are sent: the first
        // returns to the start value and the second moves past it.
        if (value() == before) { // at the end of its range: the other way
            wheel(120);
            wheel(120);
        }
        QVERIFY(value() != before);
    }

    void aModelPickReachesTheNextRequest() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        // A streamed reply with one "Hi" delta followed by the terminating [DONE] event.
        server.enqueue(FakeHttpServer::Reply::stream(
            sseEvent(R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Hi"}}]})") +
                "data: [DONE]\n\n",
            64));
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        ChatConfig config = ChatConfig::defaultConfig();
        config.chat.model = "gpt-4o";
        auto chat = std::make_shared<Chat>(std::nullopt, config);

        ChatSettingsView pane(settings(), &m_tools->shared());
        pane.setChat(chat);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QComboBox *picker = pane.modelPicker();
        // Picks a model other than the config's gpt-4o, so the request shows whether the pick was
        // carried over.
        const int index = picker->findData("gpt-4o-mini");
        QVERIFY(index >= 0);
        picker->setCurrentIndex(index);
        QTest::keyClicks(pane.maxOutputField()->lineEdit(), "500");
        QSlider *temperature = pane.slider(Option::temperature);
        QVERIFY(temperature && temperature->isVisibleTo(&pane));
        // Three quarters of the slider's range.
        temperature->setValue(temperature->maximum() * 3 / 4);
        pane.hide(); // carries the edits at once

        const QUrl url = server.url();
        // Each requested model gets an OpenAI service aimed at the fake server instead of the real
        // endpoint.
        ChatServiceLookup lookup = [url](const QString &model,
                                         const AIService::Config &serviceConfig) {
            return std::unique_ptr<AIChatService>(
                new OpenAI::ChatService(QStringLiteral("sk-test"), model, serviceConfig, url));
        };
        ChatServiceCoordinator coordinator(chat, true, lookup);
        // Blocks until the streamed reply has been read.
        awaitTask(coordinator.send(QStringLiteral("Hello"), std::nullopt, {}, Cancellation()));

        // Exactly one request reached the server.
        QCOMPARE(server.requests().size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(server.requests().first().body).object();
        QCOMPARE(body.value("model").toString(), QStringLiteral("gpt-4o-mini"));
        // The "500" typed into the output field goes out as max_tokens.
        QCOMPARE(body.value("max_tokens").toInteger(), qint64(500));
        const auto range =
            AIService::chatModel("gpt-4o-mini").floatOptions->value(Option::temperature);
        // The slider's three quarters map linearly onto the model's temperature range: for a 0..2
        // range the request must carry 1.5, within 1e-4.
        const double expected = range.min + 0.75 * (range.max - range.min);
        QVERIFY2(qAbs(body.value("temperature").toDouble() - expected) < 1e-4,
                 qPrintable(QString::number(body.value("temperature").toDouble())));
    }
};

// Creates the application and runs every private slot as a test function, with init() before each.
QTEST_MAIN(tst_SettingsPanes)
#include "tst_SettingsPanes.moc"
