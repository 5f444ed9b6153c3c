/*
 * The UTF-8 copy is made once in the constructor, so what() returns a pointer that stays valid
 * while the error lives.
 */
#include "core/util/AppError.h"

AppError::AppError(QString text)
    : m_text(std::move(text))
    , m_utf8(m_text.toUtf8()) {}

QString localizedDescription(const std::exception &error) {
    if (const auto *appError = dynamic_cast<const AppError *>(&error))
        return appError->localizedDescription();
    return QString::fromUtf8(error.what());
}
