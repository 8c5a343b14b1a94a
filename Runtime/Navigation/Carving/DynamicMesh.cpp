/*
 * Cuts hulls out of a mesh of convex polygons and keeps what lies outside them as new convex
 * polygons. Vertices and polygons go in first, ClipPolys then replaces each polygon a hull meets,
 * and Cleanup comes last. For one polygon the path runs from the part inside the hull, through
 * triangles laid round that part, to pieces merged from them. Polygons refer to shared vertices by
 * 16-bit index, and m_PolygonData runs parallel to m_Polygons, so the two must change together. An
 * item that would pass the index limit is left out and m_Overflowed is set.
 */
#include "Runtime/Navigation/Carving/DynamicMesh.h"

#include <algorithm>
#include <cmath>

namespace
{
// Marks an edge for which BuildNeighbours has found no polygon on the other side.
constexpr uint16_t kNoEdge = 0xFFFF;

// The remainder of a negative number is negative in C++, hence the second step: for i = -1 and n =
// 4 it is -1, then 3. n must not be 0.
int Wrap(int i, int n)
{
    return ((i % n) + n) % n;
}

// Exact zeros only, so this catches coinciding or exactly collinear corners; thin slivers get
// through and are left to RemoveDegeneratePolys.
bool Degenerate(const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    const Vector3f cross = Cross(b - a, c - a);
    return cross.x == 0.0f && cross.y == 0.0f && cross.z == 0.0f;
}

void AddTriangle(dynamic_array<DynamicMesh::Piece>& out, const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    DynamicMesh::Piece& piece = out.push_back();
    piece.points[0] = a;
    piece.points[1] = b;
    piece.points[2] = c;
    piece.count = 3;
}
}

// ---- the mesh

DynamicMesh::DynamicMesh(float epsilon)
    : m_Polygons(kMemTempAlloc), m_Vertices(kMemTempAlloc), m_PolygonData(kMemTempAlloc),
      m_Welder(epsilon, m_Vertices), m_Epsilon(epsilon)
{
}

void DynamicMesh::Reserve(int32_t vertexCount, int32_t polygonCount)
{
    m_Vertices.reserve(static_cast<size_t>(std::max(vertexCount, 0)));
    m_Welder.Reserve(static_cast<size_t>(std::max(vertexCount, 0)));
    m_Polygons.reserve(static_cast<size_t>(std::max(polygonCount, 0)));
    m_PolygonData.reserve(static_cast<size_t>(std::max(polygonCount, 0)));
}

// Never welds, so vertices are numbered in the order of the calls and the indices given to
// AddPolygon can follow that numbering. The welder is still told of each vertex, so that points
// cut later can weld onto it.
void DynamicMesh::AddVertex(const Vector3f& position)
{
    if (m_Vertices.size() >= kMaxIndexCount)
    {
        m_Overflowed = true;
        return;
    }
    m_Vertices.push_back(position);
    m_Welder.Insert(static_cast<int32_t>(m_Vertices.size() - 1));
}

void DynamicMesh::AddPolygon(const uint16_t* vertexIndices, int vertexCount, int32_t sourceIndex)
{
    if (m_Polygons.size() >= kMaxIndexCount)
    {
        m_Overflowed = true;
        return;
    }
    Poly poly{};
    poly.vertexCount = static_cast<uint8_t>(std::clamp(vertexCount, 0, static_cast<int>(kMaxPolyVertices)));
    std::copy(vertexIndices, vertexIndices + poly.vertexCount, poly.vertices);
    m_Polygons.push_back(poly);
    m_PolygonData.push_back(sourceIndex);
}

int32_t DynamicMesh::FindOrAddVertex(const Vector3f& position)
{
    if (m_Vertices.size() >= kMaxIndexCount)
    {
        // Only welding onto an existing vertex is still possible.
        const size_t before = m_Vertices.size();
        const int32_t index = m_Welder.FindOrAdd(position);
        if (m_Vertices.size() == before)
            return index;
        // The point was new and there is no room for it, so it is taken off again. Index 0 is then
        // only a placeholder, and m_Overflowed tells that the mesh is incomplete.
        m_Vertices.pop_back();
        m_Overflowed = true;
        return 0;
    }
    return m_Welder.FindOrAdd(position);
}

