/*
 * Tests the fixed AIService catalogue: the nineteen chat models in order with their attributes,
 * float options per provider, and availability driven by which provider keys are set. It also
 * covers how identifiers outside the catalogue resolve, the two image models and their options,
 * exact lookups in each provider's list, and the factory functions that return nothing without a
 * key. ProviderKeys are written in the order openAI, groq, google, anthropic. The last test goes
 * through the overloads that read AppSettings::shared(), so its key writes are visible to later
 * calls in that object.
 */
#include "support/TestMain.h"

#include "core/service/AIService.h"
#include "core/settings/AppSettings.h"
#include "providers/AIServiceFactory.h"

using namespace AIService;

// Registering ProviderKeys as a metatype lets it serve as a QTest data column and be read back
// with QFETCH.
Q_DECLARE_METATYPE(AIService::ProviderKeys)

namespace {

// Every key is empty here, so every availability check gives no models.
const ProviderKeys noKeys;
const ProviderKeys allKeys{"sk-o", "gsk-g", "AIza", "sk-ant"};
// Only the first, openAI, slot is set, which makes rows 8 to 12 available.
const ProviderKeys openAIOnly{"sk-o", "", "", ""};

// Keeps catalogue order, so comparisons check the order of models as well as which ones appear.
QStringList identifiers(const QList<ChatModel> &models) {
    QStringList result;
    for (const ChatModel &model : models)
        result << model.model;
    return result;
}

// Catalogue rows by 1-based number, as the product's model table lists them.
QStringList rows(std::initializer_list<std::pair<int, int>> ranges) {
    // Built from allChatModels, so the expected lists follow the same order that
    // nineteenChatModelsInOrder pins.
    const QStringList all = identifiers(allChatModels());
    QStringList result;
    // Each pair is inclusive at both ends and row - 1 turns it into an index. For example, {{1,
    // 7}, {13, 15}} yields indexes 0 to 6, then 12 to 14, ten identifiers in all.
    for (const auto &[first, last] : ranges)
        for (int row = first; row <= last; ++row)
            result << all.at(row - 1);
    return result;
}

} // namespace

