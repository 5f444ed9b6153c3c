#pragma once

#include <QUrl>

namespace OpenAI {

// OpenAI's API host. Every OpenAI service takes another base address only for tests.
inline QUrl defaultBaseUrl() {
    return QUrl(QStringLiteral("https://api.openai.com"));
}

} // namespace OpenAI
