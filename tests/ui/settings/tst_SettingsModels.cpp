/*
 * Qt Test cases for the settings screens' view models and the value types beneath them: shortcut
 * text and key presses, the desktop autostart entry, numeric limit fields, the per-chat editor and
 * pane, and the new-chat chat, tool and image defaults. init builds a fresh SettingsFixture and an
 * AppSettings from it before every test function, so each test starts from stored defaults and its
 * edits reach only its own settings. Each data-driven test pairs a name_data slot that fills
 * columns with a slot of the same name that reads them through QFETCH, once per row. Tests that
 * touch the autostart entry point it at a QTemporaryDir, and the one that changes
 * XDG_CURRENT_DESKTOP restores it through a scope guard.
 */
#include "support/TestMain.h"

#include "core/chat/Chat.h"
#include "core/settings/AutostartEntry.h"
#include "core/settings/NotificationCenter.h"
#include "core/settings/SettingsFixture.h"
#include "core/settings/Shortcut.h"
#include "tools/GPTTools.h"
#include "tools/GPTToolsManger.h"
#include "ui/settings/ChatSettingsPaneModel.h"
#include "ui/settings/GeneralChatSettingsViewModel.h"
#include "ui/settings/GeneralImageGenerationSettingsViewModel.h"
#include "ui/settings/GeneralSettingsViewModel.h"
#include "ui/settings/GeneralToolsSettingsViewModel.h"
#include "ui/settings/LimitText.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <limits>

namespace {

using Provider = AppSettings::APIKeys::Provider;
using Option = AIService::ChatModel::Option;
using ImageOption = AIService::ImageModelOption;

// Starts from ChatConfig::defaultConfig() and changes only chat.model, so every other field a test
// compares is the default; configWith("x").chat.contextWindow later stands for that untouched
// default.
ChatConfig configWith(const QString &model) {
    ChatConfig config = ChatConfig::defaultConfig();
    config.chat.model = model;
    return config;
}

} // namespace