// Each point goes through the welder, so pieces of neighbouring polygons come to share indices,
// which BuildNeighbours needs to match their edges. Two points of one piece may get the same
// index; RemoveDuplicateIndices deals with that.
void DynamicMesh::AddPolygonFromPoints(const Vector3f* points, int count, int32_t sourceIndex, uint8_t carved)
{
    if (m_Polygons.size() >= kMaxIndexCount)
    {
        m_Overflowed = true;
        return;
    }
    Poly poly{};
    poly.vertexCount = static_cast<uint8_t>(std::clamp(count, 0, static_cast<int>(kMaxPolyVertices)));
    for (int k = 0; k < poly.vertexCount; ++k)
        poly.vertices[k] = static_cast<uint16_t>(FindOrAddVertex(points[k]));
    poly.carved = carved;
    m_Polygons.push_back(poly);
    m_PolygonData.push_back(sourceIndex);
}

// Reduces points to the part inside all planes. Each vertex carries a code for the edge that ends
// at it: the number of an outer corner if the edge lies on the polygon's outline, or kPlaneCode
// with a plane's number if it runs along that plane. BuildOutsidePieces depends on these codes to
// know which edges were cut.
void DynamicMesh::ClipPolyByHull(dynamic_array<Vector3f>& points, dynamic_array<uint8_t>& codes, const Plane* planes,
                                 int planeCount, float epsilon)
{
    // Each plane adds at most one vertex: the buffers hold the polygon's
    // vertices plus the planes, whatever the hull. Most hulls are small, and
    // their buffers stay on the stack.
    const size_t capacity = points.size() + static_cast<size_t>(std::max(planeCount, 0)) + 1;
    constexpr size_t kFixed = 64;
    float fixedDistance[kFixed];
    Vector3f fixedPoints[kFixed];
    uint8_t fixedCodes[kFixed];
    dynamic_array<float> spillDistance(kMemTempAlloc);
    dynamic_array<Vector3f> spillPoints(kMemTempAlloc);
    dynamic_array<uint8_t> spillCodes(kMemTempAlloc);
    float* distance = fixedDistance;
    Vector3f* nextPoints = fixedPoints;
    uint8_t* nextCodes = fixedCodes;
    if (capacity > kFixed)
    {
        spillDistance.resize_uninitialized(capacity);
        spillPoints.resize_uninitialized(capacity);
        spillCodes.resize_uninitialized(capacity);
        distance = spillDistance.data();
        nextPoints = spillPoints.data();
        nextCodes = spillCodes.data();
    }
    for (int k = 0; k < planeCount && !points.empty(); ++k)
    {
        const int n = static_cast<int>(points.size());
        float highest = -INFINITY, lowest = INFINITY;
        for (int i = 0; i < n; ++i)
        {
            float d = planes[k].GetDistanceToPoint(points[static_cast<size_t>(i)]);
            // A corner this close counts as lying on the plane, so no new vertex is made a hair's
            // breadth away from it.
            if (std::fabs(d) < epsilon)
                d = 0.0f;
            distance[i] = d;
            highest = std::max(highest, d);
            lowest = std::min(lowest, d);
        }
        if (highest < 0.0f)
            continue;
        // The polygon lies wholly beyond one plane, so it doesn't meet the hull; the empty array
        // tells ClipPolys to leave it alone. Mere contact doesn't end here, as lowest is then 0.
        if (lowest > 0.0f)
        {
            points.clear_keep_capacity();
            codes.clear_keep_capacity();
            return;
        }
        if (n == 1)
            continue;
        const uint8_t planeCode = static_cast<uint8_t>(kPlaneCode | k);
        size_t emitted = 0;
        for (int cur = 0, prev = n - 1; cur < n; prev = cur++)
        {
            const float t = distance[prev], c = distance[cur];
            const Vector3f& from = points[static_cast<size_t>(prev)];
            const Vector3f& to = points[static_cast<size_t>(cur)];
            if (c < 0.0f && t > 0.0f)
            {
                const float s = -c / (t - c);
                nextPoints[emitted] = from * s + to * (1.0f - s);
                nextCodes[emitted++] = planeCode;
            }
            else if (c > 0.0f && t < 0.0f)
            {
                const float s = -t / (c - t);
                nextPoints[emitted] = from * (1.0f - s) + to * s;
                nextCodes[emitted++] = codes[static_cast<size_t>(cur)];
            }
            if (c <= 0.0f)
            {
                nextPoints[emitted] = to;
                // Coming from outside onto a corner that lies on the plane makes no crossing
                // point, so this corner itself ends the edge along the plane and takes its code.
                nextCodes[emitted++] = t > 0.0f && c == 0.0f ? planeCode : codes[static_cast<size_t>(cur)];
            }
        }
        points.assign(nextPoints, nextPoints + emitted);
        codes.assign(nextCodes, nextCodes + emitted);
    }
}

