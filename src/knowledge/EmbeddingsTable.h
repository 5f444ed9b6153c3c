#pragma once

#include <QHash>
#include <QList>
#include <QString>

// Chunk texts with their vectors, each text once. Entries keep the order of the chunks that made
// them (a text that comes again keeps its first position), so a document built from a table
// reads in the order of its source.
class EmbeddingsTable final {
public:
    struct Entry {
        QString text;
        QList<double> vector;

        bool operator==(const Entry &) const = default;
    };

    // Stores the vector under the text: a new text goes to the end, a known one keeps its place
    // and gets the new vector.
    void insert(const QString &text, const QList<double> &vector);

    const QList<Entry> &entries() const { return m_entries; }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    bool contains(const QString &text) const { return m_index.contains(text); }
    // The vector of a text; empty when the text is not in the table.
    QList<double> vector(const QString &text) const;

    bool operator==(const EmbeddingsTable &other) const { return m_entries == other.m_entries; }

private:
    QList<Entry> m_entries;
    QHash<QString, qsizetype> m_index;
};
