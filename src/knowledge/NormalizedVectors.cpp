#include "knowledge/NormalizedVectors.h"

#include <cmath>

void NormalizedVectors::reserve(qsizetype rows, qsizetype valuesPerRow) {
    m_values.reserve(size_t(rows * valuesPerRow));
    m_offsets.reserve(size_t(rows));
    m_lengths.reserve(size_t(rows));
}

void NormalizedVectors::append(const QList<double> &vector) {
    const std::vector<float> unitVector = unit(vector);
    m_offsets.push_back(qsizetype(m_values.size()));
    m_lengths.push_back(qsizetype(unitVector.size()));
    m_values.insert(m_values.end(), unitVector.begin(), unitVector.end());
}

qsizetype NormalizedVectors::memoryUse() const {
    return qsizetype(m_values.capacity() * sizeof(float) +
                     (m_offsets.capacity() + m_lengths.capacity()) * sizeof(qsizetype));
}

std::vector<float> NormalizedVectors::unit(const QList<double> &vector) {
    double squares = 0;
    for (const double value : vector)
        squares += value * value;
    const double norm = std::sqrt(squares);
    if (!(norm > 0) || !std::isfinite(norm))
        return {};
    std::vector<float> result;
    result.reserve(size_t(vector.size()));
    for (const double value : vector)
        result.push_back(float(value / norm));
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
