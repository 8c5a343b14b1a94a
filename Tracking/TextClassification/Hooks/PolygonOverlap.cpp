#include "Tracking/TextClassification/Hooks/PolygonOverlap.h"

#include <cmath>

namespace VRIX
{
namespace
{
struct Point
{
    double x, y;
};

double SignedArea(const Point* p, int32_t n)
{
    double twice = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const Point& u = p[i];
        const Point& v = p[(i + 1) % n];
        twice += u.x * v.y - v.x * u.y;
    }
    return twice / 2;
}

bool Load(const float* points, int32_t count, Point* out)
{
    if (points == nullptr || count < 3 || count > kMaxOverlapPolygonVertices)
        return false;
    for (int32_t i = 0; i < count; ++i)
        out[i] = Point{points[2 * i], points[2 * i + 1]};
    return true;
}
}

double PolygonArea(const float* points, int32_t count)
{
    Point p[kMaxOverlapPolygonVertices];
    return Load(points, count, p) ? std::fabs(SignedArea(p, count)) : 0.0;
}

double ConvexPolygonOverlapArea(const float* a, int32_t countA, const float* b, int32_t countB)
{
    // Each clip by a half plane adds at most one vertex.
    constexpr int32_t kCapacity = 2 * kMaxOverlapPolygonVertices;
    Point clip[kMaxOverlapPolygonVertices], bufferA[kCapacity], bufferB[kCapacity];
    if (!Load(a, countA, bufferA) || !Load(b, countB, clip))
        return 0.0;
    const double orientation = SignedArea(clip, countB);
    if (orientation == 0.0 || !std::isfinite(orientation))
        return 0.0;
    const double sense = orientation > 0 ? 1.0 : -1.0;

    Point* subject = bufferA;
    Point* output = bufferB;
    int32_t n = countA;
    for (int32_t e = 0; e < countB && n > 0; ++e)
    {
        const Point& p = clip[e];
        const Point& q = clip[(e + 1) % countB];
        // Inside is the left of p -> q for a counter-clockwise clip polygon.
        auto side = [&](const Point& s) { return sense * ((q.x - p.x) * (s.y - p.y) - (q.y - p.y) * (s.x - p.x)); };
        int32_t m = 0;
        for (int32_t i = 0; i < n; ++i)
        {
            const Point& s = subject[i];
            const Point& t = subject[(i + 1) % n];
            const double ds = side(s), dt = side(t);
            // The guards only matter for a subject that is not convex
            // (outside data may make one): its area is then not exact.
            if (ds >= 0 && m < kCapacity)
                output[m++] = s;
            if ((ds >= 0) != (dt >= 0) && m < kCapacity)
            {
                const double k = ds / (ds - dt);
                output[m++] = Point{s.x + k * (t.x - s.x), s.y + k * (t.y - s.y)};
            }
        }
        n = m;
        Point* swap = subject;
        subject = output;
        output = swap;
    }
    return n >= 3 ? std::fabs(SignedArea(subject, n)) : 0.0;
}
}
