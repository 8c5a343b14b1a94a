/*
 * Carves obstacles out of one baked navigation tile and writes what is left as a new tile blob.
 * Each shape becomes a point cloud, then a convex set of outward-facing planes grown by the
 * agent's radius and height, and is handed to each connected group of polygons it may touch.
 * DynamicMesh cuts the polygons, cut corners take their height from the baked detail ground, and
 * only then is the mesh cleaned up and the detail ground clipped to the final polygons. Hulls,
 * mesh and detail all work relative to the tile's centre, which is added back on output. A first
 * pass sizes the blob and a second fills it, so both must sort polygons into the same cases.
 */
#include "Runtime/Navigation/Carving/TileCarving.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/Allocator/StlAllocator.h"
#include "Runtime/Navigation/Carving/DetailMeshes.h"
#include "Runtime/Navigation/Carving/DynamicMesh.h"
#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "Runtime/Navigation/ObstacleShapes.h"

namespace
{
Vector3f HeaderPoint(const float p[3])
{
    return Vector3f(p[0], p[1], p[2]);
}

// A shape from a hostile scene (infinite, NaN or absurdly large values)
// would write non-finite vertices the loader refuses: it is skipped, as a
// shape of unknown type is.
bool SoundShape(const NavMeshCarveShape& shape)
{
    // The comparison is negated so that NaN, which compares false with everything, is refused
    // along with infinities and values beyond 1e15.
    for (const Vector3f* v : {&shape.centre, &shape.extents, &shape.xAxis, &shape.yAxis, &shape.zAxis,
                              &shape.boundsMin, &shape.boundsMax})
        for (int k = 0; k < 3; ++k)
            if (!(std::fabs((*v)[k]) <= 1e15f))
                return false;
    return true;
}

// An uncarved polygon keeps its baked ground while it keeps its corners: a
// neighbour collapsed by the cleanup can take one of them away, and the
// baked triangles would then name a corner it no longer has (it is fanned
// as a carved polygon without ground is).
bool KeepsItsGround(const DynamicMesh::Poly& poly, const TilePolygon& source)
{
    // Baked triangle words count detail vertices from the corner count upwards, so they can be
    // copied unchanged only while that count stays the same. Both the sizing and the writing pass
    // ask this question.
    return poly.carved == 0 && poly.vertexCount == source.vertexCount;
}

// Lengths up to 1e-5 give zero rather than a direction made of rounding noise, so coincident
// outline points contribute nothing to an offset.
Vector2f UnitOrZero(const Vector2f& v)
{
    const float length = Magnitude(v);
    return length > 1e-5f ? v / length : Vector2f(0.0f, 0.0f);
}

// Squared (x, z) distance from p to the segment a-b, its parameter clamped.
float SegmentDistanceSquared(const Vector2f& p, const Vector2f& a, const Vector2f& b)
{
    const Vector2f ab = b - a;
    const float length = SqrMagnitude(ab);
    // A segment whose ends coincide has no parameter; t stays 0 and the result is the distance to
    // a.
    float t = length > 0.0f ? Dot(p - a, ab) / length : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    return SqrMagnitude(a + ab * t - p);
}

// Drops the height: in all the 2D code here, the y of a Vector2f holds a z coordinate.
float SegmentDistanceSquared(const Vector3f& p, const Vector3f& a, const Vector3f& b)
{
    return SegmentDistanceSquared(Vector2f(p.x, p.z), Vector2f(a.x, a.z), Vector2f(b.x, b.z));
}
}

// Vertical plane through the edge, with its normal on the left of a-b, so that the inside of an
// outline (right of each edge) has negative distance. For a = (0, 0), b = (2, 0) the normal is (0,
// 0, 1), and a point at z = -1 lies at -1, inside. An edge too short to have a direction gives a
// default Plane instead of a division by almost zero.
Plane OutlineEdgePlane(const Vector2f& a, const Vector2f& b)
{
    const Vector3f normal(-(b.y - a.y), 0.0f, b.x - a.x);
    const float length = Magnitude(normal);
    if (!(length > 1e-5f))
        return Plane();
    const Vector3f n = normal / length;
    return Plane(n, -(n.x * a.x + n.z * a.y));
}

