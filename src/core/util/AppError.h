#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// An error thrown with a text meant for people. Views show localizedDescription(); what() gives
// the same text as UTF-8 for code that only knows std::exception.
class AppError : public std::exception {
public:
    explicit AppError(QString text);

    QString localizedDescription() const { return m_text; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_text;
    QByteArray m_utf8;
};

// The text a view shows for any thrown std::exception: an AppError's localized description,
// otherwise what() read as UTF-8.
QString localizedDescription(const std::exception &error);
