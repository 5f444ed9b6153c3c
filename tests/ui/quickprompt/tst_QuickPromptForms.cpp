/*
 * Exercises the compact and expanded forms of the quick prompt offscreen: what a submit hands up
 * with the attached files, the compact form's model menu, where keyboard focus goes when a focused
 * message row disappears, and the expanded header's buttons. FakePicker keeps the picker's
 * completion instead of opening a dialog, so a test finishes a pick later by calling it with URLs.
 * Tests that use AppSettings::shared() change process-wide settings, such as an API key and the
 * disabled models, so each sets what it needs first. Fixture files live in one temporary directory
 * owned by the test object.
 */
#include "support/TestMain.h"

#include "core/chat/Chat.h"
#include "core/service/AIServiceCatalogue.h"
#include "core/settings/AppSettings.h"
#include "knowledge/DropFilesModel.h"
#include "ui/chat/AttachedFilesBar.h"
#include "ui/chat/FilePicker.h"
#include "ui/chat/PromptBarView.h"
#include "ui/kit/Buttons.h"
#include "ui/quickprompt/ChatMessagesView.h"
#include "ui/quickprompt/QuickCompactView.h"
#include "ui/quickprompt/QuickExapndedView.h"

#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

// The two forms of the quick prompt offscreen: what a submit hands up, what happens to the
// attached files, the model menu, and the buttons of the expanded header.
namespace {

// Stores the completion and returns at once; the test calls pending with URLs to finish the pick,
// and a later pick overwrites the stored completion.
class FakePicker final : public FilePicker {
public:
    void pickFiles(QWidget *, const QList<FileType> &, Completion done) override {
        pending = std::move(done);
    }
    Completion pending;
};

// Writes a small file in the temporary directory and returns its local-file URL; if the file
// cannot be opened, qFatal aborts the whole run.
QUrl writeFile(const QTemporaryDir &dir, const QString &name) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write fixture");
    file.write("content");
    return QUrl::fromLocalFile(file.fileName());
}

// Reduces attachments to their URLs so whole lists can be compared in order with QCOMPARE.
QList<QUrl> urls(const FileAttachmentList &attachments) {
    QList<QUrl> out;
    for (const auto &attachment : attachments)
        out.append(attachment->url());
    return out;
}

// Types the text into the prompt's editor, then presses Return to submit it.
void submit(PromptBarView *bar, const QString &text) {
    QTest::keyClicks(bar->editor(), text);
    QTest::keyClick(bar->editor(), Qt::Key_Return);
}

} // namespace

