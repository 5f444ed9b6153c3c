/*
 * Tests ChatAttachment's token estimates for images and files, its encoding for storage, and its
 * rebuild from a stored PersistantChat::Attachment. The estimate methods return QCoro tasks, which
 * the await helper runs to completion on the test thread. Image estimates depend on the model id
 * and on the image size, while a file costs its text's token count whatever the model. Storage
 * turns file text into UTF-8 and images into JPEG, and initFromStored reverses that, dropping
 * records it cannot type.
 */
#include "support/TestMain.h"

#include "core/chat/ChatAttachment.h"
#include "core/chat/PersistantChat.h"
#include "core/tokens/TokenCounter.h"

#include <QBuffer>
#include <QCoroTask>

#include <limits>

namespace {
// Blocks until the moved-in task finishes and returns its value.
template<typename T> T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

// Encodes a half-transparent image as real PNG bytes, for the rows that rebuild an image from
// stored data.
QByteArray png(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30, 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
} // namespace

class tst_ChatAttachment : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        // Loads the rank table now, so the counts below run on this thread.
        QVERIFY(TokenCounter::countTokens(u"warm up") > 0);
    }

    void imageEstimate_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("model");
        QTest::addColumn<qint64>("estimate");
        const QString openAI = QStringLiteral("gpt-4o");
        const QString mini = QStringLiteral("gpt-4o-mini");
        const QString anthropic = QStringLiteral("claude-3-5-sonnet-20240620");
        const QString google = QStringLiteral("gemini-1.5-pro");
        const QString groq = QStringLiteral("llama3-70b-8192");
        // Ids the catalogue does not know resolve to an OpenAI model, and take its rule.
        const QString olderGpt4 = QStringLiteral("gpt-4-0613");
        const QString unknown = QStringLiteral("no-such-model");
        // Counts are pinned per model id; under the "tiles" rows 100x100 and 1024x1024 cost the
        // same, and the "Google" rows give 258 whatever the size.
        QTest::newRow("1024x1024 tiles") << 1024 << 1024 << openAI << qint64(765);
        QTest::newRow("1024x1024 mini") << 1024 << 1024 << mini << qint64(25501);
        QTest::newRow("1024x1024 area") << 1024 << 1024 << anthropic << qint64(1398);
        QTest::newRow("1024x1024 Google") << 1024 << 1024 << google << qint64(258);
        QTest::newRow("1024x1024 Groq") << 1024 << 1024 << groq << qint64(765);
        QTest::newRow("1024x1024 resolves to gpt-4o") << 1024 << 1024 << olderGpt4 << qint64(765);
        QTest::newRow("1024x1024 resolves to mini") << 1024 << 1024 << unknown << qint64(25501);
        QTest::newRow("100x100 tiles") << 100 << 100 << openAI << qint64(765);
        QTest::newRow("100x100 area") << 100 << 100 << anthropic << qint64(13);
        QTest::newRow("100x100 Google") << 100 << 100 << google << qint64(258);
        QTest::newRow("1920x1080 tiles") << 1920 << 1080 << openAI << qint64(1105);
        QTest::newRow("1920x1080 mini") << 1920 << 1080 << mini << qint64(36835);
        QTest::newRow("1920x1080 area") << 1920 << 1080 << anthropic << qint64(1600);
        // Swapping width and height leaves every count unchanged.
        QTest::newRow("4000x1000 tiles") << 4000 << 1000 << openAI << qint64(765);
        QTest::newRow("4000x1000 area") << 4000 << 1000 << anthropic << qint64(1599);
        QTest::newRow("1000x4000 tiles") << 1000 << 4000 << openAI << qint64(765);
        QTest::newRow("1000x4000 area") << 1000 << 4000 << anthropic << qint64(1599);
        QTest::newRow("1000x4000 Google") << 1000 << 4000 << google << qint64(258);
    }

    void imageEstimate() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, model);
        QFETCH(qint64, estimate);
        // Only the size matters here; the pixels are left as they are.
        ChatAttachment attachment{QImage(width, height, QImage::Format_RGB32)};
        QCOMPARE(await(attachment.imageTokenEstimate(model)), estimate);
    }

    // An image with no measurable size gets no tiles and no area, never undefined behaviour.
    void unmeasurableImages_data() {
        QTest::addColumn<QSizeF>("size");
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("zero width") << QSizeF(0, 100);
        QTest::newRow("zero height") << QSizeF(100, 0);
        QTest::newRow("empty") << QSizeF(0, 0);
        QTest::newRow("infinite") << QSizeF(inf, 100);
        QTest::newRow("not a number") << QSizeF(100, nan);
        QTest::newRow("negative") << QSizeF(-5, 100);
    }

    void unmeasurableImages() {
        QFETCH(QSizeF, size);
        // With 85 as the first number and 170 as the second, an unmeasurable size returns just 85,
        // and the area rule returns 0.
        QCOMPARE(ChatAttachment::tileEstimate(size, 85, 170), 85);
        QCOMPARE(ChatAttachment::areaEstimate(size), 0);
    }

    void emptyImageCostsTheBase() {
        ChatAttachment attachment{QImage()};
        // A null image costs 85 under one model and 0 under the other, matching the two results
        // for unmeasurable sizes.
        QCOMPARE(await(attachment.imageTokenEstimate(QStringLiteral("gpt-4o"))), 85);
        QCOMPARE(await(attachment.imageTokenEstimate(QStringLiteral("claude-3-opus-20240229"))), 0);
    }

    void fileEstimate() {
        // A file with no content costs nothing.
        ChatAttachment empty(QStringLiteral("a.txt"), std::nullopt);
        QCOMPARE(await(empty.imageTokenEstimate(QStringLiteral("gpt-4o"))), 0);
        const QString text = QStringLiteral("Hello there, a small file.\nWith two lines.");
        // The expectation comes from the free countTokens on the same text, so the attachment must
        // count through it unchanged.
        const qint64 expected = await(countTokens(text));
        QVERIFY(expected > 0);
        ChatAttachment file(QStringLiteral("a.txt"), text);
        for (const char *model : {"gpt-4o", "gemini-1.5-pro", "claude-3-opus-20240229"})
            QCOMPARE(await(file.imageTokenEstimate(QString::fromLatin1(model))), expected);
    }

    void storedData() {
        ChatAttachment file(QStringLiteral("a.txt"), QStringLiteral("grüße"));
        // File text is stored as its UTF-8 bytes, non-ASCII characters included.
        QCOMPARE(file.storedData(), QStringLiteral("grüße").toUtf8());
        QVERIFY(!ChatAttachment(QStringLiteral("a.txt"), std::nullopt).storedData());

        ChatAttachment noImage{QImage()};
        // Once the image is cleared there is nothing left to store.
        noImage.setImage(std::nullopt);
        QVERIFY(!noImage.storedData());

        // Transparent pixels are laid on an opaque background, not written black.
        QImage transparent(8, 8, QImage::Format_ARGB32);
        transparent.fill(Qt::transparent);
        ChatAttachment image{transparent};
        const std::optional<QByteArray> jpeg = image.storedData();
        // Images are stored as JPEG, and the bytes must decode again as JPEG.
        QVERIFY(jpeg && jpeg->startsWith("\xFF\xD8"));
        QImage decoded;
        QVERIFY(decoded.loadFromData(*jpeg, "JPEG"));
        // A light centre pixel shows the transparent area was laid on a light opaque background.
        QVERIFY(qGray(decoded.pixel(4, 4)) > 200);
    }

    void rebuildsFromTheStore_data() {
        QTest::addColumn<std::optional<QString>>("type");
        QTest::addColumn<std::optional<QByteArray>>("data");
        QTest::addColumn<bool>("comesBack");
        QTest::addColumn<bool>("hasContent");
        using T = std::optional<QString>;
        using D = std::optional<QByteArray>;
        QTest::newRow("file") << T("file") << D("text") << true << true;
        // Invalid UTF-8 still yields an attachment, but without content.
        QTest::newRow("file, bad UTF-8") << T("file") << D("\xC3\x28") << true << false;
        QTest::newRow("image") << T("image") << D(png(3, 2)) << true << true;
        // An image record whose bytes do not decode still comes back, without an image.
        QTest::newRow("image, no image bytes") << T("image") << D("not an image") << true << false;
        // Missing data, a missing type or an unknown type each give no attachment.
        QTest::newRow("no data") << T("file") << D() << false << false;
        QTest::newRow("no type") << T() << D("text") << false << false;
        QTest::newRow("unknown type") << T("video") << D("text") << false << false;
    }

    void rebuildsFromTheStore() {
        QFETCH(std::optional<QString>, type);
        QFETCH(std::optional<QByteArray>, data);
        QFETCH(bool, comesBack);
        QFETCH(bool, hasContent);
        const PersistantChat::Attachment stored{QStringLiteral("UID"), type,
                                                QStringLiteral("name.txt"), data};
        auto attachment = ChatAttachment::initFromStored(stored);
        QCOMPARE(bool(attachment), comesBack);
        if (!attachment)
            return;
        QCOMPARE(attachment->id(), QStringLiteral("UID"));
        // Every row that comes back has a type, so dereferencing it is valid here.
        if (*type == QLatin1String("file")) {
            QCOMPARE(attachment->type(), ChatAttachment::AttachmentType::file);
            QCOMPARE(attachment->filename(), QStringLiteral("name.txt"));
            QCOMPARE(attachment->fileContent().has_value(), hasContent);
        } else {
            QCOMPARE(attachment->type(), ChatAttachment::AttachmentType::image);
            // A rebuilt image keeps no filename even though the record had one.
            QVERIFY(!attachment->filename());
            QCOMPARE(attachment->image().has_value(), hasContent);
            if (hasContent)
                QCOMPARE(attachment->image()->size(), QSize(3, 2));
        }
    }

    void storedWithoutUidGetsANewId() {
        auto attachment = ChatAttachment::initFromStored(
            {std::nullopt, QStringLiteral("file"), std::nullopt, QByteArray("x")});
        QVERIFY(attachment);
        // A missing uid gets a fresh 36-character upper-case id, the same form new chats get.
        QCOMPARE(attachment->id().size(), 36);
        QCOMPARE(attachment->id(), attachment->id().toUpper());
    }
};

QTEST_GUILESS_MAIN(tst_ChatAttachment)
#include "tst_ChatAttachment.moc"
