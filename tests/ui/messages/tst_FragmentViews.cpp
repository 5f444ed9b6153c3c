/*
 * Exercises the views that show chat fragments. It checks how file rows split names and
 * extensions, and when a file fragment offers an export or a drag file. For image fragments it
 * checks decoding, saving, dragging and non-image data. It also covers how save dialogs add
 * suffixes, how bubbles are laid out per fragment type, and how the carousel buttons follow the
 * page. Helpers build fragments and encoded images in memory, find the visible file dialog and
 * accept it with a chosen name. The image decode test swaps the global FragmentImageDecoder hook
 * and restores it when the test ends, so later tests decode normally.
 */
#include "support/TestMain.h"

#include "core/chat/ChatFragment.h"
#include "core/chat/ChatMessage.h"
#include "core/util/BackgroundPool.h"
#include "ui/fragments/FragmentImageDecoder.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/FileDialogs.h"
#include "ui/messages/FragmentViews.h"
#include "ui/messages/HCarouselView.h"
#include "ui/messages/MessageView.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMutex>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

namespace {

// Builds a file fragment; either argument may be nullopt to check how views treat a missing name
// or missing content.
std::shared_ptr<ChatFragment> fileFragment(const std::optional<QString> &name,
                                           const std::optional<QString> &content) {
    auto f = std::make_shared<ChatFragment>(ChatFragment::FragmentType::file);
    f->setName(name);
    f->setContent(content);
    return f;
}

// Fills a w by h image with one colour and encodes it in memory with Qt's writer for `format`, so
// tests get real image bytes without files.
QByteArray encoded(int w, int h, const char *format) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray png(int w, int h) {
    return encoded(w, h, "PNG");
}

// Returns the first visible top-level file dialog, or nullptr when none is shown; tests poll it
// with QTRY to wait for a dialog to open or close.
QFileDialog *openDialog() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QFileDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Names the file `name` in the open save dialog, in `folder`, and accepts it as Save does.
void saveAs(QFileDialog *dialog, const QString &folder, const QString &name) {
    // The folder is set before the bare name so the accepted path lands in the test's temporary
    // folder.
    dialog->setDirectory(folder);
    dialog->selectFile(name); // what the name field holds once typed
    QMetaObject::invokeMethod(dialog, "accept");
}

} // namespace