// Drops, in place, corners closer than the tolerance to the segment between their two neighbours,
// and stops at two points. With a tolerance of 0.05, a corner 0.03 off that segment goes (0.0009 <
// 0.0025). The test is strict, so a zero tolerance removes nothing.
void SimplifyOutline(dynamic_array<Vector2f>& outline, float tolerance)
{
    for (size_t i = 0; i < outline.size() && outline.size() > 2;)
    {
        const size_t n = outline.size();
        const Vector2f& previous = outline[(i + n - 1) % n];
        const Vector2f& next = outline[(i + 1) % n];
        if (SegmentDistanceSquared(outline[i], previous, next) < tolerance * tolerance)
        {
            const bool last = i + 1 == n;
            // i is not advanced after an erase: the next corner has moved into this slot and is
            // measured against the shortened outline.
            outline.erase(outline.begin() + static_cast<ptrdiff_t>(i));
            if (last)
                break;
        }
        else
            ++i;
    }
}

// Moves every corner outward (left of the edges) by the distance and keeps their order. out is
// cleared first and must not be the input array, because neighbours are read from the input
// throughout.
void OffsetOutline(dynamic_array<Vector2f>& out, const dynamic_array<Vector2f>& outline, float distance)
{
    out.clear_keep_capacity();
    const size_t n = outline.size();
    for (size_t i = 0; i < n; ++i)
    {
        const Vector2f& p = outline[i];
        const Vector2f e = UnitOrZero(p - outline[(i + n - 1) % n]);
        const Vector2f f = UnitOrZero(outline[(i + 1) % n] - p);
        const float c = Dot(e, f);
        // The edges turn by more than a right angle here, where a single mitred corner would shoot
        // far out, so the corner is cut off with two points. A two-point outline works this way
        // too: for (0, 0), (2, 0) and distance 1, the end at x = 2 has c = -1 and s = 1 and yields
        // (3, 1) and (3, -1), and the other end yields (-1, -1) and (-1, 1), a full rectangle.
        if (c < -0.0001f)
        {
            const float s = std::fabs(c) * 0.75f + 0.25f;
            const Vector2f q = p + e * (s * distance);
            out.push_back(q + Vector2f(-e.y, e.x) * distance);
            out.push_back(q + Vector2f(-f.y, f.x) * distance);
            continue;
        }
        // Averaging the two edge normals and dividing by the squared length puts the corner where
        // both shifted edges meet. At a right angle the average is (0.5, 0.5) with squared length
        // 0.5, so the corner moves by (distance, distance). If both edges are zero, the point
        // stays where it is.
        const Vector2f normal((-e.y - f.y) * 0.5f, (e.x + f.x) * 0.5f);
        const float length = Dot(normal, normal);
        out.push_back(length > 0.0f ? p + normal * (distance / length) : p + normal * distance);
    }
}

