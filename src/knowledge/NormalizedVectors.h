#pragma once

#include <QList>
#include <QtGlobal>

#include <vector>

// Embedding vectors scaled to unit length once, as single-precision rows in one contiguous
// array, so comparing a question with a row is one dot product. A row keeps its own length and
// the Euclidean length of its original vector; a zero vector (or an empty one) has no direction
// and never matches anything.
class NormalizedVectors final {
public:
    void reserve(qsizetype rows, qsizetype valuesPerRow);
    void append(const QList<double> &vector);

    qsizetype size() const { return qsizetype(m_lengths.size()); }
    // The number of components of a row; 0 for a row without direction.
    qsizetype length(qsizetype row) const { return m_lengths[size_t(row)]; }
    const float *row(qsizetype row) const { return m_values.data() + m_offsets[size_t(row)]; }
    // The Euclidean length of the vector a row was made from, in double precision.
    double norm(qsizetype row) const { return m_norms[size_t(row)]; }
    // Bytes held for the rows.
    qsizetype memoryUse() const;

    // The unit vector of `vector` in single precision; empty when it has no direction.
    static std::vector<float> unit(const QList<double> &vector);
    // The Euclidean length of `vector`; 0 when it has no direction (or no finite length).
    static double norm(const QList<double> &vector);
    // 1 / the Euclidean length of `vector`; 0 when it has no direction (or no finite length).
    static double inverseNorm(const QList<double> &vector);
    // The dot product of two arrays of `count` floats.
    static float dot(const float *a, const float *b, qsizetype count);
    // The dot product of two arrays of `count` doubles.
    static double dot(const double *a, const double *b, qsizetype count);

private:
    std::vector<float> m_values;
    std::vector<qsizetype> m_offsets;
    std::vector<qsizetype> m_lengths;
    std::vector<double> m_norms;
};
