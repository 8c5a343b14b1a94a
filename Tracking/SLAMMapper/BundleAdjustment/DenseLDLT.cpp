/*
 * Solves the small dense symmetric systems of bundle adjustment by factoring A into L D L^T in
 * place, in single precision and without reordering rows. A successful factor() has to come first,
 * since solve() and inverse() only read the matrix it leaves behind. Both run a forward sweep
 * through L and then share one routine for the division by D and the backward sweep through L^T.
 */
#include "Tracking/SLAMMapper/BundleAdjustment/DenseLDLT.h"

#include <cstring>
#include <utility>

#include "Tracking/Image/Core/LinAlgKernels.h"

namespace VRIX
{
void DenseVectorF::resize(int32_t n)
{
    if (n != count)
    {
        delete[] data;
        data = n > 0 ? new float[static_cast<size_t>(n)] : nullptr;
        count = n;
    }
    // Reached for an unchanged count too, so old contents never survive a resize.
    setZero();
}

void DenseVectorF::setZero()
{
    if (count > 0)
        std::memset(data, 0, sizeof(float) * static_cast<size_t>(count));
}

namespace
{
// Sums of 8 or more terms go through the kernel table (a vector form may
// serve them).
float Dot(const float* a, const float* b, int32_t n)
{
    if (n >= 8)
        return linAlgKernels().dot(a, b, n);
    float sum = 0.0f;
    for (int32_t k = 0; k < n; ++k)
        sum += a[k] * b[k];
    return sum;
}
}

bool LDLTFactorF::factor(const FloatMatrix& a, float shift)
{
    if (matrix.rows != a.rows || matrix.columns != a.columns)
        matrix.resize(a.rows, a.columns);
    if (!matrix.assign(a))
        return false;
    const int32_t n = matrix.rows;
    // The shift goes into the copy, so the caller can retry with another shift on the same a.
    if (shift != 0.0f)
        for (int32_t i = 0; i < n; ++i)
            matrix.at(i, i) += shift;
    scratch.resize(n);
    float* s = scratch.data;
    for (int32_t i = 0; i < n; ++i)
    {
        float* row = matrix.data + static_cast<int64_t>(i) * matrix.rowStride;
        // Row i left of the diagonal already holds finished L entries, and s keeps them multiplied
        // by D for the pivot and for every row below. For rows (4, 2) and (2, 3): D0 = 4, L10 =
        // 0.5, then s[0] = 2 and D1 = 3 - 0.5 * 2 = 2.
        for (int32_t j = 0; j < i; ++j)
            s[j] = row[j] * matrix.at(j, j);
        const float d = row[i] - Dot(row, s, i);
        // A false return leaves the matrix half factored, unusable for solving.
        if (d == 0.0f)
            return false;
        row[i] = d;
        const float inverse = 1.0f / d;
        for (int32_t l = i + 1; l < n; ++l)
        {
            float* below = matrix.data + static_cast<int64_t>(l) * matrix.rowStride;
            below[i] = (below[i] - Dot(below, s, i)) * inverse;
        }
    }
    return true;
}

void LDLTFactorF::divideAndBackSubstitute(int32_t first, float* y) const
{
    const int32_t n = matrix.rows;
    for (int32_t i = first; i < n; ++i)
        y[i] /= matrix.data[static_cast<int64_t>(i) * matrix.rowStride + i];
    for (int32_t i = n - 1; i >= 0; --i)
    {
        float sum = y[i];
        // L^T is read down column i of the lower triangle; the upper one still holds input values.
        for (int32_t j = i + 1; j < n; ++j)
            sum -= matrix.data[static_cast<int64_t>(j) * matrix.rowStride + i] * y[j];
        y[i] = sum;
    }
}

void LDLTFactorF::solve(const float* b, DenseVectorF& x) const
{
    const int32_t n = matrix.rows;
    // This clears x before b is read, so b must not point into x.
    x.resize(n);
    float* y = x.data;
    for (int32_t i = 0; i < n; ++i)
    {
        const float* row = matrix.data + static_cast<int64_t>(i) * matrix.rowStride;
        float sum = b[i];
        for (int32_t j = 0; j < i; ++j)
            sum -= row[j] * y[j];
        y[i] = sum;
    }
    divideAndBackSubstitute(0, y);
}

void LDLTFactorF::inverse(FloatMatrix& out) const
{
    const int32_t n = matrix.rows;
    if (out.rows != n || out.columns != n)
        out.resize(n, n);
    for (int32_t e = 0; e < n; ++e)
    {
        float* y = out.data + static_cast<int64_t>(e) * out.rowStride;
        std::memset(y, 0, sizeof(float) * static_cast<size_t>(n));
        // The forward sweep starts at row e: the unit vector is zero above.
        y[e] = 1.0f;
        for (int32_t i = e + 1; i < n; ++i)
        {
            const float* row = matrix.data + static_cast<int64_t>(i) * matrix.rowStride;
            float sum = 0.0f;
            for (int32_t j = e; j < i; ++j)
                sum -= row[j] * y[j];
            y[i] = sum;
        }
        // Only the division can skip the rows before e; the backward sweep still fills them.
        divideAndBackSubstitute(e, y);
    }
}
}