// Covers the polygon outside the inside part with triangles. Each cut edge gets a triangle to the
// outer corner farthest beyond its plane, then fans fill the gaps. Take the square (0,0) (2,0)
// (2,2) (0,2) cut at x = 1, keeping x <= 1 inside. The cut edge runs from (1,0) to (1,2); (2,0)
// and (2,2) are equally far and the first wins, giving (1,2) (1,0) (2,0). The fan round (1,2) adds
// (1,2) (2,0) (2,2) and stops at the marked edge that ends at corner 3.
void DynamicMesh::BuildOutsidePieces(const Vector3f* outer, int outerCount, const Vector3f* inside,
                                     const uint8_t* codes, int insideCount, const Plane* planes, float epsilon,
                                     dynamic_array<Piece>& out)
{
    out.clear_keep_capacity();
    const int n = outerCount, m = insideCount;
    if (n < 1 || m < 1 || n > kMaxPolyVertices)
        return;
    // An uncut polygon has at most six vertices, its inside part a few more.
    uint8_t marked[kMaxPolyVertices] = {};
    // A mark on corner k means that the outer edge ending there is dealt with. These edges still
    // border the inside part, so no fan may run along them.
    for (int i = 0; i < m; ++i)
        if (codes[i] < kPlaneCode && codes[i] < n)
            marked[codes[i]] = 1;
    auto triangle = [&](const Vector3f& a, const Vector3f& b, const Vector3f& c) {
        if (Degenerate(a, b, c))
            return false;
        AddTriangle(out, a, b, c);
        return true;
    };
    // The hull touches the polygon in one point, and a fan round it covers the whole polygon. If
    // the point is a corner of a quad, two of the four triangles are degenerate and two remain.
    if (m == 1)
    {
        for (int i = 0; i < n; ++i)
            triangle(inside[0], outer[i], outer[Wrap(i + 1, n)]);
        return;
    }
    // For each inside vertex, the outer corners chosen for the cut edge that ends there and the
    // one that starts there, or -1 for none.
    int fixedEnd[64], fixedStart[64];
    dynamic_array<int> spillEnd(kMemTempAlloc), spillStart(kMemTempAlloc);
    int* apexEnd = fixedEnd;
    int* apexStart = fixedStart;
    if (m > 64)
    {
        spillEnd.resize_uninitialized(static_cast<size_t>(m));
        spillStart.resize_uninitialized(static_cast<size_t>(m));
        apexEnd = spillEnd.data(), apexStart = spillStart.data();
    }
    std::fill(apexEnd, apexEnd + m, -1);
    std::fill(apexStart, apexStart + m, -1);
    for (int i = 0; i < m; ++i)
    {
        if ((codes[i] & kPlaneCode) == 0)
            continue;
        const Plane& plane = planes[codes[i] & ~kPlaneCode];
        int best = -1;
        float farthest = epsilon;
        for (int o = 0; o < n; ++o)
        {
            const float d = plane.GetDistanceToPoint(outer[o]);
            if (d > farthest)
                farthest = d, best = o;
        }
        if (best == -1)
            continue;
        apexEnd[i] = best;
        apexStart[Wrap(i - 1, m)] = best;
        triangle(inside[i], inside[Wrap(i - 1, m)], outer[best]);
    }
    // Round inside vertex j, the triangles of its two cut edges leave a gap unless they share an
    // apex. The first walk goes forward from one apex, the second backward from the other; each
    // outer edge is marked once covered, so the walks never lay a triangle on it twice.
    for (int j = 0; j < m; ++j)
    {
        const int end = apexEnd[j], start = apexStart[j];
        if (end != -1 && end != start)
            for (int a = end;;)
            {
                const int p = Wrap(a + 1, n);
                if (marked[p] || !triangle(inside[j], outer[a], outer[p]))
                    break;
                marked[p] = 1;
                a = p;
                if (a == start)
                    break;
            }
        if (start != -1 && start != end)
            for (int p = start; !marked[p];)
            {
                const int q = Wrap(p - 1, n);
                if (!triangle(inside[j], outer[q], outer[p]))
                    break;
                marked[p] = 1;
                p = q;
                if (p == end)
                    break;
            }
    }
}

