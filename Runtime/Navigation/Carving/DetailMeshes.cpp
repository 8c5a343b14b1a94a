/*
 * Flattens a tile's detail triangles into one entry per polygon and runs one query over them that
 * hands triangle numbers to a callback in batches. BuildDetailMesh has to come first, since the
 * other functions look up its entries by the polygon's number in the tile. The callbacks clip or
 * measure each triangle and keep their results as members from batch to batch. BuildDetailHulls
 * makes the hulls that a carving mesh is cut with, while ClipDetailMeshes works on the polygons
 * such a cut has left.
 */
#include "Runtime/Navigation/Carving/DetailMeshes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Navigation/NavMesh/NavGeometry.h"
#include "Runtime/Navigation/Carving/TileCarving.h"
#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "Runtime/Navigation/ObstacleShapes.h"

namespace
{
constexpr int kBatch = 32;
// An entry with fewer triangles gets no nodes, and its nodeCount of 0 makes the query pass every
// triangle instead of walking a tree.
constexpr int kTreeMinimumTriangles = 7;

Vector3f At(const float* p)
{
    return Vector3f(p[0], p[1], p[2]);
}

// The triangle number counts from the start of the whole mesh, but the three indices stored there
// count from the polygon's first vertex, hence vertexBase. The fourth word is skipped.
void TriangleCorners(const DetailMesh& mesh, const DetailMeshEntry& entry, int32_t triangle, Vector3f out[3])
{
    const uint16_t* t = &mesh.triangles[4 * static_cast<size_t>(triangle)];
    for (int k = 0; k < 3; ++k)
        out[k] = mesh.vertices[static_cast<size_t>(entry.vertexBase) + t[k]];
}
}

// A detail triangle cut by the planes, into polygon.
static void ClipTriangle(const DetailMesh& mesh, const DetailMeshEntry& entry, int32_t triangle,
                  const dynamic_array<Plane>& planes, dynamic_array<Vector3f>& polygon, dynamic_array<Vector3f>& scratch)
{
    Vector3f v[3];
    TriangleCorners(mesh, entry, triangle, v);
    polygon.clear_keep_capacity();
    for (const Vector3f& corner : v)
        polygon.push_back(corner);
    ClipPolygonByPlanes(polygon, planes.data(), planes.size(), scratch);
}

// Writes the subtree for items[first, end) depth first: the parent, then its lower half, then its
// upper half. The range must hold at least one item, and the items are reordered on the way. A
// range of n items makes 2n - 1 nodes.
void BuildDetailBVTree(dynamic_array<DetailBVNode>& nodes, DetailBVItem* items, int first, int end)
{
    // The node is found again by index after the recursion, because the children's push_back may
    // move the array.
    const size_t self = nodes.size();
    DetailBVNode node{};
    for (int k = 0; k < 3; ++k)
    {
        node.min[k] = items[first].min[k];
        node.max[k] = items[first].max[k];
    }
    for (int i = first + 1; i < end; ++i)
        for (int k = 0; k < 3; ++k)
        {
            node.min[k] = std::min(node.min[k], items[i].min[k]);
            node.max[k] = std::max(node.max[k], items[i].max[k]);
        }
    nodes.push_back(node);
    if (end - first == 1)
    {
        nodes[self].i = items[first].triangle;
        return;
    }
    int axis = 0;
    float longest = node.max[0] - node.min[0];
    if (node.max[1] - node.min[1] > longest)
        axis = 1, longest = node.max[1] - node.min[1];
    if (node.max[2] - node.min[2] > longest)
        axis = 2;
    std::sort(items + first, items + end, [axis](const DetailBVItem& a, const DetailBVItem& b) {
        return (a.min[axis] + a.max[axis]) * 0.5f < (b.min[axis] + b.max[axis]) * 0.5f;
    });
    // With two items or more, neither half is empty, which the recursion relies on: 7 items split
    // into 3 and 4.
    const int mid = first + (end - first) / 2;
    BuildDetailBVTree(nodes, items, first, mid);
    BuildDetailBVTree(nodes, items, mid, end);
    // Two leaves under a parent make 3 nodes, so i becomes 1 - 3 = -2. No inner node has fewer
    // than 3, so its value can't be mistaken for a leaf's, which is 0 or more.
    nodes[self].i = 1 - static_cast<int32_t>(nodes.size() - self);
}

