#include "support/TestMain.h"

#include "knowledge/FileType.h"

namespace {

bool inList(const QList<FileType> &list, const FileType &type) {
    return list.contains(type);
}

bool conformsToSome(const QList<FileType> &list, const FileType &type) {
    return std::any_of(list.cbegin(), list.cend(),
                       [&type](const FileType &entry) { return type.conformsTo(entry); });
}

} // namespace

class tst_FileType : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // Every extension of the text and document lists: the type it makes, whether that type is an
    // entry of the text list (the preview's test), and whether it is accepted as a document (the
    // drop areas' and the read-file tool's test).
    void extensions_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<bool>("textEntry");
        QTest::addColumn<bool>("document");
        const auto row = [](const char *ext, const char *id, bool text, bool doc) {
            QTest::newRow(ext) << QString(ext) << QString(id) << text << doc;
        };
        row("applescript", "com.apple.applescript.text", true, true);
        row("s", "public.assembly-source", true, true);
        row("asm", "public.assembly-source", true, true);
        row("h", "public.c-header", true, true);
        row("hpp", "public.c-plus-plus-header", true, true);
        row("cpp", "public.c-plus-plus-source", true, true);
        row("c", "public.c-source", true, true);
        row("html", "public.html", true, true);
        row("js", "com.netscape.javascript-source", true, true);
        row("json", "public.json", true, true);
        row("log", "com.apple.log", true, true);
        row("mm", "public.objective-c-plus-plus-source", true, true);
        row("m", "public.objective-c-source", true, true);
        row("pl", "public.perl-script", true, true);
        row("php", "public.php-script", true, true);
        row("plist", "com.apple.xml-property-list", true, true);
        row("py", "public.python-script", true, true);
        row("rb", "public.ruby-script", true, true);
        row("sh", "public.shell-script", true, true);
        row("swift", "public.swift-source", true, true);
        row("xml", "public.xml", true, true);
        row("yaml", "public.yaml", true, true);
        row("yml", "public.yaml", true, true);
        row("csv", "public.comma-separated-values-text", true, true);
        row("txt", "public.plain-text", true, true);
        row("css", "public.css", true, true);
        row("sass", "org.sass-lang.sass", true, true);
        row("scss", "org.sass-lang.scss", true, true);
        row("astro", "build.astro.source", true, true);
        row("Dockerfile", "com.docker.dockerfile", true, true);
        row("tsx", "com.microsoft.typescript-jsx", false, true);
        row("md", "net.daringfireball.markdown", false, true);
        row("pdf", "com.adobe.pdf", false, true);
        row("rtf", "public.rtf", false, true);
        row("tsv", "public.tab-separated-values-text", false, true);
        row("png", "public.png", false, false);
        row("JPG", "public.jpeg", false, false);
    }

    void extensions() {
        QFETCH(QString, extension);
        QFETCH(QString, identifier);
        QFETCH(bool, textEntry);
        QFETCH(bool, document);
        const auto type = FileType::forExtension(extension);
        QVERIFY(type);
        QCOMPARE(type->name(), identifier);
        QCOMPARE(inList(FileTypes::supportedTextTypes(), *type), textEntry);
        QCOMPARE(conformsToSome(FileTypes::supportedDocumentTypes(), *type), document);
    }

    void listsKeepTheirOrderAndRepeats() {
        const auto &text = FileTypes::supportedTextTypes();
        QCOMPARE(text.size(), 28 + 5); // the empty extension makes no type
        QCOMPARE(text.first().name(), QString("com.apple.applescript.text"));
        QCOMPARE(text.at(27), FileType::plainText());
        QCOMPARE(text.last(), *FileType::forExtension("Dockerfile"));
        const auto &documents = FileTypes::supportedDocumentTypes();
        QCOMPARE(documents.size(), text.size() + 7);
        QCOMPARE(documents.mid(0, text.size()), text);
        QVERIFY(!inList(text, FileType::pdf()));
        QVERIFY(inList(documents, FileType::pdf()));
        QVERIFY(!inList(text, *FileType::forExtension("tsv")));
        QVERIFY(inList(documents, *FileType::forExtension("tsv")));
    }

    void conformance_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("conforms");
        QTest::newRow("header is source") << "h"
                                          << "public.source-code" << true;
        QTest::newRow("header is text") << "h"
                                        << "public.text" << true;
        QTest::newRow("script is source") << "py"
                                          << "public.source-code" << true;
        QTest::newRow("csv is text") << "csv"
                                     << "public.text" << true;
        QTest::newRow("csv is not plain") << "csv"
                                          << "public.plain-text" << false;
        QTest::newRow("tsv is not csv") << "tsv"
                                        << "public.comma-separated-values-text" << false;
        QTest::newRow("pdf is not text") << "pdf"
                                         << "public.text" << false;
        QTest::newRow("png is an image") << "png"
                                         << "public.image" << true;
        QTest::newRow("pdf is data") << "pdf"
                                     << "public.data" << true;
        // From the MIME database: Java inherits C source there.
        QTest::newRow("java from the database") << "java"
                                                << "public.source-code" << true;
        QTest::newRow("gif from the database is an image") << "gif"
                                                           << "public.image" << true;
        QTest::newRow("bmp from the database is an image") << "bmp"
                                                           << "public.image" << true;
        QTest::newRow("zip is no text") << "zip"
                                        << "public.text" << false;
        QTest::newRow("unknown is data") << "qqq"
                                         << "public.data" << true;
        QTest::newRow("unknown is no text") << "qqq"
                                            << "public.text" << false;
    }

    void conformance() {
        QFETCH(QString, extension);
        QFETCH(QString, to);
        QFETCH(bool, conforms);
        QCOMPARE(FileType::forExtension(extension)->conformsTo(FileType::identifier(to)), conforms);
    }

    void emptyExtensionHasNoType() {
        QVERIFY(!FileType::forExtension(QString()));
        QVERIFY(!FileType::forPath("Makefile"));
    }

    void mimeNamesAndPatterns() {
        QCOMPARE(FileType::mime("text/csv"), FileType::commaSeparatedText());
        QCOMPARE(FileType::commaSeparatedText().preferredMimeType(), QString("text/csv"));
        QCOMPARE(FileType::forExtension("swift")->preferredMimeType(), QString());
        QCOMPARE(FileType::forExtension("qqq")->globPatterns(), QStringList{"*.qqq"});
        const QStringList text = FileType::text().globPatterns();
        for (const char *glob : {"*.txt", "*.h", "*.py", "*.csv", "*.plist", "*.astro"})
            QVERIFY2(text.contains(QString(glob)), glob);
        QVERIFY(!text.contains("*.pdf"));
        QCOMPARE(FileType::image().globPatterns().contains("*.png"), true);
    }
};

QTEST_MAIN(tst_FileType)
#include "tst_FileType.moc"
