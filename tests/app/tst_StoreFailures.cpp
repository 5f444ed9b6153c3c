#include "app/AppLifecycle.h"
#include "app/AppServices.h"
#include "app/AppStart.h"
#include "app/ContentView.h"
#include "app/ContentViewModel.h"
#include "app/MainWindow.h"
#include "app/QuitSignals.h"
#include "app/StoreChats.h"
#include "app/TavrinApp.h"
#include "app/WindowRegistry.h"
#include "app/WindowsManager.h"
#include "core/chat/Chat.h"
#include "core/settings/AppSettings.h"
#include "core/settings/NotificationCenter.h"
#include "store/ChatStore.h"
#include "store/StoreFixture.h"
#include "store/StoredChatWriter.h"
#include "support/HeldSqlite.h"
#include "support/TestMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <QCoroTask>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// The app when its chat store fails it: a store that cannot be opened, and a quit while the
// store's file takes no writes.
namespace {

struct Answered {
    QString text;
    bool windowShowed = false;
    bool storeOpen = false; // of the app under test, when one is given
};

// Answers every message box that waits for the user with OK, keeping what it said and whether
// `window` still showed then.
class BoxAnswerer final {
public:
    explicit BoxAnswerer(const QWidget *window = nullptr,
                         std::function<void(const Answered &)> seen = {},
                         const ChatStore *store = nullptr)
        : m_window(window) {
        m_timer.callOnTimeout([this, seen, store] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // A box that takes no click yet (the quit's, as it comes up) is answered once it does.
            if (!box || !box->button(QMessageBox::Ok)->isEnabled())
                return;
            m_answered.append(
                {box->text(), m_window && m_window->isVisible(), store && store->isOpen()});
            if (seen)
                seen(m_answered.last());
            box->button(QMessageBox::Ok)->click();
        });
        m_timer.start(10);
    }
    const QList<Answered> &answered() const { return m_answered; }

private:
    const QWidget *m_window;
    QTimer m_timer;
    QList<Answered> m_answered;
};

std::shared_ptr<ChatMessage> liveMessage(ChatRole role, const QString &content, int second) {
    return std::make_shared<ChatMessage>(
        std::nullopt, role, content, false,
        QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + qint64(second) * 1000));
}

QByteArray sha256(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// The mode of what `path` names, a link followed, and the modes of what a folder there holds.
QStringList modesAt(const QString &path) {
    QStringList modes;
    const auto add = [&modes](const QString &entry) {
        struct stat info {};
        if (::stat(QFile::encodeName(entry).constData(), &info) == 0)
            modes.append(QStringLiteral("%1 %2").arg(entry).arg(info.st_mode, 0, 8));
    };
    add(path);
    if (QFileInfo(path).isDir())
        for (const QString &name :
             QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            add(QDir(path).filePath(name));
    return modes;
}

// Runs `then` once, when `watched` hides (the quit hides every window just before the store's
// last try).
class OnHide final : public QObject {
public:
    OnHide(QWidget *watched, std::function<void()> then)
        : QObject(watched)
        , m_then(std::move(then)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Hide && m_then)
            std::exchange(m_then, nullptr)();
        return false;
    }

private:
    std::function<void()> m_then;
};

// A window that says when it hides, as the quit hides every window.
class HideSignal final : public QWidget {
    Q_OBJECT
signals:
    void hidden();

protected:
    void hideEvent(QHideEvent *event) override {
        QWidget::hideEvent(event);
        emit hidden();
    }
};

} // namespace