// The settings screens' models, without widgets: each over a settings file of its own.
class tst_SettingsModels : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsFixture> m_fixture;
    // Made by m_fixture in init for each test function; settings() dereferences it, so it is only
    // valid once init has run.
    std::unique_ptr<AppSettings> m_settings;

    AppSettings &settings() { return *m_settings; }

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }
    // Runs before each test function. The old settings are released first, so they are destroyed
    // while the fixture that made them still exists; then a new fixture and fresh settings replace
    // both.
    void init() {
        m_settings.reset();
        m_fixture = std::make_unique<SettingsFixture>();
        m_settings = m_fixture->newSettings();
    }

    // MARK: Shortcut

    void shortcutText_data() {
        // Columns: the stored comma text, its modifiers as raw names joined by spaces, the key,
        // the text stringValue writes back, and the human description.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("modifiers");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("again");
        QTest::addColumn<QString>("display");
        QTest::newRow("default") << "cmd,shift,d"
                                 << "cmd shift"
                                 << "d"
                                 << "cmd,shift,d" << QStringLiteral("Ctrl + Shift + D");
        // Parsed modifiers keep the order they were stored in; only fromKeyPress imposes a fixed
        // order.
        QTest::newRow("own order") << "shift,cmd,d"
                                   << "shift cmd"
                                   << "d"
                                   << "shift,cmd,d" << QStringLiteral("Shift + Ctrl + D");
        // An empty part between commas is dropped, so writing back shortens "cmd,,d" to "cmd,d".
        QTest::newRow("empty part") << "cmd,,d"
                                    << "cmd"
                                    << "d"
                                    << "cmd,d" << QStringLiteral("Ctrl + D");
        // With no modifier, the written text still starts with a comma and the description with "
        // + ", the separator that joins an empty modifier list to the key.
        QTest::newRow("key only") << ",d"
                                  << ""
                                  << "d"
                                  << ",d"
                                  << " + D";
        // The last part is always the key, even when it is also a modifier name; here it counts
        // both ways, so "shift" appears twice when written back and the key shows upper-cased as
        // "SHIFT".
        QTest::newRow("last part both")
            << "cmd,shift"
            << "cmd shift"
            << "shift"
            << "cmd,shift,shift" << QStringLiteral("Ctrl + Shift + SHIFT");
        // Names match case-sensitively: "Cmd" is not a modifier, so it is dropped and the row
        // reads like ",d".
        QTest::newRow("case-sensitive") << "Cmd,d"
                                        << ""
                                        << "d"
                                        << ",d"
                                        << " + D";
        // Even empty text gives a comma form and a " + " description.
        QTest::newRow("empty") << ""
                               << ""
                               << ""
                               << ","
                               << " + ";
        // Stored names map to this desktop's keys: cmd to Ctrl, shift to Shift, ctrl to Super and
        // option to Alt.
        QTest::newRow("all four") << "ctrl,option,x"
                                  << "ctrl option"
                                  << "x"
                                  << "ctrl,option,x" << QStringLiteral("Super + Alt + X");
    }
    void shortcutText() {
        QFETCH(QString, stored);
        QFETCH(QString, modifiers);
        QFETCH(QString, key);
        QFETCH(QString, again);
        QFETCH(QString, display);
        // Round trip: parse the stored text, then check each view of the result against the row.
        const Shortcut shortcut = Shortcut::fromStringValue(stored);
        QStringList raw;
        for (auto modifier : shortcut.keyModifiers())
            raw.append(Shortcut::rawValue(modifier));
        QCOMPARE(raw.join(' '), modifiers);
        QCOMPARE(shortcut.key(), key);
        QCOMPARE(shortcut.stringValue(), again);
        QCOMPARE(shortcut.description(), display);
    }

    void shortcutFromKeyPressKeepsFixedOrder() {
        // Ctrl is this desktop's command key; Meta is its control key.
        const Shortcut press = Shortcut::fromKeyPress(
            Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier | Qt::ControlModifier, "k");
        // Flags passed in any order come out as cmd, shift, ctrl, option, then the key.
        QCOMPARE(press.stringValue(), QStringLiteral("cmd,shift,ctrl,option,k"));
        const Shortcut upper =
            Shortcut::fromKeyPress(Qt::ShiftModifier | Qt::ControlModifier, QStringLiteral("D"));
        // The key is stored as typed, upper-case D; only the description upper-cases it, so the
        // text shown matches the default's.
        QCOMPARE(upper.stringValue(), QStringLiteral("cmd,shift,D"));
        QCOMPARE(upper.description(), QStringLiteral("Ctrl + Shift + D"));
        // A keypad flag is not a stored modifier and is dropped.
        QVERIFY(Shortcut::fromKeyPress(Qt::KeypadModifier, "d").keyModifiers().isEmpty());
    }

    // Each modifier under the name this desktop gives the key that makes it.
    void shortcutNamesTheKeysAsThisDesktopDoes_data() {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("display");
        QTest::newRow("Ctrl") << int(Qt::ControlModifier) << "Ctrl + K";
        QTest::newRow("Shift") << int(Qt::ShiftModifier) << "Shift + K";
        QTest::newRow("Super") << int(Qt::MetaModifier) << "Super + K";
        QTest::newRow("Alt") << int(Qt::AltModifier) << "Alt + K";
        QTest::newRow("all four") << int(Qt::ControlModifier | Qt::ShiftModifier |
                                         Qt::MetaModifier | Qt::AltModifier)
                                  << "Ctrl + Shift + Super + Alt + K";
    }
    void shortcutNamesTheKeysAsThisDesktopDoes() {
        QFETCH(int, modifiers);
        QFETCH(QString, display);
        const Shortcut press = Shortcut::fromKeyPress(Qt::KeyboardModifiers(modifiers), "k");
        QCOMPARE(press.description(), display);
        // Reading the stored text back gives the same description, so storing loses no modifier.
        QCOMPARE(Shortcut::fromStringValue(press.stringValue()).description(), display);
    }

    // Only a combination whose stored text reads back as itself is recorded; any other press
    // leaves the stored one as it was and says why.
    void recordsOnlyWhatReadsBack_data() {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("display");
        QTest::addColumn<bool>("message");
        // The default shortcut, which every rejected row expects to keep.
        const QString kept = QStringLiteral("cmd,shift,d");
        const QString keptText = QStringLiteral("Ctrl + Shift + D");
        // A comma separates the parts of the stored form, so a comma key could not read back as
        // itself.
        QTest::newRow("Ctrl+comma") << int(Qt::ControlModifier) << "," << kept << keptText << true;
        QTest::newRow("Alt+Shift+comma")
            << int(Qt::AltModifier | Qt::ShiftModifier) << "," << kept << keptText << true;
        // A key spelled like a modifier name would also be read back as that modifier, as the
        // "last part both" row of shortcutText shows.
        QTest::newRow("key named like a modifier")
            << int(Qt::ControlModifier) << "shift" << kept << keptText << true;
        QTest::newRow("key with a comma inside")
            << int(Qt::ControlModifier) << "a,b" << kept << keptText << true;
        // Accepted rows: stored in the fixed modifier order, with the key as typed.
        QTest::newRow("Ctrl+period") << int(Qt::ControlModifier) << "."
                                     << "cmd,."
                                     << "Ctrl + ." << false;
        QTest::newRow("Super+F1") << int(Qt::MetaModifier) << "f1"
                                  << "ctrl,f1"
                                  << "Super + F1" << false;
        // Accepted, and stored with an upper-case key; its description equals the default's text,
        // so keptText is reused.
        QTest::newRow("Ctrl+Shift+upper-case D")
            << int(Qt::ControlModifier | Qt::ShiftModifier) << "D"
            << "cmd,shift,D" << keptText << false;
    }
    void recordsOnlyWhatReadsBack() {
        QFETCH(int, modifiers);
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, display);
        QFETCH(bool, message);
        QTemporaryDir config;
        // The entry the model manages lies inside a temporary folder that is deleted when the test
        // ends.
        GeneralSettingsViewModel model(settings().generalCofig(),
                                       AutostartEntry("tavrin", "/usr/bin/tavrin", config.path()));
        model.loadState();
        QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        QSignalSpy changed(&model, &GeneralSettingsViewModel::changed);
        // recordShortcut returns true for every row here, accepted or refused, because the press
        // is handled either way. changed fires once even for a refused press, while only an
        // accepted press posts a notification.
        QVERIFY(model.recordShortcut(Qt::KeyboardModifiers(modifiers), key, false));
        QCOMPARE(settings().generalCofig().quickChatShortcut(), stored);
        QCOMPARE(model.shortcutText(), display);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(posted.count(), message ? 0 : 1);
        QCOMPARE(Shortcut::fromStringValue(stored).description(), display);
        if (message) {
            // The message quotes the refused key; for the "Ctrl+comma" row it contains a comma
            // inside double quotes.
            QVERIFY2(model.shortcutMessage().contains(QStringLiteral("\"%1\"").arg(key)),
                     qPrintable(model.shortcutMessage()));
            // The next combination that can be stored is recorded, and the message goes.
            QVERIFY(model.recordShortcut(Qt::ControlModifier, QStringLiteral("k"), false));
            QCOMPARE(settings().generalCofig().quickChatShortcut(), QStringLiteral("cmd,k"));
        }
        // Holds for both kinds of row: an accepted press leaves no message, and a refused press's
        // message goes at the next accepted press.
        QVERIFY(model.shortcutMessage().isEmpty());
    }

    // Held for the whole display, Shift and a key that types would take that character from
    // every program: such a press is not recorded, like a bare key. Ctrl, Alt or Super makes it
    // a combination; a function key needs no more than Shift.
    void shiftAloneNeedsAFunctionKey_data() {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored"); // empty: not recorded
        QTest::newRow("Shift+A") << int(Qt::ShiftModifier) << "a" << QString();
        // Upper-case input is refused like lower-case: what decides is that the key types a
        // character.
        QTest::newRow("Shift+upper-case A") << int(Qt::ShiftModifier) << "A" << QString();
        QTest::newRow("Shift+!") << int(Qt::ShiftModifier) << "!" << QString();
        QTest::newRow("Shift+é") << int(Qt::ShiftModifier) << "é" << QString();
        QTest::newRow("a bare A") << int(Qt::NoModifier) << "a" << QString();
        // A function key under Shift alone is accepted.
        QTest::newRow("Shift+F5") << int(Qt::ShiftModifier) << "f5"
                                  << "shift,f5";
        QTest::newRow("Ctrl+Shift+A") << int(Qt::ControlModifier | Qt::ShiftModifier) << "a"
                                      << "cmd,shift,a";
        // Alt and Super sort after shift in the fixed order, giving "shift,option,a" and
        // "shift,ctrl,a".
        QTest::newRow("Alt+Shift+A") << int(Qt::AltModifier | Qt::ShiftModifier) << "a"
                                     << "shift,option,a";
        QTest::newRow("Super+Shift+A") << int(Qt::MetaModifier | Qt::ShiftModifier) << "a"
                                       << "shift,ctrl,a";
    }
    void shiftAloneNeedsAFunctionKey() {
        QFETCH(int, modifiers);
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QTemporaryDir config;
        GeneralSettingsViewModel model(settings().generalCofig(),
                                       AutostartEntry("tavrin", "/usr/bin/tavrin", config.path()));
        model.loadState();
        QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        QVERIFY(model.recordShortcut(Qt::KeyboardModifiers(modifiers), key, false));
        // A refused press keeps the default and posts nothing; an accepted one stores the
        // fixed-order text and posts once.
        QCOMPARE(settings().generalCofig().quickChatShortcut(),
                 stored.isEmpty() ? QStringLiteral("cmd,shift,d") : stored);
        QCOMPARE(posted.count(), stored.isEmpty() ? 0 : 1);
        // The text shown is derived from the stored text, not from the press itself.
        QCOMPARE(
            model.shortcutText(),
            Shortcut::fromStringValue(stored.isEmpty() ? QStringLiteral("cmd,shift,d") : stored)
                .description());
    }

    // MARK: Autostart entry

    void autostartEntryWrittenAndRemoved() {
        QTemporaryDir config;
        AutostartEntry entry(QStringLiteral("tavrin"), QStringLiteral("/opt/my apps/tavrin"),
                             config.path());
        // The entry sits at <config>/autostart/<name>.desktop.
        QCOMPARE(entry.filePath(), config.filePath(QStringLiteral("autostart/tavrin.desktop")));
        QVERIFY(!entry.exists());
        // The fresh temporary folder has no autostart folder yet, so this write has to make it.
        QVERIFY(entry.setEnabled(true));
        QFile file(entry.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
        QVERIFY(text.contains(QStringLiteral("\nType=Application\n")));
        // The program path is quoted in Exec, keeping the space inside one argument.
        QVERIFY(text.contains(QStringLiteral("\nExec=\"/opt/my apps/tavrin\"\n")));
        file.close();
        // Enabling an existing entry succeeds and rewrites the same path.
        QVERIFY(entry.setEnabled(true)); // again: still one entry
        QVERIFY(entry.setEnabled(false));
        QVERIFY(!entry.exists());
        // Disabling when no file exists returns true.
        QVERIFY(entry.setEnabled(false)); // nothing to remove is no failure
    }

    // The desktop reads Exec through two layers of escapes; the program path survives both.
    void autostartExecLine_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/tavrin"
                               << "Exec=\"/usr/bin/tavrin\"";
        QTest::newRow("space") << "/opt/my apps/tavrin"
                               << "Exec=\"/opt/my apps/tavrin\"";
        // Worked escape: inside quotes a " becomes \", and the second layer doubles that
        // backslash, so the file holds \\" before the quote.
        QTest::newRow("quote") << "/opt/a\"b/tavrin"
                               << "Exec=\"/opt/a\\\\\"b/tavrin\"";
        // $ and ` each get one backslash, which the second layer doubles to two.
        QTest::newRow("dollar") << "/opt/$HOME/tavrin"
                                << "Exec=\"/opt/\\\\$HOME/tavrin\"";
        QTest::newRow("backtick") << "/opt/a`b/tavrin"
                                  << "Exec=\"/opt/a\\\\`b/tavrin\"";
        // One backslash becomes two in the quoted layer and four after the second layer.
        QTest::newRow("backslash") << "/opt/a\\b/tavrin"
                                   << "Exec=\"/opt/a\\\\\\\\b/tavrin\"";
        // % escapes by doubling, not by a backslash.
        QTest::newRow("percent") << "/opt/100%/tavrin"
                                 << "Exec=\"/opt/100%%/tavrin\"";
    }
    void autostartExecLine() {
        QFETCH(QString, executable);
        QFETCH(QString, exec);
        QTemporaryDir config;
        AutostartEntry entry(QStringLiteral("tavrin"), executable, config.path());
        QVERIFY(entry.setEnabled(true));
        QFile file(entry.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Whole lines are compared, so the Exec line must match exactly, with nothing after it.
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        QVERIFY2(lines.contains(exec), qPrintable(lines.join(" | ")));
    }

    void runOnStartupWritesTheEntry() {
        QTemporaryDir config;
        AutostartEntry entry(QStringLiteral("tavrin"), QStringLiteral("/usr/bin/tavrin"),
                             config.path());
        GeneralSettingsViewModel model(settings().generalCofig(), entry);
        model.loadState();
        // Off by default, and load writes no file.
        QVERIFY(!model.runOnStartup());
        QVERIFY(!entry.exists());
        // Turning it on sets the stored flag and writes the file; turning it off clears both.
        model.setRunOnStartup(true);
        QVERIFY(settings().generalCofig().runOnStartup());
        QVERIFY(entry.exists());
        model.setRunOnStartup(false);
        QVERIFY(!settings().generalCofig().runOnStartup());
        QVERIFY(!entry.exists());
    }

    // An autostart entry that cannot be written leaves "Run on startup" off, stored off, and
    // says so; the entry that cannot be removed leaves it on.
    void runOnStartupThatCannotBeWrittenStaysOff_data() {
        QTest::addColumn<QString>("blocker"); // a file where a folder must be
        QTest::newRow("the autostart folder is a file") << "autostart";
        QTest::newRow("the config folder is a file") << "";
    }
    void runOnStartupThatCannotBeWrittenStaysOff() {
        QFETCH(QString, blocker);
        QTemporaryDir root;
        const QString configFolder = root.filePath(QStringLiteral("config"));
        QVERIFY(QDir().mkpath(configFolder));
        // An empty blocker makes the config folder itself a file: the folder made above is removed
        // and a file written at its path.
        const QString blocked = blocker.isEmpty() ? configFolder : configFolder + "/" + blocker;
        if (blocker.isEmpty())
            QVERIFY(QDir(configFolder).removeRecursively());
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        AutostartEntry entry(QStringLiteral("tavrin"), QStringLiteral("/usr/bin/tavrin"),
                             configFolder);
        GeneralSettingsViewModel model(settings().generalCofig(), entry);
        model.loadState();
        // The spy starts after loadState, so only the failed write is counted.
        QSignalSpy errors(&model, &GeneralSettingsViewModel::errorMessageChanged);
        // The write fails because a file stands where a folder is needed; the box, the stored flag
        // and the file all stay off.
        model.setRunOnStartup(true);
        QVERIFY(!model.runOnStartup());
        QVERIFY(!settings().generalCofig().runOnStartup());
        QVERIFY(!entry.exists());
        QCOMPARE(errors.count(), 1);
        QVERIFY(model.errorMessage());
        // The message names the path that could not be written.
        QVERIFY(model.errorMessage()->contains(entry.filePath()));

        // Stored on by an earlier run: loading shows the entry is missing, stores the flag off
        // and writes nothing, so there is nothing to report.
        model.setErrorMessage(std::nullopt);
        // The flag is stored on directly, as an earlier run might have left it, while the file
        // still cannot be written.
        settings().generalCofig().setRunOnStartup(true);
        GeneralSettingsViewModel later(settings().generalCofig(), entry);
        later.loadState();
        QVERIFY(!later.runOnStartup());
        QVERIFY(!settings().generalCofig().runOnStartup());
        // Load only reads the entry, so no write is tried and no error is set.
        QVERIFY(!later.errorMessage());
    }

    // "Run on startup" shows whether the desktop will start the app, read each time the pane
    // comes on screen: another program may have removed the entry, turned it off in place or
    // written it. Ticking the box writes the entry again.
    void runOnStartupShowsTheEntry_data() {
        QTest::addColumn<QString>("elsewhere"); // the entry's text after the other program
        QTest::addColumn<bool>("shown");
        // An empty QString means the file is deleted and not written again.
        QTest::newRow("removed") << QString() << false;
        QTest::newRow("turned off: Hidden")
            << "[Desktop Entry]\nType=Application\nExec=tavrin\nHidden=true\n"
            << false;
        // Either key turns the entry off.
        QTest::newRow("turned off: X-GNOME-Autostart-enabled")
            << "[Desktop Entry]\nType=Application\nExec=tavrin\n"
               "X-GNOME-Autostart-enabled=false\n"
            << false;
        QTest::newRow("written again") << "[Desktop Entry]\nType=Application\nExec=tavrin\n"
                                       << true;
        // Hidden counts only inside the [Desktop Entry] group, so here the entry still starts the
        // app.
        QTest::newRow("Hidden=true of another group")
            << "[Desktop Entry]\nType=Application\nExec=tavrin\n[Desktop Action x]\nHidden=true\n"
            << true;
    }
    void runOnStartupShowsTheEntry() {
        QFETCH(QString, elsewhere);
        QFETCH(bool, shown);
        QTemporaryDir config;
        AutostartEntry entry(QStringLiteral("tavrin"), QStringLiteral("/usr/bin/tavrin"),
                             config.path());
        // Stored off first, so the tick below is a real change that writes the file.
        settings().generalCofig().setRunOnStartup(false);
        GeneralSettingsViewModel model(settings().generalCofig(), entry);
        model.loadState();
        model.setRunOnStartup(true);
        QVERIFY(entry.exists());

        // The file is removed and, when the row has text, rewritten as another program would write
        // it.
        QVERIFY(QFile::remove(entry.filePath()));
        if (!elsewhere.isEmpty()) {
            QFile file(entry.filePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(elsewhere.toUtf8());
        }
        model.loadState(); // the pane on screen again
        QCOMPARE(model.runOnStartup(), shown);
        // Load copies what it reads into the stored flag as well as the box.
        QCOMPARE(settings().generalCofig().runOnStartup(), shown);
        QCOMPARE(entry.exists(), !elsewhere.isEmpty()); // showing writes nothing
        QVERIFY(!model.errorMessage());

        // The box follows a tick at once: ticked, the entry that starts the app is there.
        model.setRunOnStartup(true);
        QVERIFY(model.runOnStartup());
        // isEnabled, not just exists: after a turned-off entry, the tick must leave an entry the
        // desktop will start, so the turned-off text cannot remain.
        QVERIFY(entry.isEnabled());
        QVERIFY(settings().generalCofig().runOnStartup());
        // A reload reads the newly written entry as on.
        model.loadState();
        QVERIFY(model.runOnStartup());
        model.setRunOnStartup(false);
        QVERIFY(!entry.exists());
    }

    // The entry read as the desktop reads it at login: a file it does not load, or an entry it
    // does not start, shows "Run on startup" off.
    void autostartEntryReadAsTheDesktopReadsIt_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("desktop"); // XDG_CURRENT_DESKTOP of the session
        QTest::addColumn<bool>("started");
        // A minimal entry the desktop starts; each row changes or extends it.
        const QByteArray entry = "[Desktop Entry]\nType=Application\nExec=tavrin\n";
        QTest::newRow("byte-order mark before the group")
            << "\xEF\xBB\xBF" + entry << QByteArray() << false;
        QTest::newRow("byte-order mark, then Hidden=true")
            << "\xEF\xBB\xBF" + entry + "Hidden=true\n"
            << QByteArray() << false;
        QTest::newRow("empty file") << QByteArray() << QByteArray() << false;
        QTest::newRow("no Exec") << QByteArray("[Desktop Entry]\nType=Application\nName=Tavrin\n")
                                 << QByteArray() << false;
        QTest::newRow("an empty Exec")
            << QByteArray("[Desktop Entry]\nType=Application\nExec= \n") << QByteArray() << false;
        QTest::newRow("no Type") << QByteArray("[Desktop Entry]\nExec=tavrin\n") << QByteArray()
                                 << false;
        QTest::newRow("a link, not an application")
            << QByteArray("[Desktop Entry]\nType=Link\nExec=tavrin\nURL=https://example.org\n")
            << QByteArray() << false;
        // The first group must be [Desktop Entry]; an action group ahead of it makes the file
        // unusable even though the right group follows.
        QTest::newRow("another group first")
            << "[Desktop Action new]\nExec=tavrin --new\n" + entry << QByteArray() << false;
        QTest::newRow("a key before any group") << "Exec=tavrin\n" + entry << QByteArray() << false;
        QTest::newRow("a line that is neither key nor group") << entry + "Tavrin at login\n"
                                                              << QByteArray() << false;
        QTest::newRow("not UTF-8") << entry + "Name=Tavrin \xFF\n" << QByteArray() << false;
        QTest::newRow("TryExec names no program") << entry + "TryExec=/nonexistent/tavrin\n"
                                                  << QByteArray() << false;
        // Hidden=1 also leaves the entry not started.
        QTest::newRow("Hidden=1") << entry + "Hidden=1\n" << QByteArray() << false;
        // When a key repeats, its last value wins.
        QTest::newRow("Hidden=true, then Hidden=false: the last counts")
            << entry + "Hidden=true\nHidden=false\n"
            << QByteArray() << true;
        QTest::newRow("OnlyShowIn another desktop") << entry + "OnlyShowIn=KDE;XFCE;\n"
                                                    << QByteArray("GNOME") << false;
        // XDG_CURRENT_DESKTOP holds a colon-separated list; a match with any of its names counts,
        // here GNOME.
        QTest::newRow("NotShowIn one of the session's desktops")
            << entry + "NotShowIn=GNOME;\n"
            << QByteArray("ubuntu:GNOME") << false;
        // The entries a desktop does start, beside the ones it does not.
        QTest::newRow("a plain entry") << entry << QByteArray() << true;
        QTest::newRow("OnlyShowIn one of the session's desktops")
            << entry + "OnlyShowIn=KDE;GNOME;\n"
            << QByteArray("ubuntu:GNOME") << true;
        QTest::newRow("NotShowIn another desktop") << entry + "NotShowIn=KDE;\n"
                                                   << QByteArray("GNOME") << true;
        // TryExec must name an existing program, by absolute path or found on PATH.
        QTest::newRow("TryExec names an installed program by its path")
            << entry + "TryExec=/bin/sh\n"
            << QByteArray() << true;
        QTest::newRow("TryExec names a program on the PATH") << entry + "TryExec=sh\n"
                                                             << QByteArray() << true;
    }
    void autostartEntryReadAsTheDesktopReadsIt() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, desktop);
        QFETCH(bool, started);
        const QByteArray sessionDesktop = qgetenv("XDG_CURRENT_DESKTOP");
        // Puts the variable back as it was on every exit from the function, including an early
        // return after a failed check, so later tests see the session unchanged.
        const auto restore = qScopeGuard([&sessionDesktop] {
            if (sessionDesktop.isNull())
                qunsetenv("XDG_CURRENT_DESKTOP");
            else
                qputenv("XDG_CURRENT_DESKTOP", sessionDesktop);
        });
        // An empty desktop column leaves the variable unset for the row.
        if (desktop.isEmpty())
            qunsetenv("XDG_CURRENT_DESKTOP");
        else
            qputenv("XDG_CURRENT_DESKTOP", desktop);
        QTemporaryDir config;
        AutostartEntry entry(QStringLiteral("tavrin"), QStringLiteral("/usr/bin/tavrin"),
                             config.path());
        // The folder is made by hand because the file is written directly, not through setEnabled.
        QVERIFY(QDir().mkpath(config.filePath(QStringLiteral("autostart"))));
        QFile file(entry.filePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        // The file alone decides; the view model below must agree with isEnabled.
        QCOMPARE(entry.isEnabled(), started);
        // The box shows what the desktop will do, and showing it writes nothing.
        GeneralSettingsViewModel model(settings().generalCofig(), entry);
        model.loadState();
        QCOMPARE(model.runOnStartup(), started);
        // Reopened for reading to prove that loading left the bytes as written.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), text);
    }

    // MARK: General pane

    void generalLoadsDefaultsAndAppliesTheStoredTheme() {
        QList<AppSettings::ColorTheme> applied;
        // The hook collects every theme the settings apply; it is cleared after the direct set so
        // only what load and setColorTheme apply is counted.
        AppSettings::setAppearanceHook(
            [&applied](AppSettings::ColorTheme theme) { applied.append(theme); });
        settings().generalCofig().setColorTheme(AppSettings::ColorTheme::dark);
        applied.clear();
        QTemporaryDir config;
        GeneralSettingsViewModel model(settings().generalCofig(),
                                       AutostartEntry("tavrin", "/usr/bin/tavrin", config.path()));
        model.loadState();
        QCOMPARE(model.colorTheme(), AppSettings::ColorTheme::dark);
        // load applies the stored theme exactly once.
        QCOMPARE(applied, QList<AppSettings::ColorTheme>{AppSettings::ColorTheme::dark});
        QVERIFY(model.showDock()); // default true, kept though it has no control here
        QCOMPARE(model.shortcutText(), QStringLiteral("Ctrl + Shift + D"));
        model.setColorTheme(AppSettings::ColorTheme::system);
        QCOMPARE(settings().generalCofig().colorTheme(), AppSettings::ColorTheme::system);
        // Setting the theme both stores and applies it.
        QCOMPARE(applied.last(), AppSettings::ColorTheme::system);
        // Removes the hook so later tests do not append to this function's list after it is gone.
        AppSettings::setAppearanceHook({});
    }

    void recordShortcut() {
        QTemporaryDir config;
        GeneralSettingsViewModel model(settings().generalCofig(),
                                       AutostartEntry("tavrin", "/usr/bin/tavrin", config.path()));
        model.loadState();
        QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        // No modifier: handled, nothing stored, nothing posted.
        QVERIFY(model.recordShortcut(Qt::NoModifier, "k", false));
        QCOMPARE(settings().generalCofig().quickChatShortcut(), QStringLiteral("cmd,shift,d"));
        QCOMPARE(posted.count(), 0);
        // A repeat is swallowed.
        QVERIFY(model.recordShortcut(Qt::ShiftModifier, "k", true));
        QCOMPARE(posted.count(), 0);
        // One modifier is enough.
        QVERIFY(model.recordShortcut(Qt::AltModifier, "k", false));
        QCOMPARE(settings().generalCofig().quickChatShortcut(), QStringLiteral("option,k"));
        QCOMPARE(model.shortcutText(), QStringLiteral("Alt + K"));
        QCOMPARE(posted.count(), 1);
        // The notification carries its name as the first argument.
        QCOMPARE(posted.last().at(0).toString(), AppSettings::quickChatShortcutNotification);
        model.resetShortcut();
        QCOMPARE(settings().generalCofig().quickChatShortcut(), QStringLiteral("cmd,shift,d"));
        // Reset posts again even when the default is already stored.
        model.resetShortcut();
        // One post for Alt+K and one per reset: 1 + 2 = 3.
        QCOMPARE(posted.count(), 3);
        QCOMPARE(model.shortcutText(), QStringLiteral("Ctrl + Shift + D"));
    }

    // MARK: Limit text

    void limitText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");
        // toValue accepts only an optional single + or - followed by ASCII digits; anything else
        // gives 0, never a partial number.
        QTest::newRow("digits") << "8000" << qint64(8000);
        QTest::newRow("plus") << "+8000" << qint64(8000);
        QTest::newRow("minus") << "-1" << qint64(-1);
        QTest::newRow("leading zeros") << "007" << qint64(7);
        // Empty text gives 0, the same as a field left blank.
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("leading space") << " 8000" << qint64(0);
        QTest::newRow("trailing space") << "8000 " << qint64(0);
        QTest::newRow("suffix") << "8k" << qint64(0);
        QTest::newRow("decimal") << "8000.5" << qint64(0);
        QTest::newRow("grouping") << "8,000" << qint64(0);
        QTest::newRow("sign only") << "-" << qint64(0);
        QTest::newRow("two signs") << "+-5" << qint64(0);
        // Twenty digits exceed qint64, so the result is 0, neither clamped nor wrapped.
        QTest::newRow("twenty digits") << "12345678901234567890" << qint64(0);
        // The largest qint64 still parses.
        QTest::newRow("int64 max") << "9223372036854775807" << std::numeric_limits<qint64>::max();
        // Only ASCII digits count; a digit from another script gives 0.
        QTest::newRow("arabic digits") << QString::fromUtf8("٣") << qint64(0);
    }
    void limitText() {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        QCOMPARE(LimitText::toValue(text), value);
    }

    // MARK: Per-chat editor

    void editorLoadsAndRebuildsTheWholeCopy() {
        ChatSettingsViewModel editor;
        // Before any load the editor has no config to rebuild, so the setter keeps the text but
        // neither creates a config nor sets updated.
        editor.setChatMaxOutput("5"); // before a load: stored, nothing else
        QVERIFY(!editor.config());
        QVERIFY(!editor.updated());

        ChatConfig config = configWith("gpt-4o");
        // A limit of 0 shows as an empty field; -1 shows as "-1".
        config.chat.contextWindow = 0;
        config.chat.maxOutput = 4096;
        config.tools.maxOutput = -1;
        config.tools.contextWindow = 777; // has no field here: travels unchanged
        // Both optional tool fields are absent, to show how each returns after a rebuild.
        config.tools.shellPath.reset();
        config.tools.activeDirectory.reset();
        config.chat.temperature = 0.25f;
        editor.load(config);
        QCOMPARE(editor.chatContextWindow(), QString());
        QCOMPARE(editor.chatMaxOutput(), QStringLiteral("4096"));
        QCOMPARE(editor.toolsMaxOutput(), QStringLiteral("-1"));
        QCOMPARE(editor.toolsShellPath(), QString());
        QVERIFY(!editor.toolsActiveDir());
        QVERIFY(!editor.updated());
        // A load with no edit leaves the copy equal to its input.
        QCOMPARE(*editor.config(), config);

        // One keystroke rewrites every editable value from the fields.
        editor.setChatMaxOutput("40960");
        QVERIFY(editor.updated());
        QCOMPARE(editor.config()->chat.maxOutput, qint64(40960));
        QCOMPARE(editor.config()->chat.temperature, std::optional<float>(0.25f));
        QCOMPARE(editor.config()->tools.contextWindow, qint64(777));
        QVERIFY(!editor.config()->tools.activeDirectory);
        // Rebuilt from an empty field, the absent shell path comes back as an empty string, while
        // the absent active directory stays absent.
        QCOMPARE(editor.config()->tools.shellPath, std::optional<QString>(QString()));

        // A load while updated leaves it so; writing the same value marks it again.
        editor.load(config);
        // An edit not yet carried is not discarded by a reload.
        QVERIFY(editor.updated());
        editor.setUpdated(false);
        // Writing back the current value still counts as an edit.
        editor.setChatSelectedModel(editor.chatSelectedModel());
        QVERIFY(editor.updated());
        // The rebuild after that edit still carries the field that has no control here.
        QCOMPARE(editor.config()->tools.contextWindow, qint64(777));
    }

    // MARK: Per-chat pane

    void sliderPositionsAndLabels_data() {
        // Positions run from 0 to 1. The rows fit rounding to the nearest multiple of 0.025,
        // halves up: 0.51 / 0.025 = 20.4 gives 20 × 0.025 = 0.5; 0.52 gives 20.8, so 21 × 0.025 =
        // 0.525; 0.0125 is half a step and gives 0.025.
        QTest::addColumn<float>("moved");
        QTest::addColumn<float>("stored");
        QTest::newRow("0.51") << 0.51f << 0.5f;
        QTest::newRow("0.52") << 0.52f << 0.525f;
        QTest::newRow("0") << 0.0f << 0.0f;
        QTest::newRow("1") << 1.0f << 1.0f;
        QTest::newRow("half step up") << 0.0125f << 0.025f;
    }
    void sliderPositionsAndLabels() {
        QFETCH(float, moved);
        QFETCH(float, stored);
        QCOMPARE(ChatSettingsPaneModel::storedPosition(moved), stored);
    }

    void sliderLabels() {
        // The expected labels fit the 0..1 position mapped linearly onto the last two values,
        // shown with two decimals: 0 + 0.5 × (2 − 0) = 1.00.
        const AIService::ChatModel::FloatOption temperature{0, 0, 2};
        QCOMPARE(ChatSettingsPaneModel::sliderLabel("Temperature", temperature, 0),
                 QStringLiteral("Temperature (0.00)"));
        QCOMPARE(ChatSettingsPaneModel::sliderLabel("Temperature", temperature, 0.5f),
                 QStringLiteral("Temperature (1.00)"));
        // The same mapping over −2..2: −2 + 0.5 × 4 = 0.00.
        const AIService::ChatModel::FloatOption presence{0.5f, -2, 2};
        QCOMPARE(ChatSettingsPaneModel::sliderLabel("Presence Penalty", presence, 0.5f),
                 QStringLiteral("Presence Penalty (0.00)"));
    }

    void sliderOfTheCurrentModel() {
        // A key makes the chat's model available, so the pane has a current model.
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        ChatSettingsPaneModel pane(settings(), nullptr);
        auto chat = std::make_shared<Chat>(std::nullopt, configWith("gpt-4o"));
        pane.setChat(chat);
        const auto model = AIService::chatModel("gpt-4o");
        QVERIFY(model.floatOptions);
        for (Option option : {Option::temperature, Option::presencePenalty}) {
            const auto slider = pane.slider(option);
            // A slider exists exactly for the float options the current model declares.
            QCOMPARE(slider.has_value(), model.floatOptions->contains(option));
            if (!slider)
                continue;
            const auto range = model.floatOptions->value(option);
            // The starting position is the option's default, and the end labels are the range
            // limits as whole numbers.
            QCOMPARE(slider->position, range.defaultValue);
            QCOMPARE(slider->minimumLabel, QString::number(qint64(range.min)));
            QCOMPARE(slider->maximumLabel, QString::number(qint64(range.max)));
        }
        // A moved slider is stored rounded, as in storedPosition: 0.51 becomes 0.5.
        pane.moveSlider(Option::temperature, 0.51f);
        QCOMPARE(pane.editor().chatTemperature(), std::optional<float>(0.5f));
        // Without any key there is no current model: no slider, prompts of 0.
        settings().apiKeys().setKey(Provider::openAI, "");
        QVERIFY(!pane.slider(Option::temperature));
        QCOMPARE(pane.contextWindowPrompt(), QStringLiteral("Unlimited (0)"));
        QVERIFY(!pane.showsToolSections());
    }

    void editsCarryOncePerSecond() {
        ChatSettingsPaneModel pane(settings(), nullptr);
        auto chat = std::make_shared<Chat>(std::nullopt, configWith("gpt-4o"));
        QSignalSpy written(chat.get(), &Chat::configChanged);
        pane.setChat(chat);
        pane.setOnScreen(true);
        // Putting the pane on screen starts the carry timer.
        QVERIFY(pane.isCarryTimerActive());
        pane.editor().setChatMaxOutput("100");
        pane.editor().setChatMaxOutput("1000");
        // Edits are held, not written at once.
        QCOMPARE(written.count(), 0);
        // Both edits arrive as one write within a carry interval plus margin, carrying the last
        // value.
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 1500);
        QCOMPARE(chat->config().chat.maxOutput, qint64(1000));
        // With nothing pending, the next tick writes nothing.
        QTest::qWait(ChatSettingsPaneModel::carryIntervalMs + 200); // a second without edits
        QCOMPARE(written.count(), 1);
    }

    void editsBeforeHideChatChangeOrQuitAreWritten_data() {
        QTest::addColumn<QString>("moment");
        QTest::newRow("hide") << "hide";
        QTest::newRow("chat change") << "chat change";
        QTest::newRow("quit") << "quit";
        // The side panel deletes the pane of the chat it stops showing.
        QTest::newRow("pane deleted") << "pane deleted";
    }
    void editsBeforeHideChatChangeOrQuitAreWritten() {
        QFETCH(QString, moment);
        // Held by unique_ptr so the "pane deleted" row can destroy it partway through the test.
        auto pane = std::make_unique<ChatSettingsPaneModel>(settings(), nullptr);
        QSignalSpy told(pane.get(), &ChatSettingsPaneModel::changed);
        auto first = std::make_shared<Chat>(std::nullopt, configWith("gpt-4o"));
        auto second = std::make_shared<Chat>(std::nullopt, configWith("gpt-4o-mini"));
        pane->setChat(first);
        pane->setOnScreen(true);
        // A pending edit that no timer tick can have carried yet, since the checks below run at
        // once.
        pane->editor().setChatContextWindow("2048");
        if (moment == "hide") {
            pane->setOnScreen(false);
        } else if (moment == "chat change") {
            pane->setChat(second);
        } else if (moment == "quit") {
            // Emits the application's aboutToQuit signal directly, as quitting would, without
            // leaving the event loop.
            QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit",
                                      Qt::DirectConnection);
        } else {
            const qsizetype before = told.count();
            pane.reset();
            // Deletion writes the edit but emits no changed signal.
            QCOMPARE(told.count(), before); // the half-destroyed pane is not asked to redraw
        }
        // At once, not a second later.
        QCOMPARE(first->config().chat.contextWindow, qint64(2048));
        // The second chat keeps the default context window: the edit went only to the chat that
        // was being edited.
        QCOMPARE(second->config().chat.contextWindow, configWith("x").chat.contextWindow);
        if (moment == "chat change")
            QCOMPARE(pane->editor().chatSelectedModel(), QStringLiteral("gpt-4o-mini"));
    }

    void aToolsChangeIsReloadedNotOverwritten() {
        ChatSettingsPaneModel pane(settings(), nullptr);
        auto chat = std::make_shared<Chat>(std::nullopt, configWith("gpt-4o"));
        pane.setChat(chat);
        // No pending edit: the pane shows the tool's directory and writes nothing stale.
        ChatConfig byTool = chat->config();
        byTool.tools.activeDirectory = QStringLiteral("/work/project");
        chat->setConfig(byTool);
        QCOMPARE(pane.editor().toolsActiveDir(), std::optional<QString>("/work/project"));
        // A reload caused by the chat's change is not an edit.
        QVERIFY(!pane.editor().updated());
        // A pending edit survives the tool's change, and the tool's change survives the carry.
        pane.editor().setChatMaxOutput("321");
        byTool = chat->config();
        byTool.tools.activeDirectory = QStringLiteral("/work/other");
        chat->setConfig(byTool);
        // carry() writes at once instead of waiting for the timer; the result combines the tool's
        // directory with the pending maximum.
        pane.carry();
        QCOMPARE(chat->config().tools.activeDirectory, std::optional<QString>("/work/other"));
        QCOMPARE(chat->config().chat.maxOutput, qint64(321));
    }

    void activeDirectoryGone_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("seenAtOnce"); // without a recheck
        QTest::newRow("deleted") << "delete" << true;
        QTest::newRow("moved away") << "move" << true;
        // Moving the parent leaves the folder's own entry untouched, so only a recheck notices.
        QTest::newRow("parent moved away") << "move parent" << false;
        QTest::newRow("a file in its place") << "file" << true;
    }

    // The chat's active directory gone while the pane shows it: a deletion or a move of the
    // folder itself is seen at once, anything else at the next look (the pane shown again, the
    // application in front again). A folder made again is watched anew.
    void activeDirectoryGone() {
        QFETCH(QString, change);
        QFETCH(bool, seenAtOnce);
        QTemporaryDir base;
        // Nested so the parent can be moved away without renaming the folder itself.
        const QString parent = base.filePath("parent"), folder = parent + "/project";
        QVERIFY(QDir().mkpath(folder));
        ChatSettingsPaneModel pane(settings(), nullptr);
        ChatConfig config = configWith("gpt-4o");
        config.tools.activeDirectory = folder;
        pane.setChat(std::make_shared<Chat>(std::nullopt, config));
        QVERIFY(!pane.activeDirectoryGone());
        // The spy starts after setChat, so only signals from the disappearance count.
        QSignalSpy changed(&pane, &ChatSettingsPaneModel::changed);

        if (change == u"delete") {
            QVERIFY(QDir(folder).removeRecursively());
        } else if (change == u"move") {
            QVERIFY(QDir().rename(folder, base.filePath("elsewhere")));
        } else if (change == u"move parent") {
            QVERIFY(QDir().rename(parent, base.filePath("elsewhere")));
        } else {
            QVERIFY(QDir(folder).removeRecursively());
            // A file is written at the folder's path once the folder is removed.
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        if (seenAtOnce) {
            // QTRY polls with the event loop running, giving a change notice time to arrive.
            QTRY_VERIFY(pane.activeDirectoryGone());
        } else {
            QTest::qWait(50);
            QVERIFY(!pane.activeDirectoryGone());
            // Coming on screen rechecks the directory.
            pane.setOnScreen(true);
            QVERIFY(pane.activeDirectoryGone());
            pane.setOnScreen(false);
        }
        // Every row told its view of the change.
        QVERIFY(!changed.isEmpty());

        // Made again: seen at the next look, then watched again.
        QFile::remove(folder);
        QVERIFY(QDir().mkpath(folder));
        // The on-screen recheck finds the folder back and watches it again, so the removal below
        // is seen without another look.
        pane.setOnScreen(true);
        QVERIFY(!pane.activeDirectoryGone());
        QVERIFY(QDir(folder).removeRecursively());
        QTRY_VERIFY(pane.activeDirectoryGone());

        // No active directory is never gone.
        pane.editor().setToolsActiveDir(std::nullopt);
        QVERIFY(!pane.activeDirectoryGone());
        pane.editor().setToolsActiveDir(base.filePath("never-made"));
        // A path that never existed counts as gone as soon as it is set.
        QVERIFY(pane.activeDirectoryGone());
    }

    void onlyAModelPickClearsTheOptions() {
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        ChatSettingsPaneModel pane(settings(), nullptr);
        ChatConfig a = configWith("gpt-4o");
        a.chat.temperature = 0.75f;
        a.chat.presencePenalty = 0.25f;
        a.tools.temperature = 0.1f;
        a.imageGeneration.model = "dall-e-3";
        a.imageGeneration.options = {{ImageOption::imageSize, QStringLiteral("1792x1024")},
                                     {ImageOption::quality, QStringLiteral("hd")}};
        ChatConfig b = configWith("gpt-4o-mini");
        b.chat.temperature = 0.5f;
        b.imageGeneration.model = "dall-e-2";
        b.imageGeneration.options = {{ImageOption::imageSize, QStringLiteral("512x512")}};
        auto chatA = std::make_shared<Chat>(std::nullopt, a);
        auto chatB = std::make_shared<Chat>(std::nullopt, b);

        // Opening chats of other models keeps each chat's own values.
        pane.setChat(chatB);
        // Switching from chat B back to chat A loads A's own values; B stays as stored.
        pane.setChat(chatA);
        QCOMPARE(pane.editor().chatTemperature(), std::optional<float>(0.75f));
        QCOMPARE(pane.editor().toolsTemperature(), std::optional<float>(0.1f));
        QCOMPARE(pane.editor().imageSelectedOptions(), a.imageGeneration.options);
        QCOMPARE(chatB->config(), b);
        QVERIFY(!pane.editor().updated());

        // Picking the model already selected changes nothing.
        pane.pickChatModel("gpt-4o");
        QVERIFY(!pane.editor().updated());
        // A pick of another model clears both options.
        pane.pickChatModel("gpt-4o-mini");
        QCOMPARE(pane.editor().chatSelectedModel(), QStringLiteral("gpt-4o-mini"));
        QVERIFY(!pane.editor().chatTemperature());
        QVERIFY(!pane.editor().chatPresencePenalty());
        // A tool model pick clears the tool temperature in the same way.
        pane.pickToolsModel("gpt-4o");
        QVERIFY(!pane.editor().toolsTemperature());

        // An image-model pick sets the new model's options to their first values and keeps the
        // entries of options it lacks.
        pane.pickImageModel("dall-e-2");
        // The new image model's size gets its first value, while quality, which that model lacks,
        // keeps the old entry.
        QCOMPARE(pane.editor().imageSelectedOptions().value(ImageOption::imageSize),
                 std::optional<QString>("256x256"));
        QCOMPARE(pane.editor().imageSelectedOptions().value(ImageOption::quality),
                 std::optional<QString>("hd"));
        // Picking the other model back sets all three of its options to their first values, not to
        // the ones chat A stored.
        pane.pickImageModel("dall-e-3");
        QCOMPARE(pane.editor().imageSelectedOptions().value(ImageOption::imageSize),
                 std::optional<QString>("1024x1024"));
        QCOMPARE(pane.editor().imageSelectedOptions().value(ImageOption::quality),
                 std::optional<QString>("standard"));
        QCOMPARE(pane.editor().imageSelectedOptions().value(ImageOption::style),
                 std::optional<QString>("vivid"));
        // A missing option shows the model's first value without storing it.
        ChatSettingsViewModel::ImageOptions options = pane.editor().imageSelectedOptions();
        options.remove(ImageOption::style);
        pane.editor().setImageSelectedOptions(options);
        // The value shown falls back to the model's first, while the stored map stays without the
        // entry.
        QCOMPARE(pane.imageOptionValue(ImageOption::style), QStringLiteral("vivid"));
        QVERIFY(!pane.editor().imageSelectedOptions().contains(ImageOption::style));
    }

    void activeToolsCount() {
        GPTToolsManger manager;
        GPTTools &tools = manager.shared();
        ChatSettingsPaneModel pane(settings(), &tools);
        ChatConfig config = configWith("gpt-4o");
        // Three names disabled; the expected count assumes each of them is registered.
        config.tools.disabledTools = {"searchWeb", "runCommand", "memorize"};
        pane.setChat(std::make_shared<Chat>(std::nullopt, config));
        // The number of functions the shared tools have registered.
        const int registered = int(tools.registeredFunctions().size());
        QCOMPARE(pane.activeToolsText(), QString::number(registered - 3) + " Active Tools");
    }

    // MARK: New-chat defaults

    void chatDefaultsLoadClampAndSwitchModels() {
        GeneralChatSettingsViewModel model(settings());
        // No key and nothing loaded: no models, and none enabled.
        QVERIFY(!model.hasAvailableModels());
        QVERIFY(!model.isModelEnabled("gpt-4o")); // not loaded yet
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        model.load();
        QVERIFY(model.hasAvailableModels());
        // Loaded defaults: the stored model, a context window of 4000, and a max output of 0 shown
        // as an empty field.
        QCOMPARE(model.selectedModel(), QStringLiteral("gpt-4o-mini"));
        QCOMPARE(model.contextWindow(), QStringLiteral("4000"));
        QCOMPARE(model.maxOutput(), QString());
        const qint64 limit = AIService::chatModel("gpt-4o-mini").contextWindow;
        QCOMPARE(model.contextWindowPrompt(), LimitText::prompt(limit));
        // A limit above the model's context window is stored clamped to it, while the field keeps
        // the typed text.
        model.setContextWindow("999999999");
        QCOMPARE(settings().chatConfig().contextWindow(), limit);
        QCOMPARE(model.contextWindow(), QStringLiteral("999999999")); // the field keeps the text
        model.setContextWindow("");
        QCOMPARE(settings().chatConfig().contextWindow(), qint64(0));
        // Text that LimitText rejects is stored as 0.
        model.setMaxOutput("12a");
        QCOMPARE(settings().chatConfig().maxOutput(), qint64(0));

        model.setModelEnabled("gpt-4o", false);
        // Disabling twice stores the name once.
        model.setModelEnabled("gpt-4o", false);
        QCOMPARE(settings().chatConfig().disabledModels(), QStringList{"gpt-4o"});
        QVERIFY(!model.isModelEnabled("gpt-4o"));
        for (const auto &entry : model.pickerModels())
            QVERIFY(entry.model != "gpt-4o");
        // Enabling removes every copy of the name and keeps the other names.
        settings().chatConfig().setDisabledModels({"gpt-4o", "x", "gpt-4o"});
        model.setModelEnabled("gpt-4o", true);
        QCOMPARE(settings().chatConfig().disabledModels(), QStringList{"x"});
        // Picking another model keeps the stored limits; the prompts follow the new model.
        settings().chatConfig().setContextWindow(1234);
        model.setSelectedModel("gpt-4o");
        QCOMPARE(settings().chatConfig().model(), QStringLiteral("gpt-4o"));
        // The switch does not clamp the stored limit again.
        QCOMPARE(settings().chatConfig().contextWindow(), qint64(1234));
    }

    // MARK: New-chat tool defaults

    void toolDefaults() {
        GPTToolsManger manager;
        GeneralToolsSettingsViewModel model(settings(), &manager.shared());
        // No key yet, so no tool models.
        QVERIFY(!model.hasToolModels());
        QCOMPARE(GeneralToolsSettingsViewModel::noModelsText,
                 QStringLiteral("No tool supporting models available.\nAdd API Key"));
        settings().apiKeys().setKey(Provider::groq, "gsk-test");
        QStringList offered;
        for (const auto &entry : model.pickerModels()) {
            // Only tool-supporting models are offered.
            QVERIFY(entry.toolSupport);
            offered.append(entry.model);
        }
        QVERIFY(!offered.isEmpty());
        // Checked the other way too: each available model is offered exactly when it supports
        // tools.
        for (const auto &entry :
             AIService::availableChatModels(AIService::ProviderKeys::from(settings())))
            QCOMPARE(offered.contains(entry.model), entry.toolSupport);

        model.load();
        QVERIFY(model.enabled());
        // Tool defaults after load: enabled, with a knowledge window of 3000.
        QCOMPARE(model.knowledgeWindow(), QStringLiteral("3000"));
        // The knowledge prompt follows the new-chat chat model, not the tool model.
        settings().chatConfig().setModel("claude-3-5-sonnet-20240620");
        // The prompt shows the chat model's context window in the "Unlimited (n)" form.
        QCOMPARE(model.knowledgeWindowPrompt(), QStringLiteral("Unlimited (200000)"));
        model.setKnowledgeWindow("50000");
        QCOMPARE(settings().toolsConfig().knowledgeWindow(), qint64(50000));
        // A tool model the catalogue does not know: prompts of 0, limits stored as typed.
        model.setSelectedModel("not-a-model");
        QCOMPARE(model.maxOutputPrompt(), QStringLiteral("Unlimited (0)"));
        // With no known limit, a large value is stored unclamped.
        model.setMaxOutput("999999999");
        QCOMPARE(settings().toolsConfig().maxOutput(), qint64(999999999));
        // A known one lowers them.
        model.setSelectedModel("gpt-4o-mini");
        model.setContextWindow("999999999");
        // Clamped to the tool model's context window.
        QCOMPARE(settings().toolsConfig().contextWindow(),
                 AIService::chatModel("gpt-4o-mini").contextWindow);
        model.setShellPath("/bin");
        model.setShellPath("");
        // An empty shell path is stored as an empty string, not as absent.
        QCOMPARE(settings().toolsConfig().shellPath(), std::optional<QString>(QString()));
        model.setEnabled(false);
        QVERIFY(!settings().toolsConfig().enabled());

        model.setToolEnabled("searchWeb", false);
        model.setToolEnabled("searchWeb", false);
        QCOMPARE(settings().toolsConfig().disabledTools(), QStringList{"searchWeb"});
        // Duplicates are written straight to the settings; enabling the name removes all of its
        // copies.
        settings().toolsConfig().setDisabledTools({"searchWeb", "runCommand", "searchWeb"});
        model.setToolEnabled("searchWeb", true);
        QCOMPARE(settings().toolsConfig().disabledTools(), QStringList{"runCommand"});
        // One row per registered function.
        QCOMPARE(model.toolRows().size(), manager.shared().registeredFunctions().size());
    }

    // MARK: Image generation defaults

    void imageDefaults() {
        GeneralImageGenerationSettingsViewModel model(settings());
        // Without a key, no image model is available.
        QVERIFY(model.availableModels().isEmpty());
        settings().apiKeys().setKey(Provider::openAI, "sk-test");
        model.load();
        // Loaded defaults: off, with the default model and its first option values.
        QVERIFY(!model.enabled());
        QCOMPARE(model.selectedModel(), QStringLiteral("dall-e-3"));
        QCOMPARE(model.selectedOption(ImageOption::imageSize), QStringLiteral("1024x1024"));
        QCOMPARE(model.selectedOption(ImageOption::quality), QStringLiteral("standard"));
        QCOMPARE(model.selectedOption(ImageOption::style), QStringLiteral("vivid"));

        AppSettings::ImageGenerationConfig &config = settings().imageGenerationConfig();
        model.setSelectedModel("dall-e-2");
        QCOMPARE(config.model(), QStringLiteral("dall-e-2"));
        // Switching to a model without quality and style stores both as empty strings and keeps
        // the size 1024x1024.
        QCOMPARE(config.imageSize(), QStringLiteral("1024x1024"));
        QCOMPARE(config.imageQuality(), QString());
        QCOMPARE(config.imageStyle(), QString());
        model.setSelectedModel("dall-e-3");
        model.setSelectedOption(ImageOption::imageSize, "1792x1024");
        // A size the new model does not offer becomes its first value: 1792x1024 turns into
        // 256x256, and switching back turns 256x256 into 1024x1024.
        model.setSelectedModel("dall-e-2");
        QCOMPARE(config.imageSize(), QStringLiteral("256x256"));
        model.setSelectedModel("dall-e-3");
        QCOMPARE(config.imageSize(), QStringLiteral("1024x1024"));
        QCOMPARE(config.imageQuality(), QStringLiteral("standard"));
        QCOMPARE(config.imageStyle(), QStringLiteral("vivid"));
        model.setEnabled(true);
        QVERIFY(config.enabled());
        // Turning generation on keeps the picked model.
        QCOMPARE(config.model(), QStringLiteral("dall-e-3"));
    }
};

// Builds main for the class, running each private slot as a test; the moc include supplies its
// meta-object code.
QTEST_MAIN(tst_SettingsModels)
#include "tst_SettingsModels.moc"
