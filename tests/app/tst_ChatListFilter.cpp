#include "support/TestMain.h"

#include "app/ChatListModel.h"
#include "app/ChatListRowDelegate.h"
#include "app/ChatListView.h"
#include "core/settings/UserDefaultsStore.h"
#include "store/ChatStore.h"
#include "support/LongTitles.h"
#include "ui/kit/NTabPicker.h"

#include <QApplication>
#include <QListView>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

const ChatListModel::Dates dates{QDateTime(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC),
                                 QDateTime(QDate(2026, 5, 16), QTime(12, 0), Qt::UTC)};

// Stores `chats` chats titled by `title`, the newest first, a day apart less a few hours, so that
// the last few stand under the header "Older".
void storeChats(ChatStore &store, int chats, const std::function<QString(int)> &title) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    store
        .enqueue([&](StoreConnection &c) {
            for (int i = 0; i < chats; ++i)
                c.run("INSERT INTO chats (uid, memory_messages, message_counter, last_edit, "
                      "is_favourite, title, last_user_message) VALUES (?, '[]', 0, ?, 0, ?, ?)",
                      {QStringLiteral("uid-%1").arg(i), now - qint64(i) * 16 * 3'600'000, title(i),
                       QStringLiteral("How does it work?")});
            return 0;
        })
        .waitForFinished();
}

} // namespace

