/*
 * Builds the tool definitions a chat's model is offered, from the chat's config and the shared
 * registry, and yields none when the model cannot call tools.
 */
#include "ui/chat/ChatToolDefinitions.h"

#include "core/chat/Chat.h"
#include "core/service/AIServiceCatalogue.h"
#include "tools/GPTTools.h"
#include "tools/GenerateImageAssistant.h"

ChatSending::Tools chatToolDefinitions(GPTTools &registry, const Chat &chat) {
    const ChatConfig config = chat.config();
    if (!AIService::chatModel(config.chat.model).toolSupport)
        return std::nullopt;
    const GPTToolFunction::Type *imageTool =
        &GPTToolFunction::type<GPTToolFunction::GenerateImageAssistant>();
    if (!config.tools.enabled) {
        QList<const GPTToolFunction::Type *> only;
        if (config.imageGeneration.enabled)
            only.append(imageTool);
        return registry.toolDefinitions({}, only);
    }
    QList<const GPTToolFunction::Type *> exclude;
    if (!config.imageGeneration.enabled)
        exclude.append(imageTool);
    // Disabled tools are matched by their registration id but excluded by their type, the form
    // toolDefinitions takes.
    for (const auto &registration : registry.registeredFunctions())
        if (config.tools.disabledTools.contains(registration.id))
            exclude.append(registration.type);
    return registry.toolDefinitions(exclude);
}
