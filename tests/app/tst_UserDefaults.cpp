/*
 * Exercises how UserDefaults writes reach the settings file and how AppSettings reports write
 * failures. HOME points at a temporary directory so the settings path lands inside it, and that
 * file is then swapped for a directory to make writes fail. One failing stretch must emit
 * writeFailed once, with the path, however many values are set. Values changed during the failure
 * are kept and saved once writing works again, and a later failure reports afresh.
 */
#include "app/UserDefaults.h"
#include "core/settings/AppSettings.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

// The window state written into the settings file that cannot take it.
class tst_UserDefaults final : public QObject {
    Q_OBJECT

    // A home of this test's own: the test replaces the settings file by a folder.
    QTemporaryDir m_home;
    QString m_path;

    QByteArray onDisk() const {
        QFile file(m_path);
        // A missing or unreadable file reads as empty, so the contains() checks simply fail.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }
    void block() const {
        QFile::remove(m_path);
        // A directory at the file's path makes saves to it fail until unblock() removes it.
        QDir().mkpath(m_path);
    }
    void unblock() const { QDir(m_path).removeRecursively(); }

private slots:
    void initTestCase() {
        // HOME is set before the shared init so standard paths resolve under the temporary home,
        // and the check below confirms this.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        TAVRIN_TEST_INIT();
        m_path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                 QStringLiteral("/Tavrin/settings.conf");
        QVERIFY(m_path.startsWith(m_home.path()));
    }

    void failedWriteIsReportedOnceWithTheSettings() {
        QSignalSpy failed(&AppSettings::shared(), &AppSettings::writeFailed);

        UserDefaults::setBoolValue(QStringLiteral("flagWritten"), true);
        QVERIFY(onDisk().contains("flagWritten"));
        QCOMPARE(failed.count(), 0);

        block();
        UserDefaults::setJSONValue(QJsonValue(QStringLiteral("geometry-while-failing")),
                                   QStringLiteral("geometry"));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), m_path);
        UserDefaults::setBoolValue(QStringLiteral("flagWhileFailing"), true);
        QCOMPARE(failed.count(), 1);

        unblock();
        // Removing a key once writing works again also flushes the values set during the failure.
        UserDefaults::setJSONValue(std::nullopt, QStringLiteral("flagWritten"));
        QCOMPARE(failed.count(), 1);
        const QByteArray saved = onDisk();
        QVERIFY(saved.contains("geometry-while-failing"));
        QVERIFY(saved.contains("flagWhileFailing"));
        QVERIFY(!saved.contains("flagWritten"));

        block();
        UserDefaults::setBoolValue(QStringLiteral("flagFailingAgain"), true);
        QCOMPARE(failed.count(), 2);
        unblock();
    }
};

QTEST_GUILESS_MAIN(tst_UserDefaults)
#include "tst_UserDefaults.moc"
