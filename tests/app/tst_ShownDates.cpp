#include "support/TestMain.h"

#include "app/ChatListRowDelegate.h"
#include "ui/messages/FragmentViews.h"

#include <QLabel>
#include <QLocale>

#include <ctime>

// Dates shown to the user are in the user's time zone and the locale's own style: a chat edited
// on a December evening in New York (already the next day in UTC) is dated that evening's day,
// and a German locale writes the day first with its own month names.
class tst_ShownDates final : public QObject {
    Q_OBJECT

    QByteArray m_zone;

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        m_zone = qgetenv("TZ");
        qputenv("TZ", "America/New_York");
        ::tzset();
    }
    void cleanupTestCase() {
        QLocale::setDefault(QLocale::system());
        if (m_zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_zone);
        ::tzset();
    }

    void chatListAndFragmentDates_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QDateTime>("stored"); // as the store hands it out: UTC
        QTest::addColumn<QString>("listDate");
        QTest::addColumn<QString>("fragmentDate");
        QTest::addColumn<QString>("fragmentTime");
        const QDateTime evening(QDate(2026, 12, 15), QTime(3, 30), Qt::UTC);
        const QDateTime morning(QDate(2026, 1, 5), QTime(14, 5), Qt::UTC);
        QTest::newRow("en_US, evening before in New York") << "en_US" << evening << "Dec 14, 2026"
                                                           << "12/14/26"
                                                           << "10:30";
        QTest::newRow("de_DE, evening before in New York") << "de_DE" << evening << "14. Dez. 2026"
                                                           << "14.12.26"
                                                           << "22:30";
        QTest::newRow("en_US, same day") << "en_US" << morning << "Jan 5, 2026"
                                         << "1/5/26"
                                         << "9:05";
        QTest::newRow("de_DE, same day") << "de_DE" << morning << "5. Jan. 2026"
                                         << "05.01.26"
                                         << "09:05";
    }
    void chatListAndFragmentDates() {
        QFETCH(QString, locale);
        QFETCH(QDateTime, stored);
        QFETCH(QString, listDate);
        QFETCH(QString, fragmentDate);
        QFETCH(QString, fragmentTime);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(ChatListRowDelegate::dateText(stored), listDate);
        QCOMPARE(ChatListRowDelegate::dateText(QDateTime()), QString());

        // The fragments pane's row shows the date with its time.
        FileRowView row(QStringLiteral("report.txt"), stored);
        QStringList texts;
        for (const QLabel *label : row.findChildren<QLabel *>())
            texts.append(label->text());
        const QString shown = FileRowView::dateText(stored);
        QVERIFY2(texts.contains(shown), qPrintable(texts.join(" | ")));
        QVERIFY2(shown.startsWith(fragmentDate), qPrintable(shown));
        QVERIFY2(shown.contains(fragmentTime), qPrintable(shown));
    }
};

QTEST_MAIN(tst_ShownDates)
#include "tst_ShownDates.moc"
