/*
 * Checks OpenAI::ImageService: the generation request built from a model name and an options map,
 * and how a reply body becomes an optional URL plus optional base64 data, or an error. body()
 * sends each row's options to a fake server and compares the recorded body. replies() serves each
 * row's body, checks the outcome, and checks that nothing is printed.
 */
#include "support/FakeHttpServer.h"
#include "support/TestMain.h"

#include "providers/ProviderTestSupport.h"

#include "core/util/DecodingError.h"
#include "providers/openai/OpenAIImageService.h"

using namespace ProviderTest;
using AIService::ImageModelOption;
using Options = AIImageService::Options;

// Lets Options be stored in a QTest data column.
Q_DECLARE_METATYPE(Options)

class tst_OpenAIImageService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void body_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<Options>("options");
        QTest::addColumn<QByteArray>("expected");

        // With no options the size depends on the model: 1024x1024 for dall-e-3 and 256x256 for
        // dall-e-2. Every row expects response_format b64_json and n 1.
        QTest::newRow("dall-e-3 defaults")
            << "dall-e-3" << Options{}
            << QByteArray(R"({"model": "dall-e-3", "prompt": "a fox", "size": "1024x1024",
                "response_format": "b64_json", "n": 1})");
        QTest::newRow("dall-e-2 defaults")
            << "dall-e-2" << Options{}
            << QByteArray(R"({"model": "dall-e-2", "prompt": "a fox", "size": "256x256",
                "response_format": "b64_json", "n": 1})");
        // quality and style are dropped for dall-e-2 even when they are given.
        QTest::newRow("dall-e-2 never sends quality or style")
            << "dall-e-2"
            << Options{{ImageModelOption::quality, "hd"}, {ImageModelOption::style, "vivid"}}
            << QByteArray(R"({"model": "dall-e-2", "prompt": "a fox", "size": "256x256",
                "response_format": "b64_json", "n": 1})");
        // For dall-e-3 each given option is sent, and an absent one is left out.
        QTest::newRow("dall-e-3 quality only")
            << "dall-e-3" << Options{{ImageModelOption::quality, "standard"}}
            << QByteArray(R"({"model": "dall-e-3", "prompt": "a fox", "size": "1024x1024",
                "response_format": "b64_json", "n": 1, "quality": "standard"})");
        QTest::newRow("dall-e-3 all options")
            << "dall-e-3"
            << Options{{ImageModelOption::imageSize, "1792x1024"},
                       {ImageModelOption::quality, "hd"},
                       {ImageModelOption::style, "natural"}}
            << QByteArray(R"({"model": "dall-e-3", "prompt": "a fox", "size": "1792x1024",
                "response_format": "b64_json", "n": 1, "quality": "hd", "style": "natural"})");
        // An imageSize key with no value removes size instead of falling back to the model
        // default.
        QTest::newRow("size option without a value sends no size")
            << "dall-e-3" << Options{{ImageModelOption::imageSize, std::nullopt}}
            << QByteArray(R"({"model": "dall-e-3", "prompt": "a fox",
                "response_format": "b64_json", "n": 1})");
    }

    void body() {
        QFETCH(QString, model);
        QFETCH(Options, options);
        QFETCH(QByteArray, expected);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(FakeHttpServer::Reply::body(200, R"({"data": []})"));
        OpenAI::ImageService service("sk-test", model, server.url());
        QVERIFY(!wait(service.generateImage("a fox", options)).error);

        QCOMPARE(server.requests().size(), 1);
        const FakeHttpServer::Request &request = server.requests().first();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.path, "/v1/images/generations");
        QCOMPARE(request.header("Authorization"), "Bearer sk-test");
        QCOMPARE(request.header("Content-Type"), "application/json");
        QCOMPARE(object(request.body), object(expected));
        // This makeRequest takes the URL and returns the network request itself, unlike the
        // embeddings one, which is read through .request.
        QCOMPARE(service.makeRequest("{}", server.url()).transferTimeout(), 120'000);
    }

    void replies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("b64");
        QTest::addColumn<QString>("errorText");

        // The reply is a pair: first holds the URL and second the base64 data; revised_prompt is
        // not kept.
        QTest::newRow("base64 image") << QByteArray(R"({"data": [{"b64_json": "QUJD",
            "revised_prompt": "a red fox"}]})")
                                      << QString() << "QUJD" << QString();
        // An empty data array succeeds with both halves empty.
        QTest::newRow("no image") << QByteArray(R"({"data": []})") << QString() << QString()
                                  << QString();
        // Only the first image is read, and both its url and its b64_json come through.
        QTest::newRow("first of two") << QByteArray(R"({"data": [
            {"url": "files/1.png", "b64_json": "MQ=="}, {"b64_json": "Mg=="}]})")
                                      << "files/1.png"
                                      << "MQ==" << QString();
        // Unlike chat and embeddings, an error body here is not read as a provider error; it fails
        // as a DecodingError for missing data.
        QTest::newRow("provider error is a decoding error")
            << QByteArray(R"({"error": {"message": "Your prompt was rejected",
                "type": "invalid_request_error"}})")
            << QString() << QString() << "The data couldn’t be read because it is missing.";
    }

    void replies() {
        QFETCH(QByteArray, body);
        QFETCH(QString, url);
        QFETCH(QString, b64);
        QFETCH(QString, errorText);
        FakeHttpServer server;
        QVERIFY(server.listen());
        // Error rows are served under status 400, the others under 200.
        server.enqueue(FakeHttpServer::Reply::body(errorText.isEmpty() ? 200 : 400, body));
        OpenAI::ImageService service("sk-test", "dall-e-3", server.url());
        OutputCapture capture;
        const auto reply = wait(service.generateImage("a fox", {}));
        QCOMPARE(capture.take(), QByteArray()); // nothing is printed, not even on failure
        QCOMPARE(shownText(reply.error), errorText);
        if (errorText.isEmpty()) {
            QCOMPARE(reply.value->first.value_or(QString()), url);
            QCOMPARE(reply.value->second.value_or(QString()), b64);
        } else {
            QVERIFY(errorAs<DecodingError>(reply.error));
        }
    }
};

QTEST_GUILESS_MAIN(tst_OpenAIImageService)
#include "tst_OpenAIImageService.moc"