// Puts a polygon's own corners first and its extra detail vertices right after them, so that one
// vertexBase serves a triangle's indices into both. The arrays are emptied but keep their memory
// for the next build.
void BuildDetailMesh(DetailMesh& mesh, const dtMeshTile& tile, const Vector3f& centre)
{
    const TileHeader& header = *tile.header;
    mesh.vertices.clear_keep_capacity();
    mesh.triangles.clear_keep_capacity();
    mesh.meshes.clear_keep_capacity();
    mesh.nodes.clear_keep_capacity();
    mesh.vertices.reserve(static_cast<size_t>(header.vertexCount) + static_cast<size_t>(header.detailVertexCount));
    // Sized in full at once, because triangles are copied to the positions they have in the tile
    // and not appended.
    mesh.triangles.resize_initialized(4 * static_cast<size_t>(header.detailTriangleCount), 0);
    mesh.meshes.reserve(static_cast<size_t>(header.detailRangeCount));
    size_t treeTriangles = 0;
    for (int32_t p = 0; p < header.polygonCount; ++p)
    {
        const TilePolygon& polygon = tile.polygons[p];
        const DetailRange& range = tile.detailRanges[p];
        DetailMeshEntry entry{};
        entry.vertexBase = static_cast<int32_t>(mesh.vertices.size());
        entry.vertexCount = polygon.vertexCount + range.vertexCount;
        for (int k = 0; k < polygon.vertexCount; ++k)
            mesh.vertices.push_back(At(tile.vertices + 3 * static_cast<size_t>(polygon.vertexIndices[k])) - centre);
        for (int k = 0; k < range.vertexCount; ++k)
            mesh.vertices.push_back(At(tile.detailVertices + 3 * (static_cast<size_t>(range.firstVertex) + k)) - centre);
        std::copy(tile.detailTriangles + 4 * static_cast<size_t>(range.firstTriangle),
                  tile.detailTriangles + 4 * (static_cast<size_t>(range.firstTriangle) + range.triangleCount),
                  mesh.triangles.begin() + 4 * static_cast<ptrdiff_t>(range.firstTriangle));
        entry.triangleBase = static_cast<int32_t>(range.firstTriangle);
        entry.triangleCount = range.triangleCount;
        mesh.meshes.push_back(entry);
        if (range.triangleCount >= kTreeMinimumTriangles)
            treeTriangles += range.triangleCount;
    }
    // Each tree of n triangles takes 2n - 1 nodes, so this covers them all: a polygon with 7
    // triangles uses 13 of its 14.
    mesh.nodes.reserve(2 * treeTriangles);
    dynamic_array<DetailBVItem> items(kMemTempAlloc);
    for (DetailMeshEntry& entry : mesh.meshes)
    {
        if (entry.triangleCount < kTreeMinimumTriangles)
            continue;
        items.clear_keep_capacity();
        for (int32_t t = 0; t < entry.triangleCount; ++t)
        {
            Vector3f corners[3];
            TriangleCorners(mesh, entry, entry.triangleBase + t, corners);
            DetailBVItem item{};
            for (int k = 0; k < 3; ++k)
            {
                item.min[k] = std::min({corners[0][k], corners[1][k], corners[2][k]});
                item.max[k] = std::max({corners[0][k], corners[1][k], corners[2][k]});
            }
            // Numbered within the polygon, as a leaf keeps it; the query adds triangleBase.
            item.triangle = t;
            items.push_back(item);
        }
        entry.nodeBase = static_cast<int32_t>(mesh.nodes.size());
        BuildDetailBVTree(mesh.nodes, items.data(), 0, static_cast<int>(items.size()));
        entry.nodeCount = static_cast<int32_t>(mesh.nodes.size()) - entry.nodeBase;
    }
}

