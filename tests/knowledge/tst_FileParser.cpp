#include "support/TestMain.h"
#include "support/WatchedFifo.h"

#include "core/util/AppError.h"
#include "knowledge/FileParser.h"

#include <QPainter>
#include <QPdfWriter>
#include <QStringEncoder>
#include <QTemporaryDir>

// File text for attachments and the read-file tool: PDF text layers through poppler, every
// other file read as text, binaries and unreadable files refused.
class tst_FileParser : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString write(const QString &name, const QByteArray &bytes) {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write fixture");
        return path;
    }

    // Two pages of text, or a page holding only a picture (a scan without a text layer).
    QString writePdf(const QString &name, bool withText) {
        const QString path = m_dir.filePath(name);
        QPdfWriter writer(path);
        QPainter painter(&writer);
        if (withText) {
            painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 12));
            painter.drawText(QPointF(200, 400), QStringLiteral("First page of the report."));
            writer.newPage();
            painter.drawText(QPointF(200, 400), QStringLiteral("Second page."));
        } else {
            QImage scan(400, 200, QImage::Format_RGB32);
            scan.fill(Qt::white);
            QPainter scanPainter(&scan);
            scanPainter.fillRect(20, 20, 200, 40, Qt::black);
            scanPainter.end();
            painter.drawImage(QRectF(0, 0, 4000, 2000), scan);
        }
        painter.end();
        return path;
    }

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        QVERIFY(m_dir.isValid());
    }

    void absentPathGivesNoText() { QCOMPARE(FileParser::parse(std::nullopt), std::nullopt); }

    void readsTextFiles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        const QString unicode = QStringLiteral("café 中文 🙂\n");
        QTest::newRow("markdown") << "notes.md" << unicode.toUtf8() << unicode;
        QTest::newRow("csv") << "table.csv" << QByteArray("a,b\n1,2\n") << "a,b\n1,2\n";
        QTest::newRow("empty") << "empty.txt" << QByteArray() << "";
        QTest::newRow("folder with a dot, file without extension")
            << "release.v2/README" << QByteArray("plain words") << "plain words";
        QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
        QTest::newRow("utf-16 with bom")
            << "wide.txt" << QByteArray(utf16.encode(unicode)) << unicode;
        QTest::newRow("utf-8 with bom") << "bom.txt" << QByteArray("\xEF\xBB\xBFhi") << "hi";
        QTest::newRow("latin-1") << "legacy.txt" << QByteArray("caf\xE9\n") << "café\n";
    }
    void readsTextFiles() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(FileParser::parse(write(name, bytes)), std::optional<QString>(expected));
    }

    void refusesWhatIsNotText_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("binary") << write("blob.bin",
                                         QByteArray("\x89PNG\r\n\x1a\n\0\0\xff\xfe", 12));
        QTest::newRow("valid UTF-8 with NUL bytes")
            << write("zeros.txt", QByteArray("ab\0\1\2cd", 7));
        QTest::newRow("missing") << m_dir.filePath("missing.txt");
        QTest::newRow("directory") << m_dir.path();
    }
    void refusesWhatIsNotText() {
        QFETCH(QString, path);
        QVERIFY_THROWS_EXCEPTION(AppError, FileParser::parse(path));
    }

    // Only a regular file is opened: a FIFO would hold the reading thread until something wrote
    // into it, whatever its name says it is.
    void refusesWhatIsNoRegularFileUnopened_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fifo"); // else a folder
        QTest::newRow("FIFO named as text") << "pipe.txt" << true;
        QTest::newRow("FIFO named as PDF") << "pipe.pdf" << true;
        QTest::newRow("FIFO without extension") << "pipe" << true;
        QTest::newRow("folder named as text") << "folder.txt" << false;
    }
    void refusesWhatIsNoRegularFileUnopened() {
        QFETCH(QString, name);
        QFETCH(bool, fifo);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        std::optional<WatchedFifo> pipe;
        if (fifo) {
            pipe.emplace(path);
            QVERIFY(pipe->isMade());
        } else {
            QVERIFY(QDir().mkpath(path));
        }
        std::optional<QString> refusal;
        try {
            FileParser::parse(path);
        } catch (const AppError &error) {
            refusal = error.localizedDescription();
        }
        QCOMPARE(refusal, std::optional<QString>(QStringLiteral("Unsupported file type.")));
        if (pipe)
            QVERIFY2(!pipe->wasOpened(), "the FIFO was opened for reading");
    }

    void readsThePdfTextLayer() {
        // The extension decides, whatever its case.
        const auto text = FileParser::parse(writePdf("Report.PDF", true));
        QVERIFY(text.has_value());
        QVERIFY2(text->contains(QLatin1String("First page of the report.")), qPrintable(*text));
        QVERIFY(text->contains(QLatin1String("Second page.")));
        QVERIFY(text->indexOf(QLatin1String("First")) < text->indexOf(QLatin1String("Second")));
    }

    void pdfWithoutTextOrUnreadableGivesNoTextAndNoError_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("image only") << writePdf("scan.pdf", false);
        QTest::newRow("not a pdf") << write("broken.pdf", "this is no PDF");
        QTest::newRow("missing") << m_dir.filePath("gone.pdf");
    }
    void pdfWithoutTextOrUnreadableGivesNoTextAndNoError() {
        QFETCH(QString, path);
        std::optional<QString> text = QStringLiteral("unset");
        try {
            text = FileParser::parse(path);
        } catch (...) {
            QFAIL("a PDF never throws");
        }
        QCOMPARE(text, std::nullopt);
    }
};

QTEST_MAIN(tst_FileParser)
#include "tst_FileParser.moc"
