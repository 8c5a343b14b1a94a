/*
 * Estimates plane-to-image homographies from point correspondences. The four-point solver goes
 * through the unit square, the least-squares solver builds and factors 8 x 8 normal equations, and
 * the RANSAC loop proposes maps with the first and polishes them with the second. A proposal is
 * scored on a short window of shuffled correspondences; a promising one goes to refine, which
 * alternates fitting with collect over the full set. Scoring takes h[8] as 1, so run rescales a
 * proposal first. The member hypotheses carry state between these steps, so one object serves one
 * run at a time.
 */
#include "Tracking/Geometry/HomographyEstimation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Tracking/Base/KitTime.h"

namespace VRIX
{
namespace
{
// The projective map of the unit square (0,0), (1,0), (1,1), (0,1) onto the
// quadrilateral, row-major.
bool SquareToQuad(const float* q, double m[9])
{
    const double x0 = q[0], y0 = q[1], x1 = q[2], y1 = q[3], x2 = q[4], y2 = q[5], x3 = q[6], y3 = q[7];
    const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    // Both sums vanish when the corners form a parallelogram, and the map is then affine. A flat
    // parallelogram passes too, which leaves it to the determinant tests further on.
    if (std::fabs(sx) < 1e-13 && std::fabs(sy) < 1e-13)
    {
        const double affine[9] = {x1 - x0, x2 - x1, x0, y1 - y0, y2 - y1, y0, 0.0, 0.0, 1.0};
        std::copy(affine, affine + 9, m);
        return true;
    }
    const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    const double den = dx1 * dy2 - dx2 * dy1;
    if (den == 0.0)
        return false;
    // For the corners (0,0), (2,0), (1,1), (0,1), sx is -1, sy is 0 and den is -1, so g = 0 and h
    // = 1. The square's corner (1,1) then maps to (2, 2, 2), which is the point (1,1).
    const double g = (sx * dy2 - dx2 * sy) / den, h = (dx1 * sy - sx * dy1) / den;
    const double general[9] = {x1 - x0 + g * x1, x3 - x0 + h * x3, x0, y1 - y0 + g * y1, y3 - y0 + h * y3, y0, g, h, 1.0};
    std::copy(general, general + 9, m);
    return true;
}

bool IsFinite(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// Which side of the line a -> b the point lies on (strictly left or not).
bool LeftOf(const float* a, const float* b, const float* p)
{
    return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]) > 0.0f;
}
}

