/*
 * Turns an outline with holes into triangles, and separately thins polylines by dropping points
 * that lie close to a straight chord. Triangulation first joins all the points regardless of the
 * outline, then cuts the triangles wherever their edges cross the outline or a hole, and finally
 * keeps those whose centroid is inside the outline and outside the holes. A grid over each
 * polygon's edges serves both the cutting and the inside test, and a grid over the vertices lets
 * neighbouring triangles share their cut points. Cutting works on a copy of the vertices, which
 * replaces the caller's list only after the last step that can fail.
 */
#include "Tracking/SmartTerrain/Terrain/PolygonTriangulation.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Tracking/SLAMReconstruction/MapMeshes/DelaunayTriangulation.h"

namespace VRIX
{
namespace
{
float X(const Vec2F& p) { return p.data[0]; }
float Y(const Vec2F& p) { return p.data[1]; }

// The most splits per triangle and polygon edge before a split is called
// non-converging.
constexpr uint64_t kSplitsPerElement = 16;

// Existing vertices by cells of the tolerance's size, for the split vertex:
// the highest-numbered vertex strictly within the tolerance of a point (the
// one a search from the last vertex to the first finds first).
class VertexCells
{
public:
    // With cells as wide as the tolerance, a vertex within it lies in the point's cell or one of
    // the eight around it. A tolerance of 0 takes size 1 to avoid a division by zero.
    VertexCells(const KitVector<Vec3F>& vertices, float tolerance) : m_Size(tolerance > 0 ? tolerance : 1.0f)
    {
        for (uint64_t i = 0; i < vertices.size(); ++i)
            add(vertices[i], static_cast<uint32_t>(i));
    }
    // A vertex appended later must be added here under its index, or later searches will miss it.
    void add(const Vec3F& v, uint32_t index) { m_Cells[key(cell(v.data[0]), cell(v.data[1]))].push_back(index); }
    // The tolerance must not exceed the one given to the constructor, since only the neighbouring
    // cells are read. Gives -1 when no vertex is near enough.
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
        // Floor, not truncation, keeps cells equally wide around zero: at size 0.01, -0.005 falls
        // in cell -1 and 0.005 in cell 0. The clamp keeps huge quotients within what the integer
        // cast can hold.
        const double c = std::floor(v / m_Size);
        return static_cast<int64_t>(std::clamp(c, -1e12, 1e12));
    }
    static uint64_t key(int64_t x, int64_t y)
    {
        // Two cells may share a key. That only adds candidates, because nearest measures the
        // distance of each one.
        return static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(y);
    }
    double m_Size;
    std::unordered_map<uint64_t, std::vector<uint32_t>> m_Cells;
};

// Whether v lies in [lo - 1e-4, hi + 1e-4], a range thinner than 1e-4
// passing.
bool WithinWidened(double v, double lo, double hi)
{
    // An axis-parallel edge has no extent on one axis, where rounding alone could fail the point;
    // the other axis then decides.
    if (hi - lo < 1e-4)
        return true;
    return v >= lo - 1e-4 && v <= hi + 1e-4;
}

double Squared(double x, double y) { return x * x + y * y; }

// A cyclic polygon's edges in a uniform grid of cells over its bounds (an
// edge in every cell its bounds reach), and in horizontal bands: the edges
// a box or a height can meet, so each triangle reads the few edges near it
// instead of all of them. The cell of a coordinate is a monotonic function
// of it, so every edge whose bounds meet a box (exact comparisons) is among
// the box's candidates.
class PolygonEdgeIndex
{
public:
    // Keeps a reference to the polygon, which must outlive the index and stay unchanged. An empty
    // polygon leaves no cells, and both queries then find nothing.
    explicit PolygonEdgeIndex(const KitVector<Vec2F>& polygon) : m_Polygon(polygon)
    {
        const uint64_t m = polygon.size();
        if (m == 0)
            return;
        m_Low[0] = m_High[0] = X(polygon[0]);
        m_Low[1] = m_High[1] = Y(polygon[0]);
        for (const Vec2F& p : polygon)
        {
            m_Low[0] = std::min(m_Low[0], X(p));
            m_High[0] = std::max(m_High[0], X(p));
            m_Low[1] = std::min(m_Low[1], Y(p));
            m_High[1] = std::max(m_High[1], Y(p));
        }
        // About one cell for each edge, at most 64 a side: 100 edges give 10 by 10, and 5000 give
        // 64 by 64.
        m_Side = static_cast<int64_t>(std::clamp(std::sqrt(static_cast<double>(m)), 1.0, 64.0));
        m_Cells.resize(static_cast<size_t>(m_Side * m_Side));
        m_Bands.resize(static_cast<size_t>(m_Side));
        for (uint64_t b = 0; b < m; ++b)
        {
            // The modulo joins the last point to the first, so the polygon is closed without
            // repeating a point.
            const Vec2F &p = polygon[b], &q = polygon[(b + 1) % m];
            const int64_t x0 = cell(std::min(X(p), X(q)), 0), x1 = cell(std::max(X(p), X(q)), 0);
            const int64_t y0 = cell(std::min(Y(p), Y(q)), 1), y1 = cell(std::max(Y(p), Y(q)), 1);
            for (int64_t y = y0; y <= y1; ++y)
            {
                m_Bands[static_cast<size_t>(y)].push_back(static_cast<uint32_t>(b));
                for (int64_t x = x0; x <= x1; ++x)
                    m_Cells[static_cast<size_t>(y * m_Side + x)].push_back(static_cast<uint32_t>(b));
            }
        }
    }
    // The edges whose cells meet the box, ascending, each once.
    void near(double lowX, double lowY, double highX, double highY, std::vector<uint32_t>& out) const
    {
        out.clear();
        // Needed because cell clamps: a box wholly outside the bounds would otherwise collect the
        // edges of the border cells.
        if (m_Cells.empty() || highX < m_Low[0] || lowX > m_High[0] || highY < m_Low[1] || lowY > m_High[1])
            return;
        const int64_t x0 = cell(lowX, 0), x1 = cell(highX, 0), y0 = cell(lowY, 1), y1 = cell(highY, 1);
        for (int64_t y = y0; y <= y1; ++y)
            for (int64_t x = x0; x <= x1; ++x)
            {
                const std::vector<uint32_t>& edges = m_Cells[static_cast<size_t>(y * m_Side + x)];
                out.insert(out.end(), edges.begin(), edges.end());
            }
        // An edge spanning several cells is collected several times. Ascending order also makes
        // the cuts come in polygon order, whatever the grid's layout.
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
    // Inside or on the boundary by the non-zero winding rule, from the
    // edges of the height's band.
    bool inside(double cx, double cy) const
    {
        if (m_Bands.empty() || cy < m_Low[1] || cy > m_High[1])
            return false;
        // An edge is listed in every band its height range touches, so this one band holds each
        // edge that can count at this height.
        const std::vector<uint32_t>& edges = m_Bands[static_cast<size_t>(cell(cy, 1))];
        const uint64_t m = m_Polygon.size();
        int64_t winding = 0;
        for (uint32_t b : edges)
        {
            const Vec2F &p = m_Polygon[b], &q = m_Polygon[(b + 1) % m];
            if (Y(p) == Y(q) && Y(p) == cy && cx >= std::min(X(p), X(q)) && cx <= std::max(X(p), X(q)))
                return true;
            if (X(p) == X(q) && X(p) == cx && cy >= std::min(Y(p), Y(q)) && cy <= std::max(Y(p), Y(q)))
                return true;
            const double x1 = X(p), y1 = Y(p), x2 = X(q), y2 = Y(q);
            const double cross = (x2 - x1) * (cy - y1) - (cx - x1) * (y2 - y1);
            // Each edge includes its lower end and excludes its upper, so a vertex shared by two
            // rising edges counts once. In the square (0,0), (4,0), (4,4), (0,4), the point (1,2)
            // has only the rising right edge count, for a winding of 1; at (5,2) nothing counts.
            if (y1 <= cy && cy < y2 && cross > 0)
                ++winding;
            else if (y2 <= cy && cy < y1 && cross < 0)
                --winding;
        }
        return winding != 0;
    }

private:
    int64_t cell(double v, int axis) const
    {
        const double extent = static_cast<double>(m_High[axis]) - m_Low[axis];
        // Points all on one line along the axis share cell 0, which avoids dividing by zero.
        if (!(extent > 0))
            return 0;
        const double c = std::floor((v - m_Low[axis]) / extent * static_cast<double>(m_Side));
        // The upper bound itself would fall one cell too far: with 10 cells over an extent of 20,
        // an offset of 20 gives 10 and is clamped to 9.
        return static_cast<int64_t>(std::clamp(c, 0.0, static_cast<double>(m_Side - 1)));
    }
    const KitVector<Vec2F>& m_Polygon;
    float m_Low[2] = {0, 0}, m_High[2] = {0, 0};
    int64_t m_Side = 1;
    std::vector<std::vector<uint32_t>> m_Cells;
    std::vector<std::vector<uint32_t>> m_Bands;
};
}

// Stretches a chord from the last kept point for as long as every point skipped stays within the
// tolerance of it, then keeps the last point that worked and starts again there. The result holds
// indices into points, first and last included. For (0,0), (1,0), (2,0), (2,1) at tolerance 0.1 it
// is positions 0, 2 and 3. out must not be the same list as indices, since it is cleared first.
void SimplifyPolyline(const KitVector<int32_t>& indices, const KitVector<Vec2F>& points, KitVector<int32_t>& out,
                      float tolerance)
{
    out.clear();
    const uint64_t n = indices.size();
    if (n == 0)
        return;
    // One index out of range leaves the result empty rather than partly filled.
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
        // A chord this short, as when a ring returns to its anchor, has no reliable direction. It
        // is passed over, and the next usable chord measures all the points since the anchor.
        if (length2 <= 1e-5)
        {
            ++k;
            continue;
        }
        const double length = std::sqrt(length2);
        // The chord's unit normal, so the dot product below is a point's distance from the chord's
        // line.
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
        // The kept point becomes the anchor, so each round moves on by at least one point and the
        // loop ends.
        anchor = k;
        k = anchor + 1;
    }
}

