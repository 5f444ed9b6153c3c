#include "support/TestMain.h"

#include "engine/AttachmentImage.h"

// Pictures are bounded to 1568 px on the longer side and never enlarged.
class tst_AttachmentImage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void scaledSize_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("wide") << QSize(3136, 1568) << QSize(1568, 784);
        QTest::newRow("tall") << QSize(1000, 3136) << QSize(500, 1568);
        QTest::newRow("small stays") << QSize(800, 600) << QSize(800, 600);
        QTest::newRow("square at the bound") << QSize(1568, 1568) << QSize(1568, 1568);
        QTest::newRow("large square") << QSize(4000, 4000) << QSize(1568, 1568);
        QTest::newRow("long side at the bound, short side small")
            << QSize(1568, 10) << QSize(1568, 10);
        QTest::newRow("one side above, the other below the target")
            << QSize(2000, 100) << QSize(1568, 78);
    }
    void scaledSize() {
        QFETCH(QSize, source);
        QFETCH(QSize, expected);
        QImage image(source, QImage::Format_RGB32);
        image.fill(Qt::green);
        const QImage result = AttachmentImage::scaled(image);
        QCOMPARE(result.size(), expected);
        QCOMPARE(result.pixelColor(result.width() / 2, result.height() / 2), QColor(Qt::green));
    }

    void nullImageStaysNull() { QVERIFY(AttachmentImage::scaled(QImage()).isNull()); }
};

QTEST_GUILESS_MAIN(tst_AttachmentImage)
#include "tst_AttachmentImage.moc"