// Joins two pieces along an edge that both have in opposite directions, with exactly equal
// corners. Two triangles make 3 + 3 - 2 = 4 corners. merged is written only on success.
bool DynamicMesh::TryMergePolys(const Piece& a, const Piece& b, Piece& merged)
{
    const int na = a.count, nb = b.count;
    if (na < 3 || nb < 3 || na + nb - 2 > kMaxPolyVertices)
        return false;
    int si = -1, sj = -1;
    for (int i = 0; i < na && si == -1; ++i)
        for (int j = 0; j < nb; ++j)
            if (a.points[i] == b.points[Wrap(j + 1, nb)] && a.points[Wrap(i + 1, na)] == b.points[j])
            {
                si = i, sj = j;
                break;
            }
    if (si == -1)
        return false;
    // At both ends of the shared edge the joined outline must still turn the right way, or the
    // result wouldn't be convex.
    if (!(Area2XZ(a.points[Wrap(si - 1, na)], a.points[si], b.points[Wrap(sj + 2, nb)]) > 0.0f) ||
        !(Area2XZ(a.points[Wrap(si + 1, na)], a.points[Wrap(si + 2, na)], b.points[Wrap(sj - 1, nb)]) > 0.0f))
        return false;
    Piece result;
    // Each loop leaves out the corner where the shared edge starts in its own piece; the other
    // piece supplies it, so both shared corners appear once.
    for (int k = 1; k < na; ++k)
        result.points[result.count++] = a.points[Wrap(si + k, na)];
    for (int k = 1; k < nb; ++k)
        result.points[result.count++] = b.points[Wrap(sj + k, nb)];
    // Stricter than the test above and applied to every corner: a nearly straight one also
    // prevents the merge.
    for (int k = 0; k < result.count; ++k)
        if (!(Area2XZ(result.points[Wrap(k - 1, result.count)], result.points[k],
                      result.points[Wrap(k + 1, result.count)]) > 0.01f))
            return false;
    merged = result;
    return true;
}

void DynamicMesh::MergePieces(dynamic_array<Piece>& pieces)
{
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        Piece current = pieces[i];
        // Going down from the end, an erase shifts only pieces that were already tried. A piece
        // refused earlier isn't tried again after current has grown.
        for (size_t j = pieces.size() - 1; j > i; --j)
        {
            Piece merged;
            if (TryMergePolys(current, pieces[j], merged))
            {
                current = merged;
                pieces.erase(pieces.begin() + static_cast<ptrdiff_t>(j));
            }
        }
        pieces[i] = current;
    }
}

