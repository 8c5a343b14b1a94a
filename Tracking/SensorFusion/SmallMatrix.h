#pragma once
// 3 x 3 row-major blocks and 3-vectors of doubles, as the observation model,
// the re-anchoring and the feature prediction chain them, and the columns
// of a rotation's derivative arrays (RotationHelpers.h's layouts).
namespace VRIX::SensorFusion::blocks
{
inline constexpr double kIdentity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
inline constexpr double kZero3[3] = {0, 0, 0};

// out = a b.
inline void Mul(const double* a, const double* b, double* out)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}

// out = a^T b.
inline void MulTransposed(const double* a, const double* b, double* out)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[r] * b[c] + a[3 + r] * b[3 + c] + a[6 + r] * b[6 + c];
}

// out = a v.
inline void Apply(const double* a, const double* v, double* out)
{
    for (int r = 0; r < 3; ++r)
        out[r] = a[3 * r] * v[0] + a[3 * r + 1] * v[1] + a[3 * r + 2] * v[2];
}

// out = a^T v.
inline void ApplyTransposed(const double* a, const double* v, double* out)
{
    for (int r = 0; r < 3; ++r)
        out[r] = a[r] * v[0] + a[3 + r] * v[1] + a[6 + r] * v[2];
}

// Column i of a 3 x 3 block := v.
inline void SetColumn(double* block, int i, const double* v)
{
    block[i] = v[0];
    block[3 + i] = v[1];
    block[6 + i] = v[2];
}

// (dR / dw_i) v from R's 9 x 3 derivative.
inline void DerivativeTimes(const double* jacobian, int i, const double* v, double* out)
{
    for (int r = 0; r < 3; ++r)
        out[r] = jacobian[3 * (3 * r) + i] * v[0] + jacobian[3 * (3 * r + 1) + i] * v[1] +
                 jacobian[3 * (3 * r + 2) + i] * v[2];
}

// (dR^T / dw_i) v from the negated derivative of the transpose.
inline void TransposedDerivativeTimes(const double* transposedJacobian, int i, const double* v, double* out)
{
    DerivativeTimes(transposedJacobian, i, v, out);
    out[0] = -out[0];
    out[1] = -out[1];
    out[2] = -out[2];
}
}