class tst_StoreFailures final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // The disk fills while the user sends a prompt; the user quits. With the disk still full,
    // the quit says what is not stored and where the store is, once the store's last try is
    // over, and the file keeps what it held. With space freed before, the quit stores all of it and
    // has nothing to say.
    void aQuitTellsOfChangesTheFileDidNotTake_data() {
        QTest::addColumn<bool>("freed");
        QTest::newRow("the disk still full") << false;
        QTest::newRow("space freed before the quit") << true;
    }
    void aQuitTellsOfChangesTheFileDidNotTake() {
        QFETCH(bool, freed);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tavrin/tavrin_database.store"));
        auto opened = std::make_unique<ChatStore>();
        opened->open(path);
        ChatStore *store = opened.get();
        const qint64 id = store->createChat().result();
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString question(20000, u'x'); // longer than a page: it needs new pages
        {
            auto app = std::make_unique<TavrinApp>(std::move(opened), AppSettings::shared(),
                                                   ServiceLookup{});
            AppLifecycle lifecycle(*app, nullptr);
            const std::shared_ptr<Chat> chat =
                QCoro::waitFor(StoreChats(store).openChat(PersistentIdentifier{id}));
            QVERIFY(chat);
            chat->setTitle(QStringLiteral("Trip"));
            chat->appendMessage(liveMessage(ChatRole::user, QStringLiteral("Stored before"), 1));
            store->drain();
            fillTheDisk(*store);
            chat->appendMessage(liveMessage(ChatRole::user, question, 2));
            store->drain();
            QCOMPARE(store->unsaved().changes, 1);
            if (freed)
                freeSpace(*store);

            const BoxAnswerer answerer(&window, {}, store);
            QTimer::singleShot(0, [] { QCoreApplication::quit(); });
            QCOMPARE(QApplication::exec(), 0);
            QVERIFY(!store->isOpen());
            QList<Answered> atQuit;
            for (const Answered &alert : answerer.answered())
                if (alert.text.contains(QStringLiteral("Not saved")))
                    atQuit.append(alert);
            if (freed) {
                QCOMPARE(atQuit.size(), 0);
            } else {
                QCOMPARE(atQuit.size(), 1);
                const Answered &told = atQuit.first();
                QVERIFY2(told.text.contains(path), qPrintable(told.text));
                QVERIFY2(told.text.contains(QStringLiteral("changes of \u201cTrip\u201d")),
                         qPrintable(told.text));
                QVERIFY2(told.text.contains(QStringLiteral("full")), qPrintable(told.text));
                // Told once the store has made its last try and closed: nothing named is
                // written after it.
                QVERIFY(!told.storeOpen);
            }
        }

        ChatStore reopened;
        reopened.open(path);
        const std::optional<PersistantChat> stored = reopened.loadChat(id).result();
        QVERIFY(stored);
        QCOMPARE(stored->title, QStringLiteral("Trip"));
        QStringList texts;
        for (const PersistantChat::Message &message : stored->sortedMessages)
            texts.append(message.content.value_or(QString()));
        QStringList expected{QStringLiteral("Stored before")};
        if (freed)
            expected.append(question);
        QCOMPARE(texts, expected);
    }

    // Another program holds the store's write lock past the store's wait for it (a backup, a
    // database browser) as the user quits: the quit ends by itself, the window answers while
    // the store waits, and a change the file did not take is named in the one box the quit
    // shows. With nothing waiting there is nothing to say: the quit shows nothing at all.
    void aQuitUnderAnotherProgramsLockEnds_data() {
        QTest::addColumn<bool>("changeWaiting");
        QTest::newRow("nothing waiting") << false;
        QTest::newRow("a change waiting") << true;
    }
    void aQuitUnderAnotherProgramsLockEnds() {
        QFETCH(bool, changeWaiting);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tavrin/tavrin_database.store"));
        auto opened = std::make_unique<ChatStore>();
        opened->open(path, 200); // a short wait for another program's lock
        ChatStore *store = opened.get();
        const qint64 id = store->createChat().result();
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString name = QStringLiteral("other-program");
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            other.setDatabaseName(path);
            QVERIFY(other.open());
            QSqlQuery lock(other);
            auto app = std::make_unique<TavrinApp>(std::move(opened), AppSettings::shared(),
                                                   ServiceLookup{});
            AppLifecycle lifecycle(*app, nullptr);
            const std::shared_ptr<Chat> chat =
                QCoro::waitFor(StoreChats(store).openChat(PersistentIdentifier{id}));
            QVERIFY(chat);
            chat->setTitle(QStringLiteral("Trip"));
            store->drain();
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            const BoxAnswerer answerer(&window, {}, store);
            if (changeWaiting) {
                chat->appendMessage(liveMessage(ChatRole::user, QStringLiteral("Sent"), 1));
                store->drain();
                QCOMPARE(store->unsaved().changes, 1);
                // Said while the app runs, as the file starts refusing.
                QTRY_COMPARE(answerer.answered().size(), 1);
            }
            const qsizetype before = answerer.answered().size();
            int turns = 0; // of the event loop while the quit waits for the store
            QTimer ticker;
            ticker.callOnTimeout([&] {
                if (lifecycle.isQuitting() && store->isOpen())
                    ++turns;
            });
            ticker.start(5);
            // A quit that never ends fails the test instead of hanging it.
            QTimer::singleShot(60000, [] { QCoreApplication::exit(1); });
            QTimer::singleShot(0, [] { QCoreApplication::quit(); });
            QCOMPARE(QApplication::exec(), 0);
            QVERIFY(!store->isOpen());
            const QList<Answered> atQuit = answerer.answered().mid(before);
            if (!changeWaiting) {
                QCOMPARE(atQuit.size(), 0);
            } else {
                QVERIFY(turns > 0);
                QCOMPARE(atQuit.size(), 1);
                const Answered &told = atQuit.first();
                QVERIFY2(told.text.contains(QStringLiteral("Not saved")), qPrintable(told.text));
                QVERIFY2(told.text.contains(path), qPrintable(told.text));
                QVERIFY2(told.text.contains(QStringLiteral("database is locked")),
                         qPrintable(told.text));
                QVERIFY2(told.text.contains(QStringLiteral("\u201cTrip\u201d")),
                         qPrintable(told.text));
                QVERIFY(!told.storeOpen);
            }
            QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        }
        QSqlDatabase::removeDatabase(name);

        ChatStore reopened;
        reopened.open(path);
        const std::optional<PersistantChat> stored = reopened.loadChat(id).result();
        QVERIFY(stored);
        QCOMPARE(stored->title, QStringLiteral("Trip"));
        QVERIFY(stored->sortedMessages.isEmpty());
    }

    // Another program holds the lock as the user quits and lets go of it while the quit's box
    // shows: the box names, by their titles, the chats whose changes the file did not take, a
    // chat no window holds too (a star given from the list), and the file holds none of what it
    // names. The box takes no key at first: a Return meant for another window does not close
    // it unread.
    void theQuitsBoxAndTheFileAgree() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tavrin/tavrin_database.store"));
        auto opened = std::make_unique<ChatStore>();
        opened->open(path, 200);
        ChatStore *store = opened.get();
        const qint64 trip = store->createChat().result();
        const qint64 notes = store->createChat().result();
        store->saveTitle(notes, QStringLiteral("Notes")).waitForFinished();
        const QString name = QStringLiteral("other-program");
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            other.setDatabaseName(path);
            QVERIFY(other.open());
            QSqlQuery lock(other);
            auto app = std::make_unique<TavrinApp>(std::move(opened), AppSettings::shared(),
                                                   ServiceLookup{});
            AppLifecycle lifecycle(*app, nullptr);
            const std::shared_ptr<Chat> chat =
                QCoro::waitFor(StoreChats(store).openChat(PersistentIdentifier{trip}));
            QVERIFY(chat);
            chat->setTitle(QStringLiteral("Trip"));
            store->drain();
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            chat->appendMessage(liveMessage(ChatRole::user, QStringLiteral("Sent"), 1));
            // As the list stars a chat no window holds.
            store->enqueueChange(std::make_shared<const std::atomic<qint64>>(notes),
                                 [](StoreConnection &connection, qint64 id) {
                                     StoredChatWriter(connection).saveFavourite(id, true);
                                 });
            store->drain();
            QCOMPARE(store->unsaved().chatIds, (QList<qint64>{trip, notes}));

            QString told;
            bool storeOpenWhenTold = true;
            bool closedByReturn = true;
            QTimer answerer;
            answerer.callOnTimeout([&] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                if (!box || !box->text().contains(QStringLiteral("Not saved")))
                    return;
                if (told.isEmpty()) {
                    told = box->text();
                    storeOpenWhenTold = store->isOpen();
                    QTest::keyClick(box, Qt::Key_Return);
                    closedByReturn = !box->isVisible();
                    // The other program lets go while the user reads.
                    lock.exec(QStringLiteral("ROLLBACK"));
                }
                if (box->isVisible() && box->button(QMessageBox::Ok)->isEnabled())
                    QTest::keyClick(box, Qt::Key_Return);
            });
            answerer.start(10);
            QTimer::singleShot(60000, [] { QCoreApplication::exit(1); });
            QTimer::singleShot(0, [] { QCoreApplication::quit(); });
            QCOMPARE(QApplication::exec(), 0);
            QVERIFY(!store->isOpen());
            QVERIFY2(told.contains(QStringLiteral("\u201cTrip\u201d")), qPrintable(told));
            QVERIFY2(told.contains(QStringLiteral("\u201cNotes\u201d")), qPrintable(told));
            QVERIFY2(!told.contains(QStringLiteral("a chat")), qPrintable(told));
            QVERIFY(!storeOpenWhenTold);
            QVERIFY(!closedByReturn);
        }
        QSqlDatabase::removeDatabase(name);

        ChatStore reopened;
        reopened.open(path);
        const std::optional<PersistantChat> stored = reopened.loadChat(trip).result();
        QVERIFY(stored);
        QVERIFY(stored->sortedMessages.isEmpty());
        QVERIFY(!reopened.loadChat(notes).result()->isFavourite.value_or(false));
    }

    // The user keeps a temporary chat (in the chat window, or the quick prompt's) while another
    // program holds the store's write lock past the store's wait, and quits: while the keep still
    // waits, or after it was refused and said so (the keep's alert alone, for a prompt sent while
    // it waited too). The quit tries the keep once more with the rest of the store: where the
    // file still refuses it, the quit's one box names the chat by its title as not kept, once
    // the store has closed, and the file holds nothing of it; where the lock has gone by then,
    // the chat is kept whole. A temporary chat the user left after its keep was refused is not
    // kept.
    void aKeepTheFileRefusesIsTriedAgainAtTheQuit_data() {
        QTest::addColumn<bool>("quickPrompt");
        QTest::addColumn<bool>("refusedBefore");
        QTest::addColumn<bool>("left");
        QTest::addColumn<bool>("lockGoes");
        QTest::newRow("in the window, quit while it waits") << false << false << false << false;
        QTest::newRow("from the quick prompt, quit while it waits")
            << true << false << false << false;
        QTest::newRow("in the window, refused before the quit") << false << true << false << false;
        QTest::newRow("in the window, refused, the lock gone at the quit")
            << false << true << false << true;
        QTest::newRow("in the window, refused, left for another chat, the lock gone at the quit")
            << false << true << true << true;
    }
    void aKeepTheFileRefusesIsTriedAgainAtTheQuit() {
        QFETCH(bool, quickPrompt);
        QFETCH(bool, refusedBefore);
        QFETCH(bool, left);
        QFETCH(bool, lockGoes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tavrin/tavrin_database.store"));
        auto opened = std::make_unique<ChatStore>();
        opened->open(path, 300); // a short wait for another program's lock
        ChatStore *store = opened.get();
        const AppServices services;
        QStringList sent{QStringLiteral("Where to?"), QStringLiteral("To the sea.")};
        const QString name = QStringLiteral("other-program");
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            other.setDatabaseName(path);
            QVERIFY(other.open());
            QSqlQuery lock(other);
            // Made first, so that it answers also what an app ended without a quit shows.
            const BoxAnswerer answerer(nullptr, {}, store);
            auto app = std::make_unique<TavrinApp>(std::move(opened), AppSettings::shared(),
                                                   ServiceLookup{});
            AppLifecycle lifecycle(*app, nullptr);
            ContentView view(store, AppSettings::shared(), services);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            std::shared_ptr<Chat> chat;
            if (quickPrompt) {
                chat = std::make_shared<Chat>();
            } else {
                view.viewModel().newChat(true);
                chat = view.viewModel().chat();
            }
            QVERIFY(chat);
            chat->setTitle(QStringLiteral("Questions"));
            chat->appendMessage(liveMessage(ChatRole::user, sent[0], 1));
            chat->appendMessage(liveMessage(ChatRole::assistant, sent[1], 2));
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            QSignalSpy saidByTheStore(store, &ChatStore::operationFailed);
            // Quit while the keep waits: the store takes it up only once the quit has hidden
            // the windows, just before the store closes.
            const auto windowsGone = std::make_shared<QSemaphore>();
            const auto unblock = qScopeGuard([windowsGone] { windowsGone->release(); });
            if (!refusedBefore) {
                store->enqueueRead([windowsGone](StoreConnection &) { windowsGone->acquire(); });
                new OnHide(&view, [windowsGone] { windowsGone->release(); });
            }
            if (quickPrompt)
                NotificationCenter::defaultCenter().post(
                    ContentView::makeChatPersistantNotification, QVariant::fromValue(chat));
            else
                view.viewModel().createNewChat(chat);
            QVERIFY(view.viewModel().isKeeping(chat));
            if (refusedBefore) {
                // Sent while "Keeping…" shows.
                sent.append(QStringLiteral("And back?"));
                chat->appendMessage(liveMessage(ChatRole::user, sent.last(), 3));
                QTRY_VERIFY_WITH_TIMEOUT(!answerer.answered().isEmpty(), 10000);
                // Whatever the store still had to do with the chat is done, under the lock.
                store->drain();
                QCoreApplication::processEvents();
                QCOMPARE(saidByTheStore.count(), 0);
                QCOMPARE(answerer.answered().size(), 1);
                QVERIFY2(answerer.answered().first().text.startsWith(
                             QStringLiteral("The chat could not be kept: ")),
                         qPrintable(answerer.answered().first().text));
                QCOMPARE(store->unsaved().changes, 0);
                QCOMPARE(view.viewModel().chat(), chat);
            }
            // The user starts another temporary chat; the test still holds the one left.
            if (left)
                view.viewModel().newChat(true);
            if (lockGoes)
                QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
            const qsizetype before = answerer.answered().size();
            QTimer::singleShot(60000, [] { QCoreApplication::exit(1); });
            QTimer::singleShot(0, [] { QCoreApplication::quit(); });
            QCOMPARE(QApplication::exec(), 0);
            QVERIFY(!store->isOpen());
            // Nothing else was said, in an alert that the end of the quit would cut short either.
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(top); box && box->isVisible())
                    QFAIL(qPrintable(QStringLiteral("Left showing: ") + box->text()));
            const QList<Answered> atQuit = answerer.answered().mid(before);
            if (lockGoes) {
                QCOMPARE(atQuit.size(), 0);
            } else {
                QCOMPARE(atQuit.size(), 1);
                const QString told = atQuit.first().text;
                QVERIFY2(told.contains(QStringLiteral("Not kept: the temporary chat "
                                                      "\u201cQuestions\u201d.")),
                         qPrintable(told));
                QVERIFY2(!told.contains(QStringLiteral("Not saved")), qPrintable(told));
                QVERIFY2(told.contains(path), qPrintable(told));
                QVERIFY2(told.contains(QStringLiteral("database is locked")), qPrintable(told));
                QVERIFY(!atQuit.first().storeOpen);
            }
            if (!lockGoes)
                QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        }
        QSqlDatabase::removeDatabase(name);

        ChatStore reopened;
        reopened.open(path);
        const QList<ChatListEntry> chats = reopened.chatList().result();
        if (!lockGoes || left) {
            QCOMPARE(chats.size(), 0);
            return;
        }
        QCOMPARE(chats.size(), 1);
        const std::optional<PersistantChat> stored =
            reopened.loadChat(chats.first().storeID).result();
        QVERIFY(stored);
        QCOMPARE(stored->title, QStringLiteral("Questions"));
        QStringList texts;
        for (const PersistantChat::Message &message : stored->sortedMessages)
            texts.append(message.content.value_or(QString()));
        QCOMPARE(texts, sent);
    }

    // Once a quit has begun (here it waits for another program's lock), the tray's entries and
    // the hot key open nothing: a window opened then would take typing that the quit loses, or
    // the Return meant for it would answer the quit's box.
    void nothingOpensOnceTheQuitHasBegun() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tavrin/tavrin_database.store"));
        auto opened = std::make_unique<ChatStore>();
        opened->open(path, 200);
        ChatStore *store = opened.get();
        const qint64 id = store->createChat().result();
        const QString name = QStringLiteral("other-program");
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            other.setDatabaseName(path);
            QVERIFY(other.open());
            QSqlQuery lock(other);
            auto app = std::make_unique<TavrinApp>(std::move(opened), AppSettings::shared(),
                                                   ServiceLookup{});
            AppLifecycle lifecycle(*app, nullptr);
            app->installTrayItem();
            QMenu *tray = nullptr;
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *menu = qobject_cast<QMenu *>(widget);
                    menu && menu->findChild<QAction *>(QStringLiteral("Quick Prompt")))
                    tray = menu;
            QVERIFY(tray);
            const std::shared_ptr<Chat> chat =
                QCoro::waitFor(StoreChats(store).openChat(PersistentIdentifier{id}));
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            chat->appendMessage(liveMessage(ChatRole::user, QStringLiteral("Sent"), 1));
            store->drain();
            const BoxAnswerer answerer;
            const QList<QWidget *> before = QApplication::topLevelWidgets();
            QStringList triggered;
            QTimer ticker;
            ticker.callOnTimeout([&] {
                if (!lifecycle.isQuitting() || !triggered.isEmpty())
                    return;
                for (QAction *entry : tray->actions())
                    if (!entry->isSeparator() && !entry->text().startsWith(QLatin1String("Quit"))) {
                        triggered.append(entry->text());
                        entry->trigger();
                    }
                app->windowsManager().showQuickPanel(); // the hot key
            });
            ticker.start(5);
            QTimer::singleShot(60000, [] { QCoreApplication::exit(1); });
            QTimer::singleShot(0, [] { QCoreApplication::quit(); });
            QCOMPARE(QApplication::exec(), 0);
            QCOMPARE(triggered.size(), 3);
            QStringList opened;
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (!before.contains(widget) && !qobject_cast<QMenu *>(widget) &&
                    !qobject_cast<QMessageBox *>(widget))
                    opened.append(widget->windowTitle() + QLatin1Char(' ') +
                                  widget->metaObject()->className());
            QCOMPARE(opened, QStringList());
            QVERIFY(!app->windowsManager().floatingPanel());
            lock.exec(QStringLiteral("ROLLBACK"));
        }
        QSqlDatabase::removeDatabase(name);
    }

    // What the store says while the quit closes it: a change the file refused but that still
    // waits is either written by the store's last try or named in the quit's box, so the refusal
    // alone shows nothing (here the last try writes it: no box at all); a change that was
    // dropped is lost, and one box says so. The windows hide between the store's two tries.
    void aRefusalMetWhileClosingIsToldOnlyWhenSomethingIsLost_data() {
        QTest::addColumn<bool>("changeWaits");
        QTest::addColumn<int>("boxes");
        QTest::newRow("the change waits and is written") << true << 0;
        QTest::newRow("the change was dropped") << false << 1;
    }
    void aRefusalMetWhileClosingIsToldOnlyWhenSomethingIsLost() {
        QFETCH(bool, changeWaits);
        QFETCH(int, boxes);
        QTemporaryDir dir;
        auto opened = std::make_unique<ChatStore>();
        opened->open(dir.filePath(QStringLiteral("Tavrin/tavrin_database.store")));
        ChatStore *store = opened.get();
        auto app =
            std::make_unique<TavrinApp>(std::move(opened), AppSettings::shared(), ServiceLookup{});
        AppLifecycle lifecycle(*app, nullptr);
        HideSignal window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QObject::connect(&window, &HideSignal::hidden, store, [store, changeWaits] {
            emit store->operationFailed(QStringLiteral("database is locked"), changeWaits);
        });
        const BoxAnswerer answerer;
        QTimer::singleShot(60000, [] { QCoreApplication::exit(1); });
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!store->isOpen());
        QCOMPARE(answerer.answered().size(), boxes);
        if (boxes)
            QCOMPARE(answerer.answered().first().text,
                     QStringLiteral("A change could not be saved: database is locked"));
    }

    // An alert of an earlier failure still open when the user quits has had its say: the quit
    // takes it away rather than leaving it hidden for the rest of the process.
    void aStoreAlertLeftOpenGoesWithTheQuit() {
        QTemporaryDir dir;
        auto opened = std::make_unique<ChatStore>();
        opened->open(dir.filePath(QStringLiteral("Tavrin/tavrin_database.store")));
        ChatStore *store = opened.get();
        auto app =
            std::make_unique<TavrinApp>(std::move(opened), AppSettings::shared(), ServiceLookup{});
        AppLifecycle lifecycle(*app, nullptr);
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        emit store->operationFailed(QStringLiteral("database is locked"), true);
        const auto alerts = [] {
            QList<QMessageBox *> found;
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(widget))
                    found.append(box);
            return found;
        };
        QCOMPARE(alerts().size(), 1);
        QTimer::singleShot(60000, [] { QCoreApplication::exit(1); });
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(alerts().isEmpty());
    }

    // While a store alert is up (it waits for OK over the chat window), the user can still quit:
    // Ctrl+Q pressed in the alert quits, and the tray's item, a window of its own, still takes
    // the click that opens its menu. So it is for each of the store's alerts: a change not
    // saved, and a chat the file did not take, kept or new (another program's lock outlasting
    // the store's wait). The quit then goes as usual, the alert with it.
    void theUserCanQuitWhileAStoreAlertIsUp_data() {
        QTest::addColumn<QString>("alert");
        QTest::addColumn<bool>("byTray"); // else Ctrl+Q in the alert
        QTest::newRow("a change not saved, Ctrl+Q") << QStringLiteral("A change") << false;
        QTest::newRow("a change not saved, the tray's menu") << QStringLiteral("A change") << true;
        QTest::newRow("a chat not kept, Ctrl+Q") << QStringLiteral("The chat") << false;
        QTest::newRow("a new chat not made, Ctrl+Q") << QStringLiteral("The new chat") << false;
    }
    void theUserCanQuitWhileAStoreAlertIsUp() {
        QFETCH(QString, alert);
        QFETCH(bool, byTray);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tavrin/tavrin_database.store"));
        auto opened = std::make_unique<ChatStore>();
        opened->open(path, 300); // a short wait for another program's lock
        ChatStore *store = opened.get();
        auto app =
            std::make_unique<TavrinApp>(std::move(opened), AppSettings::shared(), ServiceLookup{});
        AppLifecycle lifecycle(*app, nullptr);
        // The alert belongs to the chat window in front: the app's own, with its menus.
        auto *chatWindow = qobject_cast<MainWindow *>(app->windows().open(TavrinApp::mainWindowID));
        QVERIFY(chatWindow);
        const auto closeWindow = qScopeGuard([chatWindow] { delete chatWindow; });
        QVERIFY(QTest::qWaitForWindowExposed(chatWindow));
        // As the tray's item is: a window of the app with no parent, here one that counts clicks.
        class TrayIcon final : public QWidget {
        public:
            int clicks = 0;

        protected:
            void mousePressEvent(QMouseEvent *) override { ++clicks; }
        } tray;
        tray.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        tray.resize(22, 22);
        tray.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tray));
        chatWindow->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(chatWindow));
        const auto storeAlert = [] {
            return qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        };
        const QString name = QStringLiteral("other-program");
        if (alert != u"A change") {
            // Another program holds the file's write lock past the store's wait while the user
            // keeps a temporary chat or asks for a new one; it lets go once the alert shows, so
            // that the quit finds nothing lost.
            {
                QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                other.setDatabaseName(path);
                QVERIFY(other.open());
                QSqlQuery lock(other);
                ContentViewModel &model = chatWindow->contentView()->viewModel();
                model.newChat(true);
                const std::shared_ptr<Chat> chat = model.chat();
                QVERIFY(chat);
                chat->appendMessage(liveMessage(ChatRole::user, QStringLiteral("Where to?"), 1));
                QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
                if (alert == u"The chat")
                    model.createNewChat(chat);
                else
                    model.newChat(false);
                QTRY_VERIFY_WITH_TIMEOUT(storeAlert() && storeAlert()->isVisible(), 10000);
                QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
            }
            QSqlDatabase::removeDatabase(name);
        }

        bool quitBegun = false;
        QTimer::singleShot(0, [&] {
            if (alert == u"A change")
                emit store->operationFailed(QStringLiteral("database is locked"), true);
            QMessageBox *shown = storeAlert();
            if (!shown || !shown->text().startsWith(alert + u' ') ||
                !QTest::qWaitForWindowActive(shown)) {
                QCoreApplication::exit(2);
                return;
            }
            if (byTray) {
                // Through the window system, which holds back a click on a window blocked.
                QTest::mouseClick(tray.windowHandle(), Qt::RightButton);
                if (tray.clicks == 1)
                    QCoreApplication::quit(); // the menu's Quit
            } else {
                QTest::keyClick(shown->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
            }
            quitBegun = lifecycle.isQuitting();
            if (!quitBegun)
                QCoreApplication::exit(1);
        });
        QTimer::singleShot(60000, [] { QCoreApplication::exit(3); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(quitBegun);
        QVERIFY(!store->isOpen());
    }

    // A quit signal (a logout, the terminal closed) while the quit's box of what is lost is up
    // under another program's lock ends the box as its OK does, and Tavrin ends; one that came
    // while the store still waited for the lock shows no box at all: nobody may be there to
    // answer it. What it says goes to standard error then.
    void theQuitsBoxEndsOnAQuitSignal_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("whileTheBoxShows");
        QTest::newRow("SIGTERM while the box shows") << int(SIGTERM) << true;
        QTest::newRow("SIGHUP while the box shows") << int(SIGHUP) << true;
        QTest::newRow("SIGTERM while the store waits") << int(SIGTERM) << false;
    }
    void theQuitsBoxEndsOnAQuitSignal() {
        QFETCH(int, signal);
        QFETCH(bool, whileTheBoxShows);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tavrin/tavrin_database.store"));
        auto opened = std::make_unique<ChatStore>();
        // Long enough a wait that the signal comes while the store waits.
        opened->open(path, 1000);
        ChatStore *store = opened.get();
        const qint64 id = store->createChat().result();
        const QString name = QStringLiteral("other-program");
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            other.setDatabaseName(path);
            QVERIFY(other.open());
            QSqlQuery lock(other);
            QuitSignals quitSignals;
            auto app = std::make_unique<TavrinApp>(std::move(opened), AppSettings::shared(),
                                                   ServiceLookup{});
            app->endQuitBoxesOn(&quitSignals);
            AppLifecycle lifecycle(*app, nullptr);
            const std::shared_ptr<Chat> chat =
                QCoro::waitFor(StoreChats(store).openChat(PersistentIdentifier{id}));
            QVERIFY(chat);
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            chat->appendMessage(liveMessage(ChatRole::user, QStringLiteral("Sent"), 1));
            store->drain();
            QCOMPARE(store->unsaved().changes, 1);
            bool signalled = false;
            bool boxShown = false;
            QTimer watcher;
            watcher.callOnTimeout([&] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                if (box && box->isVisible() && box->text().contains(QStringLiteral("Not saved")))
                    boxShown = true;
                const bool now =
                    whileTheBoxShows ? boxShown : lifecycle.isQuitting() && store->isOpen();
                if (now && !std::exchange(signalled, true))
                    QVERIFY(::kill(::getpid(), signal) == 0);
            });
            watcher.start(10);
            bool hung = false;
            QTimer::singleShot(60000, [&hung] {
                hung = true;
                QCoreApplication::exit(1);
            });
            QTimer::singleShot(0, [] { QCoreApplication::quit(); });
            QApplication::exec();
            watcher.stop();
            QVERIFY(signalled);
            QVERIFY(!hung);
            QVERIFY(!store->isOpen());
            QCOMPARE(boxShown, whileTheBoxShows);
            QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        }
        QSqlDatabase::removeDatabase(name);
    }

    // The check that follows the start finds the store damaged while a Keep of a temporary chat
    // or a New Chat waits for it: the refusal ("nothing done in Tavrin since it started was
    // saved to it. Tavrin quits now.") is the one message. Neither the window's own failure
    // (the chat could not be kept, or made) nor the quit's box of a chat not kept follows it.
    void aRefusalByTheCheckIsTheOneMessage_data() {
        QTest::addColumn<QString>("asked");
        QTest::newRow("Keep") << QStringLiteral("keep");
        QTest::newRow("New Chat") << QStringLiteral("new chat");
    }
    void aRefusalByTheCheckIsTheOneMessage() {
        QFETCH(QString, asked);
        QTemporaryDir home;
        const QString path = makeStore(home, QStringLiteral("page"));
        const QByteArray before = sha256(path);
        auto opened = std::make_unique<ChatStore>();
        opened->open(path, StoreConnection::busyTimeoutMs, ChatStore::CheckStart::later);
        ChatStore *store = opened.get();
        int ended = 0;
        {
            TavrinApp app(std::move(opened), AppSettings::shared(), ServiceLookup{});
            AppLifecycle lifecycle(app, nullptr);
            ContentViewModel model(store);
            QSignalSpy notMade(&model, &ContentViewModel::chatNotMade);
            model.setSelectedChat(ChatSelection{});
            QVERIFY(model.chat());
            if (asked == u"keep") {
                model.chat()->setTitle(QStringLiteral("Trip"));
                model.chat()->appendMessage(
                    liveMessage(ChatRole::user, QStringLiteral("Where to?"), 1));
                model.createNewChat(model.chat());
            } else {
                model.newChat(false);
            }
            const BoxAnswerer answerer;
            QTimer::singleShot(60000, [] { QCoreApplication::exit(3); });
            // The app's start, after its first window.
            app.finishStartAfterFirstFrame(nullptr);
            ended = QApplication::exec();
            QVERIFY(app.storeRefused());
            QCOMPARE(notMade.count(), 0);
            QCOMPARE(answerer.answered().size(), 1);
            const QString told = answerer.answered().first().text;
            QVERIFY2(told.contains(QStringLiteral("database disk image is malformed")) &&
                         told.contains(QStringLiteral("Tavrin quits now.")),
                     qPrintable(told));
        }
        QCOMPARE(ended, 0);
        QCOMPARE(sha256(path), before);
    }

    // A store Tavrin cannot use: its first 4 KB overwritten (refused by the open, before the
    // app), its first page sound and its second damaged (refused by the check that follows the
    // open, once the app runs, with a new chat asked for meanwhile), a folder that cannot be
    // made, or no store at all in the file's place. The reason goes to standard error, a message
    // box names the file, says what became of it and that Tavrin quits, and Tavrin ends with a
    // failure; a file there was is byte for byte what it was, and what stood there, or what a link
    // there points to, has the modes it had. Run in a child process of its own home, since the
    // process ends.
    void aStoreThatCannotBeUsedIsShownAndTavrinEnds_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("fileLeft"); // what the box says of the file; none: nothing
        QTest::newRow("header overwritten") << "header"
                                            << "file is not a database"
                                            << "The file was left as it was. Tavrin quits now.";
        QTest::newRow("inner page damaged")
            << "page"
            << "database disk image is malformed"
            << "The file was left as it was: nothing done in Tavrin since it started was saved "
               "to it. Tavrin quits now.";
        // Nothing asked of the store but reads: the check that follows the window's first frame
        // finds it.
        QTest::newRow("inner page damaged, nothing written")
            << "page"
            << "database disk image is malformed"
            << "The file was left as it was: nothing done in Tavrin since it started was saved "
               "to it. Tavrin quits now.";
        QTest::newRow("a folder that cannot be made") << "folder"
                                                      << "Could not create the folder" << QString();
        // Things of the user's at the file's place: neither they nor what they point to change.
        QTest::newRow("a folder in the file's place")
            << "folder in its place"
            << "Could not open %1: unable to open database file" // %1: the store's path
            << "The file was left as it was. Tavrin quits now.";
        QTest::newRow("a link to a text file elsewhere")
            << "link to a file"
            << "file is not a database"
            << "The file was left as it was. Tavrin quits now.";
        QTest::newRow("a link to a folder elsewhere")
            << "link to a folder"
            << "Could not open %1: unable to open database file"
            << "The file was left as it was. Tavrin quits now.";
    }
    void aStoreThatCannotBeUsedIsShownAndTavrinEnds() {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        QFETCH(QString, fileLeft);
        if (qEnvironmentVariableIsSet("TAVRIN_STORE_OPEN_CHILD")) {
            const BoxAnswerer answerer(nullptr, [](const Answered &alert) {
                std::printf("alert: %s\n", qUtf8Printable(alert.text));
                std::fflush(stdout);
            });
            QuitSignals quitSignals;
            runAsTavrinStarts(quitSignals,
                              !QByteArray(QTest::currentDataTag()).endsWith("nothing written"));
        }
        QTemporaryDir home;
        const QString path = makeStore(home, fault);
        const QByteArray before = sha256(path);
        const QStringList modesBefore = modesAt(path);

        QProcess child;
        startThisRowInAChild(child, home);
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const QString err = QString::fromUtf8(child.readAllStandardError());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 1);
        const qsizetype alert = out.indexOf(QStringLiteral("alert: "));
        QVERIFY2(alert >= 0, qPrintable(out));
        const QString shown = out.mid(alert);
        const QString named =
            QStringLiteral("Tavrin could not open its chat store %1: %2")
                .arg(path, reason.contains(QStringLiteral("%1")) ? reason.arg(path) : reason);
        QVERIFY2(shown.startsWith(QStringLiteral("alert: ") + named), qPrintable(out));
        if (fileLeft.isEmpty())
            QVERIFY2(shown.contains(QStringLiteral("\n\nTavrin quits now.\n")), qPrintable(out));
        else
            QVERIFY2(shown.contains(QStringLiteral("\n\n") + fileLeft + u'\n'), qPrintable(out));
        QVERIFY2(err.contains(named), qPrintable(err));
        // No line about a storage framework Tavrin does not use.
        QVERIFY2(!err.contains(QStringLiteral("Failed to configure")), qPrintable(err));
        QCOMPARE(sha256(path), before);
        QCOMPARE(modesAt(path), modesBefore);
        if (fault == u"folder")
            QVERIFY(!QFileInfo::exists(path));
    }

    // A quit signal (a logout, Ctrl+C in a terminal, the terminal closed) while the box of a
    // store Tavrin cannot use is up ends Tavrin, as it ends Tavrin running: the box shown before
    // the app runs and the one shown once it runs. The reason is on standard error before.
    void theStoreBoxEndsOnAQuitSignal_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("signal");
        for (const auto &[fault, when] :
             {std::pair{"folder", "before the app"}, std::pair{"page", "once the app runs"}})
            for (const auto &[signal, name] :
                 {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"},
                  std::pair{SIGHUP, "SIGHUP"}})
                QTest::addRow("%s, %s", when, name) << QString::fromLatin1(fault) << signal;
    }
    void theStoreBoxEndsOnAQuitSignal() {
        QFETCH(QString, fault);
        QFETCH(int, signal);
        if (qEnvironmentVariableIsSet("TAVRIN_STORE_OPEN_CHILD")) {
            QTimer shown;
            shown.callOnTimeout([&shown] {
                if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                    box && box->isVisible()) {
                    std::printf("box shown\n");
                    std::fflush(stdout);
                    shown.stop();
                }
            });
            shown.start(10);
            QuitSignals quitSignals;
            runAsTavrinStarts(quitSignals);
        }
        QTemporaryDir home;
        const QString path = makeStore(home, fault);
        const QByteArray before = sha256(path);

        QProcess child;
        startThisRowInAChild(child, home);
        QVERIFY(child.waitForStarted());
        QByteArray out;
        while (!out.contains("box shown") && child.state() == QProcess::Running) {
            child.waitForReadyRead(100);
            out += child.readAllStandardOutput();
        }
        QVERIFY2(out.contains("box shown"), out.constData());
        QByteArray err = child.readAllStandardError();
        QVERIFY2(err.contains("Tavrin could not open its chat store"), err.constData());
        QVERIFY(::kill(pid_t(child.processId()), signal) == 0);
        QVERIFY(child.waitForFinished(60000));
        err += child.readAllStandardError();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 1);
        QCOMPARE(sha256(path), before);
    }

    // The check finds the store damaged only once the quit has begun: a New Chat waits for the
    // check (held in its reads, as on a slow disk), and the quit for the New Chat; the check goes
    // on as the quit hides the windows, before the store's last try, and finds the damage. The
    // refusal is told as at any other time, in its one box, which stays until OK, and Tavrin
    // ends with a failure. A quit signal alone (nobody may be there to answer) leaves the box
    // out: the refusal is on standard error then, and Tavrin ends with a failure all the same.
    void aRefusalByTheCheckDuringTheQuitIsTold_data() {
        QTest::addColumn<int>("signal"); // 0: the menu's Quit
        QTest::newRow("Quit") << 0;
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void aRefusalByTheCheckDuringTheQuitIsTold() {
        QFETCH(int, signal);
        if (qEnvironmentVariableIsSet("TAVRIN_STORE_OPEN_CHILD")) {
            quitAsTavrinStarts(signal, waitForTheHeldCheck, [](ChatStore &store) {
                HeldSqlite::letCheckGo();
                try {
                    store.checked().waitForFinished();
                } catch (const StoreError &) {
                }
            });
        }
        QTemporaryDir home;
        const QString path = makeStore(home, QStringLiteral("message page"));
        const QByteArray before = sha256(path);
        const QString named =
            QStringLiteral("Tavrin could not open its chat store %1: database disk image is "
                           "malformed")
                .arg(path);
        runThisRowInAChild(home, signal, named);
        QCOMPARE(sha256(path), before);
    }

    // Damage met by a read while the quit goes on (the chat the user had open, read from a slow
    // disk as the quit hides the windows) is told as the check's refusal is: in one box that
    // stays until OK, or on standard error alone after a quit signal, and Tavrin ends with a
    // failure. Met while the check still reads, it is what the check looks for: the New Chat
    // waiting for the check is refused with the file, which stays as it was. Met once the check
    // has passed (damage the check did not see), nothing more is written: the New Chat made
    // before is in the log, which is left as it is, and the file stays as the damage found it.
    void damageMetByAReadWhileTheQuitGoesOnIsTold_data() {
        QTest::addColumn<bool>("checkPassed");
        QTest::addColumn<int>("signal"); // 0: the menu's Quit
        QTest::newRow("the check still reads, Quit") << false << 0;
        QTest::newRow("the check still reads, SIGTERM") << false << int(SIGTERM);
        QTest::newRow("the check still reads, SIGHUP") << false << int(SIGHUP);
        QTest::newRow("the check passed, Quit") << true << 0;
        QTest::newRow("the check passed, SIGTERM") << true << int(SIGTERM);
    }
    void damageMetByAReadWhileTheQuitGoesOnIsTold() {
        QFETCH(bool, checkPassed);
        QFETCH(int, signal);
        const auto readTheChat = [](ChatStore &store) { store.loadChat(1); };
        if (qEnvironmentVariableIsSet("TAVRIN_STORE_OPEN_CHILD")) {
            if (!checkPassed)
                quitAsTavrinStarts(signal, waitForTheHeldCheck, readTheChat);
            quitAsTavrinStarts(
                signal,
                [](ChatStore &store) {
                    store.startCheck();
                    store.checked().waitForFinished();
                    store.createChat().waitForFinished();
                    // The disk fails while Tavrin runs: the message's pages, which nothing has
                    // read since the check.
                    damagePage(store.path(), -2);
                    std::printf("damaged: %s\n", sha256(store.path()).toHex().constData());
                    std::fflush(stdout);
                },
                readTheChat);
        }
        QTemporaryDir home;
        const QString path = makeStore(home, checkPassed ? QStringLiteral("message")
                                                         : QStringLiteral("message page"));
        const QByteArray before = sha256(path);
        const QString named =
            checkPassed ? QStringLiteral("Tavrin found its chat store %1 damaged: database disk "
                                         "image is malformed")
                              .arg(path)
                        : QStringLiteral("Tavrin could not open its chat store %1: database disk "
                                         "image is malformed")
                              .arg(path);
        const QString out = runThisRowInAChild(home, signal, named);
        if (checkPassed) {
            const qsizetype damaged = out.indexOf(QStringLiteral("damaged: "));
            QVERIFY2(damaged >= 0, qPrintable(out));
            QCOMPARE(sha256(path).toHex(), out.mid(damaged + 9, 64).toLatin1());
            QVERIFY(QFileInfo(path + QStringLiteral("-wal")).size() > 0);
        } else {
            QCOMPARE(sha256(path), before);
        }
    }

    // A quit asked for while the refusal of the store is up (its check found damage, and its box
    // waits for OK) waits for that box: the box stays, and only at its OK do the windows hide and
    // the store close. The refusal is the one message, and the run has failed.
    void aQuitWaitsForTheRefusalBoxAlreadyUp() {
        QTemporaryDir home;
        const QString path = makeStore(home, QStringLiteral("page"));
        const QByteArray before = sha256(path);
        auto opened = std::make_unique<ChatStore>();
        opened->open(path, StoreConnection::busyTimeoutMs, ChatStore::CheckStart::later);
        ChatStore *store = opened.get();
        TavrinApp app(std::move(opened), AppSettings::shared(), ServiceLookup{});
        HideSignal window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        std::optional<QCoro::Task<>> quitting;
        QStringList told;
        bool boxStayed = false;
        bool windowStayed = false;
        bool storeStayedOpen = false;
        QTimer answerer;
        answerer.callOnTimeout([&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->button(QMessageBox::Ok)->isEnabled())
                return;
            told.append(box->text());
            if (!quitting) {
                // The quit's step that closes the store runs at once up to where it waits.
                quitting.emplace(app.closeStore());
                boxStayed = box->isVisible();
                windowStayed = window.isVisible();
                storeStayedOpen = store->isOpen() && !store->isClosing();
            }
            box->button(QMessageBox::Ok)->click();
        });
        answerer.start(10);
        QTimer::singleShot(60000, [] { QCoreApplication::exit(3); });
        // The app's start, after its first window: the check finds the damage.
        app.finishStartAfterFirstFrame(nullptr);
        QCOMPARE(QApplication::exec(), 0);
        answerer.stop();
        QVERIFY(quitting);
        QCoro::waitFor(std::move(*quitting));
        QVERIFY(boxStayed);
        QVERIFY(windowStayed);
        QVERIFY(storeStayedOpen);
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("Tavrin quits now.")),
                 qPrintable(told.first()));
        QVERIFY(app.storeRefused());
        QVERIFY(!store->isOpen());
        QVERIFY(!window.isVisible());
        QCOMPARE(sha256(path), before);
    }