// Cuts triangles until no triangle edge crosses a polygon edge beyond the tolerance, appending the
// cut points to vertices. On false, triangles holds only those finished so far and vertices may
// have grown, so the caller must discard both.
bool SplitTrianglesAtPolygon(KitVector<Vec3F>& vertices, KitVector<uint16_t>& triangles,
                             const KitVector<Vec2F>& polygon, float tolerance)
{
    const uint64_t m = polygon.size();
    if (m < 2)
        return true;
    const double t2 = static_cast<double>(tolerance) * tolerance;
    // Bounds the work if cuts keep producing new crossings: 10 triangles and 6 edges allow 16 * 16
    // = 256 splits.
    const uint64_t limit = kSplitsPerElement * (triangles.size() / 3 + m);
    uint64_t splits = 0;
    const PolygonEdgeIndex edges(polygon);
    std::vector<uint32_t> candidates;
    // Made at the first split: most triangles cross no edge.
    std::unique_ptr<VertexCells> cells;
    // A stack of whole triangles; one or two leftover indices at the end are dropped.
    std::vector<uint16_t> work(triangles.data(), triangles.data() + triangles.size() / 3 * 3);
    KitVector<uint16_t> result;
    // Returns a copy, so the corners read below stay valid when appending a vertex moves the
    // list's storage.
    auto V = [&](uint16_t i) { return vertices[i]; };
    while (!work.empty())
    {
        const uint16_t r[3] = {work[work.size() - 3], work[work.size() - 2], work[work.size() - 1]};
        work.resize(work.size() - 3);
        bool split = false;
        {
            double lowX = V(r[0]).data[0], highX = lowX, lowY = V(r[0]).data[1], highY = lowY;
            for (int k = 1; k < 3; ++k)
            {
                lowX = std::min<double>(lowX, V(r[k]).data[0]);
                highX = std::max<double>(highX, V(r[k]).data[0]);
                lowY = std::min<double>(lowY, V(r[k]).data[1]);
                highY = std::max<double>(highY, V(r[k]).data[1]);
            }
            edges.near(lowX, lowY, highX, highY, candidates);
        }
        for (int e = 0; e < 3 && !split; ++e)
        {
            const Vec3F p = V(r[e]), q = V(r[(e + 1) % 3]), o = V(r[(e + 2) % 3]);
            const double px = p.data[0], py = p.data[1], qx = q.data[0], qy = q.data[1];
            for (uint64_t c = 0; c < candidates.size() && !split; ++c)
            {
                const uint64_t b = candidates[c];
                const double ax = X(polygon[b]), ay = Y(polygon[b]);
                const double bx = X(polygon[(b + 1) % m]), by = Y(polygon[(b + 1) % m]);
                if (std::max(std::min(px, qx), std::min(ax, bx)) > std::min(std::max(px, qx), std::max(ax, bx)) ||
                    std::max(std::min(py, qy), std::min(ay, by)) > std::min(std::max(py, qy), std::max(ay, by)))
                    continue;
                const double d1x = qx - px, d1y = qy - py, d2x = bx - ax, d2y = by - ay;
                const double cross = d1x * d2y - d1y * d2x;
                // Parallel or nearly parallel edges have no single crossing, and the division
                // below would blow up.
                if (!(std::fabs(cross) > 1e-6))
                    continue;
                // The crossing's place along p to q. From (0,0) to (4,0), cut by (1,-1) to (1,1),
                // cross is 8 and s is 2 / 8 = 0.25, giving x = 1. The lines may meet beyond the
                // edges' ends, which the range checks then rule out.
                const double s = ((ax - px) * d2y - (ay - py) * d2x) / cross;
                const double x = px + s * d1x, y = py + s * d1y;
                if (!WithinWidened(x, std::min(px, qx), std::max(px, qx)) ||
                    !WithinWidened(y, std::min(py, qy), std::max(py, qy)) ||
                    !WithinWidened(x, std::min(ax, bx), std::max(ax, bx)) ||
                    !WithinWidened(y, std::min(ay, by), std::max(ay, by)))
                    continue;
                // A crossing at an end of either edge, or by the opposite corner, makes no cut.
                // Otherwise slivers would arise, and the halves would be cut again at the same
                // place.
                if (!(Squared(x - ax, y - ay) > t2) || !(Squared(x - bx, y - by) > t2) ||
                    !(Squared(x - px, y - py) > t2) || !(Squared(x - qx, y - qy) > t2) ||
                    !(Squared(x - o.data[0], y - o.data[1]) > t2))
                    continue;
                if (++splits > limit)
                {
                    triangles.swap(result);
                    return false;
                }
                if (!cells)
                    cells = std::make_unique<VertexCells>(vertices, tolerance);
                // The triangle across the edge is cut at the same place and must get the same
                // vertex, or a crack would open. The vertex found is never a corner of this
                // triangle, as all three were just shown to be farther away than the tolerance.
                int64_t at = cells->nearest(vertices, x, y, tolerance);
                if (at < 0)
                {
                    // Indices are stored in 16 bits, so the list may not grow past the cap.
                    if (vertices.size() >= kMaxTriangulatedPoints)
                    {
                        triangles.swap(result);
                        return false;
                    }
                    at = static_cast<int64_t>(vertices.size());
                    const Vec3F added{{static_cast<float>(x), static_cast<float>(y), 0.0f}};
                    vertices.pushBack(added);
                    cells->add(added, static_cast<uint32_t>(at));
                }
                const uint16_t sv = static_cast<uint16_t>(at);
                // For edge p to q and opposite corner o the halves are (p, s, o) and (s, q, o),
                // which keep the triangle's turning direction. Both go back on the stack, as other
                // polygon edges may still cross them.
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

// Every point of the outline and holes must be in vertices. On success vertices holds only the
// points used, outline follows the new numbering, and the triangles are appended to out without
// clearing it. holes keeps the old numbering. On false all of them are unchanged.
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
    const PolygonEdgeIndex outerEdges(outer);
    std::vector<std::unique_ptr<PolygonEdgeIndex>> holeEdges;
    // A hole of fewer than three points has no area and gets no index. The indexes refer to the
    // lists in inner, which must not grow from here on.
    for (const KitVector<Vec2F>& hole : inner)
        holeEdges.push_back(hole.size() >= 3 ? std::make_unique<PolygonEdgeIndex>(hole) : nullptr);
    KitVector<uint16_t> kept;
    for (uint64_t t = 0; t + 2 < triangles.size(); t += 3)
    {
        uint16_t i = triangles[t], j = triangles[t + 1], k = triangles[t + 2];
        const Vec3F &a = work[i], &b = work[j], &c = work[k];
        // After the cuts a triangle should lie on one side of each polygon edge, so its centroid
        // can speak for the whole of it.
        const double cx = (static_cast<double>(a.data[0]) + b.data[0] + c.data[0]) / 3.0;
        const double cy = (static_cast<double>(a.data[1]) + b.data[1] + c.data[1]) / 3.0;
        if (outer.size() < 3)
            continue;
        if (!outerEdges.inside(cx, cy))
            continue;
        bool inHole = false;
        for (const auto& hole : holeEdges)
            if (hole && hole->inside(cx, cy))
            {
                inHole = true;
                break;
            }
        if (inHole)
            continue;
        const double cross = (static_cast<double>(b.data[0]) - a.data[0]) * (static_cast<double>(c.data[1]) - a.data[1]) -
                             (static_cast<double>(b.data[1]) - a.data[1]) * (static_cast<double>(c.data[0]) - a.data[0]);
        // Makes the kept triangles counterclockwise: (0,0), (0,1), (1,0) has cross -1, so its last
        // two corners change places.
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
    // Outline points that no kept triangle uses have no new number and leave the outline. If no
    // triangle is kept, both the outline and the vertices end up empty.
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
