#include "Tracking/TextClassification/Hooks/PolygonOverlap.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace VRIX
{
namespace
{
constexpr float kParallel = 1e-6f;
constexpr float kSlack = 1e-4f;
constexpr uint64_t kMaxOrderedPoints = 65536;
// The largest coordinate the overlap works on as given. A crossing's
// numerator is up to 8 x the cube of it, divided by a determinant down to
// kParallel: past 2^20 that can leave float's range, and inf - inf makes
// the area NaN. Larger outlines are scaled by a power of two to it (exact
// but for the slack and the parallel bound, which by then are far below
// the coordinates' own step).
constexpr float kLargestPlain = 1048576.0f;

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

bool BoundsMeet(const Bounds& a, const Bounds& b)
{
    return !(a.minX > b.maxX || a.minY > b.maxY || b.minX > a.maxX || b.minY > a.maxY);
}

// v within [a, b] (either order) widened by the slack, or the range itself
// no wider than the slack.
bool WithinRange(float v, float a, float b)
{
    const float low = std::min(a, b), high = std::max(a, b);
    return high - low <= kSlack || (v >= low - kSlack && v <= high + kSlack);
}

// OrderPointsByAngle over arrays: out and keys hold n entries; answers
// how many points went out.
uint64_t OrderByAngle(const Vec2F* in, uint64_t n, Vec2F* out, uint32_t* keys)
{
    if (n == 0 || n > kMaxOrderedPoints)
        return 0;
    float cx = 0.0f, cy = 0.0f;
    for (uint64_t i = 0; i < n; ++i)
    {
        cx += in[i].data[0];
        cy += in[i].data[1];
    }
    cx /= static_cast<float>(n);
    cy /= static_cast<float>(n);
    constexpr float kTwoPi = 6.2831855f;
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
        keys[i] = (part << 16) + static_cast<uint32_t>(i);
    }
    std::sort(keys, keys + n);
    uint64_t m = 0;
    out[m++] = in[keys[n - 1] & 0xFFFFu];
    for (uint64_t k = n - 1; k-- > 0;)
        if ((keys[k] >> 16) != (keys[k + 1] >> 16))
            out[m++] = in[keys[k] & 0xFFFFu];
    return m;
}

// Half the shoelace sum: positive when the outline winds to the left.
// Where a product leaves float's range (coordinates past about 1e19) the
// sum is taken again in double, its half saturated to float's range.
float SignedAreaOf(const Vec2F* points, uint64_t n)
{
    if (n < 3)
        return 0.0f;
    float sum = 0.0f;
    for (uint64_t i = 0; i < n; ++i)
    {
        const Vec2F& u = points[i];
        const Vec2F& v = points[i + 1 == n ? 0 : i + 1];
        sum += u.data[0] * v.data[1] - v.data[0] * u.data[1];
    }
    if (std::isfinite(sum))
        return 0.5f * sum;
    double wide = 0.0;
    for (uint64_t i = 0; i < n; ++i)
    {
        const Vec2F& u = points[i];
        const Vec2F& v = points[i + 1 == n ? 0 : i + 1];
        wide += double(u.data[0]) * v.data[1] - double(v.data[0]) * u.data[1];
    }
    // Not finite here means a coordinate that is not: the sum stands.
    if (!std::isfinite(wide))
        return 0.5f * sum;
    constexpr double kMax = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(0.5 * wide, -kMax, kMax));
}

float AreaOf(const Vec2F* points, uint64_t n)
{
    return std::fabs(SignedAreaOf(points, n));
}

// ConvexPolygon::contains over an array (the overlap asks it for every
// vertex of both polygons).
inline bool Contains(const Vec2F* p, uint64_t n, bool counterClockwise, Vec2F q)
{
    if (n < 3)
        return false;
    // The closing edge first, then every edge in order.
    for (uint64_t k = 0; k < n; ++k)
    {
        const Vec2F from = k == 0 ? p[n - 1] : p[k - 1];
        const float e = Cross(Minus(p[k], from), Minus(q, from));
        if (counterClockwise ? e < 0.0f : e > 0.0f)
            return false;
    }
    return true;
}

// What the overlap checks of one polygon before any work, in one pass:
// every coordinate finite, the bounds, the area (as AreaOf sums it).
struct Outline
{
    bool finite = true;
    Bounds bounds{};
    float area = 0.0f;
};

