/*
 * Tests the UI kit helpers. A window notification matches only the window it was posted from. The
 * plain-file export turns invalid UTF-8 into replacement characters, and reading a directory
 * fails. Raw date strings count seconds from 2001-01-01 UTC, and anything that is not a clean
 * number reads as that instant. The folder choosers resume exactly once after the dialog closes.
 * Resizing stretches an image to the exact target size. The dialog tests wait for the chooser to
 * show its dialog from the event loop, then find it through openDialog and accept or reject it.
 */
#include "support/TestMain.h"

#include "core/util/AppError.h"
#include "ui/kit/ExportPlainFile.h"
#include "ui/kit/Utils.h"
#include "ui/kit/WindowNotification.h"

#include <QApplication>
#include <QFileDialog>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cstddef>
#include <new>

namespace {

// Returns null until a chooser has shown a dialog, so callers poll it with QTRY_VERIFY rather than
// checking once.
QFileDialog *openDialog() {
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QFileDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// A named coroutine: a lambda's captures would not outlive its first suspension.
QCoro::Task<> chooseInto(std::optional<QUrl> *result, bool *done) {
    *result = co_await Utils::selectDirectory();
    *done = true;
}

} // namespace

class tst_Utilities : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // A notification names the window it was posted from and is for that window alone: not for
    // another, nor for a window opened after that one closed, even at the address it had.
    void windowNotificationIsForItsWindowAlone() {
        // The button is a child of sender, so fromWindowOf resolves it to sender, its top-level
        // window.
        QWidget sender;
        auto *button = new QWidget(&sender);
        QWidget other;
        const QVariant fromButton = WindowNotification::fromWindowOf(button, {});
        QVERIFY(WindowNotification::isFor(fromButton, &sender));
        QVERIFY(!WindowNotification::isFor(fromButton, &other));
        // A plain string, which no window posted, is accepted here for a window that posted
        // nothing.
        QVERIFY(WindowNotification::isFor(QString("no window named"), &other));

        // Placement new into one buffer puts the second widget at the exact address of the
        // destroyed first. The check below then shows that matching cannot rest on the address
        // alone.
        alignas(QWidget) std::byte place[sizeof(QWidget)];
        auto *closed = new (place) QWidget;
        const QVariant fromClosed = WindowNotification::fromWindowOf(closed, {});
        closed->~QWidget();
        auto *opened = new (place) QWidget;
        // Objects made by placement new are never deleted, so the guard runs the destructor by
        // hand when the test returns.
        const auto close = qScopeGuard([opened] { opened->~QWidget(); });
        QCOMPARE(static_cast<void *>(opened), static_cast<void *>(place));
        QVERIFY(!WindowNotification::isFor(fromClosed, opened));
    }

    void plainFileRepairsInvalidUtf8() {
        QTemporaryDir dir;
        const QString path = dir.filePath("in.txt");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A 0xff byte is never valid in UTF-8.
        f.write("ok \xff end");
        f.close();
        const ExportPlainFile doc = ExportPlainFile::read(path);
        QCOMPARE(doc.content, QString("ok \uFFFD end"));
        QVERIFY(doc.write(dir.filePath("out.txt")));
        QFile out(dir.filePath("out.txt"));
        QVERIFY(out.open(QIODevice::ReadOnly));
        // U+FFFD is written back as its three UTF-8 bytes EF BF BD.
        QCOMPARE(out.readAll(), QByteArray("ok \xef\xbf\xbd end"));
    }

    void plainFileEmptyAndUnreadable() {
        QTemporaryDir dir;
        QVERIFY(ExportPlainFile{}.write(dir.filePath("empty.txt")));
        QCOMPARE(QFileInfo(dir.filePath("empty.txt")).size(), 0);
        // The temporary directory itself is passed as the path, and reading it throws AppError.
        QVERIFY_THROWS_EXCEPTION(AppError, ExportPlainFile::read(dir.path())); // not a regular file
    }

    void dateRawValues_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<qint64>("msecs");
        QTest::newRow("reference") << "0.0" << qint64(0);
        QTest::newRow("fraction") << "60.5" << qint64(60500);
        // 1e3 seconds is 1,000,000 ms.
        QTest::newRow("exponent") << "1e3" << qint64(1000000);
        // These rows, with blanks, trailing letters or nothing at all, give zero milliseconds,
        // meaning the reference instant itself.
        QTest::newRow("leading space") << " 12" << qint64(0);
        QTest::newRow("trailing space") << "12 " << qint64(0);
        QTest::newRow("trailing letters") << "12abc" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
    }

    void dateRawValues() {
        QFETCH(QString, raw);
        QFETCH(qint64, msecs);
        const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
        QCOMPARE(reference.msecsTo(Utils::dateFromRawValue(raw)), msecs);
    }

    void dateRawValueRoundTrips() {
        const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
        QCOMPARE(Utils::dateRawValue(reference), QString("0.0"));
        QCOMPARE(Utils::dateRawValue(reference.addMSecs(60500)), QString("60.5"));
        // An offset of 812,345,678,901 ms keeps its milliseconds through the string round trip.
        const QDateTime later = reference.addMSecs(812345678901);
        QCOMPARE(Utils::dateFromRawValue(Utils::dateRawValue(later)), later);
    }

    void folderChooserCancelResumesOnceWithNone() {
        int calls = 0;
        std::optional<QUrl> result = QUrl("file:///sentinel");
        Utils::selectFolder([&](std::optional<QUrl> url) {
            ++calls;
            result = url;
        });
        // selectFolder returns before its dialog exists, so the callback cannot have run yet.
        QCOMPARE(calls, 0); // shown later, from the event loop
        QTRY_VERIFY(openDialog());
        openDialog()->reject();
        QTRY_COMPARE(calls, 1);
        QVERIFY(!result);
        // The 50 ms wait shows that the callback does not fire a second time.
        QTest::qWait(50);
        QCOMPARE(calls, 1);
    }

    void folderChooserGivesTheChosenFolder() {
        QTemporaryDir dir;
        bool done = false;
        std::optional<QUrl> result;
        auto task = chooseInto(&result, &done);
        QTRY_VERIFY(openDialog());
        QFileDialog *dialog = openDialog();
        dialog->setDirectory(dir.path());
        QMetaObject::invokeMethod(dialog, "accept");
        QTRY_VERIFY(done);
        QVERIFY(result);
        QCOMPARE(QDir(result->toLocalFile()).canonicalPath(), QDir(dir.path()).canonicalPath());
    }

    void resizedStretchesToTheTarget() {
        QImage source(3136, 1568, QImage::Format_RGB32);
        source.fill(Qt::red);
        QCOMPARE(Utils::resized(source, {1568, 784}).size(), QSize(1568, 784));
        // The 2:1 source is also forced to 100×100, so the aspect ratio is not kept.
        QCOMPARE(Utils::resized(source, {100, 100}).size(), QSize(100, 100));
    }
};

// The Q_OBJECT class is declared in this .cpp, so its moc output is included after main is made.
QTEST_MAIN(tst_Utilities)
#include "tst_Utilities.moc"