// Pieces keep the source of the polygon they came from, so a later hull with that source cuts them
// again. Returns true if any polygon was replaced, even one that a hull merely touched.
bool DynamicMesh::ClipPolys(const DetailHull* hulls, size_t hullCount)
{
    bool changed = false;
    dynamic_array<Vector3f> inside(kMemTempAlloc);
    dynamic_array<uint8_t> codes(kMemTempAlloc);
    dynamic_array<Piece> pieces(kMemTempAlloc);
    inside.reserve(32);
    codes.reserve(32);
    pieces.reserve(12);
    Vector3f outer[kMaxPolyVertices];
    // The hull's source polygons marked by index, for the test of every
    // polygon of the mesh; cleared after each hull.
    dynamic_array<uint8_t> member(kMemTempAlloc);
    for (size_t h = 0; h < hullCount; ++h)
    {
        const DetailHull& hull = hulls[h];
        const int planeCount = static_cast<int>(hull.planes.size());
        // Planes past what the codes can name: the hull cuts nothing.
        if (planeCount > kMaxHullPlanes)
            continue;
        for (int32_t source : hull.polygons)
            if (source >= 0)
            {
                if (static_cast<size_t>(source) >= member.size())
                    member.resize_initialized(static_cast<size_t>(source) + 1, 0, true);
                member[static_cast<size_t>(source)] = 1;
            }
        // Taken before the loop, so the pieces this hull appends aren't cut by it again.
        const size_t n = m_Polygons.size();
        size_t removed = 0;
        for (size_t j = 0; j < n; ++j)
        {
            const int32_t source = m_PolygonData[j];
            if (source < 0 || static_cast<size_t>(source) >= member.size() || member[static_cast<size_t>(source)] == 0)
                continue;
            // A copy, because its slot is overwritten below and appending pieces may move the
            // array.
            const Poly poly = m_Polygons[j];
            inside.clear_keep_capacity();
            codes.clear_keep_capacity();
            for (int k = 0; k < poly.vertexCount; ++k)
            {
                outer[k] = m_Vertices[poly.vertices[k]];
                inside.push_back(outer[k]);
                codes.push_back(static_cast<uint8_t>(k));
            }
            ClipPolyByHull(inside, codes, hull.planes.data(), planeCount, m_Epsilon);
            if (inside.empty())
                continue;
            BuildOutsidePieces(outer, poly.vertexCount, inside.data(), codes.data(), static_cast<int>(inside.size()),
                               hull.planes.data(), m_Epsilon, pieces);
            MergePieces(pieces);
            // Removed polygons gather at the front: the first one still kept moves into slot j,
            // and the front is erased in one go after the loop. With A B C D and both C and D cut,
            // A moves to slot 2 and B to slot 3, and erasing two slots leaves A B and then the
            // pieces.
            if (removed != j)
            {
                m_Polygons[j] = m_Polygons[removed];
                m_PolygonData[j] = m_PolygonData[removed];
            }
            ++removed;
            for (const Piece& piece : pieces)
                AddPolygonFromPoints(piece.points, piece.count, source, 1);
            changed = true;
        }
        m_Polygons.erase(m_Polygons.begin(), m_Polygons.begin() + static_cast<ptrdiff_t>(removed));
        m_PolygonData.erase(m_PolygonData.begin(), m_PolygonData.begin() + static_cast<ptrdiff_t>(removed));
        // Resets only the entries this hull set, so the array needn't be cleared as a whole.
        for (int32_t source : hull.polygons)
            if (source >= 0)
                member[static_cast<size_t>(source)] = 0;
    }
    return changed;
}