Outline OutlineOf(const KitVector<Vec2F>& points)
{
    Outline o;
    const uint64_t n = points.size();
    const Vec2F* p = points.data();
    o.bounds = Bounds{p[0].data[0], p[0].data[1], p[0].data[0], p[0].data[1]};
    float sum = 0.0f;
    for (uint64_t i = 0; i < n; ++i)
    {
        const Vec2F& u = p[i];
        o.finite = o.finite && std::isfinite(u.data[0]) && std::isfinite(u.data[1]);
        o.bounds.minX = std::min(o.bounds.minX, u.data[0]);
        o.bounds.maxX = std::max(o.bounds.maxX, u.data[0]);
        o.bounds.minY = std::min(o.bounds.minY, u.data[1]);
        o.bounds.maxY = std::max(o.bounds.maxY, u.data[1]);
        const Vec2F& v = p[i + 1 == n ? 0 : i + 1];
        sum += u.data[0] * v.data[1] - v.data[0] * u.data[1];
    }
    o.area = std::fabs(0.5f * sum);
    return o;
}

// The overlap of both outlines scaled by the power of two that brings the
// largest coordinate within kLargestPlain, scaled back (saturated to
// float's range).
float ScaledOverlapArea(const ConvexPolygon& a, const ConvexPolygon& b, float largest)
{
    int exponent = 0;
    std::frexp(largest / kLargestPlain, &exponent);
    ConvexPolygon scaled[2];
    for (int k = 0; k < 2; ++k)
    {
        const ConvexPolygon& from = k == 0 ? a : b;
        scaled[k].counterClockwise = from.counterClockwise;
        if (!scaled[k].points.resize(from.points.size()))
            return 0.0f;
        for (uint64_t i = 0; i < from.points.size(); ++i)
            scaled[k].points[i] = Vec2F{{std::ldexp(from.points[i].data[0], -exponent),
                                         std::ldexp(from.points[i].data[1], -exponent)}};
    }
    const double area = std::ldexp(double(ConvexPolygonOverlapArea(scaled[0], scaled[1])), 2 * exponent);
    return static_cast<float>(std::min(area, double(std::numeric_limits<float>::max())));
}
}

bool ConvexPolygon::contains(const ConvexPolygon& polygon, Vec2F q)
{
    return Contains(polygon.points.data(), polygon.points.size(), polygon.counterClockwise, q);
}

float PolygonArea(const KitVector<Vec2F>& points)
{
    return AreaOf(points.data(), points.size());
}

float SignedPolygonArea(const KitVector<Vec2F>& points)
{
    return SignedAreaOf(points.data(), points.size());
}

