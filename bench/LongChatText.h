#pragma once

#include "core/chat/ChatMessage.h"

#include <QString>

#include <memory>

// The messages of a heavy user's long chat: questions and answers alternating, most of about
// 16 KB, every 200th of about 100 KB. Answers are of the usual shape (paragraphs with bold words
// and inline code, a list, a code block); questions are plain paragraphs. No two paragraphs are
// the same, as in a real chat.
namespace LongChatText {

inline qsizetype lengthOf(int index) {
    return index % 200 == 199 ? 100 * 1024 : 16 * 1024;
}

inline QString paragraph(int index, int number, bool markdown) {
    const QString bold = markdown ? QStringLiteral("**%1**") : QStringLiteral("%1");
    const QString code = markdown ? QStringLiteral("`%1`") : QStringLiteral("%1");
    return QStringLiteral("Paragraph %1 of message %2 goes over the idea once more, in other "
                          "words: the %3 part keeps its state in %4 and hands it on when the "
                          "caller asks for it, so that nothing is computed twice. It takes a "
                          "few sentences to say, and a few more to say why it matters here.\n\n")
        .arg(number)
        .arg(index)
        .arg(bold.arg(QStringLiteral("value%1").arg(number * 7 + index)),
             code.arg(QStringLiteral("cache_%1").arg(index % 97 + number)));
}

inline QString text(int index) {
    const bool answer = index % 2 == 1;
    const qsizetype length = lengthOf(index);
    QString text;
    text.reserve(length + 512);
    if (answer) {
        text += QStringLiteral("Here is answer %1.\n\n- one point\n- another point\n- a third "
                               "one\n\n```cpp\nint value = %1;\nreturn value * 2;\n```\n\n")
                    .arg(index);
    }
    for (int number = 1; text.size() < length; ++number)
        text += paragraph(index, number, answer);
    return text;
}

inline std::shared_ptr<ChatMessage> message(int index) {
    return std::make_shared<ChatMessage>(QStringLiteral("M%1").arg(index),
                                         index % 2 == 1 ? ChatRole::assistant : ChatRole::user,
                                         text(index));
}

} // namespace LongChatText
