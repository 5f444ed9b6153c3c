#include "support/TestMain.h"

#include "knowledge/DropFilesModel.h"

#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>

// Dropped and picked files: which files a drop area takes, its hover state, and the pictures
// loaded for PNG and JPEG attachments.
class tst_DropFilesModel : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QUrl file(const QString &name, const QByteArray &bytes = "x") {
        QFile f(m_dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write fixture");
        return QUrl::fromLocalFile(f.fileName());
    }

    QUrl png(const QString &name, QSize size) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString path = m_dir.filePath(name);
        if (!image.save(path, "PNG"))
            qFatal("cannot write png");
        return QUrl::fromLocalFile(path);
    }

    static std::unique_ptr<QMimeData> drag(const QList<QUrl> &urls) {
        auto data = std::make_unique<QMimeData>();
        data->setUrls(urls);
        return data;
    }

    static QStringList fileNames(const DropFilesModel &model) {
        QStringList names;
        for (const auto &a : model.attachments())
            names.append(a->url().fileName());
        return names;
    }

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        QVERIFY(m_dir.isValid());
    }

    void supportedTypes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("supported");
        QTest::newRow("plain text") << "a.txt" << true;
        QTest::newRow("markdown") << "README.md" << true;
        QTest::newRow("c++ source") << "main.cpp" << true;
        QTest::newRow("c header") << "api.h" << true;
        QTest::newRow("python") << "tool.py" << true;
        QTest::newRow("json") << "data.json" << true;
        QTest::newRow("csv") << "table.csv" << true;
        QTest::newRow("tsv") << "table.tsv" << true;
        QTest::newRow("pdf") << "paper.pdf" << true;
        QTest::newRow("rtf") << "letter.rtf" << true;
        QTest::newRow("css") << "site.css" << true;
        QTest::newRow("scss") << "site.scss" << true;
        QTest::newRow("astro, unknown to the MIME database") << "page.astro" << true;
        QTest::newRow("swift") << "App.swift" << true;
        QTest::newRow("png") << "shot.png" << true;
        QTest::newRow("gif") << "anim.gif" << true;
        QTest::newRow("heic") << "photo.heic" << true;
        QTest::newRow("word document") << "letter.docx" << false;
        QTest::newRow("zip") << "bundle.zip" << false;
        QTest::newRow("unknown extension") << "thing.qqq" << false;
        QTest::newRow("no extension") << "Makefile" << false;
    }
    void supportedTypes() {
        QFETCH(QString, name);
        QFETCH(bool, supported);
        DropFilesModel model;
        QCOMPARE(model.isSupported(FileType::forPath(name)), supported);
    }

    void noTypeIsUnsupported() { QVERIFY(!DropFilesModel().isSupported(std::nullopt)); }

    void hoverStateFollowsTheDrag() {
        DropFilesModel model;
        const auto data = drag({file("notes.txt"), file("letter.docx")});
        model.dropEntered(*data);
        QVERIFY(model.isTargeted());
        QVERIFY(model.hasUnsupportedUTType());
        model.dropExited();
        QVERIFY(!model.isTargeted());
        QVERIFY(!model.hasUnsupportedUTType());

        const auto good = drag({file("notes.txt"), file("paper.pdf")});
        model.dropEntered(*good);
        QVERIFY(model.isTargeted());
        QVERIFY(!model.hasUnsupportedUTType());
    }

    void dropAddsSupportedFilesOnceInOrder() {
        DropFilesModel model;
        QSignalSpy changed(&model, &DropFilesModel::attachmentsChanged);
        const QUrl notes = file("notes.txt");
        const auto first = drag({notes, file("letter.docx"), file("main.cpp"), notes});
        QVERIFY(model.performDrop(*first));
        const auto second = drag({file("paper.pdf"), notes});
        QVERIFY(model.performDrop(*second));
        QCOMPARE(fileNames(model), (QStringList{"notes.txt", "main.cpp", "paper.pdf"}));
        QVERIFY(changed.count() >= 1);
        // Dropping leaves the hover flags to the drag's end.
        QVERIFY(!model.isTargeted());
    }

    void dropOfNothingUsableIsStillTaken() {
        DropFilesModel model;
        const auto data = drag({QUrl(QStringLiteral("https://example.com/a.txt"))});
        QVERIFY(model.performDrop(*data));
        QVERIFY(model.attachments().isEmpty());
    }

    void attachmentsOfTheSameFileAreEqual() {
        const QUrl notes = file("same.txt");
        FileAttachment a(notes), b(notes), c(file("other.txt"));
        QVERIFY(a == b);
        QVERIFY(a.id() != b.id());
        QVERIFY(!(a == c));
        QCOMPARE(a.id().size(), 36);
        QCOMPARE(a.id(), a.id().toUpper());
    }

    void pngPictureIsLoadedInTheBackground() {
        FileAttachment attachment(png("pic.png", QSize(30, 20)));
        QSignalSpy imageChanged(&attachment, &FileAttachment::imageChanged);
        QVERIFY(attachment.isLoading());
        QTRY_VERIFY(!attachment.isLoading());
        QCOMPARE(imageChanged.count(), 1);
        QCOMPARE(attachment.image().size(), QSize(30, 20));
    }

    void jpegPictureIsLoaded() {
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::blue);
        const QString path = m_dir.filePath("photo.jpg");
        QVERIFY(image.save(path, "JPEG", 90));
        FileAttachment attachment(QUrl::fromLocalFile(path));
        QVERIFY(attachment.isLoading());
        QTRY_VERIFY(!attachment.isLoading());
        QCOMPARE(attachment.image().size(), QSize(16, 16));
    }

    void unreadablePngEndsWithoutPicture() {
        FileAttachment attachment(file("broken.png", "not a picture"));
        QVERIFY(attachment.isLoading());
        QTRY_VERIFY(!attachment.isLoading());
        QVERIFY(attachment.image().isNull());
    }

    void otherFilesLoadNoPicture_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("gif") << "anim.gif";
        QTest::newRow("text") << "notes.txt";
    }
    void otherFilesLoadNoPicture() {
        QFETCH(QString, name);
        FileAttachment attachment(file(name, "GIF89a"));
        QVERIFY(!attachment.isLoading());
        QVERIFY(attachment.image().isNull());
    }

    void isImageOnlyForExistingPngAndJpeg() {
        QVERIFY(FileTypes::isImage(png("real.png", QSize(2, 2))));
        QVERIFY(!FileTypes::isImage(QUrl::fromLocalFile(m_dir.filePath("absent.png"))));
        QVERIFY(!FileTypes::isImage(file("anim2.gif", "GIF89a")));
    }
};

QTEST_MAIN(tst_DropFilesModel)
#include "tst_DropFilesModel.moc"
