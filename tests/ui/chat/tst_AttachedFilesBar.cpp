/*
 * Tests that the attachment strip follows a drop-files model. Its items track the model's list as
 * it is set and appended to, and each item's remove button takes out only its own file. An image
 * gets a thumbnail once loaded. A drag over a drop target marks the model as targeted, and a drop
 * adds only the local files. Each test builds its own model and bar and writes real fixture files
 * into a temporary directory that is deleted when the test ends.
 */
#include "support/TestMain.h"

#include "knowledge/DropFilesModel.h"
#include "ui/chat/AttachedFilesBar.h"
#include "ui/chat/FileDropTarget.h"
#include "ui/kit/Buttons.h"

#include <QMimeData>
#include <QTemporaryDir>

namespace {

// Writes the bytes to a file of that name in the directory and returns its local-file URL; a file
// that cannot be opened stops the whole run, since each test below needs files on disk.
QUrl writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes = "text") {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write fixture");
    file.write(bytes);
    return QUrl::fromLocalFile(file.fileName());
}

// Collects each item's shown file name in the bar's order, so a test can compare the strip with a
// plain list.
QStringList names(const AttachedFilesBar &bar) {
    QStringList out;
    for (auto *item : bar.items())
        out.append(item->fileName());
    return out;
}

} // namespace

class tst_AttachedFilesBar : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void followsTheList() {
        QTemporaryDir dir;
        DropFilesModel model;
        AttachedFilesBar bar(&model);
        QVERIFY(bar.items().isEmpty()); // an empty strip; the bar does not hide itself
        // An empty URL still gets an item, shown under a placeholder name instead of being
        // dropped.
        model.setAttachments(
            {FileAttachment::create(writeFile(dir, "a.txt")), FileAttachment::create(QUrl())});
        QCOMPARE(names(bar), (QStringList{"a.txt", "unknown file"}));
        // Appending keeps the earlier items first and adds the new one at the end.
        model.appendAttachments({FileAttachment::create(writeFile(dir, "b.md"))});
        QCOMPARE(names(bar), (QStringList{"a.txt", "unknown file", "b.md"}));
        QVERIFY(bar.horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff);
    }

    void removeButtonRemovesOnlyItsFile() {
        QTemporaryDir dir;
        DropFilesModel model;
        AttachedFilesBar bar(&model);
        const auto a = FileAttachment::create(writeFile(dir, "a.txt"));
        const auto b = FileAttachment::create(writeFile(dir, "b.txt"));
        const auto c = FileAttachment::create(writeFile(dir, "c.txt"));
        model.setAttachments({a, b, c});
        // The QPointer turns null when the item is deleted, so the last check shows the removed
        // item is destroyed and not just hidden.
        QPointer<AttachedFileItem> first = bar.items().at(0);
        first->removeButton()->click();
        QCOMPARE(model.attachments(), (FileAttachmentList{b, c}));
        QCOMPARE(names(bar), (QStringList{"b.txt", "c.txt"}));
        QVERIFY(!first);
    }

    void imageTurnsIntoThumbnail() {
        QTemporaryDir dir;
        // A 40 by 20 red picture saved as a PNG, so the attachment is a real, decodable image.
        QImage picture(40, 20, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(dir.filePath("shot.png")));
        DropFilesModel model;
        AttachedFilesBar bar(&model);
        bar.resize(400, 70);
        bar.show();
        model.setAttachments(
            {FileAttachment::create(QUrl::fromLocalFile(dir.filePath("shot.png")))});
        // The picture loads on the thread pool; until then the name shows.
        QTRY_VERIFY(bar.items().at(0)->showsThumbnail());
        // Once the thumbnail shows, the item's file name is empty: the picture takes the name's
        // place.
        QCOMPARE(bar.items().at(0)->fileName(), QString());
    }

    void dropOfTwoLocalFiles() {
        QTemporaryDir dir;
        DropFilesModel model;
        QWidget area;
        new FileDropTarget(&area, &model);
        AttachedFilesBar bar(&model);
        auto mime = std::make_unique<QMimeData>();
        // Of the three URLs the remote one is not a local file, so only the two local files are
        // expected in the bar.
        mime->setUrls({writeFile(dir, "notes.txt"), QUrl("https://example.com/page.txt"),
                       writeFile(dir, "table.csv")});

        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&area, &enter);
        QVERIFY(enter.isAccepted());
        // Entering with the drag marks the model as targeted; the drop then clears that mark.
        QVERIFY(model.isTargeted());

        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&area, &drop);
        QVERIFY(drop.isAccepted());
        QVERIFY(!model.isTargeted());
        QCOMPARE(names(bar), (QStringList{"notes.txt", "table.csv"}));
    }

    void dragLeavingClearsTarget() {
        DropFilesModel model;
        QWidget area;
        new FileDropTarget(&area, &model);
        QMimeData mime;
        // The file is never written: entering and leaving must leave the model targeted only in
        // between and add nothing.
        mime.setUrls({QUrl::fromLocalFile("/tmp/x.txt")});
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&area, &enter);
        QVERIFY(model.isTargeted());
        QDragLeaveEvent leave;
        QApplication::sendEvent(&area, &leave);
        QVERIFY(!model.isTargeted());
        QVERIFY(model.attachments().isEmpty());
    }
};

QTEST_MAIN(tst_AttachedFilesBar)
#include "tst_AttachedFilesBar.moc"
