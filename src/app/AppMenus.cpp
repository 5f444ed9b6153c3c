#include "app/AppMenus.h"

#include "app/ContentView.h"
#include "app/Updater.h"
#include "core/settings/NotificationCenter.h"
#include "ui/kit/ErrorAlert.h"

#include <QAction>
#include <QDir>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

namespace {

QAction *addItem(QMenu &menu, const QString &title, const QKeySequence &shortcut,
                 std::function<void()> action) {
    // A menu shows the text after a tab in place of the shortcut's own name.
    QAction *item = menu.addAction(
        shortcut.isEmpty() ? title : title + QLatin1Char('\t') + AppMenus::shortcutText(shortcut));
    item->setShortcut(shortcut);
    QObject::connect(item, &QAction::triggered, &menu, [action = std::move(action)] {
        if (action)
            action();
    });
    return item;
}

// Without a program for the file the click would do nothing on screen: the user learns where
// the help is, to open it some other way.
void showHelpNotOpened(QWidget *window, const QUrl &url) {
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Help"),
                                QStringLiteral("The help could not be opened: the desktop has no "
                                               "program to open it. It is the file\n") +
                                    QDir::toNativeSeparators(url.toLocalFile()),
                                QMessageBox::Ok, window);
    box->setTextFormat(Qt::PlainText);
    ErrorAlert::keepTitleWhole(box);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}

} // namespace

QString AppMenus::shortcutText(const QKeySequence &shortcut) {
    QStringList combinations;
    for (int i = 0; i < shortcut.count(); ++i) {
        const QKeyCombination combination = shortcut[i];
        const QString key = QKeySequence(combination.key()).toString(QKeySequence::NativeText);
        // Written as the settings and their alerts write the quick prompt's combination.
        combinations.append(
            Shortcut::fromKeyPress(combination.keyboardModifiers(), key).description());
    }
    return combinations.join(QStringLiteral(", "));
}

void AppMenus::populate(QMenuBar &bar, const Actions &actions) {
    // Every menu and item has a mnemonic: the menus work from the keyboard alone.
    QMenu *app = bar.addMenu(QStringLiteral("&Tavrin"));
    addItem(*app, QStringLiteral("&About Tavrin"), {}, actions.about)
        ->setMenuRole(QAction::AboutRole);
    if (actions.updater) {
        QAction *check = CheckForUpdatesView::make(*actions.updater, app);
        check->setText(QStringLiteral("Check for &Updates…"));
        app->addAction(check);
    }
    app->addSeparator();
    addItem(*app, QStringLiteral("&Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
            actions.settings)
        ->setMenuRole(QAction::PreferencesRole);
    // The tray menu's items as well: a desktop without a tray, or without a key grab (Wayland),
    // still reaches the quick prompt and the chat window.
    addItem(*app, QStringLiteral("&Chat Window"), {}, actions.showChatWindow);
    addItem(*app, QStringLiteral("Quick &Prompt"), {}, [show = actions.quickPrompt] {
        // Later, on the event loop: the menu closes before the panel takes the keyboard.
        if (show)
            QTimer::singleShot(0, show);
    });
    app->addSeparator();
    addItem(*app, QStringLiteral("&Quit Tavrin"), QKeySequence(Qt::CTRL | Qt::Key_Q), actions.quit)
        ->setMenuRole(QAction::QuitRole);

    QMenu *file = bar.addMenu(QStringLiteral("&File"));
    // A new chat is the business of the window whose menu this is, where the key was pressed:
    // the other chat windows stay on the chats they show. The item lives no longer than the bar.
    const auto newChat = [owner = &bar](bool temporary) {
        return [owner, temporary] {
            NotificationCenter::defaultCenter().post(
                ContentView::newChatNotification,
                ContentView::newChatObject(temporary, owner->window()));
        };
    };
    addItem(*file, QStringLiteral("New &Temp Chat"), QKeySequence(Qt::CTRL | Qt::Key_N),
            newChat(true));
    addItem(*file, QStringLiteral("&New Chat"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N),
            newChat(false));
    addItem(*file, QStringLiteral("New Chat &Window"),
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::META | Qt::Key_N), actions.newChatWindow);
    file->addSeparator();
    // The desktop's key for closing a window, as every window of the app's has on other desktops;
    // the window closes as by its title bar's button.
    addItem(*file, QStringLiteral("&Close Window"), QKeySequence(Qt::CTRL | Qt::Key_W),
            [owner = &bar] { owner->window()->close(); });

    QMenu *help = bar.addMenu(QStringLiteral("&Help"));
    // Disabled, as "Check for Updates…" is without a feed, when Tavrin has no README to open.
    addItem(*help, QStringLiteral("&Help"), {},
            [owner = &bar, url = actions.help, open = actions.openURL] {
                if (open && url.isValid() && !open(url))
                    showHelpNotOpened(owner->window(), url);
            })
        ->setEnabled(actions.help.isValid());
}

void AppMenus::populateTray(QMenu &menu, const Actions &actions) {
    QAction *settings = menu.addAction(QStringLiteral("Settings"));
    QObject::connect(settings, &QAction::triggered, &menu, [show = actions.settings] {
        if (show)
            show();
    });
    QAction *chat = menu.addAction(QStringLiteral("Chat Window"));
    QObject::connect(chat, &QAction::triggered, &menu, [show = actions.showChatWindow] {
        if (show)
            show();
    });
    QAction *quick = menu.addAction(QStringLiteral("Quick Prompt"));
    quick->setObjectName(QStringLiteral("Quick Prompt"));
    QObject::connect(quick, &QAction::triggered, &menu, [show = actions.quickPrompt] {
        // Later, on the event loop: the menu closes before the panel takes the keyboard.
        if (show)
            QTimer::singleShot(0, show);
    });
    menu.addSeparator();
    addItem(menu, QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), actions.quit);
}

void AppMenus::showQuickPromptShortcut(QMenu &menu, const std::optional<Shortcut> &shortcut) {
    QAction *quick = menu.findChild<QAction *>(QStringLiteral("Quick Prompt"));
    if (!quick)
        return;
    // The hot key is a grab of the whole display, not a shortcut of this menu: the menu only
    // names it, after a tab, where menus show their shortcuts.
    QString text = QStringLiteral("Quick Prompt");
    if (shortcut)
        text += QLatin1Char('\t') + shortcut->description();
    quick->setText(text);
}
