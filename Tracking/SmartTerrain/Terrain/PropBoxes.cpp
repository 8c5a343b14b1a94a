/*
 * Fits an upright box to points and measures points against such a box. FitObb3D tries a fixed
 * series of yaws, sizes a box at each from percentile ranks of the turned offsets, may cut it to a
 * rectangle, and keeps the one with the smallest sum of surface distances, found by the routine
 * behind PointBoxDistance. The functions share one turning convention, so a sign of the sine
 * changed in one place must change in the others.
 */
#include "Tracking/SmartTerrain/Terrain/PropBoxes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace VRIX
{
namespace
{
constexpr float kYawStep = 0.08726f;
// 0 to 85 degrees: a quarter turn's worth of yaws, the box being the same a
// quarter turn on.
constexpr int kYawCount = 18;
}

namespace
{
// The distance with the rotation's cosine and sine given (a fit's 200
// points share them).
float Distance(const Obb3D& box, float c, float s, const float p[3])
{
    const float dx = p[0] - box.centre[0], dy = p[1] - box.centre[1], dz = p[2] - box.centre[2];
    // Into box axes: at a quarter turn (c = 0, s = 1) the plane offset (0, -1) becomes (1, 0).
    // BoxOutline and FitObb3D apply the inverse when they place corners and centres.
    const float l[3] = {c * dx - s * dy, s * dx + c * dy, dz};
    const float* h = box.halfExtents;
    // Inner points count with their gap to the nearest face, so an oversized box costs too: half
    // extents (2, 1, 1) and l = (1.5, 0, 0) give min(0.5, 1, 1) = 0.5.
    if (std::fabs(l[0]) <= h[0] && std::fabs(l[1]) <= h[1] && std::fabs(l[2]) <= h[2])
        return std::min({h[0] - std::fabs(l[0]), h[1] - std::fabs(l[1]), h[2] - std::fabs(l[2])});
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        const float e = l[i] - std::clamp(l[i], -h[i], h[i]);
        sum += e * e;
    }
    return std::sqrt(sum);
}
}

float PointBoxDistance(const Obb3D& box, const float p[3])
{
    return Distance(box, std::cos(box.rotation), std::sin(box.rotation), p);
}

Polygon2F BoxOutline(const Obb3D& box, float margin)
{
    Polygon2F outline;
    // Tested before the margin is added, so a box without a base gets no outline even when the
    // margin is positive.
    if (box.halfExtents[0] == 0.0f || box.halfExtents[1] == 0.0f)
        return outline;
    const float a = box.halfExtents[0] + margin, b = box.halfExtents[1] + margin;
    const float c = std::cos(box.rotation), s = std::sin(box.rotation);
    const float corners[4][2] = {{-a, -b}, {-a, b}, {a, b}, {a, -b}};
    outline.points.reserve(4);
    for (const auto& k : corners)
        outline.points.pushBack(
            Vec2F{{box.centre[0] + c * k[0] + s * k[1], box.centre[1] - s * k[0] + c * k[1]}});
    return outline;
}