private:
    // A start of Tavrin as its main makes it, once it holds its data folder: the store opened
    // (or the box and the end), the app made with its first chat window, the tray item and the
    // check after that window's first frame; `first`, then a chat asked for at once where
    // `askForAChat`; the event loop run. The process ends as Tavrin's does.
    static void runAsTavrinStarts(QuitSignals &quitSignals, bool askForAChat = true,
                                  const std::function<void()> &first = {}) {
        int ended = EXIT_SUCCESS;
        {
            AppStart start(quitSignals, nullptr, ServiceLookup{});
            if (first)
                first();
            if (askForAChat)
                start.app().store()->createChat();
            QTimer::singleShot(60000, [] { QCoreApplication::exit(3); });
            ended = start.exec();
        }
        std::fflush(stdout);
        std::exit(ended);
    }

    // A start of Tavrin whose store holds a chat no window reads at the start, quit at once:
    // `started` runs once the app has started, then the quit is asked for (`signal`, or the
    // menu's Quit when 0), and `atTheHide` runs as the quit hides the windows, before the
    // store's last try. Boxes are answered with OK and said on standard output. The process ends
    // as Tavrin's does.
    static void quitAsTavrinStarts(int signal, const std::function<void(ChatStore &)> &started,
                                   const std::function<void(ChatStore &)> &atTheHide) {
        // Before the store opens: its check is held where the test says.
        HeldSqlite::install();
        const BoxAnswerer answerer(nullptr, [](const Answered &alert) {
            std::printf("alert: %s\n", qUtf8Printable(alert.text));
            std::fflush(stdout);
        });
        QuitSignals quitSignals;
        int ended = EXIT_SUCCESS;
        {
            AppStart start(quitSignals, nullptr, ServiceLookup{});
            ChatStore &store = *start.app().store();
            started(store);
            QWidget *window = WindowRegistry::front(QStringLiteral("Chat"));
            if (!window)
                std::exit(4);
            new OnHide(window, [&store, atTheHide] { atTheHide(store); });
            if (signal)
                ::raise(signal);
            else
                QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                          Qt::QueuedConnection);
            QTimer::singleShot(60000, [] { QCoreApplication::exit(3); });
            ended = start.exec();
        }
        std::fflush(stdout);
        std::exit(ended);
    }

    // A New Chat asked for at the start, which waits for the check of the file, held in its
    // reads from then on, as on a slow disk: once the check is held, the New Chat waits.
    static void waitForTheHeldCheck(ChatStore &store) {
        HeldSqlite::holdCheckAtRead(2);
        store.createChat();
        if (!HeldSqlite::waitUntilCheckHeld())
            std::exit(5);
    }

    // Runs the current row in a child as a start of Tavrin in `home`, quit by `signal` (0: the
    // menu's Quit): Tavrin ends with a failure, `told` on standard error, and in one box too
    // unless a quit signal came. Its standard output.
    static QString runThisRowInAChild(const QTemporaryDir &home, int signal, const QString &told) {
        QProcess child;
        startThisRowInAChild(child, home);
        if (!child.waitForFinished(60000))
            return QStringLiteral("the child did not end");
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const QString err = QString::fromUtf8(child.readAllStandardError());
        [&] {
            QVERIFY2(err.contains(told), qPrintable(err + out));
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 1);
            if (signal) {
                QVERIFY2(!out.contains(QStringLiteral("alert: ")), qPrintable(out));
            } else {
                QCOMPARE(out.count(QStringLiteral("alert: ")), 1);
                QVERIFY2(out.contains(QStringLiteral("alert: ") + told), qPrintable(out));
                QVERIFY2(out.contains(QStringLiteral("Tavrin quits now.")), qPrintable(out));
            }
        }();
        return out;
    }

    // A home whose store has `fault`: its header overwritten, its second page damaged, a page of
    // the one message of its one chat damaged ("message page"; "message": the same store
    // sound), a file in its folder's place, or in its own place a folder of the user's, a link
    // to a text file or one to a folder elsewhere, open to others. The store's path.
    static QString makeStore(const QTemporaryDir &home, const QString &fault) {
        const QString path =
            home.filePath(QStringLiteral(".qttest/share/Tavrin/tavrin_database.store"));
        if (fault == u"folder") {
            QDir().mkpath(home.filePath(QStringLiteral(".qttest/share")));
            QFile file(QFileInfo(path).absolutePath());
            file.open(QIODevice::WriteOnly);
            return path;
        }
        const auto fill = [](const QString &folder, const char *name) {
            QDir().mkpath(folder);
            ::chmod(QFile::encodeName(folder).constData(), 0755);
            QFile file(QDir(folder).filePath(QString::fromLatin1(name)));
            file.open(QIODevice::WriteOnly);
            file.write("notes of the user's\n");
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                QFileDevice::ReadOther);
        };
        if (fault == u"folder in its place") {
            fill(path, "inside.txt");
            return path;
        }
        if (fault.startsWith(u"link to")) {
            const QString elsewhere = home.filePath(QStringLiteral("elsewhere"));
            fill(elsewhere, "notes.txt");
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile::link(fault == u"link to a file" ? elsewhere + QStringLiteral("/notes.txt")
                                                   : elsewhere,
                        path);
            return path;
        }
        if (fault.startsWith(u"message")) {
            {
                ChatStore store;
                store.open(path);
                PersistantChat values;
                values.title = QStringLiteral("Long");
                values.sortedMessages.append(message(
                    QStringLiteral("m1"), QStringLiteral("assistant"), QString(20000, u'x'), 1));
                store.keep(values).waitForFinished();
            }
            // An overflow page of the message, whose link to the next one now points past the
            // file's end.
            if (fault == u"message page")
                damagePage(path, -2);
            return path;
        }
        {
            ChatStore store;
            store.open(path);
            store.createChat().waitForFinished();
        }
        QFile file(path);
        file.open(QIODevice::ReadWrite);
        qint64 offset = 0;
        QByteArray bytes(4096, 'x');
        if (fault == u"page") {
            // The start of the second page, the first of the tables' trees.
            const QByteArray header = file.read(100);
            offset = (quint8(header[16]) << 8) | quint8(header[17]);
            bytes = QByteArray(16, char(0xff));
        }
        file.seek(offset);
        file.write(bytes);
        return path;
    }

    // This test program again, running only the current row, as a start of Tavrin in `home`.
    static void startThisRowInAChild(QProcess &child, const QTemporaryDir &home) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVRIN_STORE_OPEN_CHILD"), QStringLiteral("1"));
        environment.insert(QStringLiteral("HOME"), home.path());
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(QTest::currentTestFunction()) + u':' +
                     QString::fromUtf8(QTest::currentDataTag())});
    }
};

QTEST_MAIN(tst_StoreFailures)
#include "tst_StoreFailures.moc"
