#include "Tracking/TextClassification/Hooks/PolygonOverlap.h"

#include <algorithm>
#include <cmath>

namespace VRIX
{
namespace
{
constexpr float kParallel = 1e-6f;
constexpr float kSlack = 1e-4f;
constexpr uint64_t kMaxOrderedPoints = 65536;

float Cross(Vec2F u, Vec2F v)
{
    return u.data[0] * v.data[1] - u.data[1] * v.data[0];
}

Vec2F Minus(Vec2F a, Vec2F b)
{
    return Vec2F{{a.data[0] - b.data[0], a.data[1] - b.data[1]}};
}

struct Bounds
{
    float minX, minY, maxX, maxY;
};

Bounds BoundsOf(const KitVector<Vec2F>& points)
{
    Bounds b{points[0].data[0], points[0].data[1], points[0].data[0], points[0].data[1]};
    for (const Vec2F& p : points)
    {
        b.minX = std::min(b.minX, p.data[0]);
        b.maxX = std::max(b.maxX, p.data[0]);
        b.minY = std::min(b.minY, p.data[1]);
        b.maxY = std::max(b.maxY, p.data[1]);
    }
    return b;
}

bool BoundsMeet(const Bounds& a, const Bounds& b)
{
    return !(a.minX > b.maxX || a.minY > b.maxY || b.minX > a.maxX || b.minY > a.maxY);
}

bool AllFinite(const KitVector<Vec2F>& points)
{
    for (const Vec2F& p : points)
        if (!std::isfinite(p.data[0]) || !std::isfinite(p.data[1]))
            return false;
    return true;
}

// v within [a, b] (either order) widened by the slack, or the range itself
// no wider than the slack.
bool WithinRange(float v, float a, float b)
{
    const float low = std::min(a, b), high = std::max(a, b);
    return high - low <= kSlack || (v >= low - kSlack && v <= high + kSlack);
}
}

bool ConvexPolygon::contains(const ConvexPolygon& polygon, Vec2F q)
{
    const KitVector<Vec2F>& p = polygon.points;
    const uint64_t n = p.size();
    if (n < 3)
        return false;
    // The closing edge first, then every edge in order.
    for (uint64_t k = 0; k < n; ++k)
    {
        const Vec2F from = k == 0 ? p[n - 1] : p[k - 1];
        const float e = Cross(Minus(p[k], from), Minus(q, from));
        if (polygon.counterClockwise ? e < 0.0f : e > 0.0f)
            return false;
    }
    return true;
}

float PolygonArea(const KitVector<Vec2F>& points)
{
    const uint64_t n = points.size();
    if (n < 3)
        return 0.0f;
    float sum = 0.0f;
    for (uint64_t i = 0; i < n; ++i)
    {
        const Vec2F& u = points[i];
        const Vec2F& v = points[(i + 1) % n];
        sum += u.data[0] * v.data[1] - v.data[0] * u.data[1];
    }
    return std::fabs(0.5f * sum);
}

float ConvexPolygonOverlapArea(const ConvexPolygon& a, const ConvexPolygon& b)
{
    const KitVector<Vec2F>& A = a.points;
    const KitVector<Vec2F>& B = b.points;
    if (A.size() < 3 || B.size() < 3)
        return 0.0f;
    // A coordinate that is not finite overlaps nothing (its area would be
    // NaN or infinite).
    if (!AllFinite(A) || !AllFinite(B))
        return 0.0f;
    if (!BoundsMeet(BoundsOf(A), BoundsOf(B)))
        return 0.0f;
    if (PolygonArea(A) == 0.0f || PolygonArea(B) == 0.0f)
        return 0.0f;

    KitVector<Vec2F> candidates;
    for (const Vec2F& p : A)
        if (ConvexPolygon::contains(b, p))
            candidates.pushBack(p);
    for (const Vec2F& q : B)
        if (ConvexPolygon::contains(a, q))
            candidates.pushBack(q);
    for (uint64_t i = 0; i < A.size(); ++i)
    {
        const Vec2F P1 = A[i], P2 = A[(i + 1) % A.size()];
        for (uint64_t j = 0; j < B.size(); ++j)
        {
            const Vec2F Q1 = B[j], Q2 = B[(j + 1) % B.size()];
            const Bounds edgeP{std::min(P1.data[0], P2.data[0]), std::min(P1.data[1], P2.data[1]),
                               std::max(P1.data[0], P2.data[0]), std::max(P1.data[1], P2.data[1])};
            const Bounds edgeQ{std::min(Q1.data[0], Q2.data[0]), std::min(Q1.data[1], Q2.data[1]),
                               std::max(Q1.data[0], Q2.data[0]), std::max(Q1.data[1], Q2.data[1])};
            if (!BoundsMeet(edgeP, edgeQ))
                continue;
            const float pdx = P1.data[0] - P2.data[0], pdy = P1.data[1] - P2.data[1];
            const float qdx = Q1.data[0] - Q2.data[0], qdy = Q1.data[1] - Q2.data[1];
            const float d = pdx * qdy - pdy * qdx;
            if (std::fabs(d) <= kParallel)
                continue;
            const float dP = P1.data[0] * P2.data[1] - P1.data[1] * P2.data[0];
            const float dQ = Q1.data[0] * Q2.data[1] - Q1.data[1] * Q2.data[0];
            const float X = (dP * qdx - pdx * dQ) / d, Y = (dP * qdy - pdy * dQ) / d;
            if (WithinRange(X, P1.data[0], P2.data[0]) && WithinRange(X, Q1.data[0], Q2.data[0]) &&
                WithinRange(Y, P1.data[1], P2.data[1]) && WithinRange(Y, Q1.data[1], Q2.data[1]))
                candidates.pushBack(Vec2F{{X, Y}});
        }
    }
    if (candidates.size() <= 2)
        return 0.0f;
    // Exact duplicates go, the first occurrence stays.
    KitVector<Vec2F> distinct;
    for (const Vec2F& c : candidates)
    {
        bool seen = false;
        for (const Vec2F& kept : distinct)
            seen = seen || (kept.data[0] == c.data[0] && kept.data[1] == c.data[1]);
        if (!seen)
            distinct.pushBack(c);
    }
    KitVector<Vec2F> ordered;
    OrderPointsByAngle(distinct, ordered);
    return ordered.size() >= 3 ? PolygonArea(ordered) : 0.0f;
}

int32_t OrderPointsByAngle(const KitVector<Vec2F>& in, KitVector<Vec2F>& out)
{
    out.truncate(0);
    const uint64_t n = in.size();
    if (n == 0 || n > kMaxOrderedPoints)
        return 1;
    float cx = 0.0f, cy = 0.0f;
    for (const Vec2F& p : in)
    {
        cx += p.data[0];
        cy += p.data[1];
    }
    cx /= static_cast<float>(n);
    cy /= static_cast<float>(n);
    constexpr float kTwoPi = 6.2831855f;
    KitVector<uint32_t> keys;
    keys.reserve(n);
    for (uint64_t i = 0; i < n; ++i)
    {
        float angle = static_cast<float>(std::atan2(static_cast<double>(in[i].data[1] - cy),
                                                    static_cast<double>(in[i].data[0] - cx))) +
                      kTwoPi;
        if (angle > kTwoPi)
            angle -= kTwoPi;
        const float bucket = angle / kTwoPi * 65535.0f;
        // A NaN angle (a point not finite) takes bucket 0.
        const uint32_t part = bucket >= 0.0f && bucket < 65536.0f ? static_cast<uint32_t>(bucket) : 0u;
        keys.pushBack((part << 16) + static_cast<uint32_t>(i));
    }
    std::sort(keys.begin(), keys.end());
    out.reserve(n);
    out.pushBack(in[keys[n - 1] & 0xFFFFu]);
    for (uint64_t k = n - 1; k-- > 0;)
        if ((keys[k] >> 16) != (keys[k + 1] >> 16))
            out.pushBack(in[keys[k] & 0xFFFFu]);
    return 1;
}
}
