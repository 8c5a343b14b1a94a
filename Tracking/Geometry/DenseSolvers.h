#pragma once
#include <cstdint>

// Small dense solvers in double precision for the calibrators: a rows x
// columns matrix that is copied around, a 4 x 4 Crout factorisation, a 3 x 3
// one-sided Jacobi SVD and the rigid alignment of two point sets.
namespace VRIX
{
class DynamicMatrix
{
public:
    DynamicMatrix() = default;
    DynamicMatrix(uint32_t rows, uint32_t columns);
    ~DynamicMatrix() { delete[] m_Elements; }
    DynamicMatrix(const DynamicMatrix&) = delete;
    DynamicMatrix& operator=(const DynamicMatrix&) = delete;

    // An empty matrix takes the source's shape; a non-empty one keeps its
    // shape and storage and receives the part of the source that fits in
    // its top-left corner (the rest stays).
    DynamicMatrix& assign(const DynamicMatrix& source);
    // The rows x columns block whose element (r, c) is source[c * stride +
    // r] (columns stride apart), under the same rule: an empty matrix takes
    // the block's shape, a non-empty one receives the part that fits.
    DynamicMatrix& assignFromStrided(const double* source, uint32_t rows, uint32_t columns, uint32_t stride);

    uint32_t rows() const { return m_Rows; }
    uint32_t columns() const { return m_Columns; }
    uint32_t stride() const { return m_Stride; }
    double& at(uint32_t row, uint32_t column) { return m_Elements[uint64_t(row) * m_Stride + column]; }
    double at(uint32_t row, uint32_t column) const { return m_Elements[uint64_t(row) * m_Stride + column]; }

private:
    uint32_t m_Stride = 0;
    uint32_t m_Columns = 0;
    uint32_t m_Rows = 0;
    double* m_Elements = nullptr;
};

// A = L.U with U unit upper triangular; the first block holds U transposed,
// the second L transposed, then scratch.
struct Crout4x4
{
    double first[16];
    double second[16];
    double scratch[4];

    // False when a pivot is zero (the block is then not usable).
    bool decompose(const double a[16]);
    // Solves A-transposed . x = b.
    void solve(const double b[4], double x[4]);
};

constexpr uint32_t kSvdNormaliseRows = 1;
constexpr uint32_t kSvdBuildV = 2;

// One-sided Jacobi on the rows of a (at most 30 sweeps): afterwards the rows
// are orthogonal, the singular values are their norms, and with kSvdBuildV v
// holds the rotations applied (a_new = v . a_old). Either flag sorts by
// descending singular value; kSvdNormaliseRows leaves a's rows of unit length.
void JacobiSvd3(double a[3][3], double singular[3], double v[3][3], uint32_t flags);

// The rotation and translation (12 doubles: rotation row by row, then the
// translation) that carry the points p onto q (n pairs of 3 doubles) in the
// least-squares sense; answers the square of the mean distance of the pairs
// before the alignment. Needs n >= 1.
double RigidAlignment(const double* p, const double* q, uint32_t n, double result[12]);
}
