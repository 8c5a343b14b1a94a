/*
 * Builds the dense normal equations of a set of 6-unknown poses and solves them through an L D L^T
 * factor. A caller sizes the system with resize, zeroes it, adds weighted pairs with addPair, then
 * hands it to LDLFactor::factorise and passes g to solve. Both factorise overloads meet in
 * factoriseFrom, which reads its source through an element callback, so the source stays unchanged
 * and the factor keeps values of its own. assign bypasses that path and installs finished factor
 * values.
 */
#include "Tracking/SLAMPackages/Formats/PosePairSystem.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace VRIX
{
PosePairSystem::PosePairSystem()
{
    clear();
    for (double& value : g)
        value = 0;
}

bool PosePairSystem::resize(int64_t n)
{
    if (n == m_Size || n == -1)
        return true;
    // n x n elements must be countable.
    if (n < 0 || n > INT32_MAX)
        return false;
    // The bound on n keeps this product in range: 2147483647 squared is about 4.6e18, which fits
    // 64 bits.
    const uint64_t elements = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
    if (m_H.size() != elements && !m_H.resize(elements))
        return false;
    if (g.size() != static_cast<uint64_t>(n) && !g.resize(static_cast<uint64_t>(n)))
        return false;
    if (x.size() != static_cast<uint64_t>(n) && !x.resize(static_cast<uint64_t>(n)))
        return false;
    m_Size = n;
    return true;
}

void PosePairSystem::clear()
{
    // g is left alone, so a caller that reuses the system has to zero it separately.
    for (double& value : m_H)
        value = 0;
}

bool PosePairSystem::addPair(const double ji[36], const double jj[36], const double r[6], double w, int64_t i,
                             int64_t j)
{
    // i and j are scalar offsets, not pose numbers: with 12 unknowns the second pose is at 6, the
    // largest offset accepted.
    if (i < 0 || j < 0 || i + 6 > m_Size || j + 6 > m_Size)
        return false;
    // (A^T B)[a][b] = sum over the residual rows k of A[k][a] B[k][b].
    const auto block = [&](const double* a, const double* b, int64_t row, int64_t column, bool transposedToo) {
        for (int p = 0; p < 6; ++p)
            for (int q = 0; q < 6; ++q)
            {
                double sum = 0;
                for (int k = 0; k < 6; ++k)
                    sum += a[6 * k + p] * b[6 * k + q];
                h(row + p, column + q) += w * sum;
                if (transposedToo)
                    h(column + q, row + p) += w * sum;
            }
    };
    block(ji, ji, i, i, false);
    block(jj, jj, j, j, false);
    // The mirrored write keeps H symmetric. It also holds for i == j, where the block and its
    // transpose both land on the diagonal block, as expanding (Ji + Jj)^T (Ji + Jj) requires.
    block(ji, jj, i, j, true);
    for (int p = 0; p < 6; ++p)
    {
        double si = 0, sj = 0;
        for (int k = 0; k < 6; ++k)
        {
            si += ji[6 * k + p] * r[k];
            sj += jj[6 * k + p] * r[k];
        }
        g[static_cast<uint64_t>(i + p)] += w * si;
        g[static_cast<uint64_t>(j + p)] += w * sj;
    }
    return true;
}

bool LDLFactor::factorise(const PosePairSystem& system)
{
    return factoriseFrom(
        system.size(),
        [](const void* source, int64_t row, int64_t column) {
            return static_cast<const PosePairSystem*>(source)->h(row, column);
        },
        &system, 0.0);
}

bool LDLFactor::factorise(const DynamicMatrix& matrix, uint32_t n, double shift)
{
    if (n > matrix.rows() || n > matrix.columns())
        return false;
    return factoriseFrom(
        n,
        [](const void* source, int64_t row, int64_t column) {
            return static_cast<const DynamicMatrix*>(source)->at(static_cast<uint32_t>(row),
                                                                 static_cast<uint32_t>(column));
        },
        &matrix, shift);
}

bool LDLFactor::factoriseFrom(int64_t n, double (*entry)(const void*, int64_t, int64_t), const void* source,
                              double shift)
{
    if (!m_M.resize(static_cast<uint64_t>(n * n)))
        return false;
    // L(col, k) D(k) for the column's k, once per column: each row's sum is
    // then one dot product over contiguous entries.
    if (!m_Work.resize(static_cast<uint64_t>(n)))
        return false;
    m_Size = n;
    double* m = m_M.data();
    double* scaled = m_Work.data();
    for (int64_t col = 0; col < n; ++col)
    {
        const double* lc = m + col * n;
        // Only entries on and below the diagonal are read and written. For [4 2; 2 3], D starts
        // with 4 and L(1,0) = 2 / 4 = 0.5; then scaled[0] = 2 and the second pivot is 3 - 0.5 * 2
        // = 2.
        double d = entry(source, col, col) + shift;
        for (int64_t k = 0; k < col; ++k)
        {
            scaled[k] = lc[k] * m[k * n + k];
            d -= lc[k] * scaled[k];
        }
        // NaN passes the first test and is caught by isfinite. Negative pivots are accepted, since
        // no square root is taken.
        if (!(d != 0) || !std::isfinite(d))
        {
            m_Size = 0;
            m_M.clear();
            return false;
        }
        m[col * n + col] = d;
        for (int64_t row = col + 1; row < n; ++row)
        {
            const double* lr = m + row * n;
            double v = entry(source, row, col);
            for (int64_t k = 0; k < col; ++k)
                v -= lr[k] * scaled[k];
            m[row * n + col] = v / d;
        }
    }
    return true;
}

bool LDLFactor::assign(int64_t n, const double* values)
{
    if (n < 0 || !m_M.resize(static_cast<uint64_t>(n * n)))
        return false;
    if (n > 0)
        std::memcpy(m_M.data(), values, static_cast<size_t>(n * n) * sizeof(double));
    m_Size = n;
    return true;
}

bool LDLFactor::solve(const KitVector<double>& b, KitVector<double>& x) const
{
    const int64_t n = m_Size;
    if (b.size() != static_cast<uint64_t>(n) || (x.size() != b.size() && !x.resize(b.size())))
        return false;
    const double* m = m_M.data();
    // b[row] is read before x[row] is written, so x may be the same vector as b.
    for (int64_t row = 0; row < n; ++row)
    {
        double v = b[static_cast<uint64_t>(row)];
        for (int64_t k = 0; k < row; ++k)
            v -= m[row * n + k] * x[static_cast<uint64_t>(k)];
        x[static_cast<uint64_t>(row)] = v;
    }
    for (int64_t row = 0; row < n; ++row)
        x[static_cast<uint64_t>(row)] /= m[row * n + row];
    // L^T is read as the columns of L. With the factor above and b = (8, 8), the three passes give
    // (8, 4), (2, 2) and x = (1, 2).
    for (int64_t row = n - 1; row >= 0; --row)
    {
        double v = x[static_cast<uint64_t>(row)];
        for (int64_t k = row + 1; k < n; ++k)
            v -= m[k * n + row] * x[static_cast<uint64_t>(k)];
        x[static_cast<uint64_t>(row)] = v;
    }
    return true;
}
}