Obb3D FitObb3D(const KitVector<Vec3F>& positions, bool clip, const float limitMinimum[2], const float limitMaximum[2])
{
    Obb3D best;
    // A position that is not finite has no place among the sorted offsets.
    auto isFinite = [](const Vec3F& p) {
        return std::isfinite(p.data[0]) && std::isfinite(p.data[1]) && std::isfinite(p.data[2]);
    };
    KitVector<Vec3F> kept;
    const bool allFinite = std::all_of(positions.begin(), positions.end(), isFinite);
    if (!allFinite)
        for (const Vec3F& p : positions)
            if (isFinite(p))
                kept.pushBack(p);
    const KitVector<Vec3F>& finite = allFinite ? positions : kept;
    const uint64_t n = finite.size();
    if (n == 0)
        return best;
    float lo[3], hi[3];
    for (int a = 0; a < 3; ++a)
        lo[a] = hi[a] = finite[0].data[a];
    for (const Vec3F& p : finite)
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = std::min(lo[a], p.data[a]);
            hi[a] = std::max(hi[a], p.data[a]);
        }
    // Half the highest z serves as both centre height and half height, so the box spans 0 to hi[2]
    // whatever the lowest point is.
    const float c0x = (lo[0] + hi[0]) / 2, c0y = (lo[1] + hi[1]) / 2, zc = hi[2] * 0.5f;
    // Integer ranks: 200 points give 190 and 10. Below 20 points they are n - 1 and 0, so nothing
    // is trimmed.
    const uint64_t i95 = 95 * n / 100, i5 = 5 * n / 100;
    std::vector<float> u(n), v(n);
    float bestCost = -1.0f, bestArea = 0.0f;
    for (int step = 0; step < kYawCount; ++step)
    {
        const float r = static_cast<float>(step) * kYawStep;
        const float c = std::cos(r), s = std::sin(r);
        for (uint64_t i = 0; i < n; ++i)
        {
            const float dx = finite[i].data[0] - c0x, dy = finite[i].data[1] - c0y;
            u[i] = c * dx - s * dy;
            v[i] = s * dx + c * dy;
        }
        // Only the two ranks are read: partial selection gives the sorted
        // lists' values there.
        auto rank = [&](std::vector<float>& w, uint64_t k) {
            std::nth_element(w.begin(), w.begin() + static_cast<int64_t>(k), w.end());
            return w[k];
        };
        const uint64_t top = std::min(i95, n - 1);
        const float u95 = rank(u, top), u5 = rank(u, i5), v95 = rank(v, top), v5 = rank(v, i5);
        float hu = (u95 - u5) / 2, hv = (v95 - v5) / 2;
        const float mu = (u5 + u95) / 2, mv = (v5 + v95) / 2;
        Obb3D box;
        box.centre[0] = c0x + c * mu + s * mv;
        box.centre[1] = c0y - s * mu + c * mv;
        box.centre[2] = zc;
        box.halfExtents[2] = zc;
        box.rotation = r;
        if (clip)
        {
            // Each corner is clamped in the plane frame and taken back to box axes, where the
            // inner of the two corners on each side becomes the new side, keeping the yaw. At yaw
            // 0 with centre x 0, hu = 2 and an upper limit of 1, the sides are -2 and 1, so the
            // centre moves to -0.5 and hu becomes 1.5.
            const float base[4][2] = {{-hu, -hv}, {-hu, hv}, {hu, -hv}, {hu, hv}};
            float k[4][2];
            for (int j = 0; j < 4; ++j)
            {
                float x = box.centre[0] + c * base[j][0] + s * base[j][1];
                float y = box.centre[1] - s * base[j][0] + c * base[j][1];
                x = std::min(std::max(x, limitMinimum[0]), limitMaximum[0]);
                y = std::min(std::max(y, limitMinimum[1]), limitMaximum[1]);
                const float dx = x - box.centre[0], dy = y - box.centre[1];
                k[j][0] = c * dx - s * dy;
                k[j][1] = s * dx + c * dy;
            }
            const float left = std::max(k[0][0], k[1][0]), right = std::min(k[2][0], k[3][0]);
            const float bottom = std::max(k[0][1], k[2][1]), top_ = std::min(k[1][1], k[3][1]);
            const float mx = (left + right) / 2, my = (bottom + top_) / 2;
            box.centre[0] += c * mx + s * my;
            box.centre[1] += -s * mx + c * my;
            hu = (right - left) / 2;
            hv = (top_ - bottom) / 2;
        }
        box.halfExtents[0] = hu;
        box.halfExtents[1] = hv;
        float cost = 0.0f;
        for (const Vec3F& p : finite)
            cost += Distance(box, c, s, p.data);
        // A negative bestCost marks that no yaw has been taken yet. The strict comparisons leave
        // the earlier yaw in place on a full tie.
        if (bestCost < 0 || cost < bestCost || (cost == bestCost && hu * hv < bestArea))
        {
            best = box;
            bestCost = cost;
            bestArea = hu * hv;
        }
    }
    return best;
}
}
