#include "support/TestMain.h"

#include <QStandardPaths>

// The harness keeps tests away from the user's own files.
class tst_Harness : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }
    void writableLocationsAreTestLocations() {
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY(data.contains(QLatin1String("qttest")));
    }
};

QTEST_GUILESS_MAIN(tst_Harness)
#include "tst_Harness.moc"