// The order matters. Collapsing slivers renames indices and can leave repeats in other polygons,
// which the second step removes; compaction then drops vertices nobody uses, and neighbours need
// the final numbers of both polygons and vertices. Add no points afterwards, as compaction
// renumbers the vertices without telling the welder.
void DynamicMesh::Cleanup()
{
    RemoveDegeneratePolys();
    RemoveDuplicateIndices();
    CompactVertices();
    BuildNeighbours();
}

// Doesn't keep the order, so a caller looping over polygons has to look at slot i again.
void DynamicMesh::RemovePolyBySwap(size_t i)
{
    m_Polygons[i] = m_Polygons.back();
    m_Polygons.pop_back();
    m_PolygonData[i] = m_PolygonData.back();
    m_PolygonData.pop_back();
}

void DynamicMesh::ReplaceVertexIndex(uint16_t from, uint16_t to)
{
    for (Poly& poly : m_Polygons)
        for (int k = 0; k < poly.vertexCount; ++k)
            if (poly.vertices[k] == from)
                poly.vertices[k] = to;
}

// Closes a sliver by collapsing its shortest edge until two corners are left, so that the polygons
// on either side meet. With corners 5, 6, 7 and 6 to 7 shortest, 6 becomes 7 throughout the mesh,
// and a neighbour that had the edge 5 to 6 now shares 5 to 7 with the other side. Lengths are
// measured once, before the first collapse.
void DynamicMesh::CollapseAndRemovePoly(size_t i)
{
    const Poly poly = m_Polygons[i];
    int count = poly.vertexCount;
    uint16_t local[kMaxPolyVertices];
    float length[kMaxPolyVertices];
    for (int k = 0; k < count; ++k)
    {
        local[k] = poly.vertices[k];
        length[k] = SqrMagnitude(m_Vertices[poly.vertices[Wrap(k + 1, count)]] - m_Vertices[poly.vertices[k]]);
    }
    while (count > 2)
    {
        int d = 0;
        for (int k = 1; k < count; ++k)
            if (length[k] < length[d])
                d = k;
        ReplaceVertexIndex(local[d], local[Wrap(d + 1, count)]);
        std::copy(local + d + 1, local + count, local + d);
        std::copy(length + d + 1, length + count, length + d);
        --count;
    }
    RemovePolyBySwap(i);
}

void DynamicMesh::RemoveDegeneratePolys()
{
    const float floor = 0.01f * m_Epsilon;
    for (size_t i = 0; i < m_Polygons.size();)
    {
        const Poly& poly = m_Polygons[i];
        const int n = poly.vertexCount;
        bool keep = false;
        if (n >= 3)
        {
            const Vector3f& v0 = m_Vertices[poly.vertices[0]];
            float sum = 0.0f, far = 0.0f;
            for (int k = 1; k < n; ++k)
                far = std::max(far, SqrMagnitude(m_Vertices[poly.vertices[k]] - v0));
            for (int k = 1; k + 1 < n; ++k)
                sum += Area2XZ(v0, m_Vertices[poly.vertices[k]], m_Vertices[poly.vertices[k + 1]]);
            // Squares avoid a root: the summed area must exceed floor times the longest distance
            // from the first corner. With an epsilon of 0.1, floor is 0.001, and a polygon
            // reaching 10 units needs a sum above 0.01. A sum of 0 or less, as from reversed
            // winding, fails at once.
            keep = sum > 0.0f && sum * sum > floor * floor * far;
        }
        if (keep)
            ++i;
        else
            CollapseAndRemovePoly(i);
    }
}

void DynamicMesh::RemoveDuplicateIndices()
{
    for (size_t i = 0; i < m_Polygons.size();)
    {
        Poly& poly = m_Polygons[i];
        int n = poly.vertexCount;
        for (int l = 0; l < n && n > 2;)
        {
            const int next = Wrap(l + 1, n);
            if (poly.vertices[l] != poly.vertices[next])
            {
                ++l;
                continue;
            }
            std::copy(poly.vertices + next + 1, poly.vertices + n, poly.vertices + next);
            --n;
            // The closing pair wraps round: in 5 7 9 5 with l = 3, slot 0 goes, the rest moves
            // down one, and l has to follow to stay on the same corner.
            if (next < l)
                --l;
        }
        poly.vertexCount = static_cast<uint8_t>(n);
        if (n <= 2)
            RemovePolyBySwap(i);
        else
            ++i;
    }
}

