/*
 * Turns a provider error into display text: what() caches errorText() in m_what, and displayText()
 * chooses between errorText() and the localized description.
 */
#include "core/service/AIServiceError.h"

#include "core/util/AppError.h"

const char *AIServiceError::what() const noexcept {
    try {
        m_what = errorText().toUtf8();
    } catch (...) {
        // If building the text throws, the buffer is emptied so what() can keep its noexcept
        // promise.
        m_what.clear();
    }
    return m_what.constData();
}

QString AIServiceError::displayText(const std::exception &error) {
    if (const auto *serviceError = dynamic_cast<const AIServiceError *>(&error))
        return serviceError->errorText();
    return localizedDescription(error);
}
