#include "support/TestMain.h"

#include "store/ChatStore.h"
#include "store/TavrinAppCommon.h"

#include <QProcess>
#include <QTemporaryDir>

class tst_TavrinAppCommon : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void theStoreLivesInTheTavrinFolderOfTheDataLocation() {
        const QString path = TavrinAppCommon::storeConfiguration();
        QVERIFY(
            path.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
        QVERIFY(path.endsWith(QStringLiteral("/Tavrin/tavrin_database.store")));
        {
            auto store = TavrinAppCommon::sharedModelContainer();
            QVERIFY(store->isOpen());
        }
        QVERIFY(QFile::exists(path));
        QFile::remove(path);
    }

    // Run in a child process whose home is a plain file, so the folder cannot be made: the
    // process ends with a failure, the reason on standard error and its error as one line on
    // standard output.
    void anOpenFailureEndsTheProcess() {
        if (qEnvironmentVariableIsSet("TAVRIN_STORE_OPEN_CHILD")) {
            TavrinAppCommon::sharedModelContainerOrExit();
            QFAIL("the process went on without its store");
        }
        QTemporaryDir dir;
        const QString home = dir.filePath(QStringLiteral("home-is-a-file"));
        QFile file(home);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVRIN_STORE_OPEN_CHILD"), QStringLiteral("1"));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/share"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("anOpenFailureEndsTheProcess")});
        QVERIFY(child.waitForFinished(30000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const QString err = QString::fromUtf8(child.readAllStandardError());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY(child.exitCode() != 0);
        QVERIFY2(out.contains(QStringLiteral("Could not create the folder")), qPrintable(out));
        // The reason on standard error, naming the store; no file was there to be left alone,
        // and no word of a storage framework Tavrin does not use.
        QVERIFY2(
            err.startsWith(
                QStringLiteral("Tavrin could not open its chat store %1: Could "
                               "not create the folder ")
                    .arg(home + QStringLiteral("/.qttest/share/Tavrin/tavrin_database.store"))),
            qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("\nTavrin quits now.\n")), qPrintable(err));
        QVERIFY2(!err.contains(QStringLiteral("left as it was")), qPrintable(err));
        QVERIFY2(!err.contains(QStringLiteral("Failed to configure")), qPrintable(err));
        QVERIFY(!out.contains(QStringLiteral("the process went on")));
    }
};

QTEST_GUILESS_MAIN(tst_TavrinAppCommon)
#include "tst_TavrinAppCommon.moc"
