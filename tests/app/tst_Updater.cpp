/*
 * Checks when the updater allows an update check and how the menu action from CheckForUpdatesView
 * tracks that readiness. A data-driven test crosses the feed URL with whether start() was called,
 * and only an https feed after start() yields true. The menu test runs a real check, which is
 * expected to fail. It watches readiness drop while the check runs and come back after
 * checkFinished. The last test shows that with the configured feed, which the table treats as no
 * feed, neither the action nor a direct call starts a check.
 */
#include "app/Updater.h"
#include "support/TestMain.h"

#include <QAction>
#include <QSignalSpy>

class tst_Updater final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void canCheckOnlyWhenStartedWithAnHttpsFeed_data() {
        QTest::addColumn<QUrl>("feed");
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("canCheck");
        // The configured feed is expected to be absent under test, so even a started updater must
        // refuse.
        QTest::newRow("no feed configured") << Updater::configuredFeed() << true << false;
        QTest::newRow("plain http feed")
            << QUrl("http://example.invalid/feed.json") << true << false;
        QTest::newRow("https, not started")
            << QUrl("https://example.invalid/feed.json") << false << false;
        QTest::newRow("https, started")
            << QUrl("https://example.invalid/feed.json") << true << true;
    }
    void canCheckOnlyWhenStartedWithAnHttpsFeed() {
        QFETCH(QUrl, feed);
        QFETCH(bool, started);
        QFETCH(bool, canCheck);
        Updater updater(feed, QStringLiteral("1.0.0"));
        if (started)
            updater.start();
        QCOMPARE(updater.canCheckForUpdates(), canCheck);
    }

    void menuItemFollowsTheUpdaterFromTheStart() {
        // Port 1 on loopback passes the https rule, but the check against it is expected to fail
        // rather than find an update.
        Updater updater(QUrl("https://127.0.0.1:1/feed.json"), QStringLiteral("1.0.0"));
        updater.start();
        QObject owner;
        QAction *item = CheckForUpdatesView::make(updater, &owner);
        QCOMPARE(item->text(), QStringLiteral("Check for Updates…"));
        QVERIFY(item->isEnabled()); // the current readiness at once

        QSignalSpy finished(&updater, &Updater::checkFinished);
        item->trigger();
        QVERIFY(!updater.canCheckForUpdates()); // a check is running
        QVERIFY(!item->isEnabled());
        QVERIFY(finished.wait(10000));
        // The first argument of checkFinished carries the outcome message.
        QVERIFY(finished.first().first().toString().startsWith("The update check failed"));
        QVERIFY(updater.canCheckForUpdates());
        QVERIFY(item->isEnabled());
    }

    void noFeedKeepsTheItemDisabled() {
        Updater updater(Updater::configuredFeed(), QStringLiteral("1.0.0"));
        updater.start();
        QObject owner;
        QAction *item = CheckForUpdatesView::make(updater, &owner);
        QVERIFY(!item->isEnabled());
        QSignalSpy finished(&updater, &Updater::checkFinished);
        item->trigger(); // disabled items do nothing; a direct call is ignored too
        updater.checkForUpdates();
        QCOMPARE(finished.count(), 0);
    }
};

QTEST_MAIN(tst_Updater)
#include "tst_Updater.moc"
