#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

// What a tool hands back for the tool round to apply to the chat, beside the text the model
// reads. One closed set, so the round handles every kind and a new kind is a compile error there
// until it is handled.
namespace ToolOutput {

// A text to keep in the chat's memory.
struct Memory {
    QString content;
};

// A generated image, as Base64 text.
struct Image {
    std::optional<QString> imageBase64;
    std::optional<QString> revisedPrompt;
};

// A text file the model wrote; becomes a file fragment of the chat.
struct File {
    QString filename;
    std::optional<QString> content;
};

// The folder the user chose as the chat's active directory.
struct ActiveDirectory {
    QUrl dirURL;
};

using Any = std::variant<std::monostate, Memory, Image, File, ActiveDirectory>;

} // namespace ToolOutput
