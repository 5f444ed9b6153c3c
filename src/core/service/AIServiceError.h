#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A provider's own error body, thrown as it was decoded. People see its errorText(), which each
// provider composes from the body's fields.
class AIServiceError : public std::exception {
public:
    virtual QString errorText() const = 0;

    // errorText() as UTF-8, kept until the next call.
    const char *what() const noexcept override;

    // What a view shows for any thrown error: errorText() for an AIServiceError, the localized
    // description otherwise.
    static QString displayText(const std::exception &error);

private:
    mutable QByteArray m_what;
};
