/*
 * Provides small double-precision linear algebra: a row-major matrix with shape-keeping copies, a
 * 4 x 4 factorisation with its solver, a 3 x 3 singular value decomposition and a rigid fit
 * between paired point sets. The fit feeds the points' 3 x 3 covariance to the decomposition and
 * assembles a rotation from its two factors. Crout4x4 keeps its factors and a work vector in the
 * object, so decompose must have returned true before solve is called.
 */
#include "Tracking/Geometry/DenseSolvers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace VRIX
{
// Multiplying in 64 bits keeps large sizes from wrapping. Elements start at 0; an empty shape owns
// no array.
DynamicMatrix::DynamicMatrix(uint32_t rows, uint32_t columns)
    : m_Stride(columns), m_Columns(columns), m_Rows(rows),
      m_Elements(uint64_t(rows) * columns > 0 ? new double[uint64_t(rows) * columns]() : nullptr)
{
}

// The source is laid out column by column with stride entries between columns, while this matrix
// is row by row, so the copy transposes the layout. With stride 4, element (row 1, column 2) comes
// from source[9].
DynamicMatrix& DynamicMatrix::assignFromStrided(const double* source, uint32_t rows, uint32_t columns,
                                                uint32_t stride)
{
    // Only an empty matrix takes the source's shape. Otherwise the shape stays, the overlapping
    // top-left part is overwritten and the remaining elements keep their values.
    if (m_Rows == 0 || m_Columns == 0)
    {
        const uint64_t count = uint64_t(rows) * columns;
        if (count != uint64_t(m_Rows) * m_Columns || (count > 0 && m_Elements == nullptr))
        {
            delete[] m_Elements;
            m_Elements = count > 0 ? new double[count] : nullptr;
        }
        m_Rows = rows;
        m_Columns = columns;
        m_Stride = columns;
    }
    const uint32_t fitRows = std::min(m_Rows, rows);
    const uint32_t fitColumns = std::min(m_Columns, columns);
    for (uint32_t column = 0; column < fitColumns; ++column)
        for (uint32_t row = 0; row < fitRows; ++row)
            m_Elements[uint64_t(row) * m_Stride + column] = source[uint64_t(column) * stride + row];
    return *this;
}

DynamicMatrix& DynamicMatrix::assign(const DynamicMatrix& source)
{
    if (this == &source)
        return *this;
    if (m_Rows == 0 || m_Columns == 0)
    {
        const uint64_t count = uint64_t(source.m_Rows) * source.m_Columns;
        if (count != uint64_t(m_Rows) * m_Columns || (count > 0 && m_Elements == nullptr))
        {
            delete[] m_Elements;
            m_Elements = count > 0 ? new double[count] : nullptr;
        }
        m_Rows = source.m_Rows;
        m_Columns = source.m_Columns;
        // The new array is packed even if the source's stride is wider than its columns, which is
        // why the copy below goes row by row.
        m_Stride = m_Columns;
    }
    // Only what fits: a smaller matrix keeps its shape.
    const uint32_t rows = std::min(m_Rows, source.m_Rows);
    const uint32_t columns = std::min(m_Columns, source.m_Columns);
    for (uint32_t row = 0; row < rows; ++row)
        std::memcpy(m_Elements + uint64_t(row) * m_Stride, source.m_Elements + uint64_t(row) * source.m_Stride,
                    columns * sizeof(double));
    return *this;
}

// Crout's scheme for A = L U with a unit diagonal on U: step j finds column j of L, then row j of
// U, each from entries already finished.
bool Crout4x4::decompose(const double a[16])
{
    double l[4][4] = {}, u[4][4] = {};
    for (int j = 0; j < 4; ++j)
    {
        u[j][j] = 1;
        for (int i = j; i < 4; ++i)
        {
            double sum = a[i * 4 + j];
            for (int k = 0; k < j; ++k)
                sum -= l[i][k] * u[k][j];
            l[i][j] = sum;
        }
        // There are no row exchanges, so a zero pivot (a[0] == 0, for instance) ends the work
        // here, with first and second still holding their previous contents.
        if (l[j][j] == 0)
            return false;
        for (int i = j + 1; i < 4; ++i)
        {
            double sum = a[j * 4 + i];
            for (int k = 0; k < j; ++k)
                sum -= l[j][k] * u[k][i];
            u[j][i] = sum / l[j][j];
        }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            // The factors are stored transposed: first = U^T is lower triangular, second = L^T
            // upper triangular. Their product is A^T, so solve treats a as laid out column by
            // column; for a symmetric matrix this makes no difference.
            first[r * 4 + c] = u[c][r];
            second[r * 4 + c] = l[c][r];
        }
    std::memset(scratch, 0, sizeof scratch);
    return true;
}

// Solves first * y = b, then second * x = y, with y in scratch. If a is the identity except a[1] =
// 2, then b = (1, 5, 0, 0) gives x = (1, 3, 0, 0). b is fully consumed before x is written, so
// both may be the same array. Calls on one object share scratch and must not overlap.
void Crout4x4::solve(const double b[4], double x[4])
{
    // Forward with the first block's lower triangle.
    for (int i = 0; i < 4; ++i)
    {
        double sum = b[i];
        for (int k = 0; k < i; ++k)
            sum -= first[i * 4 + k] * scratch[k];
        scratch[i] = sum / first[i * 4 + i];
    }
    // Back with the second block's upper triangle.
    for (int i = 3; i >= 0; --i)
    {
        double sum = scratch[i];
        for (int k = i + 1; k < 4; ++k)
            sum -= second[i * 4 + k] * x[k];
        x[i] = sum / second[i * 4 + i];
    }
}

namespace
{
double Dot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void RotateRows(double (&m)[3][3], int i, int j, double c, double s)
{
    for (int k = 0; k < 3; ++k)
    {
        // Both old values are read first, because the second assignment still needs the x that the
        // first one overwrites.
        const double x = m[i][k], y = m[j][k];
        m[i][k] = c * x + s * y;
        m[j][k] = c * y - s * x;
    }
}

// A unit row orthogonal to the earlier ones: (1/3, 1/3, 1/3) made orthogonal
// in two passes (each step rescaled by the sum of absolute components), then
// the axes in turn should that vanish, so the search always ends.
void ReplaceZeroRow(double (&a)[3][3], int row)
{
    const double starts[4][3] = {{1.0 / 3, 1.0 / 3, 1.0 / 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const auto& start : starts)
    {
        double w[3] = {start[0], start[1], start[2]};
        bool vanished = false;
        // Rows before this one must already be unit length and mutually orthogonal. With (1, 0, 0)
        // and (0, 1, 0) above, the first start shrinks to (0, 0, 1). The second pass removes what
        // rounding left of the earlier rows.
        for (int pass = 0; pass < 2 && !vanished; ++pass)
            for (int k = 0; k < row && !vanished; ++k)
            {
                const double d = Dot(w, a[k]);
                for (int c = 0; c < 3; ++c)
                    w[c] -= d * a[k][c];
                // What is left of a unit-sized start below this is rounding.
                const double scale = std::fabs(w[0]) + std::fabs(w[1]) + std::fabs(w[2]);
                if (scale < 1e-9)
                    vanished = true;
                else
                    for (double& value : w)
                        value /= scale;
            }
        if (vanished)
            continue;
        const double norm = std::sqrt(Dot(w, w));
        if (norm > 1e-12)
        {
            for (int c = 0; c < 3; ++c)
                a[row][c] = w[c] / norm;
            return;
        }
    }
}
}

// One-sided Jacobi: rotates pairs of rows of a until they are orthogonal. Their lengths are then
// the singular values, and v gathers the same rotations, so the original a equals v^T times the
// rotated a. a is overwritten.
void JacobiSvd3(double a[3][3], double singular[3], double v[3][3], uint32_t flags)
{
    double (&m)[3][3] = *reinterpret_cast<double (*)[3][3]>(a);
    double (&vm)[3][3] = *reinterpret_cast<double (*)[3][3]>(v);
    const bool buildV = (flags & kSvdBuildV) != 0;
    if (buildV)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                vm[r][c] = r == c ? 1 : 0;
    // s holds the squared row lengths, kept up to date through the sweeps.
    double s[3];
    for (int i = 0; i < 3; ++i)
        s[i] = Dot(m[i], m[i]);
    static const int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int sweep = 1; sweep <= 30; ++sweep)
    {
        bool rotated = false;
        for (const auto& pair : kPairs)
        {
            const int i = pair[0], j = pair[1];
            const double d = Dot(m[i], m[j]);
            // Compares the cosine of the angle between the rows with a tolerance. The <= also
            // skips a pair with a zero row, where r could be 0 and the divisions below would fail.
            if (std::fabs(d) <= 1.2e-6 * std::sqrt(s[i] * s[j]))
                continue;
            const double p = 2 * d, q = s[i] - s[j], r = std::hypot(p, q);
            double cosine, sine, delta;
            // Either branch adds two non-negative numbers under the root, avoiding cancellation,
            // and leaves row i the longer. Rows (2, 1, 0) and (1, 2, 0) give p = 8, q = 0, delta =
            // 4: squared lengths 5 and 5 become 9 and 1, singular values 3 and 1.
            if (q < 0)
            {
                sine = std::sqrt((r - q) / (2 * r));
                cosine = p / (2 * r * sine);
                delta = (r - q) / 2;
            }
            else
            {
                cosine = std::sqrt((q + r) / (2 * r));
                sine = p / (2 * r * cosine);
                delta = p * p / 2 / (q + r);
            }
            RotateRows(m, i, j, cosine, sine);
            if (buildV)
                RotateRows(vm, i, j, cosine, sine);
            // Odd sweeps adjust the squared lengths by delta, which is cheap; even sweeps
            // recompute them, so rounding does not build up.
            if (sweep % 2 == 1)
            {
                s[i] += delta;
                s[j] -= delta;
            }
            else
            {
                s[i] = Dot(m[i], m[i]);
                s[j] = Dot(m[j], m[j]);
            }
            rotated = true;
        }
        if (!rotated)
            break;
    }
    for (int i = 0; i < 3; ++i)
        singular[i] = std::sqrt(Dot(m[i], m[i]));
    // Two passes over neighbours sort three values in descending order: 1, 2, 3 becomes 2, 3, 1,
    // then 3, 2, 1. Rows of m and v move along to stay paired. Without either flag the order is
    // left alone.
    if ((flags & (kSvdNormaliseRows | kSvdBuildV)) != 0)
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < 2; ++i)
                if (singular[i] < singular[i + 1])
                {
                    std::swap(singular[i], singular[i + 1]);
                    std::swap(m[i], m[i + 1]);
                    if (buildV)
                        std::swap(vm[i], vm[i + 1]);
                }
    if ((flags & kSvdNormaliseRows) != 0)
        for (int i = 0; i < 3; ++i)
        {
            // Zero rows come last after the sort, so the rows above are already normalised when
            // ReplaceZeroRow relies on them.
            if (singular[i] > 0)
                for (double& value : m[i])
                    value /= singular[i];
            else
                ReplaceZeroRow(m, i);
        }
}

