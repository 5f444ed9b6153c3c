/*
 * Encodes an OpenAI chat-completions body. makeMessages turns one neutral message into a wire
 * message made of content parts. Each record's toJson writes only its set fields under camelCase
 * names and converts them to snake_case itself, so a parent inserts its children already converted
 * and then converts only its own keys.
 */
#include "providers/openai/OpenAIChatRequest.h"

#include <QJsonArray>

using namespace Qt::Literals::StringLiterals;
using HttpExchangeJson::snakeCaseKeys;
using HttpExchangeJson::toJsonArray;

namespace OpenAI {

QString rawValue(Message::ImageUrl::ImageDetail detail) {
    switch (detail) {
    case Message::ImageUrl::ImageDetail::low:
        return u"low"_s;
    case Message::ImageUrl::ImageDetail::high:
        return u"high"_s;
    // Both auto_ and any value outside the enum leave the switch and give "auto".
    case Message::ImageUrl::ImageDetail::auto_:
        break;
    }
    return u"auto"_s;
}

QString rawValue(Message::Content::ContentType type) {
    // Every type except text is written as "image_url".
    return type == Message::Content::ContentType::text ? u"text"_s : u"image_url"_s;
}

QJsonObject StreamOptions::toJson() const {
    return snakeCaseKeys({{u"includeUsage"_s, includeUsage}});
}

QJsonObject Message::ImageUrl::toJson() const {
    QJsonObject json;
    if (url)
        json.insert(u"url"_s, *url);
    if (detail)
        json.insert(u"detail"_s, rawValue(*detail));
    return snakeCaseKeys(json);
}

QJsonObject Message::Content::toJson() const {
    QJsonObject json;
    if (type)
        json.insert(u"type"_s, rawValue(*type));
    if (text)
        json.insert(u"text"_s, *text);
    if (imageUrl)
        json.insert(u"imageUrl"_s, imageUrl->toJson());
    return snakeCaseKeys(json);
}

Message Message::makeMessages(const AIService::Message &message) {
    using Type = AIService::Message::Attachment::AttachmentType;
    // The text part always comes first. Then come the images and then the files, in two passes, so
    // the order of the attachments never matters. Example: attachments [file a.txt, image] give
    // the text part, then the image, then "Attached file a.txt:\n" followed by the file's text.
    QList<Content> parts{{Content::ContentType::text, message.content, std::nullopt}};
    for (const auto &attachment : message.attachments) {
        if (attachment.type == Type::image && attachment.data) {
            // Every image is labelled JPEG whatever its bytes are. Images without data are
            // skipped.
            const QString url =
                u"data:image/jpeg;base64,"_s + QString::fromLatin1(attachment.data->toBase64());
            parts.append(
                {Content::ContentType::imageUrl, std::nullopt, ImageUrl{url, std::nullopt}});
        }
    }
    for (const auto &attachment : message.attachments) {
        // A file needs both a name and its text; a file missing either one is left out.
        if (attachment.type == Type::file && attachment.filename && attachment.fileContent) {
            parts.append(
                {Content::ContentType::text,
                 u"Attached file "_s + *attachment.filename + u":\n"_s + *attachment.fileContent,
                 std::nullopt});
        }
    }
    Message result;
    result.role = message.role;
    result.content = parts;
    if (message.role == AIService::Role::assistant)
        result.toolCalls = message.toolCalls;
    result.toolCallID = message.toolCallID;
    return result;
}

QJsonObject Message::toJson() const {
    QJsonObject json;
    if (role)
        json.insert(u"role"_s, AIService::rawValue(*role));
    if (content)
        json.insert(u"content"_s, toJsonArray(*content));
    if (toolCalls)
        json.insert(u"toolCalls"_s, toJsonArray(*toolCalls));
    if (toolCallID)
        json.insert(u"toolCallID"_s, *toolCallID);
    return snakeCaseKeys(json);
}

QJsonObject ChatRequest::toJson() const {
    // fields() gives the shared keys in camelCase. The two OpenAI-only keys join them before the
    // single conversion to snake_case.
    QJsonObject json = fields();
    if (streamOptions)
        json.insert(u"streamOptions"_s, streamOptions->toJson());
    if (presencePenalty)
        json.insert(u"presencePenalty"_s, FloatJson::toJson(*presencePenalty));
    return snakeCaseKeys(json);
}

} // namespace OpenAI