// Numbers vertices by first use, so polygon 4 2 9 coming first becomes 0 1 2, and vertices that no
// polygon names are dropped.
void DynamicMesh::CompactVertices()
{
    dynamic_array<int32_t> remap(m_Vertices.size(), -1, kMemTempAlloc);
    dynamic_array<Vector3f> compact(kMemTempAlloc);
    compact.reserve(m_Vertices.size());
    for (Poly& poly : m_Polygons)
        for (int k = 0; k < poly.vertexCount; ++k)
        {
            int32_t& to = remap[poly.vertices[k]];
            if (to == -1)
            {
                to = static_cast<int32_t>(compact.size());
                compact.push_back(m_Vertices[poly.vertices[k]]);
            }
            poly.vertices[k] = static_cast<uint16_t>(to);
        }
    m_Vertices.swap(compact);
}

// Two neighbours with the same winding walk their shared edge in opposite directions. The first
// pass therefore records the edges that go from a lower to a higher index, listed under the lower
// one, and the second looks up those that go the other way.
void DynamicMesh::BuildNeighbours()
{
    struct Edge
    {
        uint16_t upper;
        uint16_t polygon;
        uint8_t edge;
        uint16_t otherPolygon;
        uint8_t otherEdge;
        int32_t next;
    };
    // Per lower vertex, newest first. The links are 32-bit: a mesh of many
    // polygons has more edges than 16 bits can count.
    dynamic_array<int32_t> heads(m_Vertices.size(), -1, kMemTempAlloc);
    dynamic_array<Edge> edges(kMemTempAlloc);
    edges.reserve(m_Polygons.size() * 3);
    for (size_t j = 0; j < m_Polygons.size(); ++j)
    {
        Poly& poly = m_Polygons[j];
        std::fill(poly.neighbours, poly.neighbours + kMaxPolyVertices, 0);
        for (int k = 0; k < poly.vertexCount; ++k)
        {
            const uint16_t a = poly.vertices[k], b = poly.vertices[Wrap(k + 1, poly.vertexCount)];
            if (a < b)
            {
                edges.push_back({b, static_cast<uint16_t>(j), static_cast<uint8_t>(k), kNoEdge, 0, heads[a]});
                heads[a] = static_cast<int32_t>(edges.size() - 1);
            }
        }
    }
    for (size_t j = 0; j < m_Polygons.size(); ++j)
    {
        const Poly& poly = m_Polygons[j];
        for (int k = 0; k < poly.vertexCount; ++k)
        {
            const uint16_t a = poly.vertices[k], b = poly.vertices[Wrap(k + 1, poly.vertexCount)];
            if (a <= b)
                continue;
            for (int32_t e = heads[b]; e != -1; e = edges[static_cast<size_t>(e)].next)
                if (edges[static_cast<size_t>(e)].upper == a)
                {
                    edges[static_cast<size_t>(e)].otherPolygon = static_cast<uint16_t>(j);
                    edges[static_cast<size_t>(e)].otherEdge = static_cast<uint8_t>(k);
                    break;
                }
        }
    }
    // Links are stored as polygon index + 1, with 0 for no neighbour: if polygons 0 and 3 share an
    // edge, 0 stores 4 and 3 stores 1. An edge without a partner keeps the 0 it was given in the
    // first pass.
    for (const Edge& e : edges)
        if (e.otherPolygon != kNoEdge)
        {
            m_Polygons[e.polygon].neighbours[e.edge] = static_cast<uint16_t>(e.otherPolygon + 1);
            m_Polygons[e.otherPolygon].neighbours[e.otherEdge] = static_cast<uint16_t>(e.polygon + 1);
        }
}
