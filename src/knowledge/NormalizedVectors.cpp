/*
 * Keeps embedding rows scaled to unit length in one float array, with each row's offset, component
 * count and original length in parallel vectors indexed by row. append() takes the length from the
 * double dot product, so a zero, empty or non-finite vector becomes a row of length 0 that holds
 * no values.
 */
#include "knowledge/NormalizedVectors.h"

#include <cmath>

// Only capacity is set: rows times valuesPerRow floats, e.g. 1000 rows of 768 components reserve
// 768000 floats.
void NormalizedVectors::reserve(qsizetype rows, qsizetype valuesPerRow) {
    m_values.reserve(size_t(rows * valuesPerRow));
    m_offsets.reserve(size_t(rows));
    m_lengths.reserve(size_t(rows));
    m_norms.reserve(size_t(rows));
}

void NormalizedVectors::append(const QList<double> &vector) {
    // The offset is pushed before the zero check, so a row without direction still has an offset
    // and the parallel vectors stay the same size.
    m_offsets.push_back(qsizetype(m_values.size()));
    const double length = norm(vector);
    m_norms.push_back(length);
    if (length == 0) {
        m_lengths.push_back(0);
        return;
    }
    const double scale = 1.0 / length;
    m_lengths.push_back(vector.size());
    const size_t start = m_values.size();
    m_values.resize(start + size_t(vector.size()));
    float *row = m_values.data() + start;
    for (qsizetype i = 0; i < vector.size(); ++i)
        row[i] = float(vector[i] * scale);
}

// Capacities rather than sizes, so reserved but unused space counts too.
qsizetype NormalizedVectors::memoryUse() const {
    return qsizetype(m_values.capacity() * sizeof(float) +
                     (m_offsets.capacity() + m_lengths.capacity()) * sizeof(qsizetype) +
                     m_norms.capacity() * sizeof(double));
}

double NormalizedVectors::norm(const QList<double> &vector) {
    const double length = std::sqrt(dot(vector.constData(), vector.constData(), vector.size()));
    // The negated test also rejects NaN, which fails length > 0; a sum that overflows gives
    // infinity, which isfinite rejects.
    if (!(length > 0) || !std::isfinite(length))
        return 0;
    return length;
}

double NormalizedVectors::inverseNorm(const QList<double> &vector) {
    const double length = norm(vector);
    return length == 0 ? 0 : 1.0 / length;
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
    // The remaining fewer than eight components, e.g. count 10 leaves two.
    for (; i < count; ++i)
        total += a[i] * b[i];
    return total;
}

double NormalizedVectors::dot(const double *a, const double *b, qsizetype count) {
    // Four running sums: one would wait on every addition.
    double sums[4] = {};
    qsizetype i = 0;
    for (; i + 4 <= count; i += 4)
        for (int k = 0; k < 4; ++k)
            sums[k] += a[i + k] * b[i + k];
    double total = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    for (; i < count; ++i)
        total += a[i] * b[i];
    return total;
}
