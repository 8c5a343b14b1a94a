/*
 * Finds the ground under a position by lifting it by the reach and taking the highest surface
 * strictly below the lifted point, once from height meshes and once from terrains. Registration
 * drops height meshes whose indices or tree skips would leave their arrays, so the searches can
 * index without further checks. A search rejects whole meshes and subtrees by their boxes, then
 * clips the remaining triangles to a square column and keeps the best top. Entries point into the
 * asset's own lists, and terrain objects are looked up at registration or by resolveTerrainData,
 * never during a search.
 */
#include "Runtime/Navigation/NavMesh/HeightMeshQuery.h"

#include <cmath>
#include <limits>
#include <utility>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Navigation/NavMeshData.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"

namespace
{
// Lies below every finite height, so the first accepted surface wins; a result still equal to it
// means nothing was found.
constexpr float kNoHeight = -std::numeric_limits<float>::infinity();
// A triangle clipped by four planes keeps at most 3 + 4 points.
constexpr int kMaxClipPoints = 7;

// Whether the box min..max meets the column around q of half-side s below
// q, and can still hold a top above best.
bool MeetsColumn(const Vector3f& q, float s, float best, const Vector3f& min, const Vector3f& max)
{
    // Only the box's bottom is held against q.y: a box that straddles q may still contain ground
    // below it. Once best is 4, a box whose max.y is 3 is skipped.
    return q.x - s <= max.x && q.x + s >= min.x && q.z - s <= max.z && q.z + s >= min.z && q.y >= min.y &&
           best <= max.y;
}

// What the searches index: every triangle's indices inside the vertices, a
// whole number of triangles, the tree's leaves inside the triangle list
// and its skips inside the node array. A mesh from a file is read in place.
bool HeightMeshIsSound(const HeightMeshData& mesh)
{
    const size_t indexCount = mesh.m_Indices.size();
    if (indexCount % 3 != 0)
        return false;
    const uint64_t vertexCount = mesh.m_Vertices.size();
    for (size_t i = 0; i < indexCount; ++i)
        if (mesh.m_Indices[i] < 0 || static_cast<uint64_t>(mesh.m_Indices[i]) >= vertexCount)
            return false;
    const int64_t triangleCount = static_cast<int64_t>(indexCount / 3);
    const int64_t nodeCount = static_cast<int64_t>(mesh.m_Nodes.size());
    for (int64_t n = 0; n < nodeCount; ++n)
    {
        const HeightMeshBVNode& node = mesh.m_Nodes[static_cast<size_t>(n)];
        // A leaf stores its first triangle in i and their count in n; an inner node stores minus
        // the number of nodes to jump. With 10 nodes, node 7 may hold -3, which lands on the end,
        // but not -4. Inner values are below zero, so a jump is at least 1 and the walk cannot
        // stall.
        if (node.i >= 0 ? (node.n < 0 || int64_t(node.i) + node.n > triangleCount)
                        : n + (-int64_t(node.i)) > nodeCount)
            return false;
    }
    return true;
}

// Offers triangle k of mesh: its clipped top, kept when it is the highest
// below q so far.
void OfferTriangle(const HeightMeshData& mesh, size_t k, const Vector3f& q, float s, float& best)
{
    const int32_t* index = mesh.m_Indices.data() + 3 * k;
    float top;
    // top is set only when the clip succeeds, so that call comes first. A triangle whose top in
    // the column reaches q.y is passed over whole.
    if (clippedTriangleTop(q, mesh.m_Vertices[index[0]], mesh.m_Vertices[index[1]], mesh.m_Vertices[index[2]], s, top) &&
        top > best && top < q.y)
        best = top;
}
}

int clipPolygonByPlane(const Vector3f* in, int count, const Vector3f& normal, float offset, Vector3f* out)
{
    int n = 0;
    for (int i = 0, j = count - 1; i < count; j = i++)
    {
        const float dj = Dot(normal, in[j]) + offset;
        const float di = Dot(normal, in[i]) + offset;
        // The ends lie on different sides, so dj - di is not zero. With dj = 1 and di = -3 the new
        // point sits a quarter of the way from j to i.
        if ((dj >= 0.0f) != (di >= 0.0f))
            out[n++] = in[j] + (in[i] - in[j]) * (dj / (dj - di));
        if (di >= 0.0f)
            out[n++] = in[i];
    }
    return n;
}

bool clippedTriangleTop(const Vector3f& q, const Vector3f& a, const Vector3f& b, const Vector3f& c, float halfSize,
                        float& top)
{
    Vector3f first[kMaxClipPoints + 1] = {a, b, c};
    Vector3f second[kMaxClipPoints + 1];
    // Each plane is positive inside the column: with q.x = 10 and halfSize = 0.5 the first two
    // give x - 9.5 and 10.5 - x.
    const struct
    {
        Vector3f normal;
        float offset;
    } planes[4] = {{Vector3f(1.0f, 0.0f, 0.0f), -(q.x - halfSize)},
                   {Vector3f(-1.0f, 0.0f, 0.0f), q.x + halfSize},
                   {Vector3f(0.0f, 0.0f, 1.0f), -(q.z - halfSize)},
                   {Vector3f(0.0f, 0.0f, -1.0f), q.z + halfSize}};
    Vector3f* from = first;
    Vector3f* to = second;
    int count = 3;
    for (const auto& plane : planes)
    {
        count = clipPolygonByPlane(from, count, plane.normal, plane.offset, to);
        if (count < 3)
            return false;
        // The newest polygon is now in from, also after the last plane, which is why the top is
        // read there.
        std::swap(from, to);
    }
    top = from[0].y;
    for (int i = 1; i < count; ++i)
        top = from[i].y > top ? from[i].y : top;
    return true;
}