// Compares x and z only, so the heights in min and max have no effect. The callback must expect
// triangles that miss the box: without a tree none is tested, and with one only their bounding
// boxes are.
void QueryDetailBVTree(const DetailMesh& mesh, const DetailMeshEntry& entry, const Vector3f& min, const Vector3f& max,
                       QueryDetailBVTreeCallback& callback)
{
    int32_t batch[kBatch];
    int count = 0;
    // A full batch is flushed only when one more triangle arrives, so the callback never sees a
    // count of 0 and the remainder is left for the end.
    auto pass = [&](int32_t triangle) {
        if (count == kBatch)
        {
            callback.ProcessTriangles(mesh, entry, batch, count);
            count = 0;
        }
        batch[count++] = triangle;
    };
    if (entry.nodeCount == 0)
        for (int32_t t = 0; t < entry.triangleCount; ++t)
            pass(entry.triangleBase + t);
    else
        for (int32_t n = 0; n < entry.nodeCount;)
        {
            // Nodes are read in array order without a stack; one step on from an overlapping inner
            // node is its first child. If a root with i = -2 misses, n goes from 0 to 2, the last
            // leaf below it. That leaf's box lies within the missed one, so it fails as well and n
            // moves to 3, past the subtree.
            const DetailBVNode& node = mesh.nodes[static_cast<size_t>(entry.nodeBase + n)];
            const bool overlaps =
                node.min[0] <= max.x && node.max[0] >= min.x && node.min[2] <= max.z && node.max[2] >= min.z;
            const bool leaf = node.i >= 0;
            if (leaf && overlaps)
                pass(entry.triangleBase + node.i);
            // A subtree that misses: on to its last node, examined as any other.
            n += overlaps || leaf ? 1 : -node.i;
        }
    if (count != 0)
        callback.ProcessTriangles(mesh, entry, batch, count);
}

int ClipPolygonByPlane(dynamic_array<Vector3f>& out, const dynamic_array<Vector3f>& polygon, const Plane& plane)
{
    const size_t n = polygon.size();
    float distance[64];
    dynamic_array<float> spill(kMemTempAlloc);
    float* d = distance;
    if (n > 64)
    {
        spill.resize_uninitialized(n);
        d = spill.data();
    }
    float highest = -INFINITY, lowest = INFINITY;
    for (size_t i = 0; i < n; ++i)
    {
        d[i] = plane.GetDistanceToPoint(polygon[i]);
        highest = std::max(highest, d[i]);
        lowest = std::min(lowest, d[i]);
    }
    // Touching the plane from inside counts as inside, as does an empty polygon. One that touches
    // from outside passes both tests, and only its corners at distance 0 come out, so callers must
    // cope with one or two points.
    if (highest <= 0.0f)
        return -1;
    if (lowest > 0.0f)
        return 1;
    out.clear_keep_capacity();
    for (size_t cur = 0, prev = n - 1; cur < n; prev = cur++)
    {
        const float t = d[prev], c = d[cur];
        if (c < 0.0f && t > 0.0f)
        {
            // In both branches s is the weight of the outside end: t = 3 and c = -1 give s = 0.25,
            // and 3 * 0.25 - 1 * 0.75 = 0 lies on the plane. Two triangles walking a shared edge
            // in opposite directions thus use the same formula for the cut point.
            const float s = -c / (t - c);
            out.push_back(polygon[prev] * s + polygon[cur] * (1.0f - s));
        }
        else if (c > 0.0f && t < 0.0f)
        {
            const float s = -t / (c - t);
            out.push_back(polygon[prev] * (1.0f - s) + polygon[cur] * s);
        }
        if (c <= 0.0f)
            out.push_back(polygon[cur]);
    }
    return 0;
}

// Keeps what lies on the inner side of every plane. After a cut the two arrays change places, so
// scratch holds leftovers at the end and must not be the polygon itself.
void ClipPolygonByPlanes(dynamic_array<Vector3f>& polygon, const Plane* planes, size_t planeCount,
                         dynamic_array<Vector3f>& scratch)
{
    for (size_t k = 0; k < planeCount && !polygon.empty(); ++k)
    {
        const int result = ClipPolygonByPlane(scratch, polygon, planes[k]);
        if (result == 1)
        {
            polygon.clear_keep_capacity();
            return;
        }
        if (result == 0)
            polygon.swap(scratch);
    }
}

