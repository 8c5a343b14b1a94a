/*
 * Answers shortest-path questions on the x-z plane by building a visibility graph and running
 * Dijkstra over it. The constructor flattens the polygons, cuts their edges where other vertices
 * touch them, and keeps the unshared pieces as the boundary, whose distinct ends become the
 * graph's corners. Find adds the two end points as nodes and asks Region::Sees whether two nodes
 * join in a straight line. Corner-to-corner answers stay in State between calls, so later searches
 * on the same region get cheaper.
 */
#include "tests/support/NavShortestPath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <queue>
#include <utility>

namespace orvex::test
{
namespace
{
// Element 0 is x and element 1 is z; height has no place in these computations.
typedef std::array<double, 2> Point;
// Compared with cross products, which are areas, so the distance it allows shrinks as the edge
// grows: for an edge of length 10 it is 1e-10.
constexpr double kTolerance = 1e-9;

// Twice the signed area of the triangle o, a, b: the sign tells on which side of the line o-a the
// point b lies, and zero means on it. With o (0,0), a (1,0) and b (0,1) it gives 1.
double Cross(const Point& o, const Point& a, const Point& b)
{
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// Looser than kTolerance because it matches points reached by different computations, such as the
// ends of pieces cut from two polygons' edges.
bool Same(const Point& a, const Point& b)
{
    return std::fabs(a[0] - b[0]) < 1e-6 && std::fabs(a[1] - b[1]) < 1e-6;
}

double Distance(const Point& a, const Point& b)
{
    return std::hypot(b[0] - a[0], b[1] - a[1]);
}

struct Region
{
    std::vector<std::vector<Point>> polygons;
    std::vector<std::pair<Point, Point>> boundary;

    // Inside or on some polygon (either winding).
    bool Contains(const Point& p) const
    {
        // A point is inside a convex polygon when it lies on the same side of all its edges. For
        // the square (0,0) to (1,1), the point (0.5,0.5) gives 0.5 four times, while (2,0.5) gives
        // both -1 and 2 and so clears both flags. A point on an edge gives about 0 there, which
        // leaves both flags standing.
        for (const std::vector<Point>& polygon : polygons)
        {
            bool positive = true, negative = true;
            for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++)
            {
                const double c = Cross(polygon[j], polygon[i], p);
                positive = positive && c >= -kTolerance;
                negative = negative && c <= kTolerance;
            }
            if (positive || negative)
                return true;
        }
        return false;
    }
    // The segment a-b lies in the region: it crosses no boundary edge
    // properly, and between every place it meets the boundary it runs
    // inside.
    bool Sees(const Point& a, const Point& b) const
    {
        // Positions along a-b as fractions of its length; the two ends are there from the start,
        // so at least one stretch gets tested below.
        std::vector<double> cuts = {0.0, 1.0};
        const double length = Distance(a, b);
        // Coinciding points have no direction, and the projection below would divide by zero.
        if (length < 1e-12)
            return Contains(a);
        for (const auto& [p, q] : boundary)
        {
            const double d1 = Cross(a, b, p), d2 = Cross(a, b, q);
            const double d3 = Cross(p, q, a), d4 = Cross(p, q, b);
            // Both pairs must lie strictly on opposite sides. Touching a corner or running along
            // an edge is no crossing, since shortest paths do exactly that; the midpoint test
            // decides those cases.
            if (((d1 > kTolerance && d2 < -kTolerance) || (d1 < -kTolerance && d2 > kTolerance)) &&
                ((d3 > kTolerance && d4 < -kTolerance) || (d3 < -kTolerance && d4 > kTolerance)))
                return false;
            // Boundary vertices on the segment cut it.
            for (const Point& v : {p, q})
            {
                // The fraction at which v projects onto a-b. The cross product divided by the
                // length is v's distance from the line, so only vertices practically on the
                // segment cut it.
                const double t = ((v[0] - a[0]) * (b[0] - a[0]) + (v[1] - a[1]) * (b[1] - a[1])) / (length * length);
                if (t > 0.0 && t < 1.0 && std::fabs(Cross(a, b, v)) / length < 1e-7)
                    cuts.push_back(t);
            }
        }
        std::sort(cuts.begin(), cuts.end());
        for (size_t k = 0; k + 1 < cuts.size(); ++k)
        {
            // One sample per stretch is enough, as the segment can change between inside and
            // outside only at a cut. With cuts 0, 0.4 and 1 the samples are at 0.2 and 0.7.
            const double t = 0.5 * (cuts[k] + cuts[k + 1]);
            if (!Contains({a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t}))
                return false;
        }
        return true;
    }
};
}

// Built by the constructor; afterwards only the sees table changes, as Find fills it.
struct ShortestPathRegion::State
{
    Region region;
    std::vector<Point> corners;          // the boundary's distinct vertices
    std::vector<signed char> sees;       // corner x corner: -1 unknown, 0, 1
};

ShortestPathRegion::ShortestPathRegion(const std::vector<std::vector<std::array<float, 3>>>& polygons)
    : m_State(std::make_unique<State>())
{
    Region& region = m_State->region;
    for (const auto& polygon : polygons)
    {
        std::vector<Point> points;
        // Drops the height v[1], so polygons lying above one another fall together in the plane.
        for (const auto& v : polygon)
            points.push_back({v[0], v[2]});
        region.polygons.push_back(points);
    }
    // Edges (or parts of them) shared with no other polygon: edges are cut
    // at every other polygon vertex lying on them, then a piece is shared
    // when another polygon has the reversed (or same) piece on its outline.
    std::vector<std::pair<Point, Point>> pieces;
    for (const std::vector<Point>& polygon : region.polygons)
        for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++)
        {
            const Point a = polygon[j], b = polygon[i];
            // Cutting lets a long edge match two shorter neighbours. If (0,0)-(2,0) meets a vertex
            // at (1,0), t = 0.5 splits it into two pieces, each able to find its own partner;
            // uncut, it would be taken for a wall.
            std::vector<double> ts = {0.0, 1.0};
            const double length = Distance(a, b);
            for (const std::vector<Point>& other : region.polygons)
                for (const Point& v : other)
                {
                    const double t = ((v[0] - a[0]) * (b[0] - a[0]) + (v[1] - a[1]) * (b[1] - a[1])) / (length * length);
                    if (t > 1e-9 && t < 1 - 1e-9 && std::fabs(Cross(a, b, v)) / length < 1e-7)
                        ts.push_back(t);
                }
            std::sort(ts.begin(), ts.end());
            for (size_t k = 0; k + 1 < ts.size(); ++k)
                pieces.push_back({{a[0] + (b[0] - a[0]) * ts[k], a[1] + (b[1] - a[1]) * ts[k]},
                                  {a[0] + (b[0] - a[0]) * ts[k + 1], a[1] + (b[1] - a[1]) * ts[k + 1]}});
        }
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        // Compares each piece with all the others, so the cost grows with the square of their
        // number. The k != i test keeps a piece from matching itself.
        bool shared = false;
        for (size_t k = 0; k < pieces.size() && !shared; ++k)
            shared = k != i && ((Same(pieces[i].first, pieces[k].second) && Same(pieces[i].second, pieces[k].first)) ||
                                (Same(pieces[i].first, pieces[k].first) && Same(pieces[i].second, pieces[k].second)));
        if (!shared)
            region.boundary.push_back(pieces[i]);
    }
    std::vector<Point>& corners = m_State->corners;
    for (const auto& [p, q] : region.boundary)
        for (const Point& v : {p, q})
        {
            // Neighbouring boundary pieces meet in a vertex, which must become one node and not
            // two.
            bool known = false;
            for (const Point& c : corners)
                known = known || Same(c, v);
            if (!known)
                corners.push_back(v);
        }
    // The table needs the final corner count, so it is sized last, with every pair still unknown.
    m_State->sees.assign(corners.size() * corners.size(), -1);
}

