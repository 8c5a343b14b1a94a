// Pose and inverse-depth refinement of the two-view initialiser.
#include <cmath>
#include <vector>

#include "Tracking/SLAMMap/Estimators/PoseEstimatorHooks.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMInitializer.h"

namespace VRIX
{
namespace
{
struct RefinementLinearisation
{
    float U[36] = {};
    float g[6] = {};
    float cost = 0;
    std::vector<float> V, e, d, W, weights, bearing;  // bearing: a, b per feature, then 1/Z
};

void RefinementProject(const float pose[12], const float X[3], float& u, float& v)
{
    const float x = pose[0] * X[0] + pose[1] * X[1] + pose[2] * X[2] + pose[9];
    const float y = pose[3] * X[0] + pose[4] * X[1] + pose[5] * X[2] + pose[10];
    const float z = pose[6] * X[0] + pose[7] * X[1] + pose[8] * X[2] + pose[11];
    u = x / z;
    v = y / z;
}

// Jacobians, residuals and the camera block at the estimate; weight 1, or
// 1 within threshold and 0.1 beyond it when robust.
void RefinementLinearise(const float pose[12], const InitializerFeatures& features, bool robust, float threshold,
               RefinementLinearisation& L, float& meanParallaxCosine)
{
    const size_t n = features.size();
    L = RefinementLinearisation();
    L.V.assign(n, 0.0f);
    L.e.assign(n, 0.0f);
    L.d.assign(n, 1.0f);
    L.W.assign(6 * n, 0.0f);
    L.weights.assign(n, 1.0f);
    L.bearing.assign(3 * n, 0.0f);
    const float* R = pose;
    const float* t = pose + 9;
    // The current camera's centre in the reference frame is -R^T t.
    const float c[3] = {-(R[0] * t[0] + R[3] * t[1] + R[6] * t[2]), -(R[1] * t[0] + R[4] * t[1] + R[7] * t[2]),
                        -(R[2] * t[0] + R[5] * t[1] + R[8] * t[2])};
    float cosineSum = 0.0f;
    for (size_t i = 0; i < n; ++i)
    {
        const InitializerFeature& f = features[i];
        const float a = f.point[0] / f.point[2], b = f.point[1] / f.point[2], rho = 1.0f / f.point[2];
        L.bearing[3 * i] = a;
        L.bearing[3 * i + 1] = b;
        L.bearing[3 * i + 2] = rho;
        float h[3];
        for (int r = 0; r < 3; ++r)
            h[r] = R[3 * r] * a + R[3 * r + 1] * b + R[3 * r + 2] + rho * t[r];
        const float A = 1.0f / h[2], u = A * h[0], v = A * h[1];
        // h is the camera point times the inverse depth, so a translation
        // step moves h by rho times the step.
        const float At = A * rho;
        float Ju[6] = {At, 0, -At * u, -u * v, 1 + u * u, -v};
        float Jv[6] = {0, At, -At * v, -(1 + v * v), u * v, u};
        float ju = A * (t[0] - t[2] * u), jv = A * (t[1] - t[2] * v);
        const float ru = f.currentNormalized.x - u, rv = f.currentNormalized.y - v;
        float w = 1.0f;
        if (robust && ru * ru + rv * rv > threshold * threshold)
            w = 0.1f;
        L.weights[i] = w;
        // The cost weighs a squared residual by w, so its Gauss-Newton
        // system carries sqrt(w) on both the Jacobians and the residuals.
        // (Jacobians scaled by w and residuals left as they are made an
        // outlier's step ten times its Gauss-Newton step: the robust
        // refinement stopped well above its own minimum.)
        const float sw = std::sqrt(w);
        for (int k = 0; k < 6; ++k)
        {
            Ju[k] *= sw;
            Jv[k] *= sw;
        }
        ju *= sw;
        jv *= sw;
        const float wu = sw * ru, wv = sw * rv;
        for (int j = 0; j < 6; ++j)
        {
            for (int k = 0; k < 6; ++k)
                L.U[6 * j + k] += Ju[j] * Ju[k] + Jv[j] * Jv[k];
            L.g[j] += Ju[j] * wu + Jv[j] * wv;
            L.W[6 * i + j] = Ju[j] * ju + Jv[j] * jv;
        }
        L.V[i] = ju * ju + jv * jv;
        L.e[i] = ju * wu + jv * wv;
        L.cost += w * (ru * ru + rv * rv);
        const float X[3] = {f.point[0], f.point[1], f.point[2]};
        const float Y[3] = {X[0] - c[0], X[1] - c[1], X[2] - c[2]};
        const float lx = std::sqrt(X[0] * X[0] + X[1] * X[1] + X[2] * X[2]);
        const float ly = std::sqrt(Y[0] * Y[0] + Y[1] * Y[1] + Y[2] * Y[2]);
        L.d[i] = (X[0] * Y[0] + X[1] * Y[1] + X[2] * Y[2]) / (lx * ly);
        cosineSum += L.d[i];
    }
    if (n > 0)
        meanParallaxCosine = cosineSum / float(n);
}

struct RefinementCandidate
{
    float pose[12];
    std::vector<float> points;  // 3 per feature
    float cost = 0;
    float stepSize = 0;
};

// One damped solve on the linearisation; delta carries over between the
// solves of one call (a failed factorisation keeps the previous one).
void RefinementSolve(const float pose[12], InitializerFeatures& features, const RefinementLinearisation& L, float lambda,
           bool refineDepths, int32_t& refinedCount, float delta[6], RefinementCandidate& out)
{
    const size_t n = features.size();
    std::vector<float> q(n, 0.0f);
    refinedCount = 0;
    float S[36], rhs[6];
    for (int i = 0; i < 36; ++i)
        S[i] = L.U[i];
    for (int j = 0; j < 6; ++j)
        rhs[j] = L.g[j];
    for (size_t i = 0; i < n; ++i)
    {
        InitializerFeature& f = features[i];
        if (refineDepths && L.d[i] < f.smallestParallaxCosine && L.V[i] > 1e-6f)
        {
            // The damped point block is V (1 + lambda), as the camera
            // block's diagonal: (1 + lambda) / V grew the depth steps with
            // the damping and let S lose its definiteness.
            q[i] = 1.0f / ((1.0f + lambda) * L.V[i]);
            f.smallestParallaxCosine = L.d[i];
            ++refinedCount;
        }
        if (q[i] == 0.0f)
            continue;
        const float* W = &L.W[6 * i];
        for (int j = 0; j < 6; ++j)
        {
            for (int k = 0; k < 6; ++k)
                S[6 * j + k] -= q[i] * W[j] * W[k];
            rhs[j] -= q[i] * L.e[i] * W[j];
        }
    }
    for (int j = 0; j < 6; ++j)
        S[7 * j] *= 1.0f + lambda;
    SolveCholesky6(S, rhs, delta);
    float sigma = 0.0f;
    for (int j = 0; j < 6; ++j)
        sigma += delta[j] * delta[j];
    // The increment (translation part first, then the rotation vector)
    // applied on the left, its rotation rows orthonormalised.
    float increment[12];
    SE3Exp(delta, delta + 3, increment);
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            out.pose[3 * r + c] =
                increment[3 * r] * pose[c] + increment[3 * r + 1] * pose[3 + c] + increment[3 * r + 2] * pose[6 + c];
        out.pose[9 + r] = increment[3 * r] * pose[9] + increment[3 * r + 1] * pose[10] + increment[3 * r + 2] * pose[11] +
                          increment[9 + r];
    }
    OrthonormalizeRotation(out.pose);
    out.points.assign(3 * n, 0.0f);
    out.cost = 0.0f;
    for (size_t i = 0; i < n; ++i)
    {
        const float* W = &L.W[6 * i];
        float WD = 0.0f;
        for (int j = 0; j < 6; ++j)
            WD += W[j] * delta[j];
        const float depthStep = q[i] * (L.e[i] - WD);
        sigma += depthStep * depthStep;
        // From the estimate the solve starts at: a robust refinement solves
        // again on one linearisation after accepting a step.
        const float Z = 1.0f / (1.0f / features[i].point[2] + depthStep);
        float* X = &out.points[3 * i];
        if (q[i] == 0.0f)
        {
            // No depth step: the point exactly as it was (1 / (1 / Z) need
            // not give Z back).
            for (int k = 0; k < 3; ++k)
                X[k] = features[i].point[k];
        }
        else
        {
            X[0] = L.bearing[3 * i] * Z;
            X[1] = L.bearing[3 * i + 1] * Z;
            X[2] = Z;
        }
        float u, v;
        RefinementProject(out.pose, X, u, v);
        const float ru = features[i].currentNormalized.x - u, rv = features[i].currentNormalized.y - v;
        out.cost += L.weights[i] * (ru * ru + rv * rv);
    }
    out.stepSize = sigma;
}

void RefinementAccept(const RefinementCandidate& candidate, InitializerFeatures& features, float pose[12])
{
    for (int i = 0; i < 12; ++i)
        pose[i] = candidate.pose[i];
    for (size_t i = 0; i < features.size(); ++i)
        for (int k = 0; k < 3; ++k)
            features[i].point[k] = candidate.points[3 * i + k];
}

bool RefinementCheaper(const RefinementCandidate& candidate, float cost)
{
    // A NaN cost (a point sent to infinity) is never cheaper.
    return candidate.cost < cost;
}
}

