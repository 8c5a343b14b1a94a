#include "Tracking/SmartTerrain/Terrain/PolygonTriangulation.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "Tracking/SLAMPackages/DelaunayTriangulation.h"

namespace VRIX
{
namespace
{
float X(const Vec2F& p) { return p.data[0]; }
float Y(const Vec2F& p) { return p.data[1]; }

// The most splits per triangle and polygon edge before a split is called
// non-converging.
constexpr uint64_t kSplitsPerElement = 16;

// Inside or on the boundary (an edge horizontal at exactly c.y with c.x
// between its ends, or vertical at exactly c.x with c.y between them) of the
// cyclic polygon: the non-zero winding rule.
bool OnBoundary(const KitVector<Vec2F>& polygon, double cx, double cy)
{
    const uint64_t m = polygon.size();
    for (uint64_t b = 0; b < m; ++b)
    {
        const Vec2F& p = polygon[b];
        const Vec2F& q = polygon[(b + 1) % m];
        if (Y(p) == Y(q) && Y(p) == cy && cx >= std::min(X(p), X(q)) && cx <= std::max(X(p), X(q)))
            return true;
        if (X(p) == X(q) && X(p) == cx && cy >= std::min(Y(p), Y(q)) && cy <= std::max(Y(p), Y(q)))
            return true;
    }
    return false;
}

int64_t WindingNumber(const KitVector<Vec2F>& polygon, double cx, double cy)
{
    int64_t winding = 0;
    const uint64_t m = polygon.size();
    for (uint64_t b = 0; b < m; ++b)
    {
        const double x1 = X(polygon[b]), y1 = Y(polygon[b]);
        const double x2 = X(polygon[(b + 1) % m]), y2 = Y(polygon[(b + 1) % m]);
        const double cross = (x2 - x1) * (cy - y1) - (cx - x1) * (y2 - y1);
        if (y1 <= cy && cy < y2 && cross > 0)
            ++winding;
        else if (y2 <= cy && cy < y1 && cross < 0)
            --winding;
    }
    return winding;
}

// Existing vertices by cells of the tolerance's size, for the split vertex:
// the highest-numbered vertex strictly within the tolerance of a point (the
// one a search from the last vertex to the first finds first).
class VertexCells
{
public:
    VertexCells(const KitVector<Vec3F>& vertices, float tolerance) : m_Size(tolerance > 0 ? tolerance : 1.0f)
    {
        for (uint64_t i = 0; i < vertices.size(); ++i)
            add(vertices[i], static_cast<uint32_t>(i));
    }
    void add(const Vec3F& v, uint32_t index) { m_Cells[key(cell(v.data[0]), cell(v.data[1]))].push_back(index); }
    int64_t nearest(const KitVector<Vec3F>& vertices, double x, double y, double tolerance) const
    {
        int64_t best = -1;
        const int64_t cx = cell(x), cy = cell(y);
        for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dx = -1; dx <= 1; ++dx)
            {
                const auto found = m_Cells.find(key(cx + dx, cy + dy));
                if (found == m_Cells.end())
                    continue;
                for (uint32_t i : found->second)
                {
                    const double ex = vertices[i].data[0] - x, ey = vertices[i].data[1] - y;
                    if (ex * ex + ey * ey < tolerance * tolerance && static_cast<int64_t>(i) > best)
                        best = i;
                }
            }
        return best;
    }

private:
    int64_t cell(double v) const
    {
        const double c = std::floor(v / m_Size);
        return static_cast<int64_t>(std::clamp(c, -1e12, 1e12));
    }
    static uint64_t key(int64_t x, int64_t y)
    {
        return static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(y);
    }
    double m_Size;
    std::unordered_map<uint64_t, std::vector<uint32_t>> m_Cells;
};

// Whether v lies in [lo - 1e-4, hi + 1e-4], a range thinner than 1e-4
// passing.
bool WithinWidened(double v, double lo, double hi)
{
    if (hi - lo < 1e-4)
        return true;
    return v >= lo - 1e-4 && v <= hi + 1e-4;
}

double Squared(double x, double y) { return x * x + y * y; }
}

