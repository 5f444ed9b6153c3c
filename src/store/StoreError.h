#pragma once

#include <QString>

#include <stdexcept>

// A failure of the chat store: opening the file, a statement, or a store that is closed.
class StoreError final : public std::runtime_error {
public:
    explicit StoreError(const QString &text)
        : std::runtime_error(text.toStdString())
        , m_text(text) {}
    QString text() const { return m_text; }

private:
    QString m_text;
};
