/*
 * Checks that AIService::chatService, embeddingsService and imageService build the expected
 * concrete service from a ProviderKeys value and a model identifier. Each test casts the returned
 * pointer with dynamic_cast to the expected class, then compares its key and model and, for chat,
 * its base URL and one config value. Unknown identifiers resolve to a fallback model, and a Groq
 * model without a Groq key yields no service.
 */
#include "support/TestMain.h"

#include "providers/AIServiceFactory.h"
#include "providers/groq/GroqChatService.h"
#include "providers/openai/OpenAIChatService.h"
#include "providers/openai/OpenAIEmbeddingsService.h"
#include "providers/openai/OpenAIImageService.h"

using namespace AIService;

// The factory makes the OpenAI and Groq services with the key, the resolved model and the
// options unchanged.
class tst_ProviderFactory : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void chatServices_data() {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("key");   // the provider key the service must carry
        QTest::addColumn<QString>("model"); // the model it must ask for
        QTest::addColumn<bool>("groq");
        QTest::newRow("OpenAI model") << "gpt-4o"
                                      << "sk-o"
                                      << "gpt-4o" << false;
        // An unknown chat identifier gives an OpenAI service asking for gpt-4o-mini.
        QTest::newRow("unknown identifier resolves to OpenAI") << "llama2"
                                                               << "sk-o"
                                                               << "gpt-4o-mini" << false;
        // An older OpenAI identifier is resolved to gpt-4o, not passed through.
        QTest::newRow("older OpenAI identifier") << "gpt-4-0613"
                                                 << "sk-o"
                                                 << "gpt-4o" << false;
        QTest::newRow("Groq model") << "llama3-70b-8192"
                                    << "gsk-g"
                                    << "llama3-70b-8192" << true;
    }

    void chatServices() {
        QFETCH(QString, identifier);
        QFETCH(QString, key);
        QFETCH(QString, model);
        QFETCH(bool, groq);
        // The temperature and presence penalty are set to non-trivial values, so finding them on
        // the service shows the config was carried over.
        Config config;
        config.temperature = 0.25f;
        config.presencePenalty = 1.5f;
        // The keys hold both an OpenAI and a Groq key, so each row also checks which key the
        // chosen service takes.
        const std::unique_ptr<AIChatService> service =
            chatService(ProviderKeys{"sk-o", "gsk-g", "", ""}, identifier, config);
        QVERIFY(service);
        if (groq) {
            const auto *groqService = dynamic_cast<Groq::ChatService *>(service.get());
            QVERIFY(groqService);
            QCOMPARE(groqService->apiKey(), key);
            QCOMPARE(groqService->model(), model);
            QCOMPARE(groqService->serviceConfig().temperature, 0.25f);
            QCOMPARE(groqService->baseUrl(), QUrl("https://api.groq.com"));
        } else {
            const auto *openAI = dynamic_cast<OpenAI::ChatService *>(service.get());
            QVERIFY(openAI);
            QCOMPARE(openAI->apiKey(), key);
            QCOMPARE(openAI->model(), model);
            QCOMPARE(openAI->serviceConfig().presencePenalty, 1.5f);
            QCOMPARE(openAI->baseUrl(), QUrl("https://api.openai.com"));
        }
    }

    void groqModelNeedsTheGroqKey() {
        // With the Groq key empty, a Groq model gives a null service rather than falling back to
        // OpenAI.
        QVERIFY(!chatService(ProviderKeys{"sk-o", "", "", ""}, "llama3-70b-8192", Config()));
    }

    void embeddingsService() {
        const auto service = AIService::embeddingsService(ProviderKeys{"sk-o", "", "", ""});
        const auto *openAI = dynamic_cast<OpenAI::EmbeddingsService *>(service.get());
        QVERIFY(openAI);
        QCOMPARE(openAI->apiKey(), "sk-o");
        // The embeddings service takes the OpenAI key and the text-embedding-3-small model.
        QCOMPARE(openAI->model(), "text-embedding-3-small");
    }

    void imageServices_data() {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("model");
        QTest::newRow("dall-e-3") << "dall-e-3"
                                  << "dall-e-3";
        // An unknown image identifier falls back to dall-e-2.
        QTest::newRow("unknown image model") << "dall-e-4"
                                             << "dall-e-2";
    }

    void imageServices() {
        QFETCH(QString, identifier);
        QFETCH(QString, model);
        const auto service = imageService(ProviderKeys{"sk-o", "", "", ""}, identifier);
        const auto *openAI = dynamic_cast<OpenAI::ImageService *>(service.get());
        QVERIFY(openAI);
        QCOMPARE(openAI->apiKey(), "sk-o");
        QCOMPARE(openAI->model(), model);
    }
};

QTEST_GUILESS_MAIN(tst_ProviderFactory)
#include "tst_ProviderFactory.moc"