void SimplifyPolyline(const KitVector<int32_t>& indices, const KitVector<Vec2F>& points, KitVector<int32_t>& out,
                      float tolerance)
{
    out.clear();
    const uint64_t n = indices.size();
    if (n == 0)
        return;
    for (int32_t index : indices)
        if (index < 0 || static_cast<uint64_t>(index) >= points.size())
            return;
    auto P = [&](uint64_t i) { return points[static_cast<uint64_t>(indices[i])]; };
    out.pushBack(indices[0]);
    if (n <= 1)
        return;
    uint64_t anchor = 0, k = 1;
    for (;;)
    {
        if (k + 1 >= n)
        {
            out.pushBack(indices[k]);
            return;
        }
        const Vec2F a = P(anchor), b = P(k + 1);
        const double ex = static_cast<double>(X(b)) - X(a), ey = static_cast<double>(Y(b)) - Y(a);
        const double length2 = ex * ex + ey * ey;
        if (length2 <= 1e-5)
        {
            ++k;
            continue;
        }
        const double length = std::sqrt(length2);
        const double nx = -ey / length, ny = ex / length;
        bool straight = true;
        for (uint64_t i = anchor + 1; i <= k && straight; ++i)
        {
            const Vec2F p = P(i);
            const double distance = std::fabs((X(p) - X(a)) * nx + (Y(p) - Y(a)) * ny);
            straight = !(distance > tolerance);
        }
        if (straight)
        {
            ++k;
            continue;
        }
        if (out.back() != indices[k])
            out.pushBack(indices[k]);
        anchor = k;
        k = anchor + 1;
    }
}

bool SplitTrianglesAtPolygon(KitVector<Vec3F>& vertices, KitVector<uint16_t>& triangles,
                             const KitVector<Vec2F>& polygon, float tolerance)
{
    const uint64_t m = polygon.size();
    if (m < 2)
        return true;
    const double t2 = static_cast<double>(tolerance) * tolerance;
    const uint64_t limit = kSplitsPerElement * (triangles.size() / 3 + m);
    uint64_t splits = 0;
    VertexCells cells(vertices, tolerance);
    std::vector<uint16_t> work(triangles.data(), triangles.data() + triangles.size() / 3 * 3);
    KitVector<uint16_t> result;
    auto V = [&](uint16_t i) { return vertices[i]; };
    while (!work.empty())
    {
        const uint16_t r[3] = {work[work.size() - 3], work[work.size() - 2], work[work.size() - 1]};
        work.resize(work.size() - 3);
        bool split = false;
        for (int e = 0; e < 3 && !split; ++e)
        {
            const Vec3F p = V(r[e]), q = V(r[(e + 1) % 3]), o = V(r[(e + 2) % 3]);
            const double px = p.data[0], py = p.data[1], qx = q.data[0], qy = q.data[1];
            for (uint64_t b = 0; b < m && !split; ++b)
            {
                const double ax = X(polygon[b]), ay = Y(polygon[b]);
                const double bx = X(polygon[(b + 1) % m]), by = Y(polygon[(b + 1) % m]);
                if (std::max(std::min(px, qx), std::min(ax, bx)) > std::min(std::max(px, qx), std::max(ax, bx)) ||
                    std::max(std::min(py, qy), std::min(ay, by)) > std::min(std::max(py, qy), std::max(ay, by)))
                    continue;
                const double d1x = qx - px, d1y = qy - py, d2x = bx - ax, d2y = by - ay;
                const double cross = d1x * d2y - d1y * d2x;
                if (!(std::fabs(cross) > 1e-6))
                    continue;
                const double s = ((ax - px) * d2y - (ay - py) * d2x) / cross;
                const double x = px + s * d1x, y = py + s * d1y;
                if (!WithinWidened(x, std::min(px, qx), std::max(px, qx)) ||
                    !WithinWidened(y, std::min(py, qy), std::max(py, qy)) ||
                    !WithinWidened(x, std::min(ax, bx), std::max(ax, bx)) ||
                    !WithinWidened(y, std::min(ay, by), std::max(ay, by)))
                    continue;
                if (!(Squared(x - ax, y - ay) > t2) || !(Squared(x - bx, y - by) > t2) ||
                    !(Squared(x - px, y - py) > t2) || !(Squared(x - qx, y - qy) > t2) ||
                    !(Squared(x - o.data[0], y - o.data[1]) > t2))
                    continue;
                if (++splits > limit)
                {
                    triangles.swap(result);
                    return false;
                }
                int64_t at = cells.nearest(vertices, x, y, tolerance);
                if (at < 0)
                {
                    if (vertices.size() >= kMaxTriangulatedPoints)
                    {
                        triangles.swap(result);
                        return false;
                    }
                    at = static_cast<int64_t>(vertices.size());
                    const Vec3F added{{static_cast<float>(x), static_cast<float>(y), 0.0f}};
                    vertices.pushBack(added);
                    cells.add(added, static_cast<uint32_t>(at));
                }
                const uint16_t sv = static_cast<uint16_t>(at);
                const uint16_t halves[6] = {r[e], sv, r[(e + 2) % 3], sv, r[(e + 1) % 3], r[(e + 2) % 3]};
                work.insert(work.end(), halves, halves + 6);
                split = true;
            }
        }
        if (!split)
            for (uint16_t i : r)
                result.pushBack(i);
    }
    triangles.swap(result);
    return true;
}

