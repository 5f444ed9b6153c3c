/*
 * Checks AttachmentImage::scaled on wide, tall, square, small and lopsided pictures, and checks
 * that a null image stays null. It also checks that a colour profile read from a PNG survives the
 * scaling and the JPEG encoding that sends the picture.
 */
#include "support/TestMain.h"

#include "core/util/JpegData.h"
#include "engine/AttachmentImage.h"

#include <QBuffer>
#include <QColorSpace>

// Pictures are bounded to 1568 px on the longer side and never enlarged.
class tst_AttachmentImage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void scaledSize_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("expected");
        // The long side 3136 halves to 1568, so the short side 1568 halves to 784 and the aspect
        // ratio is kept.
        QTest::newRow("wide") << QSize(3136, 1568) << QSize(1568, 784);
        QTest::newRow("tall") << QSize(1000, 3136) << QSize(500, 1568);
        QTest::newRow("small stays") << QSize(800, 600) << QSize(800, 600);
        QTest::newRow("square at the bound") << QSize(1568, 1568) << QSize(1568, 1568);
        QTest::newRow("large square") << QSize(4000, 4000) << QSize(1568, 1568);
        // The long side is already at the bound, so nothing changes, however small the other side.
        QTest::newRow("long side at the bound, short side small")
            << QSize(1568, 10) << QSize(1568, 10);
        // The factor is 1568 / 2000 = 0.784, and 100 × 0.784 = 78.4, which comes out as 78.
        QTest::newRow("one side above, the other below the target")
            << QSize(2000, 100) << QSize(1568, 78);
    }
    void scaledSize() {
        QFETCH(QSize, source);
        QFETCH(QSize, expected);
        // A single fill colour means the middle pixel must stay green whatever filter the scaling
        // uses.
        QImage image(source, QImage::Format_RGB32);
        image.fill(Qt::green);
        const QImage result = AttachmentImage::scaled(image);
        QCOMPARE(result.size(), expected);
        QCOMPARE(result.pixelColor(result.width() / 2, result.height() / 2), QColor(Qt::green));
    }

    void nullImageStaysNull() { QVERIFY(AttachmentImage::scaled(QImage()).isNull()); }

    // A picture read from a file with a colour profile goes out with that profile, opaque or
    // transparent, scaled or not: without it the provider reads its colours as sRGB.
    void sentPictureKeepsItsColourProfile_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QSize>("size");
        QTest::newRow("opaque") << int(QImage::Format_RGB32) << QSize(64, 48);
        QTest::newRow("transparent") << int(QImage::Format_ARGB32) << QSize(64, 48);
        QTest::newRow("transparent, scaled down") << int(QImage::Format_ARGB32) << QSize(2000, 100);
    }
    void sentPictureKeepsItsColourProfile() {
        QFETCH(int, format);
        QFETCH(QSize, size);
        QImage drawn(size, QImage::Format(format));
        drawn.fill(QColor(200, 40, 60));
        // One truly transparent pixel, so the PNG is written with alpha and not only in an alpha
        // format.
        if (drawn.hasAlphaChannel())
            drawn.setPixelColor(0, 0, Qt::transparent);
        drawn.setColorSpace(QColorSpace::DisplayP3);
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(drawn.save(&buffer, "PNG"));
        // Reading back from PNG first shows the file itself holds the profile, before scaled and
        // the JPEG step are put to the test.
        const QImage read = QImage::fromData(png, "PNG");
        QCOMPARE(read.colorSpace(), QColorSpace(QColorSpace::DisplayP3));

        const std::optional<QByteArray> sent = jpegData(AttachmentImage::scaled(read), 0.9);
        QVERIFY(sent);
        const QImage received = QImage::fromData(*sent, "JPEG");
        QVERIFY(!received.isNull());
        QVERIFY(received.colorSpace().isValid());
        QCOMPARE(received.colorSpace(), read.colorSpace());
        // The same colour values, read in the same profile.
        const QColor middle = received.pixelColor(received.width() / 2, received.height() / 2);
        // The tolerance of 12 absorbs JPEG loss; only red and green are checked.
        QVERIFY2(std::abs(middle.red() - 200) < 12 && std::abs(middle.green() - 40) < 12,
                 qPrintable(middle.name()));
    }
};

QTEST_GUILESS_MAIN(tst_AttachmentImage)
#include "tst_AttachmentImage.moc"