namespace
{
// Finds the ground height at a point: from a triangle that covers it in x and z or, failing that,
// from the nearest edge among the triangles offered. If none is offered, the point's own y stands.
class PickHeightCallback final : public QueryDetailBVTreeCallback
{
public:
    explicit PickHeightCallback(const Vector3f& point) : point(point), height(point.y) {}
    void ProcessTriangles(const DetailMesh& mesh, const DetailMeshEntry& entry, const int32_t* triangles,
                          int count) override
    {
        for (int i = 0; i < count; ++i)
        {
            Vector3f v[3];
            TriangleCorners(mesh, entry, triangles[i], v);
            float h = 0.0f;
            // A covering triangle sets best to 0, which shuts out edge heights from then on; a
            // later covering triangle still replaces the height.
            if (heightOnTriangle(point.GetPtr(), v[0].GetPtr(), v[1].GetPtr(), v[2].GetPtr(), h))
            {
                height = h;
                best = 0.0f;
                continue;
            }
            if (!(best > 0.0f))
                continue;
            float nearest = FLT_MAX, nearestHeight = height;
            for (int e = 0; e < 3; ++e)
            {
                const Vector3f& a = v[e];
                const Vector3f& b = v[(e + 1) % 3];
                float t = 0.0f;
                const float distance = distancePointSegment2D(point.GetPtr(), a.GetPtr(), b.GetPtr(), t);
                // The height is interpolated along the edge: ends at 2 and 4 with t = 0.25 give
                // 2.5.
                if (distance < nearest)
                    nearest = distance, nearestHeight = a.y + (b.y - a.y) * t;
            }
            if (nearest < best)
                height = nearestHeight, best = nearest;
        }
    }
    Vector3f point;
    float height;
    float best = 3.4028235e38f;
};

// Cuts each offered triangle to the planes and appends what is left to the target as a fan over
// welded vertices. The planes are held by reference, so the caller refills its own array before
// each query.
class ClipCallback final : public QueryDetailBVTreeCallback
{
public:
    // One for every polygon of a tile, so that its working arrays are
    // allocated once: Reset aims it at the next polygon's ground.
    ClipCallback(ClippedDetailMesh& target, const dynamic_array<Plane>& planes, float epsilon)
        : target(&target), planes(planes), epsilon(epsilon), welder(epsilon, target.vertices)
    {
        polygon.reserve(32);
        scratch.reserve(32);
    }
    void Reset(ClippedDetailMesh& next)
    {
        // Both have to change together: the welder hands out indices into one vertex array, and
        // the target stores them.
        target = &next;
        welder.Reset(epsilon, next.vertices);
    }
    void ProcessTriangles(const DetailMesh& mesh, const DetailMeshEntry& entry, const int32_t* triangles,
                          int count) override
    {
        for (int i = 0; i < count; ++i)
        {
            ClipTriangle(mesh, entry, triangles[i], planes, polygon, scratch);
            const size_t n = polygon.size();
            if (n < 2)
                continue;
            welded.clear_keep_capacity();
            for (size_t k = 0; k < n; ++k)
                welded.push_back(welder.FindOrAdd(polygon[k]));
            for (size_t k = 2; k < n; ++k)
            {
                const int32_t a = welded[0], b = welded[k - 1], c = welded[k];
                // Welding can give two corners the same index, and such a triangle has no area.
                if (a == b || b == c || a == c)
                    continue;
                for (int32_t index : {a, b, c})
                    target->indices.push_back(static_cast<uint16_t>(index));
            }
        }
    }
    ClippedDetailMesh* target;
    const dynamic_array<Plane>& planes;
    float epsilon;
    DetailVertexWelder welder;
    dynamic_array<Vector3f> polygon = dynamic_array<Vector3f>(kMemTempAlloc);
    dynamic_array<Vector3f> scratch = dynamic_array<Vector3f>(kMemTempAlloc);
    dynamic_array<int32_t> welded = dynamic_array<int32_t>(kMemTempAlloc);
};
}