// Turns the points, given relative to the centre, into outward planes: one per edge of the grown
// outline, then a bottom and top pair, then sometimes a horizontal pair. The shape's bounds are
// not relative to the centre, hence the subtraction further down. The planes array is reused
// between shapes and cleared first; on false its content is of no use.
bool BuildCarveHullPlanes(dynamic_array<Plane>& planes, const NavMeshCarveShape& shape, const Vector3f& centre,
                          const Vector3f* points, int pointCount, float walkableHeight, float walkableRadius)
{
    planes.clear_keep_capacity();
    dynamic_array<Vector2f> flat(kMemTempAlloc), outline(kMemTempAlloc), grown(kMemTempAlloc);
    flat.reserve(static_cast<size_t>(std::max(pointCount, 0)));
    for (int i = 0; i < pointCount; ++i)
        flat.push_back(Vector2f(points[i].x, points[i].z));
    // The hull's corners have positive area2: the inside right of each edge.
    ConvexHull2D(flat, outline);
    // Simplifying comes before growing because each corner left over costs at least one side
    // plane, and the number of planes a hull can name is limited.
    SimplifyOutline(outline, 0.1f * walkableRadius);
    OffsetOutline(grown, outline, walkableRadius);
    // Fewer than three corners means the outline was empty or a single point; a mere line has
    // already grown to four.
    if (grown.size() < 3)
        return false;
    for (size_t i = 0; i < grown.size(); ++i)
        planes.push_back(OutlineEdgePlane(grown[i], grown[(i + 1) % grown.size()]));
    const Vector3f& e = shape.extents;
    // Picks the direction in which the hull is closed below and above. Each axis counts by how far
    // it points up or down, times the larger of the other two extents, so a long axis counts
    // little. A plank with extents (5, 0.1, 0.1) tilted by 30 degrees weighs its long axis 0.5 *
    // 0.1 = 0.05 and its y axis 0.866 * 5 = 4.33: the hull follows the plank's slope instead of
    // lying level. An upright shape gives (0, 1, 0).
    Vector3f up = shape.xAxis * (shape.xAxis.y * std::max(e.y, e.z)) + shape.yAxis * (shape.yAxis.y * std::max(e.x, e.z)) +
                  shape.zAxis * (shape.zAxis.y * std::max(e.x, e.y));
    const float length = Magnitude(up);
    up = length > 1e-5f ? up / length : Vector3f(0, 0, 0);
    // Zero extents cancel the sum; world up then takes over. Written as a negation, the test also
    // replaces a NaN direction.
    if (!(SqrMagnitude(up) > 1e-10f))
        up = Vector3f(0, 1, 0);
    float low = INFINITY, high = -INFINITY;
    for (int i = 0; i < pointCount; ++i)
    {
        const float d = Dot(up, points[i]);
        low = std::min(low, d);
        high = std::max(high, d);
    }
    // The bottom is lowered by the walkable height, because ground with less headroom than that
    // under the obstacle must go as well. With the obstacle's underside at 1.5 and a height of 2,
    // ground at 0 gives 1.5 - 2 = -0.5 and is inside. The top is not raised.
    planes.push_back(Plane(-up, low - walkableHeight));
    planes.push_back(Plane(up, -high));
    // 0.9848077 is the cosine of 10 degrees. From that tilt on, the sloping pair reaches past the
    // shape's own heights at the grown sides, so a horizontal pair taken from the shape's bounds
    // limits it.
    if (std::fabs(up.y) <= 0.9848077f)
    {
        planes.push_back(Plane(Vector3f(0, -1, 0), shape.boundsMin.y - centre.y - walkableHeight));
        planes.push_back(Plane(Vector3f(0, 1, 0), -(shape.boundsMax.y - centre.y)));
    }
    return true;
}

// Wraps the capsule, whose axis is the shape's y axis, in 34 points: for each of eight directions
// a point on both rims and on both 45-degree rings of the caps, plus two poles.
bool BuildCapsuleHull(dynamic_array<Plane>& planes, const NavMeshCarveShape& shape, const Vector3f& centre,
                      float walkableHeight, float walkableRadius)
{
    float r = 0.0f, h = 0.0f;
    CapsuleRadiusAndHalfLength(shape.extents, r, h);
    const Vector3f p = shape.centre - centre;
    // 1.0823922 is 1 / cos(22.5 degrees): an octagon with corners at that radius has its edges
    // touching the circle, so the flat sides do not cut into the capsule. For r = 0.5, u is 0.541
    // and w, the ring halfway up the cap, 0.383.
    const float u = r * 1.0823922f, w = r * 0.70710677f * 1.0823922f;
    Vector3f points[34];
    int count = 0;
    for (int i = 0; i < 8; ++i)
    {
        const float a = i * 0.78539816f;
        const Vector3f d = shape.xAxis * std::cos(a) + shape.zAxis * std::sin(a);
        points[count++] = p + d * u - shape.yAxis * h;
        points[count++] = p + d * u + shape.yAxis * h;
        points[count++] = p + d * w - shape.yAxis * (w + h);
        points[count++] = p + d * w + shape.yAxis * (w + h);
    }
    points[count++] = p - shape.yAxis * (u + h);
    points[count++] = p + shape.yAxis * (u + h);
    return BuildCarveHullPlanes(planes, shape, centre, points, count, walkableHeight, walkableRadius);
}