void HeightMeshQuery::setHeightQueryLimits(float reach, float halfSize)
{
    m_Reach = reach;
    // NaN fails the comparison too and becomes 0.001.
    m_HalfSize = halfSize > 0.001f ? halfSize : 0.001f;
}

void HeightMeshQuery::addHeightData(int32_t dataId, const dynamic_array<HeightMeshData, 16>& heightMeshes,
                                    const dynamic_array<HeightmapData>& heightmaps)
{
    if (heightMeshes.empty() && heightmaps.empty())
        return;
    Entry entry;
    for (size_t i = 0; i < heightMeshes.size(); ++i)
    {
        // The element's address is kept, so the list must not be reallocated while it is
        // registered.
        if (HeightMeshIsSound(heightMeshes[i]))
            entry.meshes.push_back(&heightMeshes[i]);
        else
            ORVEX_LOG_ERROR_FORMAT("Height mesh #%i of NavMesh data %i is corrupt (an index or a tree node lies "
                                   "outside its arrays); it is left out of height queries.",
                                   static_cast<int>(i), static_cast<int>(dataId));
    }
    entry.heightmaps = &heightmaps;
    m_Terrains = GetITerrainManager();
    ResolveTerrains(entry);
    m_Data[dataId] = std::move(entry);
}

void HeightMeshQuery::removeHeightData(int32_t dataId)
{
    m_Data.erase(dataId);
}

void HeightMeshQuery::ResolveTerrains(Entry& entry) const
{
    entry.terrains.clear();
    for (const HeightmapData& heightmap : *entry.heightmaps)
        entry.terrains.push_back({&heightmap, FindLoadedObject(heightmap.terrainData.GetInstanceID())});
}

void HeightMeshQuery::resolveTerrainData()
{
    m_Terrains = GetITerrainManager();
    for (auto& [dataId, entry] : m_Data)
        ResolveTerrains(entry);
}

bool HeightMeshQuery::adjustPositionHeight(Vector3f& position) const
{
    if (m_Data.empty())
        return false;
    // With position.y = 2 and reach = 1 a step at 2.8 is found, while a ledge at 3.2 is ignored.
    const Vector3f q(position.x, position.y + m_Reach, position.z);
    float meshHeight = 0.0f, groundHeight = 0.0f;
    const bool onMesh = heightMeshHeight(q, meshHeight);
    const bool onGround = terrainHeight(q, groundHeight);
    if (!onMesh && !onGround)
        return false;
    // Both heights are below q, so the nearer one is also the higher.
    if (onMesh && onGround)
        position.y = std::fabs(q.y - meshHeight) < std::fabs(q.y - groundHeight) ? meshHeight : groundHeight;
    else
        position.y = onMesh ? meshHeight : groundHeight;
    return true;
}

bool HeightMeshQuery::heightMeshHeight(const Vector3f& q, float& height) const
{
    const float s = m_HalfSize;
    float best = kNoHeight;
    for (const auto& [dataId, entry] : m_Data)
        for (const HeightMeshData* mesh : entry.meshes)
        {
            if (!MeetsColumn(q, s, best, mesh->m_Bounds.GetMin(), mesh->m_Bounds.GetMax()))
                continue;
            const size_t nodeCount = mesh->m_Nodes.size();
            if (nodeCount == 0)
            {
                for (size_t k = 0; k < mesh->m_Indices.size() / 3; ++k)
                    OfferTriangle(*mesh, k, q, s, best);
                continue;
            }
            // Stackless: a missed subtree is skipped whole.
            for (size_t n = 0; n < nodeCount;)
            {
                // A leaf with i = 12 and n = 3 offers triangles 12 to 14. An inner node with i =
                // -5 leads to its first child at n + 1 when met, else to n + 5.
                const HeightMeshBVNode& node = mesh->m_Nodes[n];
                const bool meets = MeetsColumn(q, s, best, node.min, node.max);
                if (node.i >= 0)
                {
                    if (meets)
                        for (int32_t k = 0; k < node.n; ++k)
                            OfferTriangle(*mesh, static_cast<size_t>(node.i) + k, q, s, best);
                    ++n;
                }
                else
                    n += meets ? 1 : static_cast<size_t>(-int64_t(node.i));
            }
        }
    if (best == kNoHeight)
        return false;
    height = best;
    return true;
}

bool HeightMeshQuery::terrainHeight(const Vector3f& q, float& height) const
{
    if (m_Terrains == nullptr || m_Data.empty())
        return false;
    float best = kNoHeight;
    for (const auto& [dataId, entry] : m_Data)
        for (const Terrain& terrain : entry.terrains)
        {
            float h;
            if (m_Terrains->SampleHeight(terrain.terrainData, terrain.heightmap->position, q, h) && h < q.y && h > best)
                best = h;
        }
    if (best == kNoHeight)
        return false;
    height = best;
    return true;
}