// Defaulted here because unique_ptr can destroy State only where its definition is complete.
ShortestPathRegion::~ShortestPathRegion() = default;

// An end outside the region, or no way between the ends, gives the default result: not reachable,
// length 0, no corners. When start equals goal the path is reachable with length 0 and lists the
// point twice. The call writes to the shared sees table, so searches on one region must not run at
// the same time.
ShortestPath ShortestPathRegion::Find(Point start, Point goal)
{
    const Region& region = m_State->region;
    ShortestPath result;
    if (!region.Contains(start) || !region.Contains(goal))
        return result;
    // Nodes 0 and 1 are the start and the goal, then the corners not equal
    // to either (an end on a corner stands for it).
    std::vector<Point> nodes = {start, goal};
    std::vector<size_t> corner;  // node -> corner index, or npos for an end
    constexpr size_t kEnd = static_cast<size_t>(-1);
    corner.assign(2, kEnd);
    for (size_t c = 0; c < m_State->corners.size(); ++c)
        if (!Same(m_State->corners[c], start) && !Same(m_State->corners[c], goal))
        {
            nodes.push_back(m_State->corners[c]);
            corner.push_back(c);
        }
    const size_t cornerCount = m_State->corners.size();
    // The ends change with each call, so sight lines to them are worked out afresh; only corner
    // pairs are remembered.
    const auto sees = [&](size_t u, size_t v) {
        if (corner[u] == kEnd || corner[v] == kEnd)
            return region.Sees(nodes[u], nodes[v]);
        // Sight works both ways, so the smaller index picks the row and one entry serves both
        // orders. With 4 corners, the pair 3 and 1 lands at 1 * 4 + 3 = 7.
        signed char& known = m_State->sees[std::min(corner[u], corner[v]) * cornerCount + std::max(corner[u], corner[v])];
        if (known < 0)
            known = region.Sees(nodes[u], nodes[v]) ? 1 : 0;
        return known == 1;
    };
    const size_t n = nodes.size();
    std::vector<double> best(n, std::numeric_limits<double>::infinity());
    std::vector<int> from(n, -1);
    std::vector<bool> done(n, false);
    typedef std::pair<double, size_t> Entry;
    // Ordered by smallest distance first. A node may be queued several times, as entries are not
    // updated when a shorter way turns up.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    best[0] = 0.0;
    open.push({0.0, 0});
    while (!open.empty())
    {
        const auto [d, u] = open.top();
        open.pop();
        // A left-over entry from before a shorter way was found; the node has been settled
        // already.
        if (done[u])
            continue;
        done[u] = true;
        // A node's distance is final once it is taken from the queue, so the rest of the graph can
        // be left alone.
        if (u == 1)
            break;
        for (size_t v = 0; v < n; ++v)
        {
            if (done[v])
                continue;
            const double candidate = d + Distance(nodes[u], nodes[v]);
            // The cheap length comparison comes first, so the costly sight test runs only where it
            // could improve the distance.
            if (candidate < best[v] && sees(u, v))
            {
                best[v] = candidate;
                from[v] = static_cast<int>(u);
                open.push({candidate, v});
            }
        }
    }
    if (!done[1])
        return result;
    result.reachable = true;
    result.length = best[1];
    // Walks back from the goal to the start, whose from stays -1, and inserts at the front so that
    // the list begins with the start.
    for (int at = 1; at != -1; at = from[at])
        result.corners.insert(result.corners.begin(), nodes[static_cast<size_t>(at)]);
    return result;
}

ShortestPath NavShortestPath(const std::vector<std::vector<std::array<float, 3>>>& polygons, Point start, Point goal)
{
    return ShortestPathRegion(polygons).Find(start, goal);
}
}