class tst_FragmentViews : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // The expected name is the last path segment unchanged; the extension is the text after the
    // last dot, or the whole name when it has no dot, as in "Makefile".
    void fileRowNames_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::newRow("two dots") << "report.final.csv"
                                  << "report.final.csv"
                                  << "csv";
        QTest::newRow("no dot") << "Makefile"
                                << "Makefile"
                                << "Makefile";
        // A path is a file path: "%", "#" and "?" are characters of the name, as the knowledge
        // pane stores paths and as fragments are named.
        QTest::newRow("folder path, percent sign") << "docs/report%20final.csv"
                                                   << "report%20final.csv"
                                                   << "csv";
        QTest::newRow("absolute path") << "/home/ann/notes/plan.md"
                                       << "plan.md"
                                       << "md";
        QTest::newRow("hash") << "/home/ann/notes#1.txt"
                              << "notes#1.txt"
                              << "txt";
        QTest::newRow("ampersand and question mark") << "/tmp/Q&A?.txt"
                                                     << "Q&A?.txt"
                                                     << "txt";
        QTest::newRow("percent escape stays") << "a%20b.txt"
                                              << "a%20b.txt"
                                              << "txt";
        QTest::newRow("blank in the name") << "/srv/two words.pdf"
                                           << "two words.pdf"
                                           << "pdf";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }

    void fileRowNames() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, extension);
        FileRowView row(path, std::nullopt);
        QCOMPARE(row.nameLabel()->text(), name);
        QCOMPARE(row.extension(), extension);
    }

    void exportNeedsNameAndContent() {
        // An export request needs both name and content, and its MIME type follows the extension,
        // here .csv to text/csv.
        FileFragmentView csv(fileFragment(QString("report.final.csv"), QString("a,b")));
        const auto request = csv.exportRequest();
        QVERIFY(request);
        QCOMPARE(request->fileName, QString("report.final.csv"));
        QCOMPARE(request->mimeType, QString("text/csv"));
        QVERIFY(!FileFragmentView(fileFragment(QString("x.txt"), std::nullopt)).exportRequest());
        QVERIFY(!FileFragmentView(fileFragment(std::nullopt, QString("x"))).exportRequest());
    }

    // Dragged files go to the app's private folder under their base name only, and only a file
    // that was written is offered.
    void dragFilesStayInThePrivateFolder() {
        // The "../../" parts are dropped, so the file is written directly in the drag folder as
        // evil.sh, holding the content.
        FileFragmentView escaping(fileFragment(QString("../../evil.sh"), QString("echo hi")));
        const auto path = escaping.writeDragFile();
        QVERIFY(path);
        QCOMPARE(QFileInfo(*path).absolutePath(),
                 QFileInfo(dragFilesDirectory()).absoluteFilePath());
        QCOMPARE(QFileInfo(*path).fileName(), QString("evil.sh"));
        QFile written(*path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("echo hi"));
        // The drag folder must not be readable by other users.
        QCOMPARE(QFileInfo(dragFilesDirectory()).permissions() & QFile::ReadOther,
                 QFileDevice::Permissions());

        FileFragmentView unnamed(fileFragment(std::nullopt, QString("data")));
        // A fragment with no name is written as "file".
        QCOMPARE(QFileInfo(*unnamed.writeDragFile()).fileName(), QString("file"));
        FileFragmentView empty(fileFragment(QString("none.txt"), std::nullopt));
        // No content means nothing is written and no path is offered.
        QVERIFY(!empty.writeDragFile());
    }

    void imageFragment() {
        auto f = std::make_shared<ChatFragment>(ChatFragment::FragmentType::image);
        f->setImageData(png(100, 50));
        ImageFragmentView view(f);
        view.show();
        // Decoding finishes later, so the size is polled until it reads width x height.
        QTRY_COMPARE(view.sizeText(), QString("100 x 50"));
        QTemporaryDir dir;
        QVERIFY(view.saveTo(dir.filePath("saved.jpg"))); // PNG whatever the extension
        QFile saved(dir.filePath("saved.jpg"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().startsWith("\x89PNG"));
        const auto drag = view.writeDragFile();
        QVERIFY(drag);
        // An image is dragged under a fixed file name whatever its data.
        QCOMPARE(QFileInfo(*drag).fileName(), QString("tavrin-image.png"));
    }

    // A name typed without a suffix in a fragment's save dialog gets the suffix of its type's
    // filter; a name with a suffix of its own keeps it.
    void savedNameGetsTheFilterSuffix_data() {
        // `image` picks an image fragment or a CSV file fragment; `typed` is the name entered;
        // `written` is the single file expected in the folder.
        QTest::addColumn<bool>("image");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("image, no suffix") << true << "img"
                                          << "img.png";
        QTest::newRow("image, own suffix") << true << "img.jpeg"
                                           << "img.jpeg";
        QTest::newRow("CSV file, no suffix") << false << "report"
                                             << "report.csv";
        QTest::newRow("CSV file, own suffix") << false << "report.txt"
                                              << "report.txt";
    }
    void savedNameGetsTheFilterSuffix() {
        QFETCH(bool, image);
        QFETCH(QString, typed);
        QFETCH(QString, written);
        QTemporaryDir dir;
        // The file fragment is named data.csv so its dialog filter is the CSV one.
        auto fragment = image ? std::make_shared<ChatFragment>(ChatFragment::FragmentType::image)
                              : fileFragment(QString("data.csv"), QString("a,b"));
        if (image)
            fragment->setImageData(png(10, 10));
        // The view has no parent, so the scope guard deletes it even when a QTRY fails and returns
        // early.
        QWidget *view = image ? static_cast<QWidget *>(new ImageFragmentView(fragment))
                              : new FileFragmentView(fragment);
        const auto cleanup = qScopeGuard([view] { delete view; });
        view->show();
        if (auto *picture = qobject_cast<ImageFragmentView *>(view))
            QTRY_VERIFY(!picture->image().isNull());
        // The test takes the last IconButton of the view as its save button.
        view->findChildren<IconButton *>().last()->click();
        QTRY_VERIFY(openDialog());
        saveAs(openDialog(), dir.path(), typed);
        // The dialog closes on accept, but the file may be written after that, so its existence is
        // polled.
        QTRY_VERIFY(!openDialog());
        QTRY_VERIFY(QFileInfo::exists(dir.filePath(written)));
        // Exactly one file is written, under the expected name, with no second copy under the
        // typed name.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
    }

    // In a dialog of several filters the suffix follows the filter picked.
    void suffixFollowsThePickedFilter() {
        QTemporaryDir dir;
        auto *dialog = FileDialogs::make(nullptr);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        // The widget-based dialog is used so its file type combo box can be found and driven by
        // key presses.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setNameFilters({QStringLiteral("PNG image (*.png)"),
                                QStringLiteral("JPEG image (*.jpg *.jpeg)"),
                                QStringLiteral("All files (*)")});
        FileDialogs::suffixFollowsFilter(dialog);
        QStringList chosen;
        connect(dialog, &QFileDialog::fileSelected, this,
                [&chosen](const QString &path) { chosen.append(QFileInfo(path).fileName()); });
        dialog->open();
        QTRY_VERIFY(dialog->isVisible());
        auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        QVERIFY(types);
        types->setFocus();
        // The filters are in the order PNG, JPEG, All files, so one step down selects JPEG.
        QTest::keyClick(types, Qt::Key_Down); // to the JPEG filter, as a user picks it
        QCOMPARE(dialog->selectedNameFilter(), QStringLiteral("JPEG image (*.jpg *.jpeg)"));
        saveAs(dialog, dir.path(), QStringLiteral("img"));
        // The bare name "img" gets .jpg, the first suffix of the picked filter, not .png from the
        // first filter.
        QTRY_COMPARE(chosen, QStringList{"img.jpg"});
    }

    // A large image takes long to decode: it is decoded on the app's pool, and once, not again
    // each time the list shows it (its window shown again, the row scrolled back); new data is
    // decoded once more.
    void imageDecodesOnceOffTheGuiThread() {
        QMutex lock;
        QList<QThread *> decodedOn;
        // The hook records the thread of each decode under a mutex, because decodes run on pool
        // threads while the test reads the list.
        FragmentImageDecoder::setDecode([&](const std::optional<QByteArray> &data) {
            const QMutexLocker locked(&lock);
            decodedOn.append(QThread::currentThread());
            return FragmentImageDecoder::decodeImageData(data);
        });
        // The default decoder is restored even when a check fails, since the hook is global.
        const auto restore = qScopeGuard([] { FragmentImageDecoder::setDecode({}); });
        auto f = std::make_shared<ChatFragment>(ChatFragment::FragmentType::image);
        f->setImageData(png(100, 50));
        {
            QWidget window;
            auto *view = new ImageFragmentView(f, &window);
            window.show();
            QTRY_COMPARE(view->sizeText(), QString("100 x 50"));
            // Hiding and showing the window again must reuse the decoded picture.
            for (int i = 0; i < 3; ++i) {
                window.hide();
                window.show();
                QCoreApplication::processEvents();
            }
            QCOMPARE(view->sizeText(), QString("100 x 50"));
            {
                const QMutexLocker locked(&lock);
                QCOMPARE(decodedOn.size(), 1);
            }
            // New data on the same fragment must be decoded again and the size must follow.
            f->setImageData(png(30, 20));
            QTRY_COMPARE(view->sizeText(), QString("30 x 20"));
        }
        const QMutexLocker locked(&lock);
        // Two decodes in all: one for each set of data, none for showing the window again.
        QCOMPARE(decodedOn.size(), 2);
        // The app's own pool, never Qt's shared one, which painting waits on.
        for (QThread *thread : std::as_const(decodedOn))
            QVERIFY(BackgroundPool::instance()->contains(thread));
    }

    // Only PNG and JPEG data make a picture: anything else, also another image format, stands
    // as "not image" and offers nothing to save or drag.
    void notAnImage_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("junk") << QByteArray("not an image");
        // BMP is a real image format but is still rejected.
        QTest::newRow("bmp, another image format") << encoded(10, 10, "BMP");
    }

    void notAnImage() {
        QFETCH(QByteArray, data);
        auto f = std::make_shared<ChatFragment>(ChatFragment::FragmentType::image);
        f->setImageData(data);
        ImageFragmentView view(f);
        view.show();
        QVERIFY(!view.findChildren<QLabel *>().isEmpty());
        // The test takes the first label of the view as the "not image" placeholder.
        QLabel *missing = view.findChildren<QLabel *>().first();
        QTRY_VERIFY(missing->isVisible());
        QCOMPARE(missing->text(), QString("not image"));
        // Without a picture the size reads 0 x 0, and neither saving nor dragging produces a file.
        QCOMPARE(view.sizeText(), QString("0 x 0"));
        QVERIFY(!view.saveTo(QDir::temp().filePath("never.png")));
        QVERIFY(!view.writeDragFile());
    }

    void fragmentMessageByType() {
        // A file fragment is shown through an embedded FileFragmentView, while a chart gets a
        // layout with no items.
        FragmentMessageView file(fileFragment(QString("a.txt"), QString("x")));
        QVERIFY(file.findChild<FileFragmentView *>());
        FragmentMessageView chart(
            std::make_shared<ChatFragment>(ChatFragment::FragmentType::chart));
        QCOMPARE(chart.layout()->count(), 0);
    }

    // Every kind of bubble stands 44 points in on the leading edge only, in the message text
    // style; a chart is only that indent.
    void bubbleIndentsEveryKind() {
        auto image = std::make_shared<ChatFragment>(ChatFragment::FragmentType::image);
        image->setImageData(png(10, 10));
        const QList<std::shared_ptr<ChatFragment>> fragments = {
            fileFragment(QString("a.txt"), QString("x")), image,
            std::make_shared<ChatFragment>(ChatFragment::FragmentType::chart)};
        // Each fragment kind is built on its own and checked for the same margins and font size.
        for (const auto &fragment : fragments) {
            FragmentMessageView bubble(fragment);
            QCOMPARE(bubble.layout()->contentsMargins(), QMargins(44, 0, 0, 0));
            QCOMPARE(bubble.font().pixelSize(), 15);
        }
        // A message with the fragment role is shown through the fragment's view, here an image
        // view.
        auto message = std::make_shared<ChatMessage>(QString("m"), ChatRole::fragment);
        message->setFragment(image);
        MessageView view(message);
        QVERIFY(view.findChild<ImageFragmentView *>());
    }

    void carouselButtonsFollowThePage() {
        // With a single page neither button is shown.
        HCarouselView single({new QLabel("only")});
        QVERIFY(!single.backShown());
        QVERIFY(!single.forwardShown());
        HCarouselView carousel({new QLabel("1"), new QLabel("2"), new QLabel("3")});
        carousel.resize(300, 200);
        carousel.show();
        QCOMPARE(carousel.currentPage(), 0);
        QVERIFY(!carousel.backShown());
        QVERIFY(carousel.forwardShown());
        // Two forward clicks move from page 0 through 1 to the last page, 2, where forward is
        // hidden and back is shown.
        carousel.forwardButton()->click();
        carousel.forwardButton()->click();
        QCOMPARE(carousel.currentPage(), 2);
        QVERIFY(carousel.backShown());
        QVERIFY(!carousel.forwardShown());
    }
};

QTEST_MAIN(tst_FragmentViews)
#include "tst_FragmentViews.moc"
