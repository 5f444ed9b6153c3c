/*
 * Implements the chat service on top of the Gemini client. Both send paths first check
 * attachments. makeChat then joins the system messages into one text, takes the last non-system
 * message as the new content, and converts the remaining messages into history through
 * makeContent. Tools are turned into function declarations with schemas. The whole-reply path
 * returns only the text and the token counts, while the streamed path hands the Gemini generator
 * to AIServiceResponseSequence.
 */
#include "providers/google/GoogleChatService.h"

#include "providers/google/GoogleAIServiceResponseSequence.h"

#include "core/util/AppError.h"
#include "core/util/UnsupportedFunctionError.h"

#include <QJsonDocument>
#include <QStringList>

namespace Google {

namespace {

// Only the 1.5 models take a system instruction; the others get the system text as a first
// user turn.
bool takesSystemInstruction(const QString &model) {
    // A name that chatModelFromRawValue does not recognize gives no model, so it takes the
    // first-user-turn route.
    const std::optional<ChatModel> known = chatModelFromRawValue(model);
    return known == ChatModel::gemini15Flash || known == ChatModel::gemini15Pro;
}

// System texts are joined with newlines in message order. System messages without content are
// skipped, and with no system message the result is an empty string.
QString systemText(const QList<AIService::Message> &messages) {
    QStringList texts;
    for (const AIService::Message &message : messages) {
        if (message.role == AIService::Role::system && message.content)
            texts.append(*message.content);
    }
    return texts.join(QLatin1Char('\n'));
}

// The arguments text of a call as the object the API wants; text that is no object gives none.
QJsonObject callArguments(const std::optional<QString> &arguments) {
    if (!arguments)
        return {};
    // Text that does not parse, or that parses to an array, yields an empty object from object().
    return QJsonDocument::fromJson(arguments->toUtf8()).object();
}

} // namespace

ChatService::ChatService(QString model, QString apiKey, AIService::Config serviceConfig,
                         QUrl baseUrl)
    : m_model(std::move(model))
    , m_apiKey(std::move(apiKey))
    , m_serviceConfig(serviceConfig)
    , m_baseUrl(std::move(baseUrl)) {}

QCoro::Task<AIService::ChatResponse>
ChatService::sendMessage(QList<AIService::Message> messages,
                         std::optional<QList<AIService::Tool>> tools,
                         std::optional<qint64> maxTokens, Cancellation cancellation) {
    // Both of these steps may throw, and they do so before any request is made.
    checkAttachments(messages);
    const PreparedChat prepared = makeChat(messages, tools, maxTokens, m_serviceConfig.temperature);
    // Only the new message is sent here; the history already sits in the chat.
    QList<Gemini::Content> contents{prepared.content};
    const Gemini::Response reply =
        co_await prepared.chat.sendMessage(std::move(contents), cancellation);

    // Function calls of a whole reply are not passed on: tools run only in streamed exchanges.
    AIService::Message message;
    message.role = AIService::Role::assistant;
    message.content = reply.text();
    AIService::ChatResponse response;
    response.message = message;
    if (reply.usageMetadata) {
        response.inputTokens = reply.usageMetadata->promptTokenCount;
        response.outputTokens = reply.usageMetadata->candidatesTokenCount;
    }
    co_return response;
}

AIServiceResponeSequence ChatService::sendMessageStream(QList<AIService::Message> messages,
                                                        std::optional<QList<AIService::Tool>> tools,
                                                        std::optional<qint64> maxTokens,
                                                        Cancellation cancellation) {
    // The check and makeChat run when this method is called, not when the stream is first
    // advanced, so their errors are thrown from this call.
    checkAttachments(messages);
    const PreparedChat prepared = makeChat(messages, tools, maxTokens, m_serviceConfig.temperature);
    return AIServiceResponseSequence(
               prepared.chat.sendMessageStream({prepared.content}, std::move(cancellation)))
        .chunks();
}

void ChatService::checkAttachments(const QList<AIService::Message> &messages) const {
    // Only the newest message's attachments are checked.
    if (messages.isEmpty() || messages.last().attachments.isEmpty())
        return;
    if (chatModelFromRawValue(m_model) == ChatModel::gemini10Pro)
        throw UnsupportedFunctionError(QStringLiteral("This model doesn't support files"), true);
}

ChatService::PreparedChat ChatService::makeChat(const QList<AIService::Message> &messages,
                                                const std::optional<QList<AIService::Tool>> &tools,
                                                std::optional<qint64> maxTokens,
                                                std::optional<float> temperature) const {
    const QString system = systemText(messages);
    QList<AIService::Message> rest;
    for (const AIService::Message &message : messages) {
        if (message.role != AIService::Role::system)
            rest.append(message);
    }
    // A list that holds only system messages throws here.
    if (rest.isEmpty())
        throw AppError(QStringLiteral("There is no message to send"));
    // For [system S, user A, assistant B, user C], the system text is S, the history is [user A,
    // model B] and the new content is user C.
    const AIService::Message newMessage = rest.takeLast();
    QList<Gemini::Content> history = makeHistory(rest);

    const Gemini::GenerationConfig generationConfig{temperature, maxTokens};
    // There is always exactly one Tool; with no tools given, its declaration list is empty.
    const QList<Gemini::Tool> modelTools{Gemini::Tool{makeToolDeclarations(tools)}};
    std::optional<QList<QString>> systemInstruction;
    // Otherwise the system text becomes a leading user turn, even when it is empty.
    if (takesSystemInstruction(m_model))
        systemInstruction = QList<QString>{system};
    else
        history.prepend(Gemini::Content{QStringLiteral("user"), {Gemini::Part::makeText(system)}});

    const Gemini::GenerativeModel model(m_model, m_apiKey, generationConfig, modelTools,
                                        systemInstruction, Gemini::RequestOptions(), m_baseUrl);
    return {model.startChat(std::move(history)), makeContent(newMessage)};
}

Gemini::Content ChatService::makeContent(const AIService::Message &message) {
    const QString text = message.content.value_or(QString());
    // A tool result is sent as a "function" turn named after the first tool call's function, with
    // the text wrapped under "content". A tool message without calls falls through to the user
    // case.
    if (message.role == AIService::Role::tool && message.toolCalls &&
        !message.toolCalls->isEmpty()) {
        return {QStringLiteral("function"),
                {Gemini::Part::makeFunctionResponse(message.toolCalls->first().function.name,
                                                    {{QLatin1String("content"), text}})}};
    }
    if (message.role == AIService::Role::assistant) {
        // The API takes a function response only after the model turn that called it: the
        // calls go in the model turn, in call order, after its text.
        QList<Gemini::Part> parts;
        if (!text.isEmpty())
            parts.append(Gemini::Part::makeText(text));
        for (const AIService::ToolCall &call :
             message.toolCalls.value_or(QList<AIService::ToolCall>()))
            parts.append(Gemini::Part::makeFunctionCall(call.function.name,
                                                        callArguments(call.function.arguments)));
        // An assistant message with neither text nor calls still sends one empty text part.
        if (parts.isEmpty())
            parts.append(Gemini::Part::makeText(text));
        return {QStringLiteral("model"), parts};
    }
    // User messages, and every other role that reaches here, send the text part first and then the
    // image parts.
    return {QStringLiteral("user"),
            QList<Gemini::Part>{Gemini::Part::makeText(text)} + makeImageParts(message)};
}

QList<Gemini::Content> ChatService::makeHistory(const QList<AIService::Message> &messages) {
    QList<Gemini::Content> history;
    history.reserve(messages.size());
    for (const AIService::Message &message : messages)
        history.append(makeContent(message));
    return history;
}

// Only image attachments that carry data are sent, and each is labelled image/jpeg whatever its
// bytes are.
QList<Gemini::Part> ChatService::makeImageParts(const AIService::Message &message) {
    QList<Gemini::Part> parts;
    for (const AIService::Message::Attachment &attachment : message.attachments) {
        if (attachment.type == AIService::Message::Attachment::AttachmentType::image &&
            attachment.data)
            parts.append(
                Gemini::Part::makeInlineData(QStringLiteral("image/jpeg"), *attachment.data));
    }
    return parts;
}

QList<Gemini::FunctionDeclaration>
ChatService::makeToolDeclarations(const std::optional<QList<AIService::Tool>> &tools) {
    QList<Gemini::FunctionDeclaration> declarations;
    if (!tools)
        return declarations;
    for (const AIService::Tool &tool : *tools) {
        Gemini::FunctionDeclaration declaration{
            tool.function.name, tool.function.description, {}, std::nullopt};
        if (const auto &parameters = tool.function.parameters) {
            if (parameters->properties) {
                for (auto it = parameters->properties->cbegin();
                     it != parameters->properties->cend(); ++it)
                    declaration.properties.insert(it.key(), makeSchema(it.value()));
            }
            // `required` is copied as given, even when there are no properties.
            declaration.required = parameters->required;
        }
        // A function must declare some parameter; one that takes none gets a stand-in.
        if (declaration.properties.isEmpty())
            declaration.properties.insert(QStringLiteral("none"), Gemini::Schema());
        declarations.append(declaration);
    }
    return declarations;
}

// Non-string enum values become empty strings, and any enum sets the format to "enum". An array
// gets an items schema typed from the first listed item type, or string when none is listed; for
// ["Integer", "string"] the items are INTEGER.
Gemini::Schema ChatService::makeSchema(const AIService::ToolFunctionProperty &property) {
    Gemini::Schema schema;
    schema.type = schemaType(property.type);
    schema.description = property.description;
    if (property.enumField) {
        schema.format = QStringLiteral("enum");
        QList<QString> values;
        for (const AnyValue &value : *property.enumField)
            values.append(value.kind() == AnyValue::Kind::String ? value.stringValue() : QString());
        schema.enumValues = values;
    }
    if (schema.type == Gemini::SchemaType::ARRAY) {
        const bool hasItems = property.itemsType && !property.itemsType->isEmpty();
        Gemini::Schema items;
        items.type = schemaType(hasItems ? property.itemsType->first() : QStringLiteral("string"));
        schema.items = std::make_shared<const Gemini::Schema>(items);
    }
    return schema;
}

// Matching ignores case, so "Double" gives NUMBER. Any name not listed here, including "object",
// gives STRING.
Gemini::SchemaType ChatService::schemaType(const QString &typeName) {
    const QString name = typeName.toLower();
    if (name == QLatin1String("double") || name == QLatin1String("number"))
        return Gemini::SchemaType::NUMBER;
    if (name == QLatin1String("int") || name == QLatin1String("integer"))
        return Gemini::SchemaType::INTEGER;
    if (name == QLatin1String("bool") || name == QLatin1String("boolean"))
        return Gemini::SchemaType::BOOLEAN;
    if (name == QLatin1String("array"))
        return Gemini::SchemaType::ARRAY;
    return Gemini::SchemaType::STRING;
}

} // namespace Google
