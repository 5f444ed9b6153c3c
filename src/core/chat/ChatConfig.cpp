/*
 * Turns a chat's configuration into and out of three sources: the app settings, a built-in default
 * and a stored JSON object. The chat and tools groups share their model fields, so writeBase and
 * readBase write and read both with the same code and the same keys. toJson and fromJson must stay
 * in step, because fromJson requires every key that toJson always writes. fromJsonData wraps
 * fromJson so that any decoding failure yields defaultConfig, and a limit of 0 or less is filled
 * in from the model catalogue only when it is read through the effective getters.
 */
#include "core/chat/ChatConfig.h"

#include "core/service/AIServiceCatalogue.h"
#include "core/service/ProviderModelLists.h"
#include "core/util/DecodingError.h"
#include "core/util/FloatJson.h"
#include "core/util/JsonFields.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {
constexpr auto kDefaultModel = "gpt-4o-mini"_L1;
constexpr qint64 kDefaultContextWindow = 4000;
constexpr qint64 kDefaultKnowledgeWindow = 3000;

// A number a float cannot hold is refused, as an integer that does not fit is: narrowing it
// would give infinity, which is stored again as null and so silently drops the setting.
std::optional<float> optionalFloat(const QJsonObject &object, QLatin1StringView key) {
    const std::optional<double> value = JsonFields::optionalDouble(object, key);
    if (!value)
        return std::nullopt;
    // The test is negated so that NaN, which fails every comparison, is refused along with values
    // that are too large. For example, 1e39 is above the float maximum of about 3.4e38, so it
    // throws rather than becoming infinity.
    if (!(std::abs(*value) <= double(std::numeric_limits<float>::max())))
        throw DecodingError(DecodingError::Kind::DataCorrupted,
                            u"Parsed JSON number does not fit in Float for %1."_s.arg(key));
    return static_cast<float>(*value);
}

// An absent value writes no key, so optionalFloat reads it back as absent and the round trip keeps
// the setting unset.
void insertFloat(QJsonObject &object, QLatin1StringView key, const std::optional<float> &value) {
    if (value)
        object.insert(key, FloatJson::toJson(*value));
}

// The keys here must match readBase exactly, since readBase requires the three non-optional ones.
void writeBase(QJsonObject &object, const BaseChatConfig &config) {
    object.insert("model"_L1, config.model);
    object.insert("contextWindow"_L1, config.contextWindow);
    object.insert("maxOutput"_L1, config.maxOutput);
    insertFloat(object, "temperature"_L1, config.temperature);
    insertFloat(object, "presencePenalty"_L1, config.presencePenalty);
}

// The model and both limits are required; a stored limit of 0 is kept as 0 and resolved against
// the catalogue only later, by the effective getters.
void readBase(const QJsonObject &object, BaseChatConfig &config) {
    config.model = JsonFields::requiredString(object, "model"_L1);
    config.contextWindow = JsonFields::requiredInt64(object, "contextWindow"_L1);
    config.maxOutput = JsonFields::requiredInt64(object, "maxOutput"_L1);
    config.temperature = optionalFloat(object, "temperature"_L1);
    config.presencePenalty = optionalFloat(object, "presencePenalty"_L1);
}

// A pointer to member lets this one helper read either limit. The catalogue entry is looked up on
// every call, so a changed catalogue changes the result.
qint64 catalogueLimit(const QString &model, qint64 AIService::ChatModel::*limit) {
    return AIService::chatModel(model).*limit;
}

// The options map is keyed by an enumeration, so it is stored as a flat array that alternates
// the option's raw text and its value (a string, or null for an entry without text).
QJsonArray writeOptions(const QMap<AIService::ImageModelOption, std::optional<QString>> &options) {
    // QMap iterates in key order, so two equal maps always produce identical arrays.
    QJsonArray array;
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        array.append(AIService::toJson(it.key()));
        array.append(it.value() ? QJsonValue(*it.value()) : QJsonValue(QJsonValue::Null));
    }
    return array;
}