float ConvexPolygonOverlapArea(const ConvexPolygon& a, const ConvexPolygon& b)
{
    const KitVector<Vec2F>& A = a.points;
    const KitVector<Vec2F>& B = b.points;
    if (A.size() < 3 || B.size() < 3)
        return 0.0f;
    const Outline outlineA = OutlineOf(A), outlineB = OutlineOf(B);
    // A coordinate that is not finite overlaps nothing (its area would be
    // NaN or infinite).
    if (!outlineA.finite || !outlineB.finite)
        return 0.0f;
    if (!BoundsMeet(outlineA.bounds, outlineB.bounds))
        return 0.0f;
    float largest = 0.0f;
    for (const Bounds& o : {outlineA.bounds, outlineB.bounds})
        largest = std::max({largest, std::fabs(o.minX), std::fabs(o.maxX), std::fabs(o.minY), std::fabs(o.maxY)});
    if (largest > kLargestPlain)
        return ScaledOverlapArea(a, b, largest);
    if (outlineA.area == 0.0f || outlineB.area == 0.0f)
        return 0.0f;

    // Candidates: the vertices of each inside the other, then the edges'
    // crossings. Small polygons (word boxes) keep them on the stack.
    constexpr uint64_t kOnStack = 96;
    const uint64_t room = A.size() + B.size() + A.size() * B.size();
    Vec2F stackPoints[kOnStack], stackOrdered[kOnStack];
    uint32_t stackKeys[kOnStack];
    KitVector<Vec2F> heapPoints, heapOrdered;
    KitVector<uint32_t> heapKeys;
    Vec2F* candidates = stackPoints;
    Vec2F* ordered = stackOrdered;
    uint32_t* keys = stackKeys;
    if (room > kOnStack)
    {
        if (!heapPoints.resize(room) || !heapOrdered.resize(room) || !heapKeys.resize(room))
            return 0.0f;
        candidates = heapPoints.data();
        ordered = heapOrdered.data();
        keys = heapKeys.data();
    }
    uint64_t count = 0;
    for (const Vec2F& p : A)
        if (Contains(B.data(), B.size(), b.counterClockwise, p))
            candidates[count++] = p;
    for (const Vec2F& q : B)
        if (Contains(A.data(), A.size(), a.counterClockwise, q))
            candidates[count++] = q;
    // B's edge terms, the same for every edge of A (this runs for every
    // edge pair): kept for word boxes, recomputed per pair for larger B.
    struct EdgeTerms
    {
        Bounds bounds;
        float dx, dy, cross;
    };
    constexpr uint64_t kEdgesOnStack = 16;
    EdgeTerms stackEdges[kEdgesOnStack];
    const bool keepEdges = B.size() <= kEdgesOnStack;
    auto edgeOf = [&B](uint64_t j) {
        const Vec2F Q1 = B[j], Q2 = B[j + 1 == B.size() ? 0 : j + 1];
        return EdgeTerms{{std::min(Q1.data[0], Q2.data[0]), std::min(Q1.data[1], Q2.data[1]),
                          std::max(Q1.data[0], Q2.data[0]), std::max(Q1.data[1], Q2.data[1])},
                         Q1.data[0] - Q2.data[0],
                         Q1.data[1] - Q2.data[1],
                         Q1.data[0] * Q2.data[1] - Q1.data[1] * Q2.data[0]};
    };
    if (keepEdges)
        for (uint64_t j = 0; j < B.size(); ++j)
            stackEdges[j] = edgeOf(j);
    for (uint64_t i = 0; i < A.size(); ++i)
    {
        // Next indices without a division: this runs for every edge pair.
        const Vec2F P1 = A[i], P2 = A[i + 1 == A.size() ? 0 : i + 1];
        const Bounds edgeP{std::min(P1.data[0], P2.data[0]), std::min(P1.data[1], P2.data[1]),
                           std::max(P1.data[0], P2.data[0]), std::max(P1.data[1], P2.data[1])};
        const float pdx = P1.data[0] - P2.data[0], pdy = P1.data[1] - P2.data[1];
        const float dP = P1.data[0] * P2.data[1] - P1.data[1] * P2.data[0];
        for (uint64_t j = 0; j < B.size(); ++j)
        {
            const EdgeTerms q = keepEdges ? stackEdges[j] : edgeOf(j);
            if (!BoundsMeet(edgeP, q.bounds))
                continue;
            const float d = pdx * q.dy - pdy * q.dx;
            if (std::fabs(d) <= kParallel)
                continue;
            const float X = (dP * q.dx - pdx * q.cross) / d, Y = (dP * q.dy - pdy * q.cross) / d;
            if (WithinRange(X, edgeP.minX, edgeP.maxX) && WithinRange(X, q.bounds.minX, q.bounds.maxX) &&
                WithinRange(Y, edgeP.minY, edgeP.maxY) && WithinRange(Y, q.bounds.minY, q.bounds.maxY))
                candidates[count++] = Vec2F{{X, Y}};
        }
    }
    if (count <= 2)
        return 0.0f;
    // Exact duplicates go, the first occurrence stays (in place).
    uint64_t distinct = 0;
    for (uint64_t i = 0; i < count; ++i)
    {
        bool seen = false;
        for (uint64_t k = 0; k < distinct && !seen; ++k)
            seen = candidates[k].data[0] == candidates[i].data[0] && candidates[k].data[1] == candidates[i].data[1];
        if (!seen)
            candidates[distinct++] = candidates[i];
    }
    const uint64_t kept = OrderByAngle(candidates, distinct, ordered, keys);
    return kept >= 3 ? AreaOf(ordered, kept) : 0.0f;
}

int32_t OrderPointsByAngle(const KitVector<Vec2F>& in, KitVector<Vec2F>& out)
{
    out.truncate(0);
    const uint64_t n = in.size();
    if (n == 0 || n > kMaxOrderedPoints)
        return 1;
    KitVector<uint32_t> keys;
    if (!keys.resize(n) || !out.resize(n))
    {
        out.truncate(0);
        return 1;
    }
    out.truncate(OrderByAngle(in.data(), n, out.data(), keys.data()));
    return 1;
}
}