void RefinePoseAndDepths(const float start[12], InitializerFeatures& features, int32_t& refinedCount,
                         bool refineDepths, int32_t maxIterations, float& meanParallaxCosine, float out[12])
{
    float pose[12];
    for (int i = 0; i < 12; ++i)
        pose[i] = start[i];
    refinedCount = 0;
    float lambda = 1e-4f, delta[6] = {};
    int32_t solves = 0;
    RefinementLinearisation L;
    RefinementCandidate candidate;
    float sigma = 1.0f;
    for (;;)
    {
        RefinementLinearise(pose, features, false, 0.0f, L, meanParallaxCosine);
        float cost = L.cost;
        while (lambda < 1e10f && solves < maxIterations)
        {
            RefinementSolve(pose, features, L, lambda, refineDepths, refinedCount, delta, candidate);
            ++solves;
            sigma = candidate.stepSize;
            if (RefinementCheaper(candidate, cost))
            {
                RefinementAccept(candidate, features, pose);
                cost = candidate.cost;
                lambda *= 0.1f;
                break;
            }
            lambda *= 100.0f;
        }
        if (!(sigma > 1e-6f && cost > 1e-4f && lambda < 1e10f && solves < maxIterations))
            break;
    }
    for (int i = 0; i < 12; ++i)
        out[i] = pose[i];
}

