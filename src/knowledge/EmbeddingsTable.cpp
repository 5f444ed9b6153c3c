/*
 * Keeps the entry list and the text-to-row index in step: each insert either rewrites a vector in
 * place or appends a row and records its position.
 */
#include "knowledge/EmbeddingsTable.h"

void EmbeddingsTable::insert(const QString &text, const QList<double> &vector) {
    // A text seen before has its vector overwritten without changing its row.
    const auto found = m_index.constFind(text);
    if (found != m_index.constEnd()) {
        m_entries[*found].vector = vector;
        return;
    }
    m_index.insert(text, m_entries.size());
    m_entries.append(Entry{text, vector});
}

QList<double> EmbeddingsTable::vector(const QString &text) const {
    const auto found = m_index.constFind(text);
    return found == m_index.constEnd() ? QList<double>() : m_entries.at(*found).vector;
}