QMap<AIService::ImageModelOption, std::optional<QString>> readOptions(const QJsonArray &array) {
    // An odd length would leave an option name without its value, for example 3 elements give one
    // full pair and a name with nothing after it.
    if (array.size() % 2 != 0)
        throw DecodingError(DecodingError::Kind::DataCorrupted,
                            u"options: expected an even number of elements"_s);
    QMap<AIService::ImageModelOption, std::optional<QString>> options;
    // Because the size is even, i + 1 is always in range. If an option name appears twice, the
    // later pair overwrites the earlier one.
    for (qsizetype i = 0; i < array.size(); i += 2) {
        const AIService::ImageModelOption option = AIService::imageModelOptionFromJson(array.at(i));
        const QJsonValue value = array.at(i + 1);
        // Null maps back to nullopt, mirroring writeOptions; any other value must be a string or
        // toString throws.
        if (value.isNull())
            options.insert(option, std::nullopt);
        else
            options.insert(option, JsonFields::toString(value, u"options value"_s));
    }
    return options;
}
} // namespace

// For example, contextWindow 0 or -1 on "gpt-4o-mini" gives that model's catalogue window, while
// 4000 gives 4000.
qint64 BaseChatConfig::effectiveContextWindow() const {
    return contextWindow > 0 ? contextWindow
                             : catalogueLimit(model, &AIService::ChatModel::contextWindow);
}

qint64 BaseChatConfig::effectiveMaxOutput() const {
    return maxOutput > 0 ? maxOutput : catalogueLimit(model, &AIService::ChatModel::maxOutput);
}

ChatConfig::ImageGeneration ChatConfig::ImageGeneration::defaultOptions() {
    // An option whose catalogue list of choices is empty is left out of the map entirely, not
    // stored as nullopt.
    ImageGeneration group;
    group.enabled = false;
    group.model = u"dall-e-3"_s;
    const auto catalogue = OpenAI::imageModelOptions(OpenAI::ImageModel::dallE3);
    for (auto it = catalogue.cbegin(); it != catalogue.cend(); ++it) {
        if (!it.value().isEmpty())
            group.options.insert(it.key(), it.value().first().value);
    }
    return group;
}

ChatConfig::ImageGeneration
ChatConfig::ImageGeneration::currentValues(const AppSettings::ImageGenerationConfig &settings) {
    // All three options are always inserted, whatever the settings hold, so a chat made from
    // settings carries every key.
    ImageGeneration group;
    group.enabled = settings.enabled();
    group.model = settings.model();
    group.options.insert(AIService::ImageModelOption::imageSize, settings.imageSize());
    group.options.insert(AIService::ImageModelOption::quality, settings.imageQuality());
    group.options.insert(AIService::ImageModelOption::style, settings.imageStyle());
    return group;
}

ChatConfig::Tools ChatConfig::Tools::currentValues(const AppSettings::ToolsConfig &settings) {
    Tools group;
    group.enabled = settings.enabled();
    group.model = settings.model();
    group.contextWindow = settings.contextWindow();
    group.maxOutput = settings.maxOutput();
    group.knowledgeWindow = settings.knowledgeWindow();
    group.activeDirectory = settings.activeDirectory();
    group.shellPath = settings.shellPath();
    group.disabledTools = settings.disabledTools();
    return group;
}

ChatConfig ChatConfig::defaultConfig() {
    // A maxOutput of 0 means the model's own limit. The tools group shares the chat's model and
    // context window and adds a 3000 knowledge window.
    ChatConfig config;
    config.chat.model = kDefaultModel;
    config.chat.contextWindow = kDefaultContextWindow;
    config.chat.maxOutput = 0;
    config.imageGeneration = ImageGeneration::defaultOptions();
    config.vision.preserveInContext = false;
    config.tools.enabled = true;
    config.tools.model = kDefaultModel;
    config.tools.contextWindow = kDefaultContextWindow;
    config.tools.maxOutput = 0;
    config.tools.knowledgeWindow = kDefaultKnowledgeWindow;
    return config;
}

// For example, if the model's provider has no key but another provider does, the result is the
// first model of availableChatModels for those keys.
QString ChatConfig::reachableModel(const QString &model, const AIService::ProviderKeys &keys) {
    if (keys.has(AIService::chatModel(model).serviceType))
        return model;
    const QList<AIService::ChatModel> reachable = AIService::availableChatModels(keys);
    // Without any key nothing is reachable; the model stays for when a key is entered.
    return reachable.isEmpty() ? model : reachable.first().model;
}