namespace
{
class HullPointsCallback final : public QueryDetailBVTreeCallback
{
public:
    static constexpr float kWeld = 0.01f;
    HullPointsCallback(const dynamic_array<Plane>& planes, dynamic_array<Vector3f>& points)
        : planes(planes), welder(kWeld, points)
    {
        polygon.reserve(32);
        scratch.reserve(32);
    }
    void ProcessTriangles(const DetailMesh& mesh, const DetailMeshEntry& entry, const int32_t* triangles,
                          int count) override
    {
        for (int i = 0; i < count; ++i)
        {
            ClipTriangle(mesh, entry, triangles[i], planes, polygon, scratch);
            for (const Vector3f& p : polygon)
                welder.FindOrAdd(p);
            // Stays set across the batches of one query; the caller clears it before each polygon.
            hit = hit || !polygon.empty();
        }
    }
    const dynamic_array<Plane>& planes;
    DetailVertexWelder welder;
    dynamic_array<Vector3f> polygon = dynamic_array<Vector3f>(kMemTempAlloc);
    dynamic_array<Vector3f> scratch = dynamic_array<Vector3f>(kMemTempAlloc);
    bool hit = false;
};
}

void BuildDetailHulls(DynamicMesh::DetailHull* hulls, size_t hullCount, const dynamic_array<Plane>& planes,
                      const MinMaxAABB& box, const DetailMesh& detailMesh)
{
    dynamic_array<Vector3f> points(kMemTempAlloc);
    dynamic_array<Vector2f> flat(kMemTempAlloc), outline(kMemTempAlloc), grown(kMemTempAlloc);
    points.reserve(32);
    // One for all the hulls, emptied for each.
    HullPointsCallback collect(planes, points);
    for (size_t h = 0; h < hullCount; ++h)
    {
        DynamicMesh::DetailHull& hull = hulls[h];
        points.clear_keep_capacity();
        collect.welder.Reset(HullPointsCallback::kWeld, points);
        // A dropped polygon is overwritten by the last one, so i moves on only after a hit and the
        // polygon swapped in is tested next. A number outside the detail mesh never hits and is
        // dropped too.
        for (size_t i = 0; i < hull.polygons.size();)
        {
            const int32_t polygon = hull.polygons[i];
            collect.hit = false;
            if (polygon >= 0 && static_cast<size_t>(polygon) < detailMesh.meshes.size())
                QueryDetailBVTree(detailMesh, detailMesh.meshes[static_cast<size_t>(polygon)], box.m_Min, box.m_Max,
                                  collect);
            if (collect.hit)
                ++i;
            else
            {
                hull.polygons[i] = hull.polygons.back();
                hull.polygons.pop_back();
            }
        }
        hull.planes.clear_keep_capacity();
        if (points.empty())
        {
            hull.polygons.clear_keep_capacity();
            continue;
        }
        flat.clear_keep_capacity();
        for (const Vector3f& p : points)
            flat.push_back(Vector2f(p.x, p.z));
        ConvexHull2D(flat, outline);
        SimplifyOutline(outline, 0.01f);
        // Two points or fewer enclose no area and give no planes. The polygons must go as well:
        // ClipPolys takes a hull without planes as containing its polygons whole and would remove
        // them.
        if (outline.size() <= 2)
        {
            hull.polygons.clear_keep_capacity();
            continue;
        }
        OffsetOutline(grown, outline, 0.011f);
        for (size_t i = 0; i < grown.size(); ++i)
            hull.planes.push_back(OutlineEdgePlane(grown[i], grown[(i + 1) % grown.size()]));
    }
}

