#pragma once
// The dense pieces of bundle adjustment: a float vector and the LDL^T factor
// of the reduced camera system (no pivoting, single precision).
#include <cstdint>

#include "Tracking/Geometry/FloatMatrix.h"

namespace VRIX
{
// {count, data}; the data reallocated only when the count changes.
class DenseVectorF
{
public:
    DenseVectorF() = default;
    explicit DenseVectorF(int32_t n) { resize(n); }
    ~DenseVectorF() { delete[] data; }
    DenseVectorF(const DenseVectorF&) = delete;
    DenseVectorF& operator=(const DenseVectorF&) = delete;
    // Resized entries are zero.
    void resize(int32_t n);
    void setZero();
    float& operator[](int64_t i) { return data[i]; }
    float operator[](int64_t i) const { return data[i]; }

    int32_t count = 0;
    float* data = nullptr;
};

class LDLTFactorF
{
public:
    // Factors the symmetric n x n matrix (its lower triangle read) plus
    // shift on the diagonal; false on an exactly zero pivot (negative ones
    // are accepted).
    bool factor(const FloatMatrix& a, float shift);
    // x = A^-1 b for the factored A.
    void solve(const float* b, DenseVectorF& x) const;
    // out = A^-1 (n x n, row i the solution for the unit vector e_i).
    void inverse(FloatMatrix& out) const;
    int32_t size() const { return matrix.rows; }

    // D on the diagonal, the unit lower L below it.
    FloatMatrix matrix;
    DenseVectorF scratch;

private:
    // y /= D from row first on (the rows above are zero), then L^T x = y.
    void divideAndBackSubstitute(int32_t first, float* y) const;
};
}
