#pragma once

#include <QJsonValue>
#include <QString>

#include <variant>

// A JSON scalar of one of four kinds. It encodes as the bare scalar and decodes by trying, in
// this order, text, integer, boolean and real: 3 is an integer, 3.5 a real, "3" a text.
class AnyValue final {
public:
    enum class Kind { String, Int, Bool, Double };

    AnyValue(QString value)
        : m_value(std::move(value)) {}
    AnyValue(const char *value)
        : m_value(QString::fromUtf8(value)) {}
    AnyValue(qint64 value)
        : m_value(value) {}
    AnyValue(int value)
        : m_value(qint64(value)) {}
    AnyValue(bool value)
        : m_value(value) {}
    AnyValue(double value)
        : m_value(value) {}

    Kind kind() const { return Kind(m_value.index()); }
    QString stringValue() const { return std::get<QString>(m_value); }
    qint64 intValue() const { return std::get<qint64>(m_value); }
    bool boolValue() const { return std::get<bool>(m_value); }
    double doubleValue() const { return std::get<double>(m_value); }

    // The value as text, for clients whose wire form lists choices as text: a text unchanged,
    // numbers and booleans as JSON writes them.
    QString description() const;

    QJsonValue toJson() const;
    // Throws DecodingError "Expected String, Int, Bool, or Double" for null, arrays and objects.
    static AnyValue fromJson(const QJsonValue &json);

    bool operator==(const AnyValue &other) const = default;

private:
    std::variant<QString, qint64, bool, double> m_value;
};
