// Single-precision Gauss-Newton on SE(3): the normal matrix in its upper
// triangle, factorised in place; the step by the exponential map applied on
// the left, the rotation re-orthonormalised row by row.
#include "Tracking/SLAMPackages/Hooks/SE3GaussNewton.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace VRIX
{
namespace
{
// Gram-Schmidt over the rows: the first keeps its direction, the second loses its part along the
// first, the third its parts along both. The order matters, because each subtraction needs the
// earlier rows at unit length. This removes the rounding drift that repeated products build up. A
// row of length zero is left as it is, not divided.
void OrthonormaliseRotationRows(float* r)
{
    float* r0 = r;
    float* r1 = r + 3;
    float* r2 = r + 6;
    auto normalise = [](float* v)
    {
        const float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (n > 0.0f)
            for (int32_t i = 0; i < 3; ++i)
                v[i] /= n;
    };
    auto dot = [](const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    normalise(r0);
    const float d10 = dot(r1, r0);
    for (int32_t i = 0; i < 3; ++i)
        r1[i] -= d10 * r0[i];
    normalise(r1);
    const float d20 = dot(r2, r0), d21 = dot(r2, r1);
    for (int32_t i = 0; i < 3; ++i)
        r2[i] -= d20 * r0[i] + d21 * r1[i];
    normalise(r2);
}

// The rotation angle between two rotations over pi, plus the relative
// change of the translation.
float PoseChange(const float* before, const float* after)
{
    float trace = 0.0f;  // of after^T before... any product's trace gives the angle
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t k = 0; k < 3; ++k)
            trace += after[3 * i + k] * before[3 * i + k];
    // The trace is 1 + 2 cos(angle): a quarter turn gives trace 1, c = 0 and a = 0.5. Rounding can
    // push c slightly beyond 1, where acos would return NaN, hence the clamp.
    const float c = std::clamp((trace - 1.0f) * 0.5f, -1.0f, 1.0f);
    const float a = std::acos(c) / 3.14159265f;
    const float* t0 = before + 9;
    const float* t1 = after + 9;
    const float d = std::sqrt((t1[0] - t0[0]) * (t1[0] - t0[0]) + (t1[1] - t0[1]) * (t1[1] - t0[1]) +
                              (t1[2] - t0[2]) * (t1[2] - t0[2]));
    const float n1 = std::sqrt(t1[0] * t1[0] + t1[1] * t1[1] + t1[2] * t1[2]);
    const float n0 = std::sqrt(t0[0] * t0[0] + t0[1] * t0[1] + t0[2] * t0[2]);
    // The distance is relative to the new translation, or to the old one when the new is zero.
    // Going from (0, 0, 2) to (0, 0, 2.5) gives 0.5 / 2.5 = 0.2.
    const float b = n1 > 0.0f ? d / n1 : (n0 > 0.0f ? d / n0 : 0.0f);
    return a + b;
}

bool AnyNaN(const float* values, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        if (std::isnan(values[i]))
            return true;
    return false;
}
}

// Returns 1 when the step became small enough or the iterations ran out, and 0 when the matrix is
// not positive definite or a NaN appears. Each step is taken as it is, without a test that the
// error went down.
int32_t SE3GaussNewton::refine(SE3GaussNewton& state, const float initialPose[12], PoseCost& cost)
{
    std::memset(state.normalMatrix, 0, sizeof(state.normalMatrix));
    std::memcpy(state.pose, initialPose, sizeof(state.pose));
    // The error must be evaluated at a pose before accumulate is called for it: ReprojectionCost
    // keeps the residuals and weights from this call and builds the normal equations from them.
    state.initialError = state.currentError = cost.error(state.pose, state.robustError != 0);
    state.iteration = 1;
    if (state.maxIterations < 1)
        return 1;
    for (;;)
    {
        float previous[12];
        std::memcpy(previous, state.pose, sizeof(previous));
        float* H = state.normalMatrix;
        std::memset(H, 0, sizeof(state.normalMatrix));
        float g[6] = {};
        cost.accumulate(state.pose, H, g);
        // Cholesky factor L with its diagonal in this separate array and the rest below the
        // diagonal of H, so the accumulated upper triangle survives. For a leading block [4 2; 2
        // 5], the diagonal is 2, the entry below it 1, and the next diagonal sqrt(5 - 1) = 2.
        float diagonal[6];
        for (int32_t j = 0; j < 6; ++j)
            for (int32_t k = j; k < 6; ++k)
            {
                float h = H[6 * j + k];
                for (int32_t l = 0; l < j; ++l)
                    h -= H[6 * j + l] * H[6 * k + l];
                if (k == j)
                {
                    // Written as a negation so that a NaN pivot fails too.
                    if (!(h > 0.0f))
                        return 0;
                    diagonal[j] = std::sqrt(h);
                }
                else
                    H[6 * k + j] = h / diagonal[j];
            }
        // The factor's rows below the diagonal, its diagonal aside.
        float y[6], x[6];
        // Forward substitution solves L y = g, and the loop after it L^T x = y. No sign is
        // flipped, since residuals are observation minus projection and x therefore already points
        // towards the observations.
        for (int32_t i = 0; i < 6; ++i)
        {
            float s = g[i];
            for (int32_t l = 0; l < i; ++l)
                s -= H[6 * i + l] * y[l];
            y[i] = s / diagonal[i];
        }
        for (int32_t i = 5; i >= 0; --i)
        {
            float s = y[i];
            for (int32_t l = i + 1; l < 6; ++l)
                s -= H[6 * l + i] * x[l];
            x[i] = s / diagonal[i];
        }
        if (AnyNaN(x, 6) || AnyNaN(state.pose, 12))
            return 0;

        // The unknowns are ordered translation first, then rotation, matching the columns a cost
        // fills in accumulate.
        const float w[3] = {x[3], x[4], x[5]}, v[3] = {x[0], x[1], x[2]};
        const float theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        float dR[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, dt[3] = {v[0], v[1], v[2]};
        if (theta > 0.0f)
        {
            float A, B, C;
            // Near zero, 1 - cos(theta) loses its digits in single precision: at 0.001 it is 5e-7,
            // only about eight float steps below 1. The series avoids that cancellation.
            if (theta < 0.01f)
            {
                const float t2 = theta * theta;
                A = 1.0f - t2 / 6.0f;
                B = 0.5f - t2 / 24.0f;
                C = 1.0f / 6.0f - t2 / 120.0f;
            }
            else
            {
                A = std::sin(theta) / theta;
                B = (1.0f - std::cos(theta)) / (theta * theta);
                C = (1.0f - A) / (theta * theta);
            }
            const float W[9] = {0, -w[2], w[1], w[2], 0, -w[0], -w[1], w[0], 0};
            float W2[9];
            for (int32_t i = 0; i < 3; ++i)
                for (int32_t j = 0; j < 3; ++j)
                    W2[3 * i + j] = W[3 * i] * W[j] + W[3 * i + 1] * W[3 + j] + W[3 * i + 2] * W[6 + j];
            for (int32_t k = 0; k < 9; ++k)
                dR[k] += A * W[k] + B * W2[k];
            // Cross products stand in for W v and W2 v. For a quarter turn about z with v = (1, 0,
            // 0), dt becomes about (0.637, 0.637, 0), the chord of the arc and not v itself.
            const float wv[3] = {w[1] * v[2] - w[2] * v[1], w[2] * v[0] - w[0] * v[2], w[0] * v[1] - w[1] * v[0]};
            const float wwv[3] = {w[1] * wv[2] - w[2] * wv[1], w[2] * wv[0] - w[0] * wv[2], w[0] * wv[1] - w[1] * wv[0]};
            for (int32_t i = 0; i < 3; ++i)
                dt[i] = v[i] + B * wv[i] + C * wwv[i];
        }
        float next[12];
        for (int32_t i = 0; i < 3; ++i)
        {
            for (int32_t j = 0; j < 3; ++j)
                next[3 * i + j] = dR[3 * i] * previous[j] + dR[3 * i + 1] * previous[3 + j] + dR[3 * i + 2] * previous[6 + j];
            next[9 + i] = dR[3 * i] * previous[9] + dR[3 * i + 1] * previous[10] + dR[3 * i + 2] * previous[11] + dt[i];
        }
        OrthonormaliseRotationRows(next);
        const bool bad = AnyNaN(next, 12);
        // The pose is stored even when it holds a NaN, so after a return of 0 it must not be
        // relied on; currentError then still belongs to the pose before.
        std::memcpy(state.pose, next, sizeof(next));
        if (bad)
            return 0;
        state.currentError = cost.error(state.pose, state.robustError != 0);
        // The factor 0.5 averages the rotation and translation terms: 0.02 and 0.04 compare as
        // 0.03. Before minIterations even a tiny step does not stop the loop.
        if (state.iteration >= state.minIterations && 0.5f * PoseChange(previous, state.pose) < state.convergenceThreshold)
            return 1;
        // With maxIterations 5, five steps are made and iteration is left at 6; on convergence it
        // stays at the number of the last step.
        if (state.iteration++ >= state.maxIterations)
            return 1;
    }
}

bool PoseCost::prepare(ReprojectionCost& cost, const float* records, int32_t count)
{
    if (records == nullptr || count < 6)
        return false;
    cost.setPoints(records, count, 5);
    return true;
}

void ReprojectionCost::setPoints(const float* points, int32_t count, int32_t stride)
{
    // Only the pointer is kept, so the records must stay alive and in place for as long as error
    // is called.
    m_Points = points;
    m_Count = points != nullptr && count > 0 && stride >= 5 ? count : 0;
    m_Stride = stride;
    m_Residuals.resize(static_cast<uint64_t>(m_Count));
    m_SquaredErrors.resize(static_cast<uint64_t>(m_Count));
}

float ReprojectionCost::error(const float pose[12], bool robust)
{
    // The arrays' real sizes bound the loop, so a resize that fell short cannot lead to writes
    // beyond them.
    const int32_t n = static_cast<int32_t>(std::min<uint64_t>(m_Residuals.size(), static_cast<uint64_t>(m_Count)));
    if (n == 0 || m_SquaredErrors.size() < static_cast<uint64_t>(n))
        return 0.0f;
    // The pose and the arrays are read into locals once: every residual
    // stored may alias them, which would reload them per residual.
    float T[12];
    std::memcpy(T, pose, sizeof(T));
    const float* points = m_Points;
    const int64_t stride = m_Stride;
    Residual* residuals = m_Residuals.data();
    float* squaredErrors = m_SquaredErrors.data();
    for (int32_t i = 0; i < n; ++i)
    {
        const float* p = points + static_cast<int64_t>(i) * stride;
        Residual& r = residuals[i];
        const float xc = T[0] * p[0] + T[1] * p[1] + T[2] * p[2] + T[9];
        const float yc = T[3] * p[0] + T[4] * p[1] + T[5] * p[2] + T[10];
        const float zc = T[6] * p[0] + T[7] * p[1] + T[8] * p[2] + T[11];
        const float inverseDepth = 1.0f / zc;
        const float u = xc * inverseDepth, v = yc * inverseDepth;
        const float du = p[3] - u, dv = p[4] - v;
        // A point at or behind the camera, or not finite (or an observation
        // that is not), has no error to weigh: +infinity, weight 0 below, so
        // no NaN reaches the median, the weights or the normal equations.
        float squaredError = du * du + dv * dv;
        if (!(zc > 0.0f && squaredError < INFINITY && std::isfinite(xc) && std::isfinite(yc) && zc < INFINITY))
            squaredError = INFINITY;
        r.xc = xc;
        r.yc = yc;
        r.zc = zc;
        r.inverseDepth = inverseDepth;
        r.u = u;
        r.v = v;
        r.du = du;
        r.dv = dv;
        r.squaredError = squaredError;
        squaredErrors[i] = squaredError;
    }
    float c;
    if (fixedThreshold == 0.0f)
    {
        float* errors = m_SquaredErrors.data();
        // This reorders the squared errors, which then no longer line up with the points; the
        // weighting below therefore reads each residual's own copy. With 13 points and a median
        // squared error of 4, c = 2 * 1.25 * 1.4826 * 4.6851, about 17.4.
        std::nth_element(errors, errors + n / 2, errors + n);
        // With three points the correction is infinite and every weight is
        // 1, also when the median is 0 (which would otherwise make 0 x inf).
        c = n == 3 ? INFINITY
                   : std::sqrt(errors[n / 2]) * (1.0f + 5.0f / static_cast<float>(2 * n - 6)) * 1.4826f * 4.6851f;
    }
    else
        c = fixedThreshold;
    m_ThresholdSquared = c * c;
    // With a threshold of 0 only exact matches remain, and an inverse of 1 gives them weight 1
    // where 1 / 0 would give NaN.
    const float inverse = m_ThresholdSquared == 0.0f ? 1.0f : 1.0f / m_ThresholdSquared;
    double weighted = 0.0, weights = 0.0, plain = 0.0;
    for (int32_t i = 0; i < n; ++i)
    {
        Residual& r = m_Residuals[static_cast<uint64_t>(i)];
        // The second test matters when the threshold is itself infinite, because infinity is not
        // greater than infinity.
        if (r.squaredError > m_ThresholdSquared || !(r.squaredError < INFINITY))
        {
            r.weight = 0.0f;
            // Rejected points still count in the plain error, so a single point behind the camera
            // makes the non-robust result infinite.
            plain += r.squaredError;
            continue;
        }
        // The weight falls smoothly from 1 at no error to 0 at the threshold: a squared error at a
        // quarter of it gives 0.75 squared, 0.5625.
        const float f = 1.0f - r.squaredError * inverse;
        r.weight = f * f;
        const float a = activeWeight(static_cast<uint64_t>(i), r.weight);
        weighted += a * r.squaredError;
        weights += a;
        plain += r.squaredError;
    }
    // With every weight 0 the weighted RMS is 0 / 0: NaN, which no bound
    // accepts (and the normal equations are then empty, so a refinement
    // fails).
    if (robust)
        return weights > 0.0 ? static_cast<float>(std::sqrt(weighted / weights)) : std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(std::sqrt(plain / n));
}

void ReprojectionCost::accumulate(const float* /*pose*/, float normalMatrix[36], float gradient[6])
{
    // Summed in locals in the same order: the caller's arrays may alias the
    // residuals, which would otherwise be stored and reloaded per residual.
    float H[36], g[6];
    // The sums are added to what the caller passes in, so refine zeroes both arrays before each
    // call. The matrix receives its upper triangle only.
    std::memcpy(H, normalMatrix, sizeof(H));
    std::memcpy(g, gradient, sizeof(g));
    const Residual* residuals = m_Residuals.data();
    const uint64_t n = m_Residuals.size();
    for (uint64_t k = 0; k < n; ++k)
    {
        const Residual& r = residuals[k];
        // Besides saving work, the skip keeps the infinite or NaN values of unusable points out of
        // the sums, where a zero weight would still yield NaN.
        if (r.weight == 0.0f)
            continue;
        const float a = activeWeight(k, r.weight);
        const float p = r.inverseDepth, u = r.u, v = r.v;
        // Derivatives of u and v for a small motion applied on the left, translation then
        // rotation. A point straight ahead at depth 2 gives Ju = (0.5, 0, 0, 0, 1, 0) and Jv = (0,
        // 0.5, 0, -1, 0, 0).
        const float Ju[6] = {p, 0.0f, -p * u, -u * v, 1.0f + u * u, -v};
        const float Jv[6] = {0.0f, p, -p * v, -(1.0f + v * v), u * v, u};
        for (int32_t i = 0; i < 6; ++i)
        {
            for (int32_t j = i; j < 6; ++j)
                H[6 * i + j] += a * (Ju[i] * Ju[j] + Jv[i] * Jv[j]);
            g[i] += a * (Ju[i] * r.du + Jv[i] * r.dv);
        }
    }
    std::memcpy(normalMatrix, H, sizeof(H));
    std::memcpy(gradient, g, sizeof(g));
}

void onTaskResult(void* /*resultSink*/, const void* /*resultRecord*/) {}
}