bool HomographyFromFourPoints(const float target[8], const float image[8], float h[9])
{
    // The result is the image's map times the inverse of the target's: a target point goes back to
    // the unit square and from there to the image.
    double t[9], m[9];
    if (!SquareToQuad(target, t) || !SquareToQuad(image, m))
        return false;
    // The adjugate inverts the target's map up to its determinant's scale.
    const double adj[9] = {t[4] * t[8] - t[5] * t[7], t[2] * t[7] - t[1] * t[8], t[1] * t[5] - t[2] * t[4],
                           t[5] * t[6] - t[3] * t[8], t[0] * t[8] - t[2] * t[6], t[2] * t[3] - t[0] * t[5],
                           t[3] * t[7] - t[4] * t[6], t[1] * t[6] - t[0] * t[7], t[0] * t[4] - t[1] * t[3]};
    const double det = t[0] * adj[0] + t[1] * adj[3] + t[2] * adj[6];
    if (det == 0.0)
        return false;
    double out[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = m[3 * i] * adj[j] + m[3 * i + 1] * adj[3 + j] + m[3 * i + 2] * adj[6 + j];
    // out[8] is the w of the target's origin. Normalising to h33 = 1 divides by it, so a map that
    // sends the origin to infinity is refused.
    if (out[8] == 0.0)
        return false;
    for (int i = 0; i < 9; ++i)
        h[i] = static_cast<float>(out[i]);
    return IsFinite(h, 9);
}

bool HomographyLeastSquares(const PlanarCorrespondence* correspondences, const uint32_t* indices, uint64_t count,
                            float h[9])
{
    double a[64] = {}, b[8] = {};
    for (uint64_t i = 0; i < count; ++i)
    {
        const PlanarCorrespondence& c = correspondences[indices != nullptr ? indices[i] : i];
        const double x = c.target[0], y = c.target[1], u = c.image[0], v = c.image[1];
        // Multiplying u = (h0 x + h1 y + h2) / (h6 x + h7 y + 1) by its denominator makes it
        // linear in the eight unknowns, one row for u and one for v. The error minimised is thus
        // algebraic, not the distance in the image.
        const double rows[2][8] = {{x, y, 1, 0, 0, 0, -u * x, -u * y}, {0, 0, 0, x, y, 1, -v * x, -v * y}};
        const double rhs[2] = {u, v};
        for (int r = 0; r < 2; ++r)
        {
            for (int p = 0; p < 8; ++p)
            {
                if (rows[r][p] == 0.0)
                    continue;
                // The matrix is symmetric, so just the upper triangle is summed; the Cholesky
                // factorisation below reads a[8 * j + i] with j <= i to match.
                for (int q = p; q < 8; ++q)
                    a[8 * p + q] += rows[r][p] * rows[r][q];
                b[p] += rows[r][p] * rhs[r];
            }
        }
    }
    double l[64] = {};
    bool ok = true;
    for (int i = 0; i < 8 && ok; ++i)
    {
        for (int j = 0; j <= i; ++j)
        {
            double sum = a[8 * j + i];
            for (int k = 0; k < j; ++k)
                sum -= l[8 * i + k] * l[8 * j + k];
            if (i == j)
            {
                // The negated test stops on NaN as well. Without correspondences the first pivot
                // is 0 and the fit ends here.
                if (!(sum > 0.0))
                {
                    ok = false;
                    break;
                }
                l[8 * i + i] = std::sqrt(sum);
            }
            else
                l[8 * i + j] = sum / l[8 * j + j];
        }
    }
    if (!ok)
    {
        std::fill(h, h + 8, 0.0f);
        h[8] = 1.0f;
        return false;
    }
    double y[8], x[8];
    for (int i = 0; i < 8; ++i)
    {
        double sum = b[i];
        for (int k = 0; k < i; ++k)
            sum -= l[8 * i + k] * y[k];
        y[i] = sum / l[8 * i + i];
    }
    for (int i = 7; i >= 0; --i)
    {
        double sum = y[i];
        for (int k = i + 1; k < 8; ++k)
            sum -= l[8 * k + i] * x[k];
        x[i] = sum / l[8 * i + i];
    }
    for (int i = 0; i < 8; ++i)
        h[i] = static_cast<float>(x[i]);
    h[8] = 1.0f;
    return true;
}

// Compares squared distances and sums those of the inliers into error. The size of out is the
// returned count, so the list has to be empty before the first push.
uint64_t HomographyRansac::collect(const PlanarCorrespondence* correspondences, uint64_t n, const float h[9],
                                   KitVector<uint32_t>& out, float& error) const
{
    out.reserve(0);
    error = 0.0f;
    const float threshold = parameters.inlierThreshold * parameters.inlierThreshold;
    for (uint64_t i = 0; i < n; ++i)
    {
        const PlanarCorrespondence& c = correspondences[i];
        const float x = c.target[0], y = c.target[1];
        const float w = h[6] * x + h[7] * y + 1.0f;
        // A point with w near zero projects towards infinity; skipping it makes it an outlier and
        // avoids the division.
        if (std::fabs(w) < 1e-4f)
            continue;
        const float du = c.image[0] - (h[0] * x + h[1] * y + h[2]) / w;
        const float dv = c.image[1] - (h[3] * x + h[4] * y + h[5]) / w;
        const float e = du * du + dv * dv;
        if (e < threshold)
        {
            out.pushBack(static_cast<uint32_t>(i));
            error += e;
        }
    }
    return out.size();
}

// fitted refers to m_Scratch.indices, so neither start nor out may be m_Scratch. Example: from 12
// window inliers a fit collects 80, is stored and is refitted on those 80. If the next fit
// collects 80 again it is stored and the loop ends; if it collects 78 the earlier one stays.
void HomographyRansac::refine(const PlanarCorrespondence* correspondences, uint64_t n, const Hypothesis& start,
                              Hypothesis& out)
{
    KitVector<uint32_t>& fitted = m_Scratch.indices;
    fitted.assign(start.indices);
    uint64_t count = fitted.size();
    bool first = true;
    KitVector<uint32_t> collected;
    for (;;)
    {
        float h[9];
        HomographyLeastSquares(correspondences, fitted.data(), fitted.size(), h);
        float error = 0.0f;
        // A non-finite fit counts as zero inliers: on the first pass it is stored with an empty
        // list, on a later one it loses to the stored fit.
        const uint64_t found = IsFinite(h, 9) ? collect(correspondences, n, h, collected, error) : 0;
        // A fit over the whole working set that keeps its count is the
        // answer: the fit before it saw only the sample's window, and its
        // perspective terms, which tell a plane's two tilts apart, followed
        // the draws.
        if (!first && found < out.inliers)
            break;
        std::copy(h, h + 9, out.h);
        out.inliers = found;
        out.error = error;
        out.indices.assign(collected);
        first = false;
        if (found <= count)
            break;
        count = found;
        fitted.assign(collected);
    }
}

bool HomographyRansac::run(const PlanarCorrespondence* correspondences, uint64_t n, uint64_t pool, float h[9],
                           KitVector<uint32_t>& inliers)
{
    inliers.reserve(0);
    if (n < 5 || correspondences == nullptr)
        return false;
    const uint64_t p = std::min(pool, n);
    // With at most n - 4 entries the window cannot wrap round to the four sampled ones, so a
    // hypothesis is not scored on the points it was made from.
    const uint64_t window = std::min<uint64_t>(n - 4, 40);

    start(parameters.confidence, parameters.initialOutlierRatio, 4, parameters.minIterations,
          parameters.maxIterations);

    m_Best.inliers = 0;
    m_Best.error = 0.0f;
    m_Best.indices.reserve(0);
    bool haveResult = false;
    // Refinement starts once a window holds more than eight inliers, or eight with an error sum
    // below 1000000. That takes at least 12 correspondences, since the window has at most n - 4
    // entries.
    uint64_t lastInliers = 8;
    float lastError = 1000000.0f;
    uint32_t stalled = 0;
    const float threshold = parameters.inlierThreshold * parameters.inlierThreshold;
    const bool mirrored = parameters.mirrored;
    auto beatsLast = [&]() {
        return m_Best.inliers > lastInliers || (m_Best.inliers == lastInliers && m_Best.error < lastError);
    };

    if (!m_Work.reserve(p + window + n))
        return false;
    while (drawn < limit || drawn < minCount)
    {
        m_Work.reserve(0);
        for (uint64_t i = 0; i < n; ++i)
            m_Work.pushBack(static_cast<uint32_t>(i));
        for (uint64_t i = 0; i < p; ++i)
        {
            // With p = 100 and a random value of 1073741824 this is 99.9 * 0.5 = 49.95, so j is
            // 49. Just the first p entries are shuffled.
            const uint64_t j = static_cast<uint64_t>((static_cast<double>(p) - 0.1) * RandomValue() / 2147483648.0);
            std::swap(m_Work[i], m_Work[std::min(j, p - 1)]);
        }
        // The window of a late sample can run past n, so the head of the list is repeated. With n
        // = p = 50 and a window of 40, 40 entries are appended; the sample at 44 to 47 is scored
        // on 48 to 87, where 50 to 87 repeat entries 0 to 37.
        if (p + window > n)
            for (uint64_t i = 0; i < p + window - n; ++i)
                m_Work.pushBack(m_Work[i]);

        for (uint64_t pos = 0; pos + 3 < p && (drawn < limit || drawn < minCount); pos += 4)
        {
            // Counted before the tests, so rejected samples use up the budget too and degenerate
            // data cannot keep the loop running.
            ++drawn;
            float target[8], image[8];
            for (int k = 0; k < 4; ++k)
            {
                const PlanarCorrespondence& c = correspondences[m_Work[pos + k]];
                target[2 * k] = c.target[0];
                target[2 * k + 1] = c.target[1];
                image[2 * k] = c.image[0];
                image[2 * k + 1] = c.image[1];
            }
            if (parameters.sideCheck)
            {
                // A cheap filter ahead of the solver: relative to the line through points 0 and 1,
                // points 2 and 3 must keep their sides in the image, or swap them when mirrored.
                bool consistent = true;
                for (int k = 2; k < 4 && consistent; ++k)
                {
                    const bool inTarget = LeftOf(target, target + 2, target + 2 * k);
                    const bool inImage = LeftOf(image, image + 2, image + 2 * k);
                    consistent = mirrored ? inTarget != inImage : inTarget == inImage;
                }
                if (!consistent)
                    continue;
            }
            float hyp[9];
            if (!HomographyFromFourPoints(target, image, hyp))
                continue;
            const float scale = 1.0f / hyp[8];
            for (float& v : hyp)
                v *= scale;
            if (!IsFinite(hyp, 9))
                continue;
            const float det = hyp[0] * (hyp[4] * hyp[8] - hyp[5] * hyp[7]) - hyp[1] * (hyp[3] * hyp[8] - hyp[5] * hyp[6]) +
                              hyp[2] * (hyp[3] * hyp[7] - hyp[4] * hyp[6]);
            // The determinant's sign tells a kept orientation from a flipped one, and the 0.01
            // margin drops nearly singular maps. The negated comparisons reject NaN too.
            if (mirrored ? !(det <= -0.01f) : !(det >= 0.01f))
                continue;
            if (parameters.facingCheck)
            {
                // This is the cross product of the first two columns, and facing is the cosine of
                // its angle to the z axis. A facingCosine of 0.5 accepts up to 60 degrees.
                const float nx = hyp[3] * hyp[7] - hyp[6] * hyp[4], ny = hyp[6] * hyp[1] - hyp[0] * hyp[7],
                            nz = hyp[0] * hyp[4] - hyp[3] * hyp[1];
                const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
                float facing = length > 0.0f ? nz / length : -1.0f;
                if (mirrored)
                    facing = -facing;
                if (!(facing >= parameters.facingCosine))
                    continue;
            }
            m_Scratch.indices.reserve(0);
            uint64_t count = 0;
            float error = 0.0f;
            for (uint64_t k = pos + 4; k < pos + 4 + window; ++k)
            {
                const uint32_t index = m_Work[k];
                const PlanarCorrespondence& c = correspondences[index];
                const float x = c.target[0], y = c.target[1];
                const float w = hyp[6] * x + hyp[7] * y + 1.0f;
                if (std::fabs(w) < 1e-4f)
                    continue;
                const float du = c.image[0] - (hyp[0] * x + hyp[1] * y + hyp[2]) / w;
                const float dv = c.image[1] - (hyp[3] * x + hyp[4] * y + hyp[5]) / w;
                const float e = du * du + dv * dv;
                if (e < threshold)
                {
                    ++count;
                    error += e;
                    m_Scratch.indices.pushBack(index);
                }
            }
            // m_Best starts with no inliers and no error, so a hypothesis without inliers cannot
            // become the best.
            if (count > m_Best.inliers || (count == m_Best.inliers && error < m_Best.error))
            {
                std::copy(hyp, hyp + 9, m_Best.h);
                m_Best.inliers = count;
                m_Best.error = error;
                m_Best.indices.swap(m_Scratch.indices);
                stalled = 0;
                continue;
            }
            // Verification only when the best subset beat the last verified
            // one; until then the stall count keeps growing.
            if (++stalled < 10 || !beatsLast())
                continue;
            {
                refine(correspondences, n, m_Best, m_Refined);
                // Refined counts cover all n while those of m_Best and lastInliers cover a window,
                // so the two kinds are not compared with each other.
                if (!haveResult || m_Refined.inliers > m_Result.inliers ||
                    (m_Refined.inliers == m_Result.inliers && m_Best.inliers > lastInliers))
                {
                    std::copy(m_Refined.h, m_Refined.h + 9, m_Result.h);
                    m_Result.inliers = m_Refined.inliers;
                    m_Result.error = m_Refined.error;
                    m_Result.indices.swap(m_Refined.indices);
                    haveResult = true;
                    // 300 inliers out of 400 give a ratio of 0.25, from which the hypothesis limit
                    // is recomputed.
                    outlierRatio = 1.0f - static_cast<float>(m_Result.inliers) / static_cast<float>(n);
                    limit = hypothesisLimit(outlierRatio);
                }
            }
            lastInliers = m_Best.inliers;
            lastError = m_Best.error;
            stalled = 0;
        }
    }
    // The loop can end before a new best has seen ten scored hypotheses without improvement; that
    // best is refined here.
    if (beatsLast())
    {
        refine(correspondences, n, m_Best, m_Result);
        haveResult = true;
    }
    if (!haveResult)
        return false;
    std::copy(m_Result.h, m_Result.h + 9, h);
    inliers.assign(m_Result.indices);
    return true;
}
}