// The fixed catalogue, availability by key, and resolution of identifiers it does not know.
class tst_AIServiceCatalogue : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void nineteenChatModelsInOrder_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<qint64>("context");
        QTest::addColumn<qint64>("output");
        QTest::addColumn<bool>("tools");
        QTest::addColumn<bool>("vision");
        // Each row is named by its number and identifier, for example "8 gpt-4o", so a failure
        // points straight at the catalogue entry.
        const auto add = [](int row, const char *model, const char *label, const char *image,
                            const char *provider, qint64 context, qint64 output, bool tools,
                            bool vision) {
            QTest::addRow("%d %s", row, model)
                << row << QString::fromUtf8(model) << QString::fromUtf8(label)
                << QString::fromUtf8(image) << QString::fromUtf8(provider) << context << output
                << tools << vision;
        };
        // Rows 1 to 7 are groq, 8 to 12 openAI, 13 to 15 google and 16 to 19 anthropic. The ranges
        // passed to rows() elsewhere depend on this grouping.
        add(1, "llama3-70b-8192", "Llama 3 70b", "meta logo s", "Groq", 8192, 2048, true, false);
        add(2, "llama3-8b-8192", "Llama 3 8b", "meta logo s", "Groq", 8192, 2048, false, false);
        add(3, "llama-3.1-70b-versatile", "Llama 3.1 70b (Preview)", "meta logo s", "Groq", 8192,
            2048, true, false);
        add(4, "llama-3.1-8b-instant", "Llama 3.1 8b (Preview)", "meta logo s", "Groq", 8192, 2048,
            false, false);
        add(5, "mixtral-8x7b-32768", "Mixtral 8x7B", "mixtral logo s", "Groq", 32768, 4096, false,
            false);
        add(6, "gemma-7b-it", "Gemma 7B", "google b logo s", "Groq", 8192, 2048, false, false);
        add(7, "gemma2-9b-it", "Gemma 2 9B", "google b logo s", "Groq", 8192, 2048, false, false);
        add(8, "gpt-4o", "GPT-4o", "openai logo s", "OpenAI", 128000, 4096, true, true);
        add(9, "chatgpt-4o-latest", "ChatGPT-4o Latest", "openai logo s", "OpenAI", 128000, 16384,
            false, true);
        add(10, "gpt-4o-mini", "GPT-4o mini", "openai logo s", "OpenAI", 128000, 16384, true, true);
        add(11, "gpt-4-turbo", "GPT-4 Turbo", "openai logo s", "OpenAI", 128000, 4096, true, true);
        add(12, "gpt-3.5-turbo", "GPT-3.5 Turbo", "openai logo s", "OpenAI", 16385, 4096, true,
            false);
        add(13, "gemini-1.5-flash", "Gemini 1.5 Flash", "google logo s", "Google", 1000000, 8192,
            true, true);
        add(14, "gemini-1.5-pro", "Gemini 1.5 Pro", "google logo s", "Google", 1000000, 8192, true,
            true);
        add(15, "gemini-1.0-pro", "Gemini 1.0 Pro", "google logo s", "Google", 32760, 8192, true,
            false);
        add(16, "claude-3-5-sonnet-20240620", "Claude 3.5 Sonnet", "claude logo s", "Anthropic",
            200000, 8192, true, true);
        add(17, "claude-3-opus-20240229", "Claude 3 Opus", "claude logo s", "Anthropic", 200000,
            4096, true, true);
        add(18, "claude-3-sonnet-20240229", "Claude 3 Sonnet", "claude logo s", "Anthropic", 200000,
            4096, true, true);
        add(19, "claude-3-haiku-20240307", "Claudd 3 Haiku", "claude logo s", "Anthropic", 200000,
            4096, true, true);
    }

    void nineteenChatModelsInOrder() {
        QFETCH(int, row);
        QFETCH(QString, model);
        QFETCH(QString, label);
        QFETCH(QString, image);
        QFETCH(QString, provider);
        QFETCH(qint64, context);
        QFETCH(qint64, output);
        QFETCH(bool, tools);
        QFETCH(bool, vision);
        const QList<ChatModel> all = allChatModels();
        // The size is checked in every row, so a changed catalogue length fails every row rather
        // than only an out-of-range index.
        QCOMPARE(all.size(), 19);
        const ChatModel &entry = all.at(row - 1);
        QCOMPARE(entry.model, model);
        QCOMPARE(entry.label, label);
        QCOMPARE(entry.modelImage, image);
        // rawValue of the service type is the provider's display name, such as "Groq" or "OpenAI".
        QCOMPARE(rawValue(entry.serviceType), provider);
        QCOMPARE(entry.contextWindow, context);
        QCOMPARE(entry.maxOutput, output);
        QCOMPARE(entry.toolSupport, tools);
        QCOMPARE(entry.visionSupport, vision);
        // Looking the identifier up gives the same entry.
        QCOMPARE(chatModel(model).label, label);
        QCOMPARE(chatModel(model).modelImage, image);
    }

    void floatOptionsByProvider_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<float>("temperatureMax");
        QTest::addColumn<bool>("hasPresencePenalty");
        // The temperature maximum is 2 for every provider but anthropic, where it is 1. Only the
        // openAI model carries a presencePenalty option.
        QTest::newRow("groq") << "llama3-70b-8192" << 2.0f << false;
        QTest::newRow("openAI") << "gpt-4o" << 2.0f << true;
        QTest::newRow("google") << "gemini-1.5-pro" << 2.0f << false;
        QTest::newRow("anthropic") << "claude-3-opus-20240229" << 1.0f << false;
    }

    void floatOptionsByProvider() {
        QFETCH(QString, model);
        QFETCH(float, temperatureMax);
        QFETCH(bool, hasPresencePenalty);
        const auto options = chatModel(model).floatOptions;
        QVERIFY(options.has_value());
        // The outer parentheses keep the commas inside the braces from splitting the QCOMPARE
        // macro's arguments.
        QCOMPARE(options->value(ChatModel::Option::temperature),
                 (ChatModel::FloatOption{0, 0, temperatureMax}));
        QCOMPARE(options->contains(ChatModel::Option::presencePenalty), hasPresencePenalty);
        if (hasPresencePenalty)
            QCOMPARE(options->value(ChatModel::Option::presencePenalty),
                     (ChatModel::FloatOption{0.5f, -2, 2}));
    }

    void availableChatModels_data() {
        QTest::addColumn<ProviderKeys>("keys");
        QTest::addColumn<std::optional<ServiceType>>("provider");
        QTest::addColumn<QStringList>("excluding");
        QTest::addColumn<QStringList>("expected");
        // A provider's models appear only when its key is non-empty. Any provider filter narrows
        // the result further, and the excluding list removes identifiers that match exactly.
        QTest::newRow("no key") << noKeys << std::optional<ServiceType>() << QStringList()
                                << QStringList();
        QTest::newRow("all keys") << allKeys << std::optional<ServiceType>() << QStringList()
                                  << rows({{1, 19}});
        QTest::newRow("openAI only")
            << openAIOnly << std::optional<ServiceType>() << QStringList() << rows({{8, 12}});
        QTest::newRow("groq and google")
            << ProviderKeys{"", "g", "AIza", ""} << std::optional<ServiceType>() << QStringList()
            << rows({{1, 7}, {13, 15}});
        // Keys are not trimmed, so three spaces in the anthropic slot still make rows 16 to 19
        // available.
        QTest::newRow("spaces count as a key")
            << ProviderKeys{"", "", "", "   "} << std::optional<ServiceType>() << QStringList()
            << rows({{16, 19}});
        QTest::newRow("groq filter, all keys")
            << allKeys << std::optional(ServiceType::groq) << QStringList() << rows({{1, 7}});
        // The filter names groq but only the openAI key is set, so nothing remains.
        QTest::newRow("groq filter, openAI key only")
            << openAIOnly << std::optional(ServiceType::groq) << QStringList() << QStringList();
        // Dropping gpt-4o (row 8) and gemini-1.0-pro (row 15) splits the full list into three
        // ranges and leaves 17 models.
        QTest::newRow("excluding two")
            << allKeys << std::optional<ServiceType>() << QStringList({"gpt-4o", "gemini-1.0-pro"})
            << rows({{1, 7}, {9, 14}, {16, 19}});
        // "GPT-4o" does not match "gpt-4o", so all five openAI models stay.
        QTest::newRow("excluding is case-sensitive") << openAIOnly << std::optional<ServiceType>()
                                                     << QStringList({"GPT-4o"}) << rows({{8, 12}});
    }

    void availableChatModels() {
        QFETCH(ProviderKeys, keys);
        QFETCH(std::optional<ServiceType>, provider);
        QFETCH(QStringList, excluding);
        QFETCH(QStringList, expected);
        QCOMPARE(identifiers(AIService::availableChatModels(keys, provider, excluding)), expected);
    }

    void unknownIdentifierResolution_data() {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("label");
        QTest::addColumn<qint64>("context");
        QTest::addColumn<qint64>("output");
        QTest::addColumn<bool>("tools");
        QTest::addColumn<bool>("vision");
        // An unknown identifier resolves by case-sensitive substring. Text holding "gpt-3.5" maps
        // to gpt-3.5-turbo, otherwise text holding "gpt-4" maps to gpt-4o, and anything else,
        // including "GPT-4" and the empty string, maps to gpt-4o-mini.
        QTest::newRow("gpt-4-0613") << "gpt-4-0613"
                                    << "gpt-4o"
                                    << "GPT-4o" << 128000LL << 4096LL << true << true;
        QTest::newRow("gpt-3.5-turbo-16k") << "gpt-3.5-turbo-16k"
                                           << "gpt-3.5-turbo"
                                           << "GPT-3.5 Turbo" << 16385LL << 4096LL << true << false;
        QTest::newRow("upper-case GPT-4") << "GPT-4"
                                          << "gpt-4o-mini"
                                          << "GPT-4o mini" << 128000LL << 16384LL << true << true;
        QTest::newRow("llama2") << "llama2"
                                << "gpt-4o-mini"
                                << "GPT-4o mini" << 128000LL << 16384LL << true << true;
        QTest::newRow("empty") << ""
                               << "gpt-4o-mini"
                               << "GPT-4o mini" << 128000LL << 16384LL << true << true;
        // When both texts appear, gpt-3.5 takes precedence over gpt-4.
        QTest::newRow("both texts, 3.5 wins")
            << "gpt-4-gpt-3.5"
            << "gpt-3.5-turbo"
            << "GPT-3.5 Turbo" << 16385LL << 4096LL << true << false;
        // "chatgpt-4o…" holds "gpt-4", so it resolves to gpt-4o and not to chatgpt-4o-latest.
        QTest::newRow("chatgpt-4o variant") << "chatgpt-4o-latest-x"
                                            << "gpt-4o"
                                            << "GPT-4o" << 128000LL << 4096LL << true << true;
    }

    void unknownIdentifierResolution() {
        QFETCH(QString, identifier);
        QFETCH(QString, model);
        QFETCH(QString, label);
        QFETCH(qint64, context);
        QFETCH(qint64, output);
        QFETCH(bool, tools);
        QFETCH(bool, vision);
        // The resolved entry is always openAI with no image and no float options. A direct lookup
        // of gpt-4o gives both of these, so the fallback entry is not the catalogue entry itself.
        const ChatModel entry = chatModel(identifier);
        QCOMPARE(entry.model, model);
        QCOMPARE(entry.label, label);
        QCOMPARE(entry.serviceType, ServiceType::openAI);
        QVERIFY(!entry.modelImage.has_value());
        QVERIFY(!entry.floatOptions.has_value());
        QCOMPARE(entry.contextWindow, context);
        QCOMPARE(entry.maxOutput, output);
        QCOMPARE(entry.toolSupport, tools);
        QCOMPARE(entry.visionSupport, vision);
    }

    void chatModelsByID() {
        // Maps each of the 19 identifiers to its image name. Comparing addresses shows that every
        // call returns the same object.
        const auto &byID = AIService::chatModelsByID();
        QCOMPARE(byID.size(), 19);
        QCOMPARE(byID.value("gemma2-9b-it"), QStringLiteral("google b logo s"));
        QCOMPARE(&byID, &AIService::chatModelsByID());
    }

    void imageCatalogue() {
        const QList<ImageModel> all = allImageModels();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all.at(0).model, QStringLiteral("dall-e-2"));
        QCOMPARE(all.at(1).model, QStringLiteral("dall-e-3"));
        // dall-e-2 offers only the image size option, starting at 256x256. dall-e-3 adds quality
        // and style, and each value is a raw value paired with a display label.
        QCOMPARE(all.at(0).options.keys(), QList<ImageModelOption>({ImageModelOption::imageSize}));
        QCOMPARE(all.at(0).options.value(ImageModelOption::imageSize).first(),
                 (ModelOptionValue{"256x256", "256 x 256"}));
        QCOMPARE(all.at(1).options.value(ImageModelOption::imageSize),
                 (QList<ModelOptionValue>{{"1024x1024", "1024 x 1024"},
                                          {"1792x1024", "1792 x 1024"},
                                          {"1024x1792", "1024 x 1792"}}));
        QCOMPARE(all.at(1).options.value(ImageModelOption::quality),
                 (QList<ModelOptionValue>{{"standard", "Standard"}, {"hd", "HD"}}));
        QCOMPARE(all.at(1).options.value(ImageModelOption::style),
                 (QList<ModelOptionValue>{{"vivid", "Vivid"}, {"natural", "Natural"}}));

        // Image models need the openAI key and vanish under a google filter. With the key, an
        // unknown name falls back to dall-e-2; without it the result is empty, yet the exact name
        // dall-e-3 resolves even with no key.
        QVERIFY(availableImageModels(noKeys).isEmpty());
        QCOMPARE(availableImageModels(openAIOnly).size(), 2);
        QVERIFY(availableImageModels(allKeys, ServiceType::google).isEmpty());
        QCOMPARE(imageModel(openAIOnly, "dall-e-4")->model, QStringLiteral("dall-e-2"));
        QVERIFY(!imageModel(noKeys, "dall-e-4").has_value());
        QCOMPARE(imageModel(noKeys, "dall-e-3")->model, QStringLiteral("dall-e-3"));
    }

    void imageModelOptionRawValues() {
        QCOMPARE(allImageModelOptions(),
                 (QList<ImageModelOption>{ImageModelOption::imageSize, ImageModelOption::quality,
                                          ImageModelOption::style}));
        // Raw values are the display texts, such as "Image Size", and lookup by raw value is
        // case-sensitive, so "image size" finds nothing.
        QCOMPARE(toJson(ImageModelOption::imageSize), QJsonValue("Image Size"));
        QCOMPARE(imageModelOptionFromJson(QJsonValue("Style")), ImageModelOption::style);
        QVERIFY(!imageModelOptionFromRawValue("image size").has_value());
    }

    void providerListsLookUpExactly() {
        // Each provider's enum resolves only its exact raw value. A change of case or an added
        // suffix gives no value.
        QCOMPARE(Groq::chatModelFromRawValue("gemma2-9b-it"), Groq::ChatModel::gemma2_9b);
        QVERIFY(!Groq::chatModelFromRawValue("Gemma2-9b-it"));
        QCOMPARE(Google::chatModelFromRawValue("gemini-1.0-pro"), Google::ChatModel::gemini10Pro);
        QVERIFY(!Google::chatModelFromRawValue("gemini-1.0-pro-001"));
        QCOMPARE(Anthropic::allChatModels().size(), 4);
        QCOMPARE(OpenAI::imageModelFromRawValue("dall-e-3"), OpenAI::ImageModel::dallE3);
    }

    void titlePreferences() {
        // One preferred title model per provider, in the order groq, openAI, google, anthropic.
        QCOMPARE(titlePrefferedService(),
                 QStringList({"llama3-70b-8192", "gpt-3.5-turbo", "gemini-1.5-flash",
                              "claude-3-haiku-20240307"}));
    }

    void factoryWithoutKeysOrClients() {
        // No service is built without the key for the model's provider. "llama2" falls back to an
        // openAI model, so keys for the other three providers do not help.
        QVERIFY(!chatService(noKeys, "gpt-4o", Config()));
        QVERIFY(!embeddingsService(noKeys));
        QVERIFY(!imageService(noKeys, "dall-e-3"));
        QVERIFY(!chatService(openAIOnly, "claude-3-haiku-20240307", Config()));
        QVERIFY(!chatService(ProviderKeys{"", "g", "AIza", "a"}, "llama2", Config()));
        // apiKey returns the stored key even when it is only whitespace, and no value when the
        // slot is empty.
        QCOMPARE(apiKey(allKeys, ServiceType::google), QStringLiteral("AIza"));
        QVERIFY(!apiKey(openAIOnly, ServiceType::google));
        QCOMPARE(apiKey(ProviderKeys{" ", "", "", ""}, ServiceType::openAI), QStringLiteral(" "));
    }

    // The overloads without keys read the application's keys at each call; nothing is cached.
    void keysFromSettingsCountFromNextCall() {
        // These are the application-wide keys. Every provider is cleared first so that earlier
        // state cannot change the expected lists.
        AppSettings::APIKeys &keys = AppSettings::shared().apiKeys();
        for (const auto provider : AppSettings::APIKeys::providers)
            keys.setKey(provider, QString());
        QVERIFY(AIService::availableChatModels().isEmpty());
        QVERIFY(!apiKey(ServiceType::openAI));

        // No cache sits in between: the very next call sees the new key and returns the openAI
        // rows and both image models.
        keys.setOpenAiApiKey(QStringLiteral("sk-test"));
        QCOMPARE(identifiers(AIService::availableChatModels()), rows({{8, 12}}));
        QCOMPARE(apiKey(ServiceType::openAI), QStringLiteral("sk-test"));
        QCOMPARE(availableImageModels().size(), 2);
        QCOMPARE(imageModel("dall-e-4")->model, QStringLiteral("dall-e-2"));

        keys.setGroqApiKey(QStringLiteral("gsk"));
        // The groq filter with gemma-7b-it excluded leaves six of the seven groq rows, still in
        // catalogue order.
        QCOMPARE(identifiers(AIService::availableChatModels(ServiceType::groq, {"gemma-7b-it"})),
                 QStringList({"llama3-70b-8192", "llama3-8b-8192", "llama-3.1-70b-versatile",
                              "llama-3.1-8b-instant", "mixtral-8x7b-32768", "gemma2-9b-it"}));

        // Clearing the openAI key removes the image models, the dall-e-4 fallback and the
        // embeddings service in the calls that follow.
        keys.setOpenAiApiKey(QString());
        QVERIFY(availableImageModels().isEmpty());
        QVERIFY(!imageModel("dall-e-4"));
        QVERIFY(!embeddingsService());
        // The groq key is cleared too, so every provider key in the shared settings ends empty
        // again.
        keys.setGroqApiKey(QString());
    }
};

QTEST_GUILESS_MAIN(tst_AIServiceCatalogue)
#include "tst_AIServiceCatalogue.moc"
