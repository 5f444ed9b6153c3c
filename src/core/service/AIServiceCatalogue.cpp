/*
 * Builds the fixed model catalogue from per-provider tables: each provider's model list is walked,
 * each model is mapped to a Row of label, logo, limits and support flags, and entry() joins that
 * row with the model's raw identifier and the provider's float option ranges. Every lookup and
 * filter rebuilds the whole list with allChatModels() or allImageModels() and then filters it, so
 * only the identifier-to-image hash is cached. The overloads taking ProviderKeys decide
 * availability from the keys given, while the keyless ones read ProviderKeys::current() at the
 * moment of the call. An unknown chat identifier falls back to an OpenAI entry, and an unknown
 * image identifier falls back to the first available image model.
 */
#include "core/service/AIServiceCatalogue.h"

#include "core/service/ProviderModelLists.h"

namespace AIService {

namespace {

using Option = ChatModel::Option;
using FloatOption = ChatModel::FloatOption;

// Groq and Google break out of the switch to the shared temperature-only range, as does any value
// the switch does not name. OpenAI adds a presencePenalty range, and Anthropic's temperature
// triple differs from the shared one only in its last value.
QMap<Option, FloatOption> floatOptionsOf(ServiceType type) {
    switch (type) {
    case ServiceType::openAI:
        return {{Option::temperature, {0, 0, 2}}, {Option::presencePenalty, {0.5f, -2, 2}}};
    case ServiceType::anthropic:
        return {{Option::temperature, {0, 0, 1}}};
    case ServiceType::groq:
    case ServiceType::google:
        break;
    }
    return {{Option::temperature, {0, 0, 2}}};
}

// One catalogue row kept as literal text and numbers; entry() reads the label as UTF-8 and the
// image name as Latin-1.
struct Row {
    const char *label;
    const char *modelImage;
    qint64 contextWindow;
    qint64 maxOutput;
    bool toolSupport;
    bool visionSupport;
};

// The model's identifier comes from the caller (the provider's raw value), not from the row, so a
// row carries only what is shown to the user and the limits.
ChatModel entry(QString model, ServiceType type, const Row &row) {
    return ChatModel{std::move(model),
                     QString::fromUtf8(row.label),
                     QString::fromLatin1(row.modelImage),
                     type,
                     row.contextWindow,
                     row.maxOutput,
                     row.toolSupport,
                     row.visionSupport,
                     floatOptionsOf(type)};
}

// The last enumerator breaks out to the trailing return, which also answers any value outside the
// listed cases, so every path yields a row; the other provider tables below follow the same
// pattern.
Row groqRow(Groq::ChatModel model) {
    using M = Groq::ChatModel;
    switch (model) {
    case M::llama3_70b:
        return {"Llama 3 70b", "meta logo s", 8192, 2048, true, false};
    case M::llama3_8b:
        return {"Llama 3 8b", "meta logo s", 8192, 2048, false, false};
    case M::llama31_70bVersatile:
        return {"Llama 3.1 70b (Preview)", "meta logo s", 8192, 2048, true, false};
    case M::llama31_8bInstant:
        return {"Llama 3.1 8b (Preview)", "meta logo s", 8192, 2048, false, false};
    case M::mixtral8x7b:
        return {"Mixtral 8x7B", "mixtral logo s", 32768, 4096, false, false};
    case M::gemma7b:
        return {"Gemma 7B", "google b logo s", 8192, 2048, false, false};
    case M::gemma2_9b:
        break;
    }
    return {"Gemma 2 9B", "google b logo s", 8192, 2048, false, false};
}

Row openAIRow(OpenAI::ChatModel model) {
    using M = OpenAI::ChatModel;
    switch (model) {
    case M::gpt4o:
        return {"GPT-4o", "openai logo s", 128000, 4096, true, true};
    case M::chatgpt4oLatest:
        return {"ChatGPT-4o Latest", "openai logo s", 128000, 16384, false, true};
    case M::gpt4oMini:
        return {"GPT-4o mini", "openai logo s", 128000, 16384, true, true};
    case M::gpt4Turbo:
        return {"GPT-4 Turbo", "openai logo s", 128000, 4096, true, true};
    case M::gpt35Turbo:
        break;
    }
    return {"GPT-3.5 Turbo", "openai logo s", 16385, 4096, true, false};
}

Row googleRow(Google::ChatModel model) {
    using M = Google::ChatModel;
    switch (model) {
    case M::gemini15Flash:
        return {"Gemini 1.5 Flash", "google logo s", 1000000, 8192, true, true};
    case M::gemini15Pro:
        return {"Gemini 1.5 Pro", "google logo s", 1000000, 8192, true, true};
    case M::gemini10Pro:
        break;
    }
    return {"Gemini 1.0 Pro", "google logo s", 32760, 8192, true, false};
}

Row anthropicRow(Anthropic::ChatModel model) {
    using M = Anthropic::ChatModel;
    switch (model) {
    case M::claude35Sonnet:
        return {"Claude 3.5 Sonnet", "claude logo s", 200000, 8192, true, true};
    case M::claude3Opus:
        return {"Claude 3 Opus", "claude logo s", 200000, 4096, true, true};
    case M::claude3Sonnet:
        return {"Claude 3 Sonnet", "claude logo s", 200000, 4096, true, true};
    case M::claude3Haiku:
        break;
    }
    // The label's spelling is the one users know from the model picker.
    return {"Claudd 3 Haiku", "claude logo s", 200000, 4096, true, true};
}

} // namespace

// The order of these loops fixes the catalogue order that the filters and lookups below keep; each
// call builds a fresh list.
QList<ChatModel> allChatModels() {
    QList<ChatModel> models;
    for (auto model : Groq::allChatModels())
        models.append(entry(Groq::rawValue(model), ServiceType::groq, groqRow(model)));
    for (auto model : OpenAI::allChatModels())
        models.append(entry(OpenAI::rawValue(model), ServiceType::openAI, openAIRow(model)));
    for (auto model : Google::allChatModels())
        models.append(entry(Google::rawValue(model), ServiceType::google, googleRow(model)));
    for (auto model : Anthropic::allChatModels())
        models.append(
            entry(Anthropic::rawValue(model), ServiceType::anthropic, anthropicRow(model)));
    return models;
}

const QHash<QString, std::optional<QString>> &chatModelsByID() {
    // A function-local static: built once, and concurrent first uses wait for that one build.
    static const QHash<QString, std::optional<QString>> byID = [] {
        QHash<QString, std::optional<QString>> result;
        // QHash::insert replaces an existing key, so if two entries shared an identifier, the
        // later entry's image would win.
        for (const ChatModel &model : allChatModels())
            result.insert(model.model, model.modelImage);
        return result;
    }();
    return byID;
}

QList<ChatModel> availableChatModels(const ProviderKeys &keys, std::optional<ServiceType> provider,
                                     const QList<QString> &excludingModels) {
    QList<ChatModel> models;
    // The loop walks a temporary list kept alive for its duration, so matching entries can be
    // moved out of it.
    for (ChatModel &model : allChatModels()) {
        // All three tests must pass; for example, with only an OpenAI key set and provider given
        // as anthropic, the result is empty.
        if (keys.has(model.serviceType) && (!provider || *provider == model.serviceType) &&
            !excludingModels.contains(model.model))
            models.append(std::move(model));
    }
    return models;
}

ChatModel chatModel(const QString &identifier) {
    // The first entry whose identifier matches exactly (case-sensitive QString equality) is
    // returned whole.
    for (ChatModel &model : allChatModels()) {
        if (model.model == identifier)
            return std::move(model);
    }
    // An identifier from an older configuration: stand in the OpenAI model it resolves to, with
    // that model's limits but without the catalogue's image and option ranges.
    const OpenAI::ChatModel resolved = OpenAI::resolveChatModel(identifier);
    // The fallback entry is built like a catalogue entry and then stripped of image and option
    // ranges, so callers can tell it from a listed model.
    ChatModel model = entry(OpenAI::rawValue(resolved), ServiceType::openAI, openAIRow(resolved));
    model.modelImage.reset();
    model.floatOptions.reset();
    return model;
}

QList<ImageModel> allImageModels() {
    QList<ImageModel> models;
    for (auto model : OpenAI::allImageModels())
        models.append(ImageModel{OpenAI::rawValue(model), ServiceType::openAI,
                                 OpenAI::imageModelOptions(model)});
    return models;
}

QList<ImageModel> availableImageModels(const ProviderKeys &keys,
                                       std::optional<ServiceType> provider) {
    QList<ImageModel> models;
    for (ImageModel &model : allImageModels()) {
        if (keys.has(model.serviceType) && (!provider || *provider == model.serviceType))
            models.append(std::move(model));
    }
    return models;
}

// A listed identifier is returned even when no key reaches its provider; the keys matter only for
// the fallback.
std::optional<ImageModel> imageModel(const ProviderKeys &keys, const QString &identifier) {
    for (ImageModel &model : allImageModels()) {
        if (model.model == identifier)
            return std::move(model);
    }
    const QList<ImageModel> available = availableImageModels(keys);
    // When no key reaches any image model, there is no fallback, and the caller gets no model.
    if (available.isEmpty())
        return std::nullopt;
    return available.first();
}

// The keyless overloads below only forward the current settings' keys to the keyed versions above.
QList<ChatModel> availableChatModels(std::optional<ServiceType> provider,
                                     const QList<QString> &excludingModels) {
    return availableChatModels(ProviderKeys::current(), provider, excludingModels);
}

QList<ImageModel> availableImageModels(std::optional<ServiceType> provider) {
    return availableImageModels(ProviderKeys::current(), provider);
}

std::optional<ImageModel> imageModel(const QString &identifier) {
    return imageModel(ProviderKeys::current(), identifier);
}

// The list holds one identifier per provider, in the same provider order as the catalogue.
QList<QString> titlePrefferedService() {
    return {QStringLiteral("llama3-70b-8192"), QStringLiteral("gpt-3.5-turbo"),
            QStringLiteral("gemini-1.5-flash"), QStringLiteral("claude-3-haiku-20240307")};
}

} // namespace AIService
