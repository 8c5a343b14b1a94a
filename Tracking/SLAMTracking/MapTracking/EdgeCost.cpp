/*
 * Scores a camera pose against bound edge matches and prepares the linear system for the next pose
 * step. setMatches binds the array, error fills one residual record per match and picks its best
 * candidate and weights, and accumulate reads those records back. The calls must come in that
 * order, and accumulate describes the pose last given to error. The matches are held by pointer,
 * so their array must stay in place and unchanged between binding and the last use.
 */
#include "Tracking/SLAMTracking/MapTracking/EdgeCost.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace VRIX
{
namespace
{
// Exactly n elements, the storage kept (resize alone never shrinks).
void SizeEdgeVector(KitVector<float>& v, uint64_t n)
{
    if (v.size() > n)
        v.truncate(n);
    else if (v.size() < n)
        v.resize(n);
}
}

bool EdgeCost::setMatches(const EdgeMatch* matches, uint64_t count, float cutoff)
{
    // The median's correction factor divides by 2n - 6, which is zero for three matches; with six
    // it is 1 + 5/6.
    if (matches == nullptr || count < 6)
        return false;
    // Records keep their vectors' storage from one binding to the next.
    if (!m_Residuals.resize(count) || !m_BestSquared.resize(count))
        return false;
    // Assigned only once both resizes have succeeded, so a failed call keeps the earlier matches,
    // count and cut-off.
    m_Matches = matches;
    m_Count = count;
    fixedCutoff = cutoff;
    return true;
}

void EdgeCost::computeResiduals(EdgeResidual& record, const float pose[12], const EdgeMatch& match)
{
    const float* X = match.point;
    for (int32_t r = 0; r < 3; ++r)
        record.camera[r] = pose[3 * r] * X[0] + pose[3 * r + 1] * X[1] + pose[3 * r + 2] * X[2] + pose[9 + r];
    record.inverseDepth = 1.0f / record.camera[2];
    record.u = record.camera[0] * record.inverseDepth;
    record.v = record.camera[1] * record.inverseDepth;
    // Nothing is grown here: the caller sizes the residual vectors first, and candidates beyond
    // them are ignored.
    const uint64_t n = std::min<uint64_t>({match.candidates.size(), record.signedResiduals.size(),
                                           record.squaredResiduals.size()});
    for (uint64_t k = 0; k < n; ++k)
    {
        const EdgeCandidate& c = match.candidates[k];
        // Only the offset across the edge counts. With normal (1, 0), a candidate at (0.12, 0.07)
        // and a projection at (0.10, 0.05), r is 0.02 and the offset in y is ignored.
        const float r = (c.x - record.u) * match.normal[0] + (c.y - record.v) * match.normal[1];
        record.signedResiduals[k] = r;
        record.squaredResiduals[k] = r * r;
    }
}

float EdgeCost::error(const float pose[12], bool useWeights)
{
    std::memcpy(m_Pose, pose, sizeof(m_Pose));
    const uint64_t n = m_Count;
    if (n == 0)
        return 0.0f;
    float* bestSquared = m_BestSquared.data();
    for (uint64_t i = 0; i < n; ++i)
    {
        EdgeResidual& record = m_Residuals[i];
        const EdgeMatch& match = m_Matches[i];
        const uint64_t candidates = match.candidates.size();
        SizeEdgeVector(record.signedResiduals, candidates);
        SizeEdgeVector(record.squaredResiduals, candidates);
        SizeEdgeVector(record.weights, candidates);
        computeResiduals(record, pose, match);
        // The first smallest square is the best; a match without candidates
        // never weighs (+infinity is beyond any cut-off).
        const float* squares = record.squaredResiduals.data();
        uint64_t best = 0;
        float smallest = candidates > 0 ? squares[0] : INFINITY;
        for (uint64_t k = 1; k < candidates; ++k)
            if (squares[k] < smallest)
            {
                smallest = squares[k];
                best = k;
            }
        record.best = best;
        bestSquared[i] = smallest;
    }
    // Summed before the selection reorders them.
    double plain = 0.0;
    for (uint64_t i = 0; i < n; ++i)
        plain += bestSquared[i];
    float cutoff = fixedCutoff;
    if (cutoff == 0.0f)
    {
        // Places the upper median at n / 2, the fourth smallest of six. The array no longer runs
        // parallel to the matches afterwards, so the code below reads squares from the records.
        std::nth_element(bestSquared, bestSquared + n / 2, bestSquared + n);
        const float m = bestSquared[n / 2];
        const float factor = 1.0f + 5.0f / (2.0f * static_cast<float>(n) - 6.0f);
        cutoff = std::sqrt(m) * factor * 1.4826f * 4.6851f;
    }
    m_CutoffSquared = cutoff * cutoff;
    const float limit = m_CutoffSquared;
    // A zero limit would divide by zero. With s = 1, only residuals whose square is exactly 0 pass
    // the test below, and they weigh 1.
    const float s = limit != 0.0f ? 1.0f / limit : 1.0f;
    double weighted = 0.0, weights = 0.0;
    for (uint64_t i = 0; i < n; ++i)
    {
        EdgeResidual& record = m_Residuals[i];
        const uint64_t candidates = record.weights.size();
        if (candidates == 0)
            continue;
        const float* squares = record.squaredResiduals.data();
        float* w = record.weights.data();
        for (uint64_t k = 0; k < candidates; ++k)
        {
            const float r2 = squares[k];
            // The weight falls smoothly to 0 at the cut-off: a square of half the limit gives (1 -
            // 0.5) squared, or 0.25.
            const float f = 1.0f - s * r2;
            // Not "r2 <= cut-off": a residual that is not a number weighs 0.
            w[k] = !(r2 > limit) && r2 == r2 ? f * f : 0.0f;
        }
        weighted += static_cast<double>(w[record.best]) * squares[record.best];
        weights += w[record.best];
    }
    if (useWeights)
        return static_cast<float>(std::sqrt(weighted / weights));
    return static_cast<float>(std::sqrt(plain / static_cast<double>(n)));
}

// Adds to H and g without clearing them, so other terms can be summed into the same system.
void EdgeCost::accumulate(const float* /*pose*/, float H[36], float g[6])
{
    for (uint64_t i = 0; i < m_Count; ++i)
    {
        const EdgeResidual& record = m_Residuals[i];
        if (record.weights.empty())
            continue;
        const float w = record.weights[record.best];
        if (w == 0.0f)
            continue;
        const float u = record.u, v = record.v, iz = record.inverseDepth;
        const float nx = m_Matches[i].normal[0], ny = m_Matches[i].normal[1];
        const float d = record.signedResiduals[record.best];
        // The change of the projection along the normal, for translation and then rotation. The
        // residual is candidate minus projection, so its own derivative is -J, which is why g
        // gathers +w * d * J. At u = v = 0 with normal (1, 0) and inverse depth 0.5, J is 0.5 for
        // x translation, 1 for y rotation and 0 elsewhere.
        const float J[6] = {nx * iz,
                            ny * iz,
                            -(u * nx + v * ny) * iz,
                            -u * v * nx - (1.0f + v * v) * ny,
                            (1.0f + u * u) * nx + u * v * ny,
                            u * ny - v * nx};
        for (int32_t r = 0; r < 6; ++r)
        {
            for (int32_t c = r; c < 6; ++c)
                H[6 * r + c] += w * J[r] * J[c];
            g[r] += w * d * J[r];
        }
    }
}
}