// Finds R and t that carry p onto q in the least-squares sense, written as R row by row, then t.
// The return value describes the input, not the fit: the squared mean distance of the pairs before
// alignment. Distances 1 and 3 give 4.
double RigidAlignment(const double* p, const double* q, uint32_t n, double result[12])
{
    float distance = 0;
    double pMean[3] = {}, qMean[3] = {};
    for (uint32_t i = 0; i < n; ++i)
    {
        double squared = 0;
        for (int c = 0; c < 3; ++c)
        {
            const double d = p[i * 3 + c] - q[i * 3 + c];
            squared += d * d;
            pMean[c] += p[i * 3 + c];
            qMean[c] += q[i * 3 + c];
        }
        distance += static_cast<float>(std::sqrt(squared));
    }
    const double meanDistance = n > 0 ? double(distance) / n : 0;
    for (int c = 0; c < 3; ++c)
    {
        pMean[c] = n > 0 ? pMean[c] / n : 0;
        qMean[c] = n > 0 ? qMean[c] / n : 0;
    }
    std::vector<double> pc(uint64_t(n) * 3), qc(uint64_t(n) * 3);
    for (uint32_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
        {
            pc[i * 3 + c] = p[i * 3 + c] - pMean[c];
            qc[i * 3 + c] = q[i * 3 + c] - qMean[c];
        }
    // Centring removed the translation, so H depends on rotation alone. With no points or a single
    // one H is zero, and the outcome is a rotation made from ReplaceZeroRow's rows, not the
    // identity.
    double h[3][3] = {};
    for (uint32_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                h[a][b] += pc[i * 3 + a] * qc[i * 3 + b];
    // H = V^T . S . N (rows of N: the normalised rows of the rotated H), so
    // the rotation carrying p onto q is N^T . D . V.
    double singular[3], v[3][3];
    JacobiSvd3(h, singular, v, kSvdNormaliseRows | kSvdBuildV);
    double rotation[3][3];
    auto build = [&](double last) {
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                rotation[a][b] = h[0][a] * v[0][b] + h[1][a] * v[1][b] + last * h[2][a] * v[2][b];
    };
    build(1);
    const double determinant =
        rotation[0][0] * (rotation[1][1] * rotation[2][2] - rotation[1][2] * rotation[2][1]) -
        rotation[0][1] * (rotation[1][0] * rotation[2][2] - rotation[1][2] * rotation[2][0]) +
        rotation[0][2] * (rotation[1][0] * rotation[2][1] - rotation[1][1] * rotation[2][0]);
    // A negative determinant means a reflection. Flipping the term of the smallest singular value,
    // last after the sort, gives a proper rotation at the least cost to the fit.
    if (determinant < 0)
        build(-1);
    // Gram-Schmidt on the rows.
    for (int r = 0; r < 3; ++r)
    {
        // The decomposition stops at a tolerance, so its rows are only nearly orthogonal; this
        // restores them before the translation is computed from the rotation.
        for (int k = 0; k < r; ++k)
        {
            const double d = Dot(rotation[r], rotation[k]);
            for (int c = 0; c < 3; ++c)
                rotation[r][c] -= d * rotation[k][c];
        }
        const double norm = std::sqrt(Dot(rotation[r], rotation[r]));
        if (norm > 0)
            for (double& value : rotation[r])
                value /= norm;
    }
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            result[r * 3 + c] = rotation[r][c];
        // Chosen so that the mean of p lands exactly on the mean of q, up to rounding.
        result[9 + r] = qMean[r] - Dot(rotation[r], pMean);
    }
    return meanDistance * meanDistance;
}
}
