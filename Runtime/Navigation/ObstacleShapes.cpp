/*
 * Cuts boxes and capsules by an agent's height slab and measures in the (x, z) plane how far the
 * agent's circle overlaps the cut. A box goes from its corners to an outline and then to a hull,
 * which feeds either the offset segments or the depth test. A capsule skips the hull: it is
 * reduced to a circle or a thickened segment, and its depth comes from the distance to that. The
 * hull's clockwise order fixes the sign of both the outward normals and the inside test, so the
 * three must change together.
 */
#include "Runtime/Navigation/ObstacleShapes.h"

#include <algorithm>
#include <cmath>

namespace
{
// Corner numbers joined by an edge differ in exactly one bit (1 and 3, 2 and 6). Corners given in
// another order would be cut along diagonals instead of edges.
const int kBoxEdges[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7},
                              {7, 6}, {6, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// Positive when the path o, a, p turns clockwise, negative when it turns the other way, zero when
// collinear: (0,0), (0,1), (1,1) gives 1.
float Turn(const Vector2f& o, const Vector2f& a, const Vector2f& p)
{
    return (a.y - o.y) * (p.x - o.x) - (a.x - o.x) * (p.y - o.y);
}

// The working arrays start in fixed storage of 12 and 13 points.
struct HullScratch
{
    Vector2f outlineStorage[12];
    // One more than the outline's, because the hull holds its first point twice until the last
    // step of ConvexHull2D.
    Vector2f hullStorage[13];
    dynamic_array<Vector2f> outline;
    dynamic_array<Vector2f> hull;
    HullScratch() : outline(kMemDynamicArray), hull(kMemDynamicArray)
    {
        outline.assign_external(outlineStorage, 12);
        outline.clear_keep_capacity();
        hull.assign_external(hullStorage, 13);
        hull.clear_keep_capacity();
    }
    void Build(const Vector3f* corners, float ymin, float ymax)
    {
        BoxSlabOutline(corners, 8, ymin, ymax, outline);
        ConvexHull2D(outline, hull);
    }
};

Vector2f Lerp2(const Vector3f& a, const Vector3f& b, float t)
{
    // The clamp keeps a cut that falls beyond an end of the segment at that end.
    t = std::clamp(t, 0.0f, 1.0f);
    return Vector2f(a.x + (b.x - a.x) * t, a.z + (b.z - a.z) * t);
}
}

void CapsuleRadiusAndHalfLength(const Vector3f& e, float& radius, float& halfLength)
{
    radius = std::max(e.x, e.z);
    // e.y includes the round cap: e = (0.5, 1.2, 0.3) gives radius 0.5 and half-length 0.7. When
    // e.y is below the radius the capsule becomes a sphere.
    halfLength = std::max(e.y - radius, 0.0f);
}

Vector3f CapsuleBoundsHalfSize(const Vector3f& e, const Vector3f& axisY)
{
    float r, h;
    CapsuleRadiusAndHalfLength(e, r, h);
    // A core end lies h along the axis and its sphere adds r in every direction, so axisY must
    // have unit length.
    return Vector3f(r + h * std::fabs(axisY.x), r + h * std::fabs(axisY.y), r + h * std::fabs(axisY.z));
}

Vector3f BoxBoundsHalfSize(const Vector3f& e, const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    // Written out, not looped over an index: the loop's stores to the result
    // were read back as wider loads, which stalls every obstacle every frame.
    auto along = [&e](float xi, float yi, float zi) {
        return std::fabs(xi) * e.x + std::fabs(yi) * e.y + std::fabs(zi) * e.z;
    };
    return Vector3f(along(x.x, y.x, z.x), along(x.y, y.y, z.y), along(x.z, y.z, z.z));
}

void BoxSlabOutline(const Vector3f* corners, size_t cornerCount, float ymin, float ymax,
                    dynamic_array<Vector2f>& outline)
{
    outline.clear_keep_capacity();
    if (cornerCount != 8)
        return;
    for (size_t i = 0; i < 8; ++i)
        if (ymin < corners[i].y && corners[i].y < ymax)
            outline.push_back(Vector2f(corners[i].x, corners[i].z));
    for (const auto& edge : kBoxEdges)
    {
        const Vector3f* low = &corners[edge[0]];
        const Vector3f* high = &corners[edge[1]];
        if (high->y < low->y)
            std::swap(low, high);
        // An edge may cross both planes and then adds two points. The strict tests also keep the
        // divisor above zero. An edge from y 0 to y 2 cut at 1.5 gives t = 0.75.
        for (float plane : {ymax, ymin})
            if (low->y < plane && plane < high->y)
            {
                const float t = (plane - low->y) / (high->y - low->y);
                outline.push_back(Vector2f(high->x * t + low->x * (1.0f - t), high->z * t + low->z * (1.0f - t)));
            }
    }
    if (!outline.empty() || !(ymin < ymax))
        return;
    // A box filling the slab exactly (standing on the agent's floor, as tall
    // as the agent) has no corner strictly inside and no edge crossing a
    // plane strictly: it is cut at the slab's middle instead of vanishing.
    float lowest = corners[0].y, highest = corners[0].y;
    for (size_t i = 1; i < 8; ++i)
        lowest = std::min(lowest, corners[i].y), highest = std::max(highest, corners[i].y);
    // No corner lies strictly inside here, so a lowest corner above ymin puts the whole box at or
    // over ymax, and a highest corner below ymax puts it at or under ymin.
    if (lowest > ymin || highest < ymax)
        return;
    const float middle = 0.5f * (ymin + ymax);
    for (const auto& edge : kBoxEdges)
    {
        const Vector3f* low = &corners[edge[0]];
        const Vector3f* high = &corners[edge[1]];
        if (high->y < low->y)
            std::swap(low, high);
        if (low->y < middle && middle < high->y)
        {
            const float t = (middle - low->y) / (high->y - low->y);
            outline.push_back(Vector2f(high->x * t + low->x * (1.0f - t), high->z * t + low->z * (1.0f - t)));
        }
    }
}

void ConvexHull2D(dynamic_array<Vector2f>& points, dynamic_array<Vector2f>& hull)
{
    hull.clear_keep_capacity();
    if (points.empty())
        return;
    hull.reserve(points.size() + 1);
    // The y tie-break gives points of equal x a fixed order, which the turn tests of both passes
    // rely on.
    std::sort(points.begin(), points.end(),
              [](const Vector2f& a, const Vector2f& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    for (const Vector2f& p : points)
    {
        // The first pass runs left to right and keeps clockwise turns only, which leaves the chain
        // on the larger-y side.
        while (hull.size() >= 2 && Turn(hull[hull.size() - 2], hull[hull.size() - 1], p) <= 0.0f)
            hull.pop_back();
        hull.push_back(p);
    }
    // The way back may not pop the first chain, whose last point is the rightmost one; t is the
    // size at which a point of the second chain can go.
    const size_t t = hull.size() + 1;
    for (size_t k = points.size() - 1; k-- > 0;)
    {
        const Vector2f& p = points[k];
        while (hull.size() >= t && Turn(hull[hull.size() - 2], hull[hull.size() - 1], p) <= 0.0f)
            hull.pop_back();
        hull.push_back(p);
    }
    // The second pass ends on the starting point again. Dropping it leaves a single input point
    // with an empty hull and a collinear set with two points, which callers reject by size.
    hull.pop_back();
}

int BuildBoxObstacleSegments(const Vector3f* corners, float ymin, float ymax, float offset,
                             ObstacleSegment2D* outSegments, Vector2f* outPoints)
{
    HullScratch scratch;
    scratch.Build(corners, ymin, ymax);
    const int n = static_cast<int>(std::min<size_t>(scratch.hull.size(), kMaxBoxHullPoints));
    if (n <= 2)
        return 0;
    for (int k = 0; k < n; ++k)
    {
        const Vector2f p = scratch.hull[k], q = scratch.hull[(k + 1) % n];
        const float dx = q.x - p.x, dz = q.y - p.y;
        const float len = std::sqrt(dx * dx + dz * dz);
        Vector2f normal(0.0f, 0.0f);
        // The left side of a clockwise edge is outward: (0,0) to (0,1) has normal (-1,0). A
        // shorter edge keeps a zero normal and is not moved, which avoids dividing by almost
        // nothing.
        if (len > 1e-5f)
            normal = Vector2f(-dz / len, dx / len);
        outSegments[k] = {p.x + normal.x * offset, p.y + normal.y * offset, q.x + normal.x * offset,
                          q.y + normal.y * offset};
        // The points stay on the hull itself; only the segments carry the offset.
        outPoints[k] = p;
    }
    return n;
}

bool HullPenetration(const Vector2f* hull, int count, const Vector2f& point, float radius, float& depth)
{
    depth = 0.0f;
    if (count <= 0)
        return false;
    // The mean of the corners lies within the hull and splits it into one wedge per edge.
    Vector2f c(0.0f, 0.0f);
    for (int i = 0; i < count; ++i)
        c += hull[i];
    c /= static_cast<float>(count);
    const Vector2f& p = point;
    for (int i = 0; i < count; ++i)
    {
        const Vector2f& prev = hull[i == 0 ? count - 1 : i - 1];
        const Vector2f& cur = hull[i];
        // Skips the edge unless the point lies in the wedge between the rays from c to prev and to
        // cur. A point on a shared ray goes to the first wedge that accepts it, and only that edge
        // is measured.
        if (!((prev.x - c.x) * (p.y - c.y) - (prev.y - c.y) * (p.x - c.x) <= 0.0f &&
              (p.y - c.y) * (cur.x - c.x) - (p.x - c.x) * (cur.y - c.y) >= 0.0f))
            continue;
        const Vector2f d = cur - prev;
        const float l = d.x * d.x + d.y * d.y;
        Vector2f q = prev;
        // Repeated corners give an edge of no length; q then stays at prev instead of dividing by
        // zero.
        if (l != 0.0f)
        {
            const float s = ((p.x - prev.x) * d.x + (p.y - prev.y) * d.y) / l;
            q = s <= 0.0f ? prev : s >= 1.0f ? cur : prev + d * s;
        }
        const float d2 = (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y);
        const float side = d.x * (p.y - prev.y) - d.y * (p.x - prev.x);
        // Negative is the inner side of a clockwise edge. Inside, the circle must travel to the
        // edge and then its own radius: 0.1 from the edge with radius 0.5 gives 0.6.
        if (side < 0.0f)
        {
            depth = std::sqrt(d2) + radius;
            return true;
        }
        // Outside, mere touching is no overlap. A distance of 0.2 with radius 0.5 gives depth 0.3.
        if (d2 >= radius * radius)
            return false;
        depth = radius - std::sqrt(d2);
        return true;
    }
    return false;
}

bool BoxObstaclePenetration(const Vector3f* corners, const Vector3f& position, float radius, float ymin, float ymax,
                            float& depth)
{
    depth = 0.0f;
    HullScratch scratch;
    scratch.Build(corners, ymin, ymax);
    if (scratch.hull.size() <= 2)
        return false;
    return HullPenetration(scratch.hull.data(), static_cast<int>(scratch.hull.size()),
                           Vector2f(position.x, position.z), radius, depth);
}

int CapsuleSlabFootprint(const Vector3f& centre, const Vector3f& e, const Vector3f& axisY, float ymin, float ymax,
                         Vector2f& p0, Vector2f& p1, float& radius)
{
    float r, h;
    CapsuleRadiusAndHalfLength(e, r, h);
    // Turning the axis upward makes b the lower core end and t the upper one, which the height
    // tests below assume.
    const Vector3f u = axisY.y < 0.0f ? Vector3f(-axisY.x, -axisY.y, -axisY.z) : axisY;
    const Vector3f b(centre.x - h * u.x, centre.y - h * u.y, centre.z - h * u.z);
    const Vector3f t(centre.x + h * u.x, centre.y + h * u.y, centre.z + h * u.z);
    // How far past a slab plane the core is still kept: nothing for an upright capsule, the full
    // radius for a level one.
    const float reach = r * (1.0f - u.y);
    const float span = t.y - b.y;
    // A level core segment has no height to interpolate over: its ends.
    auto at = [&](float v) { return span > 0.0f ? Lerp2(b, t, v / span) : Lerp2(b, t, v >= 0.0f ? 1.0f : 0.0f); };
    if (b.y > ymax)
    {
        const float d = b.y - ymax;
        if (d > r)
            return 0;
        p0 = Vector2f(b.x, b.z);
        // Only the end sphere reaches down to the plane, which cuts it in a smaller circle: r =
        // 0.5 and d = 0.3 give 0.4.
        radius = std::sqrt(r * r - d * d);
        // A nearly upright capsule shows just that circle from above. p1 is not written, so
        // callers must check for 1 before using it.
        if (u.y > 0.99f)
            return 1;
        p1 = t.y - ymax < r ? Vector2f(t.x, t.z) : at(reach + b.y - ymax);
        return 2;
    }
    if (t.y < ymin)
    {
        const float d = ymin - t.y;
        if (d > r)
            return 0;
        p0 = Vector2f(t.x, t.z);
        radius = std::sqrt(r * r - d * d);
        if (u.y > 0.99f)
            return 1;
        p1 = ymin - b.y < r ? Vector2f(b.x, b.z) : at(ymin - b.y - reach);
        return 2;
    }
    // The core meets the slab, so each end outside is pulled in to reach beyond its plane. With r
    // = 0.5, u.y = 0.8, b.y = 0, t.y = 1.6 and ymin = 0.5, reach is 0.1 and p0 lies 0.4 up, a
    // quarter of the way along the core.
    p0 = b.y >= ymin ? Vector2f(b.x, b.z) : at(ymin - b.y - reach);
    p1 = t.y <= ymax ? Vector2f(t.x, t.z) : at(reach + ymax - b.y);
    radius = r;
    return 2;
}

bool CapsuleObstaclePenetration(const Vector3f& centre, const Vector3f& e, const Vector3f& axisY,
                                const Vector3f& position, float radius, float ymin, float ymax, float& depth)
{
    depth = 0.0f;
    Vector2f p0, p1;
    float footprint = 0.0f;
    const int kind = CapsuleSlabFootprint(centre, e, axisY, ymin, ymax, p0, p1, footprint);
    if (kind == 0)
        return false;
    const Vector2f p(position.x, position.z);
    const Vector2f v = kind == 1 ? p - p0 : ClosestPointOnSegment2D(p, p0, p1) - p;
    const float gap = std::sqrt(v.x * v.x + v.y * v.y) - footprint - radius;
    // Unlike HullPenetration, exact touching counts here, with depth 0. A distance of 0.8 with
    // radii 0.5 and 0.4 gives depth 0.1.
    if (gap > 0.0f)
        return false;
    depth = -gap;
    return true;
}

Vector2f ClosestPointOnSegment2D(const Vector2f& p, const Vector2f& a, const Vector2f& b)
{
    Vector2f d = b - a;
    const float len = std::sqrt(d.x * d.x + d.y * d.y);
    // Once d has unit length, s is a distance along the segment: p = (3,2) on (0,0) to (4,0) gives
    // s = 3. A segment of almost no length, as an upright capsule's core leaves, skips the
    // division, and the clamp to len keeps the result at a or next to it.
    if (len > 1e-5f)
        d /= len;
    const float s = std::clamp((p.x - a.x) * d.x + (p.y - a.y) * d.y, 0.0f, len);
    return a + d * s;
}
