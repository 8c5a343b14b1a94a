#pragma once
// One-sided (Hestenes) Jacobi decomposition of a small square matrix in
// place: plane rotations orthogonalise its rows while the same rotations
// are gathered in W, so that on return the input equals
// W^T diag(values) M with M the rotated rows (not normalised) and values
// their lengths, sorted descending unless sort is false. The two-view
// solvers of the SLAM initialiser and the plane geometry share it.
#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace VRIX
{
template <int N>
void JacobiRowsDecompose(float* matrix, float* values, float* rotation, int32_t maxSweeps = 30, bool sort = true)
{
    for (int i = 0; i < N * N; ++i)
        rotation[i] = (i % (N + 1)) == 0 ? 1.0f : 0.0f;
    float norms[N];
    auto rowNorm = [&](int r) {
        float s = 0.0f;
        for (int c = 0; c < N; ++c)
            s += matrix[r * N + c] * matrix[r * N + c];
        return s;
    };
    for (int r = 0; r < N; ++r)
        norms[r] = rowNorm(r);
    // 1.2e-6 as a float, compared in double.
    const double tolerance = double(1.2e-6f);
    for (int32_t sweep = 1; sweep <= maxSweeps; ++sweep)
    {
        bool rotated = false;
        for (int k = 0; k < N - 1; ++k)
            for (int l = k + 1; l < N; ++l)
            {
                const float a = norms[k], b = norms[l];
                float c = 0.0f;
                for (int j = 0; j < N; ++j)
                    c += matrix[k * N + j] * matrix[l * N + j];
                if (std::fabs(double(c)) <= std::sqrt(double(a) * double(b)) * tolerance)
                    continue;
                rotated = true;
                const double d = 2.0 * double(c), delta = double(a) - double(b);
                const double e = std::hypot(d, delta);
                double cs, sn, f;
                if (delta >= 0.0)
                {
                    cs = std::sqrt((delta + e) / (2.0 * e));
                    sn = d / (2.0 * e * cs);
                    f = d * d / (2.0 * (delta + e));
                }
                else
                {
                    sn = std::sqrt((e - delta) / (2.0 * e));
                    cs = d / (2.0 * e * sn);
                    f = (e - delta) / 2.0;
                }
                const float cf = float(cs), sf = float(sn);
                for (float* m : {matrix, rotation})
                    for (int j = 0; j < N; ++j)
                    {
                        const float x = m[k * N + j], y = m[l * N + j];
                        m[k * N + j] = cf * x + sf * y;
                        m[l * N + j] = cf * y - sf * x;
                    }
                if (sweep % 2 == 1)
                {
                    norms[k] = float(double(a) + f);
                    norms[l] = float(double(b) - f);
                }
                else
                {
                    norms[k] = rowNorm(k);
                    norms[l] = rowNorm(l);
                }
            }
        if (!rotated)
            break;
    }
    for (int r = 0; r < N; ++r)
    {
        double s = 0.0;
        for (int c = 0; c < N; ++c)
            s += double(matrix[r * N + c]) * double(matrix[r * N + c]);
        values[r] = float(std::sqrt(s));
    }
    // Selection sort, descending, the rows travelling with their values.
    for (int i = 0; sort && i < N - 1; ++i)
    {
        int best = i;
        for (int j = i + 1; j < N; ++j)
            if (values[j] > values[best])
                best = j;
        if (best == i)
            continue;
        const float v = values[i];
        values[i] = values[best];
        values[best] = v;
        for (float* m : {matrix, rotation})
            for (int j = 0; j < N; ++j)
            {
                const float x = m[i * N + j];
                m[i * N + j] = m[best * N + j];
                m[best * N + j] = x;
            }
    }
}
}
