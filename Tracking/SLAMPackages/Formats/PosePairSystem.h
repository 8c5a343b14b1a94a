#pragma once
// The Gauss-Newton normal equations of the ICP pose-graph solver: H and g
// over pairs of 6-degree-of-freedom poses, accumulated pair by pair, and
// the L D L^T factor that solves them.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/DenseSolvers.h"

namespace VRIX
{
class PosePairSystem
{
public:
    // Empty, then cleared, with a zero right-hand side.
    PosePairSystem();

    // n unknowns (H n x n, g and x of n); nothing for the same n or -1.
    // Storage is taken again only when its size changes; the contents are
    // then the caller's to clear. False (the size kept) when it cannot be had.
    bool resize(int64_t n);
    // H all zeros (its shape kept).
    void clear();
    // The pair's blocks of H and g: w Ji^T Ji at (i, i), w Jj^T Jj at
    // (j, j), w Ji^T Jj at (i, j) and its transpose at (j, i); w Ji^T r and
    // w Jj^T r into g at i and j. Ji, Jj are 6 x 6 row by row, r has 6
    // entries. False (nothing added) when a block falls outside H.
    bool addPair(const double ji[36], const double jj[36], const double r[6], double w, int64_t i, int64_t j);

    int64_t size() const { return m_Size; }
    double& h(int64_t row, int64_t column) { return m_H[static_cast<uint64_t>(row * m_Size + column)]; }
    double h(int64_t row, int64_t column) const { return m_H[static_cast<uint64_t>(row * m_Size + column)]; }

    KitVector<double> g;
    KitVector<double> x;
    KitVector<double> work;

private:
    int64_t m_Size = 0;
    KitVector<double> m_H;
};

// L (unit lower triangle, below the diagonal) and D (on it) of a symmetric
// matrix, in one n x n matrix.
class LDLFactor
{
public:
    // Factorises H; false for a pivot that is zero or not finite (H is not
    // positive definite enough to solve), the factor then empty.
    bool factorise(const PosePairSystem& system);
    // The same for the leading n x n block of a dense matrix, shift added
    // to its diagonal first.
    bool factorise(const DynamicMatrix& matrix, uint32_t n, double shift);
    // L D L^T x = b: forward substitution with L, division by D, back
    // substitution with L^T; x resized to n. False without a factor or for
    // a b of another length.
    bool solve(const KitVector<double>& b, KitVector<double>& x) const;

    int64_t size() const { return m_Size; }
    // Sets the factor directly (row by row), as a factorisation elsewhere
    // made it.
    bool assign(int64_t n, const double* values);

private:
    bool factoriseFrom(int64_t n, double (*entry)(const void*, int64_t, int64_t), const void* source, double shift);

    int64_t m_Size = 0;
    KitVector<double> m_M;
    KitVector<double> m_Work;  // L(col, k) D(k) of the column being factorised
};
}