void RefinePoseAndDepthsRobust(const float start[12], InitializerFeatures& features, int32_t& refinedCount,
                               bool refineDepths, int32_t maxIterations, float& meanParallaxCosine, float threshold,
                               float out[12])
{
    float pose[12];
    for (int i = 0; i < 12; ++i)
        pose[i] = start[i];
    refinedCount = 0;
    float delta[6] = {};
    int32_t linearisations = 0;
    RefinementLinearisation L;
    RefinementCandidate candidate;
    bool ended = false;
    while (!ended)
    {
        RefinementLinearise(pose, features, true, threshold, L, meanParallaxCosine);
        float cost = L.cost, lambda = 0.001f, sigma = 0.0f;
        int32_t solves = 0;
        while (solves <= 2 && lambda > 1e-6f)
        {
            RefinementSolve(pose, features, L, lambda, refineDepths, refinedCount, delta, candidate);
            ++solves;
            sigma = candidate.stepSize;
            if (RefinementCheaper(candidate, cost))
            {
                RefinementAccept(candidate, features, pose);
                cost = candidate.cost;
                lambda *= 0.1f;
            }
            else
            {
                lambda *= 100.0f;
                if (lambda >= 1e10f)
                {
                    ended = true;
                    break;
                }
            }
        }
        if (ended || sigma <= 1e-6f)
            break;
        ++linearisations;
        if (cost <= 1e-4f || linearisations >= maxIterations)
            break;
    }
    for (int i = 0; i < 12; ++i)
        out[i] = pose[i];
}
}
