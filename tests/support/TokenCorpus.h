#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

// The mixed text corpus with the reference tokenizer's ids (scripts/make-token-fixtures.js).
struct TokenCorpusDocument {
    QString name;
    QString text;
    QByteArray utf8;
    std::vector<std::uint32_t> ids;
    qint64 jsonTokens = 0; // tokens of the text's JSON string form
};

// Empty when the file is missing or unreadable.
inline QList<TokenCorpusDocument> loadTokenCorpus(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<TokenCorpusDocument> documents;
    const QJsonArray array = QJsonDocument::fromJson(file.readAll())["documents"].toArray();
    for (const QJsonValue &value : array) {
        TokenCorpusDocument document;
        document.name = value["name"].toString();
        document.text = value["text"].toString();
        document.utf8 = document.text.toUtf8();
        for (const QJsonValue &id : value["ids"].toArray())
            document.ids.push_back(std::uint32_t(id.toInteger()));
        document.jsonTokens = value["jsonTokens"].toInteger();
        documents.append(document);
    }
    return documents;
}