class tst_QuickPromptForms : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // Picked files go up with the text in the order they were added; the compact form keeps
    // them (it is replaced), the expanded one empties its bar. A blank prompt, which sends no
    // files, leaves them attached in both.
    void submitHandsUpTheAttachedFiles_data() {
        QTest::addColumn<bool>("expanded");
        QTest::newRow("compact") << false;
        QTest::newRow("expanded") << true;
    }
    void submitHandsUpTheAttachedFiles() {
        QFETCH(bool, expanded);
        // Three real files, so every attachment points at an existing path.
        const QUrl a = writeFile(m_dir, "a.txt"), b = writeFile(m_dir, "b.md"),
                   c = writeFile(m_dir, "c.txt");
        auto picker = std::make_unique<FakePicker>();
        // The raw pointer is kept because ownership of the picker moves into the view; fake stays
        // valid only as long as form lives.
        FakePicker *fake = picker.get();
        auto chat = std::make_shared<Chat>();
        std::unique_ptr<QWidget> form;
        PromptBarView *bar = nullptr;
        DropFilesModel *files = nullptr;
        AttachedFilesBar *filesBar = nullptr;
        std::function<void()> openPicker;
        // Both forms expose the same accessors, so the rest of the test runs on the shared
        // pointers whichever form is built; only the compact form takes the chat.
        if (expanded) {
            auto *view = new QuickExapndedView(std::move(picker));
            form.reset(view);
            bar = view->promptBar();
            files = view->dropFilesModel();
            filesBar = view->attachedFilesBar();
        } else {
            auto *view = new QuickCompactView(chat, std::move(picker));
            form.reset(view);
            bar = view->promptBar();
            files = view->dropFilesModel();
            filesBar = view->attachedFilesBar();
        }
        form->show();
        // Uses the string-based SIGNAL macro because form is held as a plain QWidget; the
        // signature given must match the submitted signal of both forms.
        QSignalSpy submitted(form.get(), SIGNAL(submitted(QString, FileAttachmentList)));
        // The attached-files bar stays hidden until a file is attached.
        QVERIFY(!filesBar->isVisible());
        // Two separate picks, each finished by calling the stored completion; the second must
        // append, giving a, b, c in that order.
        bar->attachmentButton()->click();
        fake->pending({a, b});
        bar->attachmentButton()->click();
        fake->pending({c});
        QCOMPARE(urls(files->attachments()), (QList<QUrl>{a, b, c}));
        QVERIFY(filesBar->isVisible());

        // A prompt of only spaces must leave the files attached and the bar shown.
        submit(bar, QStringLiteral("   "));
        QCOMPARE(urls(files->attachments()), (QList<QUrl>{a, b, c}));
        QVERIFY(filesBar->isVisible());
        // Cleared so that the count below covers only the real submit, whatever the blank prompt
        // emitted.
        submitted.clear();

        submit(bar, QStringLiteral("Summarise these"));
        QCOMPARE(submitted.count(), 1);
        QCOMPARE(submitted.first().at(0).toString(), QStringLiteral("Summarise these"));
        // The signal's second argument carries the attachments, read back as a FileAttachmentList.
        QCOMPARE(urls(submitted.first().at(1).value<FileAttachmentList>()), (QList<QUrl>{a, b, c}));
        // The expanded form empties its model after a submit and the compact form keeps it, so
        // emptiness equals expanded.
        QCOMPARE(files->attachments().isEmpty(), expanded);
        QCOMPARE(filesBar->isVisible(), !expanded);
    }

    void modelMenuChangesOnlyTheModel() {
        // Sets a key for one provider so the catalogue offers chat models; the setting is shared
        // by every later test in the run.
        AppSettings::shared().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-test");
        const auto models = AIService::availableChatModels();
        // At least three models are needed: one in use, one to switch to and one disabled.
        QVERIFY(models.size() > 2);
        AppSettings::shared().chatConfig().setDisabledModels({models[2].model});
        auto chat = std::make_shared<Chat>();
        ChatConfig config = chat->config();
        // A non-default temperature is set alongside the model, so the comparison after the switch
        // proves the menu changed nothing but the model.
        config.chat.model = models[0].model;
        config.chat.temperature = 0.25f;
        chat->setConfig(config);
        QuickCompactView view(chat);
        QCOMPARE(view.modelMenuButton()->text(), models[0].label);

        QMenu *menu = view.modelMenu();
        QStringList listed;
        for (QAction *action : menu->actions())
            listed.append(action->data().toString());
        QVERIFY(listed.contains(models[1].model));
        QVERIFY(!listed.contains(models[2].model)); // disabled in the settings
        // The model in use has a non-null icon and the others have none.
        QVERIFY(!menu->actions()[listed.indexOf(models[0].model)]->icon().isNull());
        QVERIFY(menu->actions()[listed.indexOf(models[1].model)]->icon().isNull());

        // Triggering the action does what a menu pick does; the whole config must equal the old
        // one with only the model replaced.
        menu->actions()[listed.indexOf(models[1].model)]->trigger();
        ChatConfig expected = config;
        expected.chat.model = models[1].model;
        QCOMPARE(chat->config(), expected);
        QCOMPARE(view.modelMenuButton()->text(), models[1].label);
        // The menu is fetched again after the change; the icon must have moved to the new model,
        // checked with the indexes recorded in listed.
        menu = view.modelMenu();
        QVERIFY(!menu->actions()[listed.indexOf(models[1].model)]->icon().isNull());
        QVERIFY(menu->actions()[listed.indexOf(models[0].model)]->icon().isNull());
        // Re-enables every model so later tests see the full list.
        AppSettings::shared().chatConfig().setDisabledModels({});
    }

    // The model menu opens on the model in use, by the keyboard or the mouse: Down goes to the
    // model after it (round to the top after the last) and Return picks that one.
    void modelMenuOpensOnTheModelInUse_data() {
        // -1 stands for the last row, resolved once the model count is known.
        QTest::addColumn<int>("inUse"); // a row of the menu
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("the third, by Space") << 2 << true;
        QTest::newRow("the third, by a click") << 2 << false;
        QTest::newRow("the first, by Space") << 0 << true;
        // The last row checks the wrap: Down from it must reach the first model.
        QTest::newRow("the last, by Space") << -1 << true;
    }
    void modelMenuOpensOnTheModelInUse() {
        QFETCH(int, inUse);
        QFETCH(bool, byKeyboard);
        AppSettings::shared().apiKeys().setKey(AppSettings::APIKeys::Provider::openAI, "sk-test");
        // No model is disabled, so the expected next model is taken straight from
        // availableChatModels.
        AppSettings::shared().chatConfig().setDisabledModels({});
        const auto models = AIService::availableChatModels();
        QVERIFY(models.size() > 3);
        // E.g. with five models -1 becomes 4, and the expected next model is models[(4 + 1) % 5],
        // the first one.
        if (inUse < 0)
            inUse = int(models.size()) - 1;
        auto chat = std::make_shared<Chat>();
        ChatConfig config = chat->config();
        config.chat.model = models[inUse].model;
        chat->setConfig(config);
        QuickCompactView view(chat);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QToolButton *button = view.modelMenuButton();

        // The menu runs its own loop: it is looked at, and answered, from a timer.
        std::optional<QString> current;
        std::optional<QString> afterDown;
        QTimer menuOpen;
        // Polls every 10 ms until a popup is visible, then stops, so the keys below are sent once.
        menuOpen.setInterval(10);
        connect(&menuOpen, &QTimer::timeout, this, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible())
                return;
            menuOpen.stop();
            // An empty string records that no action was active when the menu opened.
            current = menu->activeAction() ? menu->activeAction()->data().toString() : QString();
            QTest::keyClick(menu, Qt::Key_Down);
            afterDown = menu->activeAction() ? menu->activeAction()->data().toString() : QString();
            // Return picks the action that Down moved to and closes the menu.
            QTest::keyClick(menu, Qt::Key_Return);
        });
        menuOpen.start();
        if (byKeyboard) {
            // Focus is set first so the Space key reaches the tool button as it would from the
            // keyboard.
            button->setFocus(Qt::TabFocusReason);
            QTest::keyClick(button, Qt::Key_Space);
        } else {
            QTest::mouseClick(button, Qt::LeftButton);
        }
        // Waits until the timer's lambda has run; current is set just before afterDown, so it is
        // set as well.
        QTRY_VERIFY(afterDown.has_value());
        const QString next = models[(inUse + 1) % models.size()].model;
        QCOMPARE(*current, models[inUse].model);
        QCOMPARE(*afterDown, next);
        // QTRY_ lets the new model reach the chat's config after the menu's loop has ended.
        QTRY_COMPARE(chat->config().chat.model, next);
    }

    // A message's row goes from the list while one of its buttons has the keyboard (its message
    // removed from the chat, or another chat shown): the keyboard goes to the prompt, where the
    // panel's typing goes, never nowhere nor to the next row's button, which a Return presses.
    void aMessageGoingWithTheKeyboardSendsItToThePrompt_data() {
        QTest::addColumn<bool>("otherChat");
        QTest::newRow("its message removed") << false;
        QTest::newRow("another chat shown") << true;
    }
    void aMessageGoingWithTheKeyboardSendsItToThePrompt() {
        QFETCH(bool, otherChat);
        // Each message's content is built from its id, so every row has distinct text.
        const auto messageOf = [](const QString &id, ChatRole role) {
            return std::make_shared<ChatMessage>(id, role, QStringLiteral("Words of ") + id);
        };
        auto chat = std::make_shared<Chat>(QStringLiteral("A"));
        chat->setMessages({messageOf("u1", ChatRole::user), messageOf("a1", ChatRole::assistant),
                           messageOf("u2", ChatRole::user), messageOf("a2", ChatRole::assistant)});
        QuickExapndedView view;
        view.resize(700, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        // Shown with loading set to false, so the rows and the prompt bar are idle.
        view.setInputs(chat, false, std::nullopt);
        // The last reply's copy button.
        QWidget *copy = nullptr;
        // copy is overwritten on each match, so the last matching button in findChildren order is
        // kept.
        for (auto *button : view.messageList()->findChildren<IconButton *>())
            if (button->symbol() == QStringLiteral("doc.on.clipboard.fill"))
                copy = button;
        QVERIFY(copy);
        // Confirms the button sits inside the message list, so it is removing its row that takes
        // the focus away.
        QVERIFY(view.messageList()->isAncestorOf(copy));
        copy->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), copy);
        if (otherChat) {
            auto other = std::make_shared<Chat>(QStringLiteral("B"));
            other->setMessages(
                {messageOf("u9", ChatRole::user), messageOf("a9", ChatRole::assistant)});
            view.setInputs(other, false, std::nullopt);
        } else {
            // Leaves only the first user message, so the row holding the focused copy button goes.
            chat->setMessages({messageOf("u1", ChatRole::user)});
        }
        // A short wait lets the list rebuild and the focus move through the event loop.
        QTest::qWait(50);
        QCOMPARE(QApplication::focusWidget(), view.promptBar()->editor());
    }

    void expandedButtons() {
        QuickExapndedView view;
        view.show();
        QSignalSpy cancel(&view, &QuickExapndedView::cancelRequested);
        QSignalSpy keep(&view, &QuickExapndedView::keepToggled);
        QSignalSpy close(&view, &QuickExapndedView::closeRequested);
        QSignalSpy submitted(&view, &QuickExapndedView::submitted);
        auto chat = std::make_shared<Chat>();
        // true puts the form in its loading state.
        view.setInputs(chat, true, std::nullopt);
        // While loading the bar's button stops and the bar does not submit.
        view.promptBar()->sendButton()->click();
        QCOMPARE(cancel.count(), 1);
        // Calling submit directly is refused too while loading.
        view.promptBar()->submit();
        QCOMPARE(submitted.count(), 0);
        // No longer loading: the same button submits and does not cancel again.
        view.setInputs(chat, false, std::nullopt);
        view.promptBar()->sendButton()->click();
        QCOMPARE(cancel.count(), 1);
        QCOMPARE(submitted.count(), 1);
        view.keepButton()->click();
        QCOMPARE(keep.count(), 1);
        // The close button is pressed with a mouse click rather than click(), so it goes through
        // the widget's mouse handling.
        QTest::mouseClick(view.closeButton(), Qt::LeftButton);
        QCOMPARE(close.count(), 1);
        // The tooltips are compared character for character.
        QCOMPARE(view.keepButton()->toolTip(),
                 QStringLiteral("Trasnfer chat to persistent storage"));
        QCOMPARE(view.closeButton()->toolTip(), QStringLiteral("Close chat session"));
    }
};

QTEST_MAIN(tst_QuickPromptForms)
#include "tst_QuickPromptForms.moc"