// The chat list's filter picker in two main windows at once, and its views of many long titles,
// offscreen.
class tst_ChatListFilter final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<ChatStore> m_store;

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        m_store = std::make_unique<ChatStore>();
        m_store->open(m_dir.filePath(QStringLiteral("store")));
    }
    void init() { UserDefaultsStore::open()->clear(); }

    // Two main windows: a showing of one reads the stored filter and writes nothing, so the
    // filter just picked in the other is neither overwritten nor lost.
    void twoListsKeepTheFilterPickedInEither() {
        ChatListModel firstModel(m_store.get(), nullptr, dates);
        ChatListModel secondModel(m_store.get(), nullptr, dates);
        ChatListView first(&firstModel);
        ChatListView second(&secondModel);
        first.resize(340, 600);
        second.resize(340, 600);
        first.show();
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        NTabPicker *picker = first.tabPicker();
        QTest::mouseClick(picker, Qt::LeftButton, {}, picker->tabRect(1).center());
        QCOMPARE(firstModel.filter(), ChatListFilter::favourites);
        QCOMPARE(UserDefaultsStore::open()->value(ChatListModel::filterKey).toString(),
                 QStringLiteral("\"favourites\""));

        // The other window, hidden to the tray and shown again, follows the pick.
        second.hide();
        second.show();
        QCOMPARE(UserDefaultsStore::open()->value(ChatListModel::filterKey).toString(),
                 QStringLiteral("\"favourites\""));
        QCOMPARE(secondModel.filter(), ChatListFilter::favourites);
        QCOMPARE(second.tabPicker()->selectedIndex(), 1);

        // Back to all in the second; the first, shown again, reads it.
        picker = second.tabPicker();
        QTest::mouseClick(picker, Qt::LeftButton, {}, picker->tabRect(0).center());
        first.hide();
        first.show();
        QCOMPARE(firstModel.filter(), ChatListFilter::all);
        QCOMPARE(first.tabPicker()->selectedIndex(), 0);
        QCOMPARE(UserDefaultsStore::open()->value(ChatListModel::filterKey).toString(),
                 QStringLiteral("\"all\""));
    }

    // A list of hundreds of long titles (up to 5,000 characters of several scripts, one word of
    // 3,000) lays out only the rows it shows, whatever the user did: opened, switched to the
    // favourites and back, scrolled half way, sent to its end. Each row in view stands at its
    // exact height right under the one before, the list's end at the view's end; rows that were
    // never in view hold no lines.
    void onlyTheRowsInViewAreLaidOut_data() {
        QTest::addColumn<QString>("road");
        QTest::newRow("opened") << QStringLiteral("opened");
        QTest::newRow("favourites, then all") << QStringLiteral("favourites");
        QTest::newRow("scrolled half way") << QStringLiteral("half way");
        QTest::newRow("End") << QStringLiteral("End");
    }
    void onlyTheRowsInViewAreLaidOut() {
        QFETCH(QString, road);
        QTemporaryDir dir;
        ChatStore store;
        store.open(dir.filePath(QStringLiteral("store")));
        const int chats = 300;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        store
            .enqueue([&](StoreConnection &c) {
                for (int i = 0; i < chats; ++i)
                    c.run("INSERT INTO chats (uid, memory_messages, message_counter, last_edit, "
                          "is_favourite, title, last_user_message) VALUES (?, '[]', 0, ?, ?, ?, ?)",
                          {QStringLiteral("uid-%1").arg(i), now - qint64(i) * 6 * 3'600'000,
                           i % 3 == 0,
                           i == 7 ? QString(3000, u'w') : longTitle(1 + (i * 997) % 5000, i),
                           QStringLiteral("How does it work,\nwith an example,\nand why?")});
                return 0;
            })
            .waitForFinished();
        ChatListModel model(&store);
        QTRY_VERIFY(model.isLoaded());
        ChatListView view(&model);
        view.resize(340, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QListView *list = view.listView();
        const auto *delegate = qobject_cast<const ChatListRowDelegate *>(list->itemDelegate());
        QVERIFY(delegate);

        // The rows in view, checked against rows laid out afresh.
        int seen = 0;
        const auto checkRowsInView = [&] {
            list->viewport()->repaint();
            ChatListRowDelegate fresh(nullptr);
            const int height = list->viewport()->height();
            QRect above;
            int row = list->indexAt(QPoint(0, 0)).row();
            for (; row >= 0 && row < model.rowCount(); ++row) {
                const QModelIndex index = model.index(row);
                const QRect rect = list->visualRect(index);
                if (rect.top() >= height)
                    break;
                ++seen;
                const QString where = QStringLiteral("row %1 at %2").arg(row).arg(rect.top());
                QVERIFY2(rect.height() == fresh.layOut(index, list->viewport()->width()),
                         qPrintable(where));
                QVERIFY2(above.isNull() || rect.top() == above.bottom() + 1, qPrintable(where));
                above = rect;
            }
            QVERIFY(!above.isNull());
            if (row == model.rowCount())
                QCOMPARE(above.bottom(), height - 1);
        };
        checkRowsInView();
        if (road == QStringLiteral("favourites")) {
            model.setFilter(ChatListFilter::favourites);
            checkRowsInView();
            model.setFilter(ChatListFilter::all);
        } else if (road == QStringLiteral("half way")) {
            list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
        } else if (road == QStringLiteral("End")) {
            list->setFocus();
            QTest::keyClick(list, Qt::Key_End);
            QCOMPARE(list->currentIndex().row(), model.rowCount() - 1);
        }
        checkRowsInView();
        QVERIFY2(delegate->rowsHoldingLines() <= seen,
                 qPrintable(QStringLiteral("%1 rows hold their lines, %2 were seen")
                                .arg(delegate->rowsHoldingLines())
                                .arg(seen)));
    }

    // Page Down from the first chat reaches the last, and Page Up back, each step covering about
    // a view whatever the rows' heights: never staying on a row taller than half the view, never
    // passing by more than a view, the list scrolled to show the new row; the header "Older" is
    // stepped over.
    void pageKeysMoveAboutAView_data() {
        QTest::addColumn<QString>("longOne");
        QTest::addColumn<int>("longEvery");
        QTest::newRow("one word of 3,000 letters in every title") << QString(3000, u'w') << 1;
        QTest::newRow("one title in four of 2,000 characters") << longTitle(2000, 3) << 4;
        QTest::newRow("short titles") << QString() << 0;
    }
    void pageKeysMoveAboutAView() {
        QFETCH(QString, longOne);
        QFETCH(int, longEvery);
        QTemporaryDir dir;
        ChatStore store;
        store.open(dir.filePath(QStringLiteral("store")));
        storeChats(store, 50, [&](int i) {
            return longEvery > 0 && i % longEvery == 0 ? longOne : QStringLiteral("Chat %1").arg(i);
        });
        ChatListModel model(&store);
        QTRY_VERIFY(model.isLoaded());
        ChatListView view(&model);
        view.resize(340, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QListView *list = view.listView();
        QScrollBar *bar = list->verticalScrollBar();
        list->setFocus();
        const auto isChat = [&](int row) {
            return bool(model.index(row).flags() & Qt::ItemIsEnabled);
        };
        // "Last 30 days" over the first chat, "Older" between two chats.
        QCOMPARE(model.rowCount(), 52);
        int headers = 0;
        for (int row = 0; row < model.rowCount(); ++row)
            headers += isChat(row) ? 0 : 1;
        QCOMPARE(headers, 2);
        QVERIFY(!isChat(0) && isChat(1) && isChat(51));
        const int firstChat = 1;
        const int lastChat = model.rowCount() - 1;
        QTest::keyClick(list, Qt::Key_Home);
        QCOMPARE(list->currentIndex().row(), firstChat);
        const int page = list->viewport()->height();
        // Where a row stands in the whole list.
        const auto top = [&](int row) {
            return list->visualRect(model.index(row)).top() + bar->value();
        };
        const auto bottom = [&](int row) {
            return list->visualRect(model.index(row)).bottom() + bar->value();
        };
        const auto nextChat = [&](int row, int step) {
            do
                row += step;
            while (!isChat(row));
            return row;
        };

        for (const bool down : {true, false}) {
            const int end = down ? lastChat : firstChat;
            for (int presses = 0; list->currentIndex().row() != end; ++presses) {
                QVERIFY2(presses < model.rowCount(), "the keyboard never reached the list's end");
                const int from = list->currentIndex().row();
                const int scrolled = bar->value();
                QTest::keyClick(list, down ? Qt::Key_PageDown : Qt::Key_PageUp);
                const int to = list->currentIndex().row();
                const QString step = QStringLiteral("%1 from row %2 to %3, scrolled from %4 to %5")
                                         .arg(down ? "Page Down" : "Page Up")
                                         .arg(from)
                                         .arg(to)
                                         .arg(scrolled)
                                         .arg(bar->value());
                QVERIFY2(down ? to > from : to < from, qPrintable(step));
                QVERIFY2(isChat(to), qPrintable(step));
                // The list scrolled to the new row: all of it in view, or as much as the view
                // holds from its top.
                const QRect shown = list->visualRect(model.index(to));
                QVERIFY2(shown.top() >= 0 && (shown.bottom() < page || shown.top() == 0),
                         qPrintable(step));
                // The step covers at least half a view, up to the list's end...
                if (to != end)
                    QVERIFY2(down ? bottom(to) - top(from) >= page / 2
                                  : bottom(from) - top(to) >= page / 2,
                             qPrintable(step));
                // ...and passes by no more, unless it goes no further than the next chat.
                if (to != nextChat(from, down ? 1 : -1))
                    QVERIFY2(down ? top(to) - top(from) <= page : bottom(from) - bottom(to) <= page,
                             qPrintable(step));
            }
        }
        // Back at the first chat, the list shows its top, the header over it too.
        QCOMPARE(bar->value(), bar->minimum());
    }

    // The rows are measured in the list's font: when it changes, by the application's (the
    // desktop's) or the list's own, every row takes the height the new font gives it.
    void rowsFollowAFontChange_data() {
        QTest::addColumn<bool>("application");
        QTest::newRow("application font") << true;
        QTest::newRow("the list's own font") << false;
    }
    void rowsFollowAFontChange() {
        QFETCH(bool, application);
        const QFont appFont = QApplication::font();
        const auto restore = qScopeGuard([&] { QApplication::setFont(appFont); });
        QTemporaryDir dir;
        ChatStore store;
        store.open(dir.filePath(QStringLiteral("store")));
        storeChats(store, 6, [](int i) { return longTitle(400, i); });
        ChatListModel model(&store);
        QTRY_VERIFY(model.isLoaded());
        ChatListView view(&model);
        view.resize(340, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QListView *list = view.listView();
        const QModelIndex row = model.index(1);
        QTRY_VERIFY(list->visualRect(row).height() > 0);
        const int before = list->visualRect(row).height();

        // Wider letters: the title wraps onto more lines.
        QFont wider(QStringLiteral("DejaVu Sans Mono"));
        wider.setLetterSpacing(QFont::AbsoluteSpacing, 3);
        if (application)
            QApplication::setFont(wider);
        else
            list->setFont(wider);
        ChatListRowDelegate fresh(nullptr);
        fresh.setFont(wider);
        const int expected = fresh.layOut(row, list->viewport()->width());
        QVERIFY(expected > before);
        QTRY_COMPARE(list->visualRect(row).height(), expected);
        QCOMPARE(list->visualRect(model.index(2)).top(), list->visualRect(row).bottom() + 1);
    }
};

QTEST_MAIN(tst_ChatListFilter)
#include "tst_ChatListFilter.moc"
