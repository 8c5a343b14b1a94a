/*
 * Fits a homography to point pairs by two alternating calls: error maps the points and keeps the
 * residuals, and refineStep turns these into 8 x 8 normal equations and solves them. The step
 * reads the residuals and the correspondence pointer of the last error call, so error must run
 * again after each step, and the caller's array must still exist. The pose solver's set-up sizes
 * its arrays to the observations and resets them.
 */
#include "Tracking/TextClassification/Hooks/HomographySolvers.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace VRIX
{
namespace
{
// Gaussian elimination with partial pivoting on an n x n system (n <= 8);
// false when a pivot vanishes.
bool SolveDense(double* A, double* b, int32_t n)
{
    for (int32_t col = 0; col < n; ++col)
    {
        int32_t pivot = col;
        for (int32_t r = col + 1; r < n; ++r)
            if (std::fabs(A[r * n + col]) > std::fabs(A[pivot * n + col]))
                pivot = r;
        // Written as a negated comparison so that a NaN pivot is rejected as well.
        if (!(std::fabs(A[pivot * n + col]) > 1e-12))
            return false;
        if (pivot != col)
        {
            for (int32_t k = 0; k < n; ++k)
                std::swap(A[col * n + k], A[pivot * n + k]);
            std::swap(b[col], b[pivot]);
        }
        for (int32_t r = col + 1; r < n; ++r)
        {
            const double f = A[r * n + col] / A[col * n + col];
            for (int32_t k = col; k < n; ++k)
                A[r * n + k] -= f * A[col * n + k];
            b[r] -= f * b[col];
        }
    }
    // Back substitution from the last row up; b is overwritten with the solution.
    for (int32_t r = n - 1; r >= 0; --r)
    {
        double s = b[r];
        for (int32_t k = r + 1; k < n; ++k)
            s -= A[r * n + k] * b[k];
        b[r] = s / A[r * n + r];
    }
    return true;
}
}

float HomographyFit::error(HomographyFit& fit, const float H[9], float* correspondences, int32_t count)
{
    fit.m_Correspondences = correspondences;
    // Zero until the residuals have room, so a failed call makes the next refineStep answer 0.
    fit.m_Count = 0;
    if (correspondences == nullptr || count <= 0 || !fit.m_Residuals.resize(2 * static_cast<uint64_t>(count)))
        return 0.0f;
    fit.m_Count = count;
    double sum = 0.0;
    for (int32_t i = 0; i < count; ++i)
    {
        float* c = correspondences + static_cast<int64_t>(i) * kCorrespondenceFloats;
        const float w = H[6] * c[0] + H[7] * c[1] + H[8];
        const float p = (H[0] * c[0] + H[1] * c[1] + H[2]) / w;
        const float q = (H[3] * c[0] + H[4] * c[1] + H[5]) / w;
        const float rx = c[2] - p, ry = c[3] - q;
        fit.m_Residuals[2 * static_cast<uint64_t>(i)] = rx;
        fit.m_Residuals[2 * static_cast<uint64_t>(i) + 1] = ry;
        c[4] = rx * rx + ry * ry;
        sum += c[4];
    }
    // Two pairs with residuals (3, 4) and (0, 0) give sqrt(25 / 2), about 3.54.
    return static_cast<float>(std::sqrt(sum / count));
}

int32_t HomographyFit::refineStep(HomographyFit& fit, float H[9])
{
    if (fit.m_Correspondences == nullptr || fit.m_Count <= 0)
        return 0;
    double A[64] = {}, b[8] = {};
    for (int32_t i = 0; i < fit.m_Count; ++i)
    {
        const float* c = fit.m_Correspondences + static_cast<int64_t>(i) * kCorrespondenceFloats;
        const double x = c[0], y = c[1];
        const double w = H[6] * x + H[7] * y + H[8];
        if (!(std::fabs(w) > 1e-12))
            return 0;
        const double p = (H[0] * x + H[1] * y + H[2]) / w, q = (H[3] * x + H[4] * y + H[5]) / w;
        // Derivatives of the mapped p and q by H[0] to H[7]. Under the identity, the point (2, 3)
        // gives Jp = {2, 3, 1, 0, 0, 0, -4, -6}.
        const double Jp[8] = {x / w, y / w, 1 / w, 0, 0, 0, -p * x / w, -p * y / w};
        const double Jq[8] = {0, 0, 0, x / w, y / w, 1 / w, -q * x / w, -q * y / w};
        const double rx = fit.m_Residuals[2 * static_cast<uint64_t>(i)];
        const double ry = fit.m_Residuals[2 * static_cast<uint64_t>(i) + 1];
        for (int32_t r = 0; r < 8; ++r)
        {
            for (int32_t k = 0; k < 8; ++k)
                A[r * 8 + k] += Jp[r] * Jp[k] + Jq[r] * Jq[k];
            // The residual is observed minus mapped, so the solution is added to H.
            b[r] += Jp[r] * rx + Jq[r] * ry;
        }
    }
    if (!SolveDense(A, b, 8))
        return 0;
    // Checked before the first write, so H changes in all eight entries or in none.
    for (int32_t k = 0; k < 8; ++k)
        if (!std::isfinite(b[k]))
            return 0;
    for (int32_t k = 0; k < 8; ++k)
        H[k] = static_cast<float>(H[k] + b[k]);
    return 1;
}

int32_t PoseSolver::setObservations(const KitVector<float>& observations)
{
    // Whole observations only: 40 floats count as 6, and the last 4 are ignored.
    const uint64_t count = observations.size() / kObservationFloats;
    if (count < static_cast<uint64_t>(kMinObservations) || count > INT32_MAX)
        return 0;
    if (!m_Weights.resize(count) || !m_Residuals.resize(2 * count))
        return 0;
    // Set once both arrays have their new size, so a failed resize keeps the former count.
    m_Count = static_cast<int32_t>(count);
    for (float& w : m_Weights)
        w = 1.0f;
    for (float& r : m_Residuals)
        r = 0.0f;
    m_Error = 0.0f;
    return 1;
}
}
