#include "support/TestMain.h"

#include "app/ChatListModel.h"
#include "app/ChatListView.h"
#include "core/settings/UserDefaultsStore.h"
#include "store/ChatStore.h"
#include "ui/kit/NTabPicker.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

const ChatListModel::Dates dates{QDateTime(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC),
                                 QDateTime(QDate(2026, 5, 16), QTime(12, 0), Qt::UTC)};

} // namespace

// The chat list's filter picker in two main windows at once, offscreen.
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
};

QTEST_MAIN(tst_ChatListFilter)
#include "tst_ChatListFilter.moc"
