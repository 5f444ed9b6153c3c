#include "core/settings/PersistablePropery.h"

#include "core/settings/AppSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMutex>
#include <QSettings>

#include <cstdio>
#include <variant>

namespace {

// One QSettings object is shared by every setting and may be reached from any thread.
QMutex storeMutex;

// A decoded value or the description of why the data did not decode. Descriptions never quote
// the data: a setting may hold a secret.
struct DecodeError {
    QString description;
};

template<typename T> using Decoded = std::variant<T, DecodeError>;

QString jsonTypeName(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

DecodeError mismatch(const QString &expected, const QJsonValue &found) {
    return DecodeError{QStringLiteral("Expected to decode %1 but found %2 instead.")
                           .arg(expected, jsonTypeName(found))};
}

template<typename T> struct Codec;

template<> struct Codec<QString> {
    static QString name() { return QStringLiteral("String"); }
    static QJsonValue encode(const QString &value) { return value; }
    static Decoded<QString> decode(const QJsonValue &json) {
        if (!json.isString())
            return mismatch(name(), json);
        return json.toString();
    }
};

template<> struct Codec<bool> {
    static QString name() { return QStringLiteral("Bool"); }
    static QJsonValue encode(bool value) { return value; }
    static Decoded<bool> decode(const QJsonValue &json) {
        if (!json.isBool())
            return mismatch(name(), json);
        return json.toBool();
    }
};

template<> struct Codec<qint64> {
    static QString name() { return QStringLiteral("Int"); }
    static QJsonValue encode(qint64 value) { return value; }
    static Decoded<qint64> decode(const QJsonValue &json) {
        if (!json.isDouble())
            return mismatch(name(), json);
        // toInteger() answers its fallback for a fraction or a number out of range; two
        // different fallbacks tell such a number from one that merely equals a fallback.
        const qint64 value = json.toInteger(0);
        if (value != json.toInteger(1))
            return DecodeError{QStringLiteral("The number is not an Int.")};
        return value;
    }
};

template<> struct Codec<QStringList> {
    static QString name() { return QStringLiteral("Array<String>"); }
    static QJsonValue encode(const QStringList &value) { return QJsonArray::fromStringList(value); }
    static Decoded<QStringList> decode(const QJsonValue &json) {
        if (!json.isArray())
            return mismatch(name(), json);
        QStringList list;
        const QJsonArray array = json.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (!array[i].isString())
                return DecodeError{
                    QStringLiteral("Element %1: %2")
                        .arg(i)
                        .arg(mismatch(QStringLiteral("String"), array[i]).description)};
            list.append(array[i].toString());
        }
        return list;
    }
};

template<> struct Codec<AppSettings::ColorTheme> {
    static QString name() { return QStringLiteral("ColorTheme"); }
    static QJsonValue encode(AppSettings::ColorTheme value) { return AppSettings::rawValue(value); }
    static Decoded<AppSettings::ColorTheme> decode(const QJsonValue &json) {
        if (!json.isString())
            return mismatch(QStringLiteral("String"), json);
        if (const auto theme = AppSettings::colorThemeFromRawValue(json.toString()))
            return *theme;
        return DecodeError{
            QStringLiteral("Cannot initialize ColorTheme from an invalid String value.")};
    }
};

// Qt's parser reads only arrays and objects at the top level; a stored value is any JSON
// value, so it is read as the single element of an array around it.
Decoded<QJsonValue> parseTopLevelValue(const QByteArray &data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson('[' + data + ']', &error);
    if (error.error != QJsonParseError::NoError)
        return DecodeError{
            QStringLiteral("The data is not valid JSON: %1.").arg(error.errorString())};
    if (document.array().size() != 1)
        return DecodeError{QStringLiteral("The data is not a single JSON value.")};
    return document.array().first();
}

QByteArray encodeTopLevelValue(const QJsonValue &value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

void printLine(const QString &line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

template<typename T> std::optional<T> PersistablePropery<T>::wrappedValue() const {
    QVariant stored;
    {
        QMutexLocker lock(&storeMutex);
        stored = m_store->value(m_key);
    }
    // The settings write the JSON text as data ("@ByteArray(true)" in the file); a value written
    // into the file by hand ("true", "8000") reads back as text, and stands for the same JSON.
    QByteArray data;
    if (stored.typeId() == QMetaType::QByteArray)
        data = stored.toByteArray();
    else if (stored.typeId() == QMetaType::QString)
        data = stored.toString().toUtf8();
    else
        return m_defaultValue;

    auto decode = [](const QByteArray &data) -> Decoded<T> {
        auto json = parseTopLevelValue(data);
        if (auto *error = std::get_if<DecodeError>(&json))
            return *error;
        return Codec<T>::decode(std::get<QJsonValue>(json));
    };
    auto decoded = decode(data);
    if (auto *value = std::get_if<T>(&decoded))
        return std::move(*value);
    printLine(QStringLiteral("Error decoding %1 for key %2: %3")
                  .arg(Codec<T>::name(), m_key, std::get<DecodeError>(decoded).description));
    return m_defaultValue;
}

template<typename T> bool PersistablePropery<T>::setWrappedValue(const std::optional<T> &value) {
    if (wrappedValue() == value)
        return false;
    const QByteArray data =
        value ? encodeTopLevelValue(Codec<T>::encode(*value)) : QByteArrayLiteral("null");
    QMutexLocker lock(&storeMutex);
    m_store->setValue(m_key, data);
    return true;
}

template<typename T> void PersistablePropery<T>::removeStoredValue() {
    QMutexLocker lock(&storeMutex);
    m_store->remove(m_key);
}

template class PersistablePropery<QString>;
template class PersistablePropery<bool>;
template class PersistablePropery<qint64>;
template class PersistablePropery<QStringList>;
template class PersistablePropery<AppSettings::ColorTheme>;