ChatConfig ChatConfig::fromSettings(const AppSettings &settings) {
    // The keys are read once and used for both models, so the chat and tools groups are resolved
    // against the same set.
    const AIService::ProviderKeys keys = AIService::ProviderKeys::from(settings);
    ChatConfig config;
    config.chat.model = reachableModel(settings.chatConfig().model(), keys);
    config.chat.contextWindow = settings.chatConfig().contextWindow();
    config.chat.maxOutput = settings.chatConfig().maxOutput();
    config.imageGeneration = ImageGeneration::currentValues(settings.imageGenerationConfig());
    config.vision.preserveInContext = settings.visionConfig().preserveInContext();
    config.tools = Tools::currentValues(settings.toolsConfig());
    // currentValues copied the tools model from the settings as is, so it is resolved here after
    // the fact, just like the chat model.
    config.tools.model = reachableModel(config.tools.model, keys);
    return config;
}

ChatConfig ChatConfig::fromJsonData(const std::optional<QByteArray> &data) {
    // Absent data, such as a chat never stored with a configuration, gets the built-in values.
    if (!data)
        return defaultConfig();
    try {
        return fromJson(JsonFields::parseObject(*data));
    } catch (const DecodingError &) {
        // Nothing of a configuration that does not read survives, and nothing is reported.
        return defaultConfig();
    }
}

QJsonObject ChatConfig::toJson() const {
    QJsonObject chatObject;
    writeBase(chatObject, chat);

    QJsonObject imageObject{{"enabled"_L1, imageGeneration.enabled},
                            {"model"_L1, imageGeneration.model},
                            {"options"_L1, writeOptions(imageGeneration.options)}};

    QJsonObject visionObject{{"preserveInContext"_L1, vision.preserveInContext}};

    QJsonObject toolsObject;
    writeBase(toolsObject, tools);
    toolsObject.insert("enabled"_L1, tools.enabled);
    toolsObject.insert("knowledgeWindow"_L1, tools.knowledgeWindow);
    // activeDirectory and shellPath are the only tools fields that can be missing; fromJson reads
    // them as optional, so omitting them round-trips.
    JsonFields::insertIfPresent(toolsObject, "activeDirectory"_L1, tools.activeDirectory);
    JsonFields::insertIfPresent(toolsObject, "shellPath"_L1, tools.shellPath);
    toolsObject.insert("disabledTools"_L1, JsonFields::fromStringList(tools.disabledTools));

    return {{"chat"_L1, chatObject},
            {"imageGeneration"_L1, imageObject},
            {"vision"_L1, visionObject},
            {"tools"_L1, toolsObject}};
}

QByteArray ChatConfig::toJsonData() const {
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

// Reading stops at the first missing or mistyped field, which throws, so no partly filled
// configuration is ever returned.
ChatConfig ChatConfig::fromJson(const QJsonObject &json) {
    ChatConfig config;
    readBase(JsonFields::requiredObject(json, "chat"_L1), config.chat);

    const QJsonObject imageObject = JsonFields::requiredObject(json, "imageGeneration"_L1);
    config.imageGeneration.enabled = JsonFields::requiredBool(imageObject, "enabled"_L1);
    config.imageGeneration.model = JsonFields::requiredString(imageObject, "model"_L1);
    config.imageGeneration.options =
        readOptions(JsonFields::requiredArray(imageObject, "options"_L1));

    const QJsonObject visionObject = JsonFields::requiredObject(json, "vision"_L1);
    config.vision.preserveInContext =
        JsonFields::requiredBool(visionObject, "preserveInContext"_L1);

    const QJsonObject toolsObject = JsonFields::requiredObject(json, "tools"_L1);
    readBase(toolsObject, config.tools);
    config.tools.enabled = JsonFields::requiredBool(toolsObject, "enabled"_L1);
    config.tools.knowledgeWindow = JsonFields::requiredInt64(toolsObject, "knowledgeWindow"_L1);
    config.tools.activeDirectory = JsonFields::optionalString(toolsObject, "activeDirectory"_L1);
    config.tools.shellPath = JsonFields::optionalString(toolsObject, "shellPath"_L1);
    config.tools.disabledTools = JsonFields::toStringList(
        JsonFields::requiredArray(toolsObject, "disabledTools"_L1), u"disabledTools"_s);
    return config;
}
