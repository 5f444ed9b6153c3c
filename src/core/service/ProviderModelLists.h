#pragma once

#include "core/service/AIServiceModels.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// Each provider's model list, in catalogue order. A list is looked up by identifier with an exact,
// case-sensitive comparison; an identifier not in the list gives none. The provider clients add
// their services to these namespaces in their own files.

namespace Groq {

enum class ChatModel {
    llama3_70b,
    llama3_8b,
    llama31_70bVersatile,
    llama31_8bInstant,
    mixtral8x7b,
    gemma7b,
    gemma2_9b
};

QList<ChatModel> allChatModels();
QString rawValue(ChatModel model);
std::optional<ChatModel> chatModelFromRawValue(const QString &identifier);

} // namespace Groq

namespace OpenAI {

enum class ChatModel { gpt4o, chatgpt4oLatest, gpt4oMini, gpt4Turbo, gpt35Turbo };

QList<ChatModel> allChatModels();
QString rawValue(ChatModel model);
std::optional<ChatModel> chatModelFromRawValue(const QString &identifier);

// The OpenAI model that stands in for an identifier the catalogue does not know (a model of an
// older configuration): anything naming "gpt-3.5" is gpt-3.5-turbo, then anything naming "gpt-4"
// is gpt-4o, and everything else gpt-4o-mini. Both tests are case-sensitive.
ChatModel resolveChatModel(const QString &identifier);

enum class ImageModel { dallE2, dallE3 };

QList<ImageModel> allImageModels();
QString rawValue(ImageModel model);
std::optional<ImageModel> imageModelFromRawValue(const QString &identifier);

// The values each image model accepts per option, the model's default first. "dall-e-2" has
// sizes only.
QMap<AIService::ImageModelOption, QList<AIService::ModelOptionValue>>
imageModelOptions(ImageModel model);

} // namespace OpenAI

namespace Google {

enum class ChatModel { gemini15Flash, gemini15Pro, gemini10Pro };

QList<ChatModel> allChatModels();
QString rawValue(ChatModel model);
std::optional<ChatModel> chatModelFromRawValue(const QString &identifier);

} // namespace Google

namespace Anthropic {

enum class ChatModel { claude35Sonnet, claude3Opus, claude3Sonnet, claude3Haiku };

QList<ChatModel> allChatModels();
QString rawValue(ChatModel model);
std::optional<ChatModel> chatModelFromRawValue(const QString &identifier);

} // namespace Anthropic