bool TriangulatePolygon(KitVector<Vec3F>& vertices, KitVector<uint16_t>& outline,
                        const KitVector<KitVector<uint16_t>>& holes, KitVector<uint16_t>& out)
{
    const uint64_t n = vertices.size();
    for (uint16_t i : outline)
        if (i >= n)
            return false;
    for (const KitVector<uint16_t>& hole : holes)
        for (uint16_t i : hole)
            if (i >= n)
                return false;
    KitVector<uint16_t> triangles;
    if (!TriangulateXY(vertices, triangles))
        return false;
    auto copyPoints = [&](const KitVector<uint16_t>& ring) {
        KitVector<Vec2F> points;
        points.reserve(ring.size());
        for (uint16_t i : ring)
            points.pushBack(Vec2F{{vertices[i].data[0], vertices[i].data[1]}});
        return points;
    };
    const KitVector<Vec2F> outer = copyPoints(outline);
    KitVector<KitVector<Vec2F>> inner;
    for (const KitVector<uint16_t>& hole : holes)
        inner.pushBack(copyPoints(hole));
    // The splits append vertices: on a failure the caller's list is given
    // back as it was.
    KitVector<Vec3F> work(vertices);
    if (!SplitTrianglesAtPolygon(work, triangles, outer, 0.01f))
        return false;
    for (const KitVector<Vec2F>& hole : inner)
        if (!SplitTrianglesAtPolygon(work, triangles, hole, 0.01f))
            return false;
    KitVector<uint16_t> kept;
    for (uint64_t t = 0; t + 2 < triangles.size(); t += 3)
    {
        uint16_t i = triangles[t], j = triangles[t + 1], k = triangles[t + 2];
        const Vec3F &a = work[i], &b = work[j], &c = work[k];
        const double cx = (static_cast<double>(a.data[0]) + b.data[0] + c.data[0]) / 3.0;
        const double cy = (static_cast<double>(a.data[1]) + b.data[1] + c.data[1]) / 3.0;
        if (outer.size() < 3)
            continue;
        if (!OnBoundary(outer, cx, cy) && WindingNumber(outer, cx, cy) == 0)
            continue;
        bool inHole = false;
        for (const KitVector<Vec2F>& hole : inner)
            if (hole.size() >= 3 && (OnBoundary(hole, cx, cy) || WindingNumber(hole, cx, cy) != 0))
            {
                inHole = true;
                break;
            }
        if (inHole)
            continue;
        const double cross = (static_cast<double>(b.data[0]) - a.data[0]) * (static_cast<double>(c.data[1]) - a.data[1]) -
                             (static_cast<double>(b.data[1]) - a.data[1]) * (static_cast<double>(c.data[0]) - a.data[0]);
        if (cross < 0)
            std::swap(j, k);
        kept.pushBack(i);
        kept.pushBack(j);
        kept.pushBack(k);
    }
    // Compaction in one pass: each survivor's new number is the count of
    // survivors before it.
    std::vector<int32_t> renumber(work.size(), -1);
    for (uint16_t i : kept)
        renumber[i] = 0;
    KitVector<Vec3F> compact;
    compact.reserve(work.size());
    for (uint64_t i = 0; i < work.size(); ++i)
        if (renumber[i] == 0)
        {
            renumber[i] = static_cast<int32_t>(compact.size());
            compact.pushBack(work[i]);
        }
    KitVector<uint16_t> ring;
    for (uint16_t i : outline)
        if (renumber[i] >= 0)
            ring.pushBack(static_cast<uint16_t>(renumber[i]));
    for (uint16_t i : kept)
        out.pushBack(static_cast<uint16_t>(renumber[i]));
    vertices.swap(compact);
    outline.swap(ring);
    return true;
}
}
