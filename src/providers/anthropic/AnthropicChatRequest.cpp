#include "providers/anthropic/AnthropicChatRequest.h"

#include "core/service/AIServiceCatalogue.h"
#include "core/service/ProviderModelLists.h"
#include "core/util/AppError.h"
#include "core/util/FloatJson.h"
#include "core/util/JsonFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace Anthropic {

namespace {

using Content = ChatRequest::Message::Content;

Content textBlock(std::optional<QString> text) {
    Content block;
    block.type = QStringLiteral("text");
    block.text = std::move(text);
    return block;
}

// An image attachment with data is a base64 JPEG block (every image is sent as JPEG); a file
// with a name and a content is a text block; anything else gives nothing.
std::optional<Content> attachmentBlock(const AIService::Message::Attachment &attachment) {
    using Type = AIService::Message::Attachment::AttachmentType;
    if (attachment.type == Type::image && attachment.data) {
        Content block;
        block.type = QStringLiteral("image");
        block.source = QMap<QString, QString>{
            {QStringLiteral("type"), QStringLiteral("base64")},
            {QStringLiteral("media_type"), QStringLiteral("image/jpeg")},
            {QStringLiteral("data"), QString::fromLatin1(attachment.data->toBase64())}};
        return block;
    }
    if (attachment.type == Type::file && attachment.filename && attachment.fileContent)
        return textBlock(QStringLiteral("Attached file ") + *attachment.filename +
                         QStringLiteral(":\n") + *attachment.fileContent);
    return std::nullopt;
}

// The arguments as the JSON object they hold; {} when they hold none.
QJsonObject argumentsObject(const std::optional<QString> &arguments) {
    if (!arguments)
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(arguments->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

// What the user turn after a turn with calls the request does not offer tells the model, one
// line for each tool, in order.
QString refusedCallsText(const QStringList &names) {
    QStringList lines;
    for (const QString &name : names)
        lines.append(QStringLiteral("The tool \"%1\" is not available.").arg(name));
    return lines.join(QLatin1Char('\n'));
}

bool isEmptyText(const Content &block) {
    return block.type == QLatin1String("text") && block.text.value_or(QString()).isEmpty();
}

// Turns of the same role one after another become one: the API reads the roles as alternating.
// In a user turn the results come first, as the API wants them ahead of any other block, and an
// empty text block goes where other blocks stand.
QList<ChatRequest::Message> mergedTurns(const QList<ChatRequest::Message> &messages) {
    QList<ChatRequest::Message> merged;
    for (const ChatRequest::Message &message : messages) {
        if (!merged.isEmpty() && merged.last().role == message.role)
            merged.last().content.append(message.content);
        else
            merged.append(message);
    }
    for (ChatRequest::Message &turn : merged) {
        std::stable_partition(turn.content.begin(), turn.content.end(), [](const Content &block) {
            return block.type == QLatin1String("tool_result");
        });
        if (turn.content.size() > 1 &&
            !std::all_of(turn.content.cbegin(), turn.content.cend(), isEmptyText))
            turn.content.removeIf(isEmptyText);
    }
    return merged;
}

} // namespace

QJsonObject ChatRequest::Message::Content::toJson() const {
    QJsonObject json{{QLatin1String("type"), type}};
    JsonFields::insertIfPresent(json, QLatin1String("text"), text);
    JsonFields::insertIfPresent(json, QLatin1String("tool_use_id"), toolUseId);
    JsonFields::insertIfPresent(json, QLatin1String("content"), content);
    JsonFields::insertIfPresent(json, QLatin1String("id"), id);
    JsonFields::insertIfPresent(json, QLatin1String("name"), name);
    JsonFields::insertIfPresent(json, QLatin1String("input"), input);
    if (source) {
        QJsonObject sourceJson;
        for (auto it = source->cbegin(); it != source->cend(); ++it)
            sourceJson.insert(it.key(), it.value());
        json.insert(QLatin1String("source"), sourceJson);
    }
    return json;
}

ChatRequest::Message ChatRequest::Message::fromServiceMessage(const AIService::Message &message) {
    Message result;
    switch (message.role) {
    case AIService::Role::assistant:
        result.role = QStringLiteral("assistant");
        result.content = toolUseBlocks(message.toolCalls);
        if (message.content && !message.content->isEmpty())
            result.content.append(textBlock(message.content));
        break;
    case AIService::Role::tool: {
        result.role = QStringLiteral("user");
        Content block;
        block.type = QStringLiteral("tool_result");
        block.toolUseId = message.toolCallID;
        block.content = message.content;
        result.content.append(block);
        break;
    }
    case AIService::Role::user:
        result.role = QStringLiteral("user");
        for (const AIService::Message::Attachment &attachment : message.attachments) {
            if (auto block = attachmentBlock(attachment))
                result.content.append(*block);
        }
        // The API refuses an empty text block: a message of pictures alone sends only those.
        if (result.content.isEmpty() || (message.content && !message.content->isEmpty()))
            result.content.append(textBlock(message.content));
        break;
    case AIService::Role::system:
        break;
    }
    return result;
}

QList<ChatRequest::Message::Content>
ChatRequest::Message::toolUseBlocks(const std::optional<QList<AIService::ToolCall>> &toolCalls) {
    QList<Content> blocks;
    if (!toolCalls)
        return blocks;
    for (const AIService::ToolCall &call : *toolCalls) {
        Content block;
        block.type = QStringLiteral("tool_use");
        block.id = call.id;
        block.name = call.function.name;
        block.input = argumentsObject(call.function.arguments);
        blocks.append(block);
    }
    return blocks;
}

QJsonObject ChatRequest::Message::toJson() const {
    QJsonArray blocks;
    for (const Content &block : content)
        blocks.append(block.toJson());
    QJsonObject json{{QLatin1String("content"), blocks}};
    JsonFields::insertIfPresent(json, QLatin1String("role"), role);
    return json;
}

QJsonObject ChatRequest::Tool::Property::toJson() const {
    QJsonObject json{{QLatin1String("type"), type}, {QLatin1String("description"), description}};
    if (enumField)
        json.insert(QLatin1String("enum"), JsonFields::fromStringList(*enumField));
    return json;
}

ChatRequest::Tool::InputSchema ChatRequest::Tool::InputSchema::fromParameters(
    const AIService::ToolFunctionParameters &parameters) {
    InputSchema schema;
    schema.required = parameters.required;
    if (!parameters.properties)
        return schema;
    for (auto it = parameters.properties->cbegin(); it != parameters.properties->cend(); ++it) {
        Property property{it->type, it->description, std::nullopt};
        if (it->enumField) {
            // The API lists choices as texts; other values cannot be named and go as "".
            property.enumField = QList<QString>();
            for (const AnyValue &value : *it->enumField)
                property.enumField->append(
                    value.kind() == AnyValue::Kind::String ? value.stringValue() : QString());
        }
        schema.properties.insert(it.key(), property);
    }
    return schema;
}

QJsonObject ChatRequest::Tool::InputSchema::toJson() const {
    QJsonObject byName;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        byName.insert(it.key(), it->toJson());
    return {{QLatin1String("type"), type},
            {QLatin1String("required"), JsonFields::fromStringList(required)},
            {QLatin1String("properties"), byName}};
}

QJsonObject ChatRequest::Tool::toJson() const {
    QJsonObject json{{QLatin1String("name"), name}, {QLatin1String("description"), description}};
    if (inputSchema)
        json.insert(QLatin1String("input_schema"), inputSchema->toJson());
    return json;
}

ChatRequest ChatRequest::make(const QString &model, const QList<AIService::Message> &messages,
                              const std::optional<QList<AIService::Tool>> &tools, bool stream,
                              std::optional<qint64> maxTokens, std::optional<float> temperature) {
    ChatRequest request;
    request.model = model;
    request.stream = stream;
    request.maxTokens = maxTokens ? *maxTokens : defaultMaxTokens(model);
    request.temperature = temperature;

    QStringList systemTexts;
    QList<AIService::Message> rest;
    for (const AIService::Message &message : messages) {
        if (message.role != AIService::Role::system)
            rest.append(message);
        else if (message.content)
            systemTexts.append(*message.content);
    }
    request.system = systemTexts.join(QLatin1Char('\n'));

    // The conversation must open with the user.
    while (!rest.isEmpty() && rest.first().role != AIService::Role::user)
        rest.removeFirst();
    if (rest.isEmpty())
        throw AppError(QStringLiteral("There is no message to send"));

    QList<QString> toolNames;
    if (tools) {
        request.tools = QList<Tool>();
        for (const AIService::Tool &tool : *tools) {
            toolNames.append(tool.function.name);
            Tool requestTool{tool.function.name, tool.function.description, std::nullopt};
            if (tool.function.parameters)
                requestTool.inputSchema =
                    Tool::InputSchema::fromParameters(*tool.function.parameters);
            request.tools->append(requestTool);
        }
    }

    // The API refuses calls to tools the request does not offer, and any tool_result that does
    // not answer a tool_use of the assistant turn just before it. Only the unoffered calls go,
    // with their results: a turn keeps its text and its offered calls, and their results still
    // follow it. Leaving out the whole turn would hide the work its offered calls did, and the
    // model, seeing the conversation as it was before, would ask for the same calls again. A
    // result is sent only when a sent turn holds its call, and only once. The user turn after a
    // turn with unoffered calls says they were refused: without it the request could end with
    // the assistant's text, which the API takes for the start of the reply to go on with, and
    // the model would not learn why it got no result.
    QList<Message> converted;
    QSet<QString> openCallIds;
    QStringList refused;
    const auto tellRefused = [&converted, &refused] {
        if (refused.isEmpty())
            return;
        Message notice;
        notice.role = QStringLiteral("user");
        notice.content.append(textBlock(refusedCallsText(refused)));
        converted.append(notice);
        refused.clear();
    };
    for (AIService::Message message : rest) {
        if (message.role != AIService::Role::tool)
            tellRefused();
        if (message.toolCalls) {
            const QList<AIService::ToolCall> unoffered =
                unofferedToolCalls(*message.toolCalls, toolNames);
            // A result carries the call it answers: the result of an unoffered call goes too.
            if (!unoffered.isEmpty() && message.role == AIService::Role::tool)
                continue;
            if (message.role == AIService::Role::assistant)
                for (const AIService::ToolCall &call : unoffered)
                    if (!refused.contains(call.function.name))
                        refused.append(call.function.name);
            message.toolCalls->removeIf([&toolNames](const AIService::ToolCall &call) {
                return !toolNames.contains(call.function.name);
            });
        }
        if (message.role == AIService::Role::tool) {
            if (!message.toolCallID || !openCallIds.remove(*message.toolCallID))
                continue;
        }
        Message turn = Message::fromServiceMessage(message);
        // An assistant turn without text or calls (a reply cut off before it said anything, or
        // one whose every call was to a tool not offered) has no block to send, and the API
        // refuses an empty turn.
        if (turn.role == QLatin1String("assistant") && turn.content.isEmpty())
            continue;
        if (message.role == AIService::Role::assistant) {
            openCallIds.clear();
            for (const AIService::ToolCall &call :
                 message.toolCalls.value_or(QList<AIService::ToolCall>()))
                openCallIds.insert(call.id);
        } else if (message.role != AIService::Role::tool) {
            openCallIds.clear();
        }
        converted.append(turn);
    }
    tellRefused();
    request.messages = mergedTurns(converted);
    return request;
}

QJsonObject ChatRequest::toJson() const {
    QJsonArray messageArray;
    for (const Message &message : messages)
        messageArray.append(message.toJson());
    QJsonObject json{{QLatin1String("model"), model},
                     {QLatin1String("messages"), messageArray},
                     {QLatin1String("stream"), stream}};
    JsonFields::insertIfPresent(json, QLatin1String("system"), system);
    if (tools) {
        QJsonArray toolArray;
        for (const Tool &tool : *tools)
            toolArray.append(tool.toJson());
        json.insert(QLatin1String("tools"), toolArray);
    }
    JsonFields::insertIfPresent(json, QLatin1String("max_tokens"), maxTokens);
    if (temperature)
        json.insert(QLatin1String("temperature"), FloatJson::toJson(*temperature));
    return json;
}

QList<AIService::ToolCall> unofferedToolCalls(const QList<AIService::ToolCall> &toolCalls,
                                              const QList<QString> &toolNames) {
    QList<AIService::ToolCall> unoffered;
    for (const AIService::ToolCall &call : toolCalls) {
        if (!toolNames.contains(call.function.name))
            unoffered.append(call);
    }
    return unoffered;
}

qint64 defaultMaxTokens(const QString &model) {
    if (chatModelFromRawValue(model))
        return AIService::chatModel(model).maxOutput;
    // A model the catalogue does not list: the smallest limit of the Claude models it does.
    return 4096;
}

} // namespace Anthropic