bool BuildBoxHull(dynamic_array<Plane>& planes, const NavMeshCarveShape& shape, const Vector3f& centre,
                  float walkableHeight, float walkableRadius)
{
    const Vector3f p = shape.centre - centre;
    const Vector3f& e = shape.extents;
    Vector3f points[8];
    // The low three bits of i choose the sign along x, y and z: i = 5 is the corner +x, -y, +z.
    for (int i = 0; i < 8; ++i)
        points[i] = p + shape.xAxis * ((i & 1) ? e.x : -e.x) + shape.yAxis * ((i & 2) ? e.y : -e.y) +
                    shape.zAxis * ((i & 4) ? e.z : -e.z);
    return BuildCarveHullPlanes(planes, shape, centre, points, 8, walkableHeight, walkableRadius);
}

// On success the blob comes from navAlloc and belongs to the caller. The source tile stays as it
// is. Each early return leaves a null blob and size 0, so the caller must look at the blob as well
// as at the result code.
int32_t CarveTile(uint8_t** outBlob, int32_t* outSize, const uint8_t* tileData, int32_t tileDataSize, int shapeCount,
                  const NavMeshCarveShape* shapes, float walkableHeight, float walkableRadius, float tileSize)
{
    *outBlob = nullptr;
    *outSize = 0;
    if (shapeCount <= 0 || shapes == nullptr)
        return kCarveTileUnaffected;
    // The loader's checks, so that nothing below reads past a hostile blob.
    dtMeshTile tile{};
    if (navFailed(viewTileBlob(const_cast<uint8_t*>(tileData), tileDataSize, tile)))
        return kCarveTileNotATile;
    const TileHeader& header = *tile.header;
    const Vector3f boundsMin = HeaderPoint(header.boundsMin), boundsMax = HeaderPoint(header.boundsMax);
    const Vector3f centre = (boundsMin + boundsMax) * 0.5f;
    DetailMesh detail;
    BuildDetailMesh(detail, tile, centre);

    const int32_t polygonCount = header.polygonCount;
    // Collects the groups of all shapes, so that the mesh is cut once with everything.
    std::vector<DynamicMesh::DetailHull, StlAllocator<DynamicMesh::DetailHull, kMemTempAlloc>> hulls;
    dynamic_array<Plane> planes(kMemTempAlloc);
    planes.reserve(32);
    dynamic_array<uint8_t> candidate(static_cast<size_t>(polygonCount), 0, kMemTempAlloc);
    dynamic_array<uint8_t> marked(static_cast<size_t>(polygonCount), 0, kMemTempAlloc);
    dynamic_array<int32_t> stack(kMemTempAlloc);
    std::vector<DynamicMesh::DetailHull, StlAllocator<DynamicMesh::DetailHull, kMemTempAlloc>> groups;
    // Each polygon's ground (its polygon and detail vertices), boxed once.
    dynamic_array<MinMaxAABB> groundBounds(static_cast<size_t>(polygonCount), kMemTempAlloc);
    for (int32_t p = 0; p < polygonCount; ++p)
    {
        const DetailMeshEntry& entry = detail.meshes[static_cast<size_t>(p)];
        // Bounds by component, which stay in registers.
        float x0 = INFINITY, y0 = INFINITY, z0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY, z1 = -INFINITY;
        for (int32_t v = 0; v < entry.vertexCount; ++v)
        {
            const Vector3f& point = detail.vertices[static_cast<size_t>(entry.vertexBase + v)];
            x0 = std::min(x0, point.x), y0 = std::min(y0, point.y), z0 = std::min(z0, point.z);
            x1 = std::max(x1, point.x), y1 = std::max(y1, point.y), z1 = std::max(z1, point.z);
        }
        // A polygon without detail vertices keeps an inverted, infinite box; the vertexCount test
        // in the candidate loop leaves it out.
        groundBounds[static_cast<size_t>(p)] = MinMaxAABB(Vector3f(x0, y0, z0), Vector3f(x1, y1, z1));
    }
    for (int s = 0; s < shapeCount; ++s)
    {
        const NavMeshCarveShape& shape = shapes[s];
        if (!SoundShape(shape))
            continue;
        const bool built = shape.shape == 0   ? BuildCapsuleHull(planes, shape, centre, walkableHeight, walkableRadius)
                           : shape.shape == 1 ? BuildBoxHull(planes, shape, centre, walkableHeight, walkableRadius)
                                              : false;
        if (!built)
            continue;
        // A coarse box for choosing polygons. 1.415 is just above the square root of two, the
        // factor by which a right-angled corner moves when its edges are shifted: a radius of 0.5
        // widens each side by 0.7075. The top stays, since the hull grows only downwards.
        MinMaxAABB box(shape.boundsMin - centre, shape.boundsMax - centre);
        box.m_Min.x -= 1.415f * walkableRadius;
        box.m_Min.z -= 1.415f * walkableRadius;
        box.m_Min.y -= 1.415f * walkableHeight;
        box.m_Max.x += 1.415f * walkableRadius;
        box.m_Max.z += 1.415f * walkableRadius;
        for (int32_t p = 0; p < polygonCount; ++p)
        {
            const MinMaxAABB& bounds = groundBounds[static_cast<size_t>(p)];
            bool overlaps = detail.meshes[static_cast<size_t>(p)].vertexCount > 0;
            for (int k = 0; k < 3; ++k)
                overlaps = overlaps && bounds.m_Min[k] <= box.m_Max[k] && bounds.m_Max[k] >= box.m_Min[k];
            // Both flags are rewritten for every polygon and shape, so nothing carries over from
            // the previous obstacle.
            candidate[static_cast<size_t>(p)] = overlaps ? 1 : 0;
            marked[static_cast<size_t>(p)] = 0;
        }
        groups.clear();
        // Flood fill over the candidates: each group holds the polygons reachable from one another
        // through shared edges without leaving the candidates. Two storeys under one obstacle that
        // are not linked there become separate groups, each with its own hull.
        for (int32_t p = 0; p < polygonCount; ++p)
        {
            if (!candidate[static_cast<size_t>(p)] || marked[static_cast<size_t>(p)])
                continue;
            marked[static_cast<size_t>(p)] = 1;
            stack.clear_keep_capacity();
            stack.push_back(p);
            // This reference holds only until the next emplace_back, which may move the groups;
            // the fill below adds none.
            DynamicMesh::DetailHull& group = groups.emplace_back();
            while (!stack.empty())
            {
                const int32_t current = stack.back();
                stack.pop_back();
                group.polygons.push_back(current);
                const TilePolygon& polygon = tile.polygons[current];
                for (int k = 0; k < polygon.vertexCount; ++k)
                {
                    // Neighbours are stored as index + 1, so 5 means polygon 4 and 0 means none.
                    // The top bit marks an edge on the tile's border, which has no polygon in this
                    // tile.
                    const uint16_t neighbour = polygon.edgeNeighbours[k];
                    if (neighbour == 0 || (neighbour & 0x8000) != 0)
                        continue;
                    const int32_t other = neighbour - 1;
                    if (other < polygonCount && candidate[static_cast<size_t>(other)] && !marked[static_cast<size_t>(other)])
                    {
                        // Marked when pushed, not when popped; otherwise a polygon reached from
                        // two sides would enter the group twice.
                        marked[static_cast<size_t>(other)] = 1;
                        stack.push_back(other);
                    }
                }
            }
        }
        BuildDetailHulls(groups.data(), groups.size(), planes, box, detail);
        // The moved-from groups are not read again: the vector is cleared before the next shape
        // fills it.
        for (DynamicMesh::DetailHull& group : groups)
            hulls.push_back(std::move(group));
    }

    // The tolerance scales with the tile: a tile size of 16 gives about 0.00098.
    const float epsilon = tileSize / 16384.0f;
    DynamicMesh mesh(epsilon);
    mesh.Reserve(header.vertexCount, polygonCount);
    // Vertices go in first and in tile order, because the polygons below pass on their indices
    // unchanged. The p given with each polygon is kept as its source and later finds the area and
    // the baked ground again.
    for (int32_t v = 0; v < header.vertexCount; ++v)
        mesh.AddVertex(HeaderPoint(tile.vertices + 3 * static_cast<size_t>(v)) - centre);
    for (int32_t p = 0; p < polygonCount; ++p)
        mesh.AddPolygon(tile.polygons[p].vertexIndices, tile.polygons[p].vertexCount, p);
    if (!mesh.ClipPolys(hulls.data(), hulls.size()))
        return kCarveTileUnaffected;
    // Past the 16-bit indices the carve gives up: the baked tile stays.
    if (mesh.Overflowed())
        return kCarveTileUnaffected;
    // The obstacles removed everything: this counts as carved, with no blob to load.
    if (mesh.GetPolyCount() == 0)
        return kCarveTileCarved;

    // For each vertex, the source polygon whose ground gives its height, or -1 to leave it alone.
    // All corners of carved polygons are included, also those the cut did not create; where
    // several carved polygons share a vertex, the last one decides.
    dynamic_array<int32_t> heightSource(mesh.GetVertices().size(), -1, kMemTempAlloc);
    for (size_t i = 0; i < mesh.GetPolyCount(); ++i)
        if (mesh.GetPoly(i).carved != 0)
            for (int k = 0; k < mesh.GetPoly(i).vertexCount; ++k)
                heightSource[mesh.GetPoly(i).vertices[k]] = mesh.GetPolyData(i);
    for (size_t v = 0; v < heightSource.size(); ++v)
        if (heightSource[v] != -1)
            mesh.SetVertexHeight(v, PickDetailPolyHeight(detail, heightSource[v], mesh.GetVertices()[v]));
    mesh.Cleanup();
    dynamic_array<ClippedDetailMesh*> clipped(kMemTempAlloc);
    // Runs after the cleanup because clipped is read by final polygon index. From here on, every
    // way out has to free the clipped meshes.
    ClipDetailMeshes(clipped, mesh, detail, centre, epsilon);

    const size_t P = mesh.GetPolyCount(), V = mesh.GetVertices().size();
    size_t D = 0, T = 0;
    // Counts detail vertices and triangles for three cases: baked ground copied, clipped ground,
    // or a plain fan of the corners (five corners make three triangles). The writing loop below
    // must choose alike, or it would run past the counts used for the allocation.
    for (size_t i = 0; i < P; ++i)
    {
        const DynamicMesh::Poly& poly = mesh.GetPoly(i);
        if (KeepsItsGround(poly, tile.polygons[mesh.GetPolyData(i)]))
        {
            const DetailRange& range = tile.detailRanges[mesh.GetPolyData(i)];
            D += range.vertexCount, T += range.triangleCount;
        }
        else if (poly.carved != 0 && clipped[i] != nullptr)
        {
            // A polygon's detail indices are 16-bit too.
            if (clipped[i]->vertices.size() + DynamicMesh::kMaxPolyVertices > 0xFFFF ||
                clipped[i]->indices.size() / 3 > 0xFFFF)
            {
                FreeClippedDetailMeshes(clipped);
                return kCarveTileUnaffected;
            }
            D += clipped[i]->vertices.size(), T += clipped[i]->indices.size() / 3;
        }
        else
            T += static_cast<size_t>(std::max(poly.vertexCount - 2, 0));
    }
    // The terms stand in the order in which the arrays are laid out below. One quad with a plain
    // fan takes 48 + 32 + 12 + 0 + 16 = 108 bytes after the header. Sizes that do not fit the
    // signed 32-bit outSize are not allocated.
    const size_t size = kTileHeaderSize + 12 * V + 32 * P + 12 * P + 12 * D + 8 * T;
    uint8_t* blob = size <= 0x7FFFFFFF ? static_cast<uint8_t*>(navAlloc(size)) : nullptr;
    if (blob == nullptr)
    {
        FreeClippedDetailMeshes(clipped);
        return kCarveTileCarved;
    }
    // Zeroing matters: polygons with fewer than six corners write only the slots they use, and the
    // rest must not hold heap garbage.
    std::memset(blob, 0, size);
    TileHeader* out = reinterpret_cast<TileHeader*>(blob);
    std::memcpy(out, &header, kTileHeaderSize);
    out->polygonCount = out->detailRangeCount = static_cast<int32_t>(P);
    out->vertexCount = static_cast<int32_t>(V);
    out->detailVertexCount = static_cast<int32_t>(D);
    out->detailTriangleCount = static_cast<int32_t>(T);
    // The copied header may announce a bounding volume tree, but no room was set aside for one.
    out->bvNodeCount = 0;
    float* vertices = reinterpret_cast<float*>(blob + kTileHeaderSize);
    TilePolygon* polygons = reinterpret_cast<TilePolygon*>(vertices + 3 * V);
    DetailRange* ranges = reinterpret_cast<DetailRange*>(polygons + P);
    float* detailVertices = reinterpret_cast<float*>(ranges + P);
    uint16_t* detailTriangles = reinterpret_cast<uint16_t*>(detailVertices + 3 * D);
    for (size_t v = 0; v < V; ++v)
    {
        const Vector3f world = mesh.GetVertices()[v] + centre;
        vertices[3 * v] = world.x, vertices[3 * v + 1] = world.y, vertices[3 * v + 2] = world.z;
    }
    auto world = [&](uint16_t index) { return mesh.GetVertices()[index] + centre; };
    uint32_t firstVertex = 0, firstTriangle = 0;
    for (size_t i = 0; i < P; ++i)
    {
        const DynamicMesh::Poly& poly = mesh.GetPoly(i);
        const int32_t source = mesh.GetPolyData(i);
        const int n = poly.vertexCount;
        TilePolygon& polygon = polygons[i];
        polygon.vertexCount = poly.vertexCount;
        polygon.area = tile.polygons[source].area;
        // One flag bit per area: area 3 gives 8. The mask keeps the shift below 32.
        polygon.flags = 1u << (polygon.area & 31);
        for (int k = 0; k < n; ++k)
        {
            polygon.vertexIndices[k] = poly.vertices[k];
            polygon.edgeNeighbours[k] = poly.neighbours[k];
            if (poly.neighbours[k] != 0)
                continue;
            // An edge without a neighbour was either cut by an obstacle and stays 0, or lies on
            // the tile's border and gets that side's code back. It is compared in world
            // coordinates, as the header's bounds are.
            const Vector3f a = world(poly.vertices[k]), b = world(poly.vertices[(k + 1) % n]);
            auto near = [](float p, float q, float border) {
                return std::fabs(p - border) < 0.01f && std::fabs(q - border) < 0.01f;
            };
            // Both ends must lie within 0.01 of the side and the edge must run the way a border
            // edge does with the polygon on its right. With the border at x = 16, an edge from z =
            // 4 to z = 2 gets 0x8000; the opposite direction does not, as its polygon would lie
            // beyond the border.
            if (b.z - a.z < 0.0f && near(a.x, b.x, boundsMax.x))
                polygon.edgeNeighbours[k] = 0x8000;
            else if (b.x - a.x > 0.0f && near(a.z, b.z, boundsMax.z))
                polygon.edgeNeighbours[k] = 0x8002;
            else if (b.z - a.z > 0.0f && near(a.x, b.x, boundsMin.x))
                polygon.edgeNeighbours[k] = 0x8004;
            else if (b.x - a.x < 0.0f && near(a.z, b.z, boundsMin.z))
                polygon.edgeNeighbours[k] = 0x8006;
        }
        DetailRange& range = ranges[i];
        if (KeepsItsGround(poly, tile.polygons[source]))
        {
            const DetailRange& baked = tile.detailRanges[source];
            // Only the start positions change; the triangle words are relative to the polygon and
            // are copied as they are.
            range = {firstVertex, firstTriangle, baked.vertexCount, baked.triangleCount};
            std::memcpy(detailVertices + 3 * static_cast<size_t>(firstVertex),
                        tile.detailVertices + 3 * static_cast<size_t>(baked.firstVertex), 12 * size_t(baked.vertexCount));
            std::memcpy(detailTriangles + 4 * static_cast<size_t>(firstTriangle),
                        tile.detailTriangles + 4 * static_cast<size_t>(baked.firstTriangle),
                        8 * size_t(baked.triangleCount));
        }
        else if (poly.carved != 0 ? clipped[i] == nullptr : true)
        {
            const int triangles = std::max(n - 2, 0);
            range = {0, firstTriangle, 0, static_cast<uint16_t>(triangles)};
            for (int t = 0; t < triangles; ++t)
            {
                uint16_t* word = detailTriangles + 4 * (static_cast<size_t>(firstTriangle) + t);
                word[0] = 0, word[1] = static_cast<uint16_t>(t + 1), word[2] = static_cast<uint16_t>(t + 2);
                // Bits 1, 4 and 16 mark the triangle's first, second and third edge as lying on
                // the polygon's outline. In a fan the second always does, the first only in the
                // first triangle and the third only in the last: a quad gets 5 and 20.
                word[3] = static_cast<uint16_t>(4 | (t == 0 ? 1 : 0) | (t == triangles - 1 ? 16 : 0));
            }
        }
        else
        {
            const ClippedDetailMesh& ground = *clipped[i];
            const size_t count = ground.vertices.size(), triangles = ground.indices.size() / 3;
            range = {firstVertex, firstTriangle, static_cast<uint16_t>(count), static_cast<uint16_t>(triangles)};
            // Bit e is set for a vertex within 0.01 of polygon edge e, seen from above; a vertex
            // at a corner has two bits.
            dynamic_array<uint32_t> masks(count, 0u, kMemTempAlloc);
            for (size_t v = 0; v < count; ++v)
            {
                const Vector3f& p = ground.vertices[v];
                float* to = detailVertices + 3 * (static_cast<size_t>(firstVertex) + v);
                // Written without adding the centre: unlike the mesh's vertices, these are already
                // in world coordinates, as the comparison with world() below also requires.
                to[0] = p.x, to[1] = p.y, to[2] = p.z;
                for (int e = 0; e < n; ++e)
                    if (SegmentDistanceSquared(p, world(poly.vertices[e]), world(poly.vertices[(e + 1) % n])) < 0.0001f)
                        masks[v] |= 1u << e;
            }
            for (size_t t = 0; t < triangles; ++t)
            {
                const uint16_t a = ground.indices[3 * t], b = ground.indices[3 * t + 1], c = ground.indices[3 * t + 2];
                uint16_t* word = detailTriangles + 4 * (static_cast<size_t>(firstTriangle) + t);
                // Values below n name the polygon's corners, so the clipped vertices start at n.
                word[0] = static_cast<uint16_t>(n + a), word[1] = static_cast<uint16_t>(n + b),
                word[2] = static_cast<uint16_t>(n + c);
                // A triangle edge lies on the outline when its two ends share a polygon edge.
                // Masks 1, 3 and 2 for a, b and c mark a-b and b-c but not c-a, giving 5.
                word[3] = static_cast<uint16_t>(((masks[a] & masks[b]) ? 1 : 0) | ((masks[b] & masks[c]) ? 4 : 0) |
                                                ((masks[c] & masks[a]) ? 16 : 0));
            }
        }
        // A fan adds no vertices, so only its triangles move the position on.
        firstVertex += range.vertexCount;
        firstTriangle += range.triangleCount;
    }
    FreeClippedDetailMeshes(clipped);
    *outBlob = blob;
    *outSize = static_cast<int32_t>(size);
    return kCarveTileCarved;
}
