#include "knowledge/NormalizedVectors.h"

#include <cmath>

void NormalizedVectors::reserve(qsizetype rows, qsizetype valuesPerRow) {
    m_values.reserve(size_t(rows * valuesPerRow));
    m_offsets.reserve(size_t(rows));
    m_lengths.reserve(size_t(rows));
}

void NormalizedVectors::append(const QList<double> &vector) {
    m_offsets.push_back(qsizetype(m_values.size()));
    const double scale = inverseNorm(vector);
    if (scale == 0) {
        m_lengths.push_back(0);
        return;
    }
    m_lengths.push_back(vector.size());
    const size_t start = m_values.size();
    m_values.resize(start + size_t(vector.size()));
    float *row = m_values.data() + start;
    for (qsizetype i = 0; i < vector.size(); ++i)
        row[i] = float(vector[i] * scale);
}

qsizetype NormalizedVectors::memoryUse() const {
    return qsizetype(m_values.capacity() * sizeof(float) +
                     (m_offsets.capacity() + m_lengths.capacity()) * sizeof(qsizetype));
}

double NormalizedVectors::inverseNorm(const QList<double> &vector) {
    // Four running sums: one would wait on every addition.
    double sums[4] = {};
    qsizetype i = 0;
    for (; i + 4 <= vector.size(); i += 4)
        for (int k = 0; k < 4; ++k)
            sums[k] += vector[i + k] * vector[i + k];
    double squares = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    for (; i < vector.size(); ++i)
        squares += vector[i] * vector[i];
    const double norm = std::sqrt(squares);
    if (!(norm > 0) || !std::isfinite(norm))
        return 0;
    return 1.0 / norm;
}

std::vector<float> NormalizedVectors::unit(const QList<double> &vector) {
    const double scale = inverseNorm(vector);
    if (scale == 0)
        return {};
    std::vector<float> result(size_t(vector.size()));
    for (qsizetype i = 0; i < vector.size(); ++i)
        result[size_t(i)] = float(vector[i] * scale);
    return result;
}

float NormalizedVectors::dot(const float *a, const float *b, qsizetype count) {
    // Eight running sums the compiler keeps in vector registers; one sum would serialise on the
    // additions.
    float sums[8] = {};
    qsizetype i = 0;
    for (; i + 8 <= count; i += 8)
        for (int k = 0; k < 8; ++k)
            sums[k] += a[i + k] * b[i + k];
    float total =
        ((sums[0] + sums[4]) + (sums[1] + sums[5])) + ((sums[2] + sums[6]) + (sums[3] + sums[7]));
    for (; i < count; ++i)
        total += a[i] * b[i];
    return total;
}
