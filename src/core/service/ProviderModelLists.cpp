/*
 * Keeps one table of wire identifiers for each provider's model enumeration. From each table it
 * derives the list of all models, a model's identifier, and the model named by an identifier. A
 * macro stamps those three namespace functions out over each table. resolveChatModel maps a
 * free-form identifier onto a known chat model by substring, and imageModelOptions gives the
 * option values offered for each image model.
 */
#include "core/service/ProviderModelLists.h"

#include <array>

namespace {

// The identifiers of one list, indexed by the enumeration's value.
template<typename Model, std::size_t N> struct ModelList {
    // identifiers[i] is the identifier of Model(i). The array's order must therefore follow the
    // enumeration's declaration order, and a new enumeration value needs its string at the same
    // position.
    std::array<const char *, N> identifiers;

    QList<Model> all() const {
        QList<Model> models;
        // The models are made by casting 0 to N-1, so the enumeration's values must run
        // consecutively from zero, with N of them.
        for (std::size_t i = 0; i < N; ++i)
            models.append(Model(i));
        return models;
    }

    QString rawValue(Model model) const {
        // at() checks bounds, so a model outside 0 to N-1 throws std::out_of_range instead of
        // reading past the table.
        return QString::fromLatin1(identifiers.at(std::size_t(model)));
    }

    std::optional<Model> fromRawValue(const QString &identifier) const {
        // This is an exact, case-sensitive linear search. An unknown identifier gives nullopt, and
        // the first matching index wins.
        for (std::size_t i = 0; i < N; ++i) {
            if (identifier == QLatin1String(identifiers[i]))
                return Model(i);
        }
        return std::nullopt;
    }
};

// The count in the template argument must equal the number of strings given, so that each
// enumeration value has its own identifier.
constexpr ModelList<Groq::ChatModel, 7> groqModels{
    {"llama3-70b-8192", "llama3-8b-8192", "llama-3.1-70b-versatile", "llama-3.1-8b-instant",
     "mixtral-8x7b-32768", "gemma-7b-it", "gemma2-9b-it"}};
constexpr ModelList<OpenAI::ChatModel, 5> openAIModels{
    {"gpt-4o", "chatgpt-4o-latest", "gpt-4o-mini", "gpt-4-turbo", "gpt-3.5-turbo"}};
constexpr ModelList<OpenAI::ImageModel, 2> openAIImageModels{{"dall-e-2", "dall-e-3"}};
constexpr ModelList<Google::ChatModel, 3> googleModels{
    {"gemini-1.5-flash", "gemini-1.5-pro", "gemini-1.0-pro"}};
constexpr ModelList<Anthropic::ChatModel, 4> anthropicModels{
    {"claude-3-5-sonnet-20240620", "claude-3-opus-20240229", "claude-3-sonnet-20240229",
     "claude-3-haiku-20240307"}};

} // namespace

// Defines allName, rawValue and fromRawValueName in Namespace over one table. rawValue is
// overloaded on the model type, so a namespace with two lists gets two rawValue overloads that
// only their parameter type tells apart.
#define TAVRIN_MODEL_LIST_FUNCTIONS(Namespace, Model, list, allName, fromRawValueName)             \
    QList<Namespace::Model> Namespace::allName() {                                                 \
        return list.all();                                                                         \
    }                                                                                              \
    QString Namespace::rawValue(Model model) {                                                     \
        return list.rawValue(model);                                                               \
    }                                                                                              \
    std::optional<Namespace::Model> Namespace::fromRawValueName(const QString &identifier) {       \
        return list.fromRawValue(identifier);                                                      \
    }

TAVRIN_MODEL_LIST_FUNCTIONS(Groq, ChatModel, groqModels, allChatModels, chatModelFromRawValue)
TAVRIN_MODEL_LIST_FUNCTIONS(OpenAI, ChatModel, openAIModels, allChatModels, chatModelFromRawValue)
TAVRIN_MODEL_LIST_FUNCTIONS(OpenAI, ImageModel, openAIImageModels, allImageModels,
                            imageModelFromRawValue)
TAVRIN_MODEL_LIST_FUNCTIONS(Google, ChatModel, googleModels, allChatModels, chatModelFromRawValue)
TAVRIN_MODEL_LIST_FUNCTIONS(Anthropic, ChatModel, anthropicModels, allChatModels,
                            chatModelFromRawValue)

#undef TAVRIN_MODEL_LIST_FUNCTIONS

OpenAI::ChatModel OpenAI::resolveChatModel(const QString &identifier) {
    // A substring test, not an exact match. "gpt-3.5-turbo" gives gpt35Turbo and "gpt-4-turbo"
    // gives gpt4o; an identifier containing neither falls back to gpt4oMini.
    if (identifier.contains(QLatin1String("gpt-3.5")))
        return ChatModel::gpt35Turbo;
    if (identifier.contains(QLatin1String("gpt-4")))
        return ChatModel::gpt4o;
    return ChatModel::gpt4oMini;
}

QMap<AIService::ImageModelOption, QList<AIService::ModelOptionValue>>
OpenAI::imageModelOptions(ImageModel model) {
    using AIService::ImageModelOption;
    using Values = QList<AIService::ModelOptionValue>;
    if (model == ImageModel::dallE2) {
        // This model offers only the size option, with three square sizes. Each entry pairs the
        // value string with a spaced form of it.
        return {{ImageModelOption::imageSize, Values{{"256x256", "256 x 256"},
                                                     {"512x512", "512 x 512"},
                                                     {"1024x1024", "1024 x 1024"}}}};
    }
    // Every other image model gets three options: sizes, quality and style.
    return {{ImageModelOption::imageSize, Values{{"1024x1024", "1024 x 1024"},
                                                 {"1792x1024", "1792 x 1024"},
                                                 {"1024x1792", "1024 x 1792"}}},
            {ImageModelOption::quality, Values{{"standard", "Standard"}, {"hd", "HD"}}},
            {ImageModelOption::style, Values{{"vivid", "Vivid"}, {"natural", "Natural"}}}};
}