// Returns position.y if the polygon number is out of range or the query offers no triangle. Where
// the polygon has a tree, only triangles whose boxes come within 0.1 of the position in x and z
// are considered.
float PickDetailPolyHeight(const DetailMesh& mesh, int32_t polygonIndex, const Vector3f& position)
{
    if (polygonIndex < 0 || static_cast<size_t>(polygonIndex) >= mesh.meshes.size())
        return position.y;
    PickHeightCallback pick(position);
    QueryDetailBVTree(mesh, mesh.meshes[static_cast<size_t>(polygonIndex)], position - Vector3f(0.1f, 0, 0.1f),
                      position + Vector3f(0.1f, 0, 0.1f), pick);
    return pick.height;
}

void ClipDetailMeshes(dynamic_array<ClippedDetailMesh*>& clipped, const DynamicMesh& dynamicMesh,
                      const DetailMesh& detailMesh, const Vector3f& centre, float epsilon)
{
    FreeClippedDetailMeshes(clipped);
    clipped.resize_initialized(dynamicMesh.GetPolyCount(), nullptr);
    dynamic_array<Plane> planes(kMemTempAlloc);
    planes.reserve(8);
    // Serves only to construct the callback; Reset aims it at a real mesh before each query.
    ClippedDetailMesh none;
    ClipCallback clip(none, planes, epsilon);
    for (size_t i = 0; i < dynamicMesh.GetPolyCount(); ++i)
    {
        const DynamicMesh::Poly& poly = dynamicMesh.GetPoly(i);
        const int32_t source = dynamicMesh.GetPolyData(i);
        if (poly.carved == 0 || source < 0 || static_cast<size_t>(source) >= detailMesh.meshes.size())
            continue;
        const DetailMeshEntry& entry = detailMesh.meshes[static_cast<size_t>(source)];
        if (entry.vertexCount == poly.vertexCount)
            continue;
        planes.clear_keep_capacity();
        Vector3f low(INFINITY, INFINITY, INFINITY), high(-INFINITY, -INFINITY, -INFINITY);
        for (int k = 0; k < poly.vertexCount; ++k)
        {
            const Vector3f& a = dynamicMesh.GetVertices()[poly.vertices[k]];
            const Vector3f& b = dynamicMesh.GetVertices()[poly.vertices[(k + 1) % poly.vertexCount]];
            // Level and perpendicular to the edge: an edge towards +x gets a normal towards +z, so
            // the ground at larger z is cut away.
            const Vector3f normal(-(b.z - a.z), 0.0f, b.x - a.x);
            const float length = Magnitude(normal);
            // An edge of 1e-5 or less gives no usable direction, and dividing by its length could
            // blow up the normal, so a default Plane takes its place.
            planes.push_back(length > 1e-5f ? Plane(normal / length, -Dot(normal / length, a)) : Plane());
            for (int c = 0; c < 3; ++c)
                low[c] = std::min(low[c], a[c]), high[c] = std::max(high[c], a[c]);
        }
        low.x -= 2.0f * epsilon, low.z -= 2.0f * epsilon;
        high.x += 2.0f * epsilon, high.z += 2.0f * epsilon;
        // Built by placement new in labelled memory, so it has to end through
        // FreeClippedDetailMeshes, which runs the destructor and frees under the same label.
        void* memory = AllocateWithLabel(sizeof(ClippedDetailMesh), 16, kMemTempAlloc, kAllocateOptionNone);
        ClippedDetailMesh* mesh = new (memory) ClippedDetailMesh();
        mesh->polygonIndex = static_cast<int32_t>(i);
        clipped[i] = mesh;
        clip.Reset(*mesh);
        QueryDetailBVTree(detailMesh, entry, low, high, clip);
        // Added only after the query, since the planes, the welder and the detail triangles all
        // work relative to the centre.
        for (Vector3f& v : mesh->vertices)
            v += centre;
    }
}

// Null entries are skipped and the array ends empty, so a second call does nothing.
void FreeClippedDetailMeshes(dynamic_array<ClippedDetailMesh*>& clipped)
{
    for (ClippedDetailMesh*& mesh : clipped)
        if (mesh != nullptr)
        {
            mesh->~ClippedDetailMesh();
            FreeWithLabel(mesh, kMemTempAlloc);
            mesh = nullptr;
        }
    clipped.clear_keep_capacity();
}
