/*
 * Checks the small shared helpers against exact expected output. These are UUID text, one-line
 * titles, strict Base64 and UTF-8 decoding, float JSON, pretty-printed JSON, JPEG encoding, and
 * opening only regular files. Most tests are data-driven with one case per row. For the decoders,
 * each row also says whether the input is accepted, and a refused input must give an empty
 * optional. The last test runs a thread that keeps swapping a file with a FIFO. It shows that
 * RegularFile and WholeFileWrite refuse whatever is not a regular file at the moment of opening.
 */
#include "support/TestMain.h"

#include "core/util/Base64.h"
#include "core/util/FloatJson.h"
#include "core/util/JpegData.h"
#include "core/util/OneLineTitle.h"
#include "core/util/PrettyPrintedJson.h"
#include "core/util/RegularFile.h"
#include "core/util/Utf8.h"
#include "core/util/Uuid.h"
#include "core/util/WholeFileWrite.h"

#include <QBuffer>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

using namespace Qt::StringLiterals;

// The small shared helpers whose Qt counterparts are looser or write other forms.
class tst_UtilHelpers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void uuidTextIsUpperCaseHyphenated() {
        const QUuid uuid =
            QUuid::fromString(QStringLiteral("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"));
        // The braces are dropped and the hex digits upper-cased.
        QCOMPARE(Uuid::text(uuid), QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));

        // A new UUID must be version 4, with a 4 starting the third group, and must have the
        // standard variant, with 8, 9, A or B starting the fourth group.
        static const QRegularExpression form(QStringLiteral(
            "^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
        const QString first = Uuid::newText();
        QVERIFY2(form.match(first).hasMatch(), qPrintable(first));
        // Two fresh UUIDs differ, so newText does not hand back a fixed value.
        QVERIFY(first != Uuid::newText());
    }

    // A title as written, then as a row or a title bar shows it.
    void titleShownOnOneLine_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << u"Weekend plans"_s << u"Weekend plans"_s;
        // Only line breaks are touched; quotes and runs of spaces inside a line are kept.
        QTest::newRow("quotes and two spaces kept")
            << u"\"Weekend  plans\""_s << u"\"Weekend  plans\""_s;
        QTest::newRow("line feed") << u"Weekend\nplans"_s << u"Weekend plans"_s;
        // A CRLF, a blank line and a second CRLF all fold into a single space.
        QTest::newRow("blank line, CRLF") << u"Weekend\r\n\r\nplans"_s << u"Weekend plans"_s;
        // Blanks next to a break fold into it, so "Weekend \t\n  plans" ends with one space
        // between the words.
        QTest::newRow("blanks around a break") << u"Weekend \t\n  plans"_s << u"Weekend plans"_s;
        // Breaks at either end are trimmed together with the blanks that touch them.
        QTest::newRow("breaks at the ends") << u"\n Weekend plans\n\n"_s << u"Weekend plans"_s;
        // With no break in the title, leading spaces stay as written.
        QTest::newRow("leading spaces of one line kept") << u"  Weekend"_s << u"  Weekend"_s;
        // NEL, the line and paragraph separators, vertical tab and form feed each count as a line
        // break.
        QTest::newRow("NEL, line and paragraph separators") << u"a\x85"
                                                               u"b\u2028c\u2029d\ve\ff"_s
                                                            << u"a b c d e f"_s;
        // A title that is only a break comes out empty.
        QTest::newRow("only a break") << u"\n"_s << QString();
        // The override character is removed and the characters after it are kept as plain text.
        QTest::newRow("override") << u"\u202E<b>x</b>"_s << u"<b>x</b>"_s;
        // Each embedding control and its pop are removed, and the letters between them stay.
        QTest::newRow("embeddings and their pop")
            << u"a\u202Ab\u202Bc\u202Cd\u202De"_s << u"abcde"_s;
        QTest::newRow("isolates") << u"Notes \u2067<b>x</b>\u2069 \u2066y\u2069\u2068z\u2069"_s
                                  << u"Notes <b>x</b> yz"_s;
        // Directional marks are removed wherever they appear, at the start or inside the title.
        QTest::newRow("right-to-left mark first") << u"\u200FWeekend plans"_s << u"Weekend plans"_s;
        QTest::newRow("Arabic letter mark first") << u"\u061CWeekend plans"_s << u"Weekend plans"_s;
        QTest::newRow("left-to-right mark") << u"Weekend\u200E plans"_s << u"Weekend plans"_s;
        // A removed control between the blanks and the break still lets them fold into one space,
        // as if it were not there.
        QTest::newRow("a control between blanks and a break")
            << u"Weekend \u202C\n plans"_s << u"Weekend plans"_s;
        // Right-to-left letters are kept; only the controls are dropped.
        QTest::newRow("right-to-left letters kept")
            << u"\u05E9\u05DC\u05D5\u05DD"_s << u"\u05E9\u05DC\u05D5\u05DD"_s;
    }
    void titleShownOnOneLine() {
        QFETCH(QString, title);
        QTEST(OneLineTitle::shown(title), "shown");
    }

    void base64Strict_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("bytes");
        // Empty input is valid and decodes to no bytes.
        QTest::newRow("empty") << QByteArray() << true << QByteArray();
        QTest::newRow("no padding needed") << QByteArray("YWJj") << true << QByteArray("abc");
        QTest::newRow("one pad") << QByteArray("YWI=") << true << QByteArray("ab");
        QTest::newRow("two pads") << QByteArray("YQ==") << true << QByteArray("a");
        QTest::newRow("plus and slash") << QByteArray("+/8=") << true << QByteArray("\xfb\xff");
        // Unpadded input is refused. "YQ" has 2 characters, not a multiple of 4, and the decoder
        // does not add the missing "==".
        QTest::newRow("missing padding") << QByteArray("YQ") << false << QByteArray();
        QTest::newRow("missing one pad") << QByteArray("YWI") << false << QByteArray();
        // Three pads would leave a single character, 6 bits, for the last group, which is not a
        // whole byte.
        QTest::newRow("three pads") << QByteArray("Y===") << false << QByteArray();
        // Padding is accepted only at the very end of the input.
        QTest::newRow("pad in the middle") << QByteArray("YQ==YWJj") << false << QByteArray();
        // - and _ belong to the URL-safe alphabet; only + and / are accepted.
        QTest::newRow("url-safe alphabet") << QByteArray("-_8=") << false << QByteArray();
        QTest::newRow("space") << QByteArray("YW Jj") << false << QByteArray();
        // Any whitespace, even one trailing newline, makes the whole input invalid.
        QTest::newRow("newline") << QByteArray("YWJj\n") << false << QByteArray();
        QTest::newRow("bad char") << QByteArray("YW*j") << false << QByteArray();
    }

    void base64Strict() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(QByteArray, bytes);
        const auto decoded = Base64::decodeStrict(text);
        QCOMPARE(decoded.has_value(), valid);
        if (valid)
            QCOMPARE(*decoded, bytes);
    }

    void utf8Strict_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << true << QString();
        QTest::newRow("ascii") << QByteArray("key") << true << QStringLiteral("key");
        QTest::newRow("two-byte") << QByteArray("caf\xc3\xa9") << true << QStringLiteral("café");
        QTest::newRow("four-byte")
            << QByteArray("\xf0\x9f\x99\x82") << true << QString::fromUtf8("\xf0\x9f\x99\x82");
        // A leading byte-order mark is decoded to U+FEFF and kept, not stripped.
        QTest::newRow("bom kept") << QByteArray("\xef\xbb\xbfx") << true
                                  << QString(QChar(0xfeff)) + QLatin1Char('x');
        QTest::newRow("lone continuation") << QByteArray("a\x80") << false << QString();
        QTest::newRow("0xff") << QByteArray("\xff") << false << QString();
        // Overlong forms are refused, such as a two-byte sequence for a character that has a
        // one-byte form.
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false << QString();
        // Surrogate code points encoded as UTF-8 are refused.
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << false << QString();
        // A sequence cut off at the end of the input is refused, not dropped.
        QTest::newRow("cut at end") << QByteArray("ab\xe2\x82") << false << QString();
        // Code points above U+10FFFF are refused, even though they fit the four-byte pattern.
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false << QString();
    }

    void utf8Strict() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QFETCH(QString, text);
        const auto decoded = Utf8::decodeStrict(bytes);
        QCOMPARE(decoded.has_value(), valid);
        if (valid)
            QCOMPARE(*decoded, text);
    }

    void floatJsonWithoutNoise_data() {
        QTest::addColumn<float>("value");
        QTest::addColumn<QByteArray>("json");
        // 0.7f is not exactly 0.7, and widened to double it would show many extra digits. The
        // expected text is the shortest that still reads back as the same float.
        QTest::newRow("0.7") << 0.7f << QByteArray("0.7");
        QTest::newRow("0.1") << 0.1f << QByteArray("0.1");
        QTest::newRow("1.3") << 1.3f << QByteArray("1.3");
        QTest::newRow("-0.5") << -0.5f << QByteArray("-0.5");
        QTest::newRow("whole") << 2.0f << QByteArray("2");
        QTest::newRow("zero") << 0.0f << QByteArray("0");
        // Very small values come out in exponent form.
        QTest::newRow("tiny") << 1e-7f << QByteArray("1e-07");
    }

    void floatJsonWithoutNoise() {
        QFETCH(float, value);
        QFETCH(QByteArray, json);
        const QJsonObject object{{QStringLiteral("t"), FloatJson::toJson(value)}};
        QCOMPARE(QJsonDocument(object).toJson(QJsonDocument::Compact),
                 QByteArray("{\"t\":") + json + '}');
        // And it reads back as the same float.
        QCOMPARE(float(QJsonDocument::fromJson(QJsonDocument(object).toJson())
                           .object()
                           .value(QStringLiteral("t"))
                           .toDouble()),
                 value);
    }

    void prettyPrintedJson_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("object") << QByteArray(R"({"error":{"message":"bad"}})") << true;
        QTest::newRow("array") << QByteArray("[1,2]") << true;
        QTest::newRow("empty object") << QByteArray("{}") << true;
        // Only an object or an array at the top level counts; bare scalars give nullopt.
        QTest::newRow("scalar top level") << QByteArray("3") << false;
        QTest::newRow("string top level") << QByteArray("\"x\"") << false;
        // An HTML error page is not JSON, so it gives nullopt.
        QTest::newRow("html page") << QByteArray("<html>502 Bad Gateway</html>") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("cut") << QByteArray("{\"a\":") << false;
    }

    void prettyPrintedJson() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        const auto text = prettyPrintedJSONString(bytes);
        QCOMPARE(text.has_value(), valid);
        if (valid) {
            // The comparison is between parsed documents, so any layout passes as long as the
            // content is the same.
            QCOMPARE(QJsonDocument::fromJson(text->toUtf8()), QJsonDocument::fromJson(bytes));
            // Inputs of two bytes or fewer, such as {}, are not required to break lines; longer
            // ones must span several lines.
            if (bytes.size() > 2)
                QVERIFY(text->contains(QLatin1Char('\n')));
        }
    }

    void jpegOfTransparentImageIsOnWhite() {
        QImage image(8, 8, QImage::Format_ARGB32);
        // Every pixel is transparent except one red corner.
        image.fill(Qt::transparent);
        image.setPixelColor(0, 0, Qt::red);
        const auto bytes = jpegData(image, 0.9);
        QVERIFY(bytes.has_value());
        // The output must begin with the JPEG start-of-image marker.
        QVERIFY(bytes->startsWith("\xff\xd8"));

        QImage decoded = QImage::fromData(*bytes, "JPEG");
        QCOMPARE(decoded.size(), QSize(8, 8));
        // JPEG has no alpha, so the transparent far corner must come out near white, with each
        // channel above 240, not black.
        const QColor corner = decoded.pixelColor(7, 7);
        QVERIFY2(corner.red() > 240 && corner.green() > 240 && corner.blue() > 240,
                 qPrintable(corner.name()));
    }

    // An image read from a PNG carries the file's text fields; the JPEG sent for it carries the
    // pixels alone, whatever the image's format.
    void jpegCarriesNoTextOfTheImageFile_data() {
        QTest::addColumn<int>("format");
        QTest::newRow("opaque") << int(QImage::Format_RGB32);
        QTest::newRow("transparent") << int(QImage::Format_ARGB32);
        QTest::newRow("grey") << int(QImage::Format_Grayscale8);
        QTest::newRow("indexed") << int(QImage::Format_Indexed8);
    }
    void jpegCarriesNoTextOfTheImageFile() {
        QFETCH(int, format);
        QImage drawn(16, 16, QImage::Format_RGB32);
        drawn.fill(Qt::darkCyan);
        // The picture is converted to the row's format before text is attached, so each format
        // gets its own check that text does not carry over.
        drawn = drawn.convertToFormat(QImage::Format(format));
        drawn.setText(QStringLiteral("date:create"), QStringLiteral("2026-12-01T09:15:00+00:00"));
        drawn.setText(QStringLiteral("date:modify"), QStringLiteral("2026-12-02T10:20:00+00:00"));
        drawn.setText(QStringLiteral("Comment"), QStringLiteral("Holiday at home"));
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(drawn.save(&buffer, "PNG"));
        const QImage read = QImage::fromData(png, "PNG");
        // The PNG round trip must keep the text fields, so the JPEG really has text to leave out.
        QCOMPARE(read.text(QStringLiteral("date:create")), "2026-12-01T09:15:00+00:00");

        const auto bytes = jpegData(read, 0.9);
        QVERIFY(bytes.has_value());
        // Searches the raw JPEG bytes for pieces of the fields' keys and values.
        for (const char *leak : {"date:", "2026-12", "Holiday"})
            QVERIFY2(!bytes->contains(leak), leak);
        const QImage decoded = QImage::fromData(*bytes, "JPEG");
        QCOMPARE(decoded.size(), QSize(16, 16));
        QCOMPARE(decoded.textKeys(), QStringList());
        // The same picture.
        const QColor middle = decoded.pixelColor(8, 8);
        const QColor source = read.pixelColor(8, 8);
        // The green and blue channels must be within 12 of the source, which leaves room for
        // JPEG's loss.
        QVERIFY2(std::abs(middle.green() - source.green()) < 12 &&
                     std::abs(middle.blue() - source.blue()) < 12,
                 qPrintable(middle.name() + QLatin1Char(' ') + source.name()));
    }

    void jpegQualityFollowsFactor() {
        QImage image(64, 64, QImage::Format_RGB32);
        // Each pixel gets a colour that varies with x and y, so the encoder has detail to keep or
        // drop at each quality.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                image.setPixel(x, y, qRgb((x * 37) % 256, (y * 91) % 256, (x * y) % 256));
        const auto best = jpegData(image, 0.9);
        const auto small = jpegData(image, 0.1);
        QVERIFY(best && small);
        // A higher quality factor must give more bytes.
        QVERIFY(best->size() > small->size());
        // A null image gives no bytes at all, not an empty JPEG.
        QVERIFY(!jpegData(QImage(), 0.9).has_value());
    }

    // A file that another program swaps for a FIFO between the look at its type and the open
    // (here a thread exchanges the two names over and over) is never read or written as the
    // file: what was opened is looked at again, and refused as a FIFO is. The FIFO has a reader,
    // so an append could open it and write into it.
    void aFileSwappedForAFifoIsRefused_data() {
        QTest::addColumn<bool>("append");
        QTest::newRow("read") << false;
        QTest::newRow("append") << true;
    }
    void aFileSwappedForAFifoIsRefused() {
        QFETCH(bool, append);
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("notes.txt")));
        const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("swapped")));
        {
            QFile file(QFile::decodeName(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("notes\n");
        }
        QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
        // Opening the FIFO read-write keeps both ends open without blocking. O_NONBLOCK makes the
        // final read return at once when the FIFO is empty.
        const int reader = ::open(fifo.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        const auto closeReader = qScopeGuard([reader] { ::close(reader); });
        std::atomic<bool> stop = false;
        // RENAME_EXCHANGE swaps the two names atomically, so path always names either the regular
        // file or the FIFO and is never missing.
        std::thread swapper([&] {
            while (!stop)
                ::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, fifo.constData(),
                            RENAME_EXCHANGE);
        });
        // Stops and joins the swapper on every exit from the test, including a failed check that
        // returns early.
        const auto swapped = qScopeGuard([&] {
            stop = true;
            swapper.join();
        });
        // Until both ends were met many times: the file opened, and the FIFO refused.
        int used = 0, refused = 0;
        // Keeps going until each outcome has been seen 200 times. The cap of a million rounds ends
        // the loop even if the race never lands on one side.
        for (int round = 0; round < 1'000'000 && (used < 200 || refused < 200); ++round) {
            std::optional<QString> failure;
            if (append) {
                failure = WholeFileWrite::append(QFile::decodeName(path), "x");
            } else {
                QFile file;
                failure = RegularFile::openForReading(file, QFile::decodeName(path));
                struct stat opened {};
                // An accepted open is checked through the descriptor, not the path, so it shows
                // what was actually opened was a regular file.
                if (!failure)
                    QVERIFY(::fstat(file.handle(), &opened) == 0 && S_ISREG(opened.st_mode));
            }
            if (failure)
                QCOMPARE(*failure, QString::fromLatin1(RegularFile::unsupported));
            ++(failure ? refused : used);
        }
        // Both outcomes must have happened, or the race was never actually met.
        QVERIFY(used > 0 && refused > 0);
        char written = 0;
        // With O_NONBLOCK and an empty FIFO, read gives -1. A byte here would mean an append had
        // written into the FIFO.
        QCOMPARE(::read(reader, &written, 1), ssize_t(-1)); // nothing went into the FIFO
    }
};

QTEST_GUILESS_MAIN(tst_UtilHelpers)
#include "tst_UtilHelpers.moc"
