#include "support/TestMain.h"

#include "app/ChatListModel.h"
#include "app/ChatListRowDelegate.h"
#include "app/ChatListView.h"
#include "core/settings/UserDefaultsStore.h"
#include "store/ChatStore.h"
#include "support/LongTitles.h"
#include "ui/kit/NTabPicker.h"

#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

namespace {

const ChatListModel::Dates dates{QDateTime(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC),
                                 QDateTime(QDate(2026, 5, 16), QTime(12, 0), Qt::UTC)};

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
};

QTEST_MAIN(tst_ChatListFilter)
#include "tst_ChatListFilter.moc"
