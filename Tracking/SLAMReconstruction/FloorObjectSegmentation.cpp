// The floor and object segmentation of the reconstruction worker (declared
// in MeshBuilderThread.h beside its caller). Vertex sets are ascending int32
// lists, so unions and membership are merges and binary searches.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Tracking/SLAMReconstruction/MeshBuilderThread.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"

namespace VRIX
{
namespace
{
// The set must be ascending, as the binary search depends on it; a set just filled by
// CollectComponent has to be sorted first.
bool Contains(const VertexSet& set, int32_t vertex)
{
    return std::binary_search(set.begin(), set.end(), vertex);
}

// Walks both ascending sets together and advances the smaller value, so the cost is linear in
// their sizes. An empty set intersects nothing.
bool Intersects(const VertexSet& a, const VertexSet& b)
{
    const int32_t *i = a.begin(), *j = b.begin();
    while (i != a.end() && j != b.end())
    {
        if (*i == *j)
            return true;
        if (*i < *j)
            ++i;
        else
            ++j;
    }
    return false;
}

void SortUnique(VertexSet& set)
{
    std::sort(set.begin(), set.end());
    // std::unique moves the distinct values to the front and returns their end; the truncation
    // drops the leftovers. It compares neighbours only, hence the sort first.
    set.truncate(static_cast<uint64_t>(std::unique(set.begin(), set.end()) - set.begin()));
}

// Components of fewer than two vertices dropped, order kept.
void DropSingletons(AdjacencyLists& components)
{
    // Components found with skipIsolated already lack vertices without neighbours. What is left
    // with one vertex is a vertex that is its own only neighbour, as a triangle repeating an index
    // produces.
    AdjacencyLists kept;
    for (VertexSet& component : components)
        if (component.size() >= 2)
            kept.emplaceBack(std::move(component));
    components.swap(kept);
}

// The ascending union of the listed members' vertex sets, in one sort (no
// union after union).
VertexSet MergedMembers(const AdjacencyLists& sets, const VertexSet& members)
{
    VertexSet merged;
    for (int32_t member : members)
        for (int32_t v : sets[static_cast<uint64_t>(member)])
            merged.pushBack(v);
    SortUnique(merged);
    return merged;
}

// The groups of the components' proximity graph.
AdjacencyLists GroupByProximity(const AdjacencyLists& components, const KitVector<MeshPosition>& positions,
                                float margin)
{
    // Passing false keeps a component that is near no other as a group of its own, so each
    // component index lands in exactly one group. With true, a lone largest patch would have no
    // group and the floor would stay empty.
    return FindConnectedComponents(BuildComponentProximityGraph(components, positions, margin), false);
}
}

// Gives each vertex an ascending list of its triangle neighbours. An edge shared by two triangles
// is pushed twice at both ends, so the lists are made unique at the end. A vertex used by no
// triangle keeps an empty list.
AdjacencyLists BuildVertexAdjacency(const TexturedMesh& mesh)
{
    AdjacencyLists adjacency;
    adjacency.resize(mesh.positions().size());
    const int64_t n = static_cast<int64_t>(adjacency.size());
    for (const MeshTriangle& t : mesh.triangles())
    {
        // A triangle naming a vertex the mesh lacks adds no edge.
        if (t.v[0] < 0 || t.v[1] < 0 || t.v[2] < 0 || t.v[0] >= n || t.v[1] >= n || t.v[2] >= n)
            continue;
        for (int k = 0; k < 3; ++k)
        {
            VertexSet& list = adjacency[static_cast<uint64_t>(t.v[k])];
            list.pushBack(t.v[(k + 1) % 3]);
            list.pushBack(t.v[(k + 2) % 3]);
        }
    }
    for (VertexSet& list : adjacency)
        SortUnique(list);
    return adjacency;
}

// Keeps an edge only when both ends are on the plane. The comparison with 0.0f is exact because
// segment() writes that very value for vertices it projects. The indices stay those of the mesh;
// other vertices get empty lists.
AdjacencyLists SelectAdjacencyPlanar(const AdjacencyLists& adjacency, const KitVector<float>& labels)
{
    AdjacencyLists out;
    out.resize(adjacency.size());
    for (uint64_t v = 0; v < adjacency.size(); ++v)
    {
        if (labels[v] != 0.0f)
            continue;
        for (int32_t w : adjacency[v])
            if (labels[static_cast<uint64_t>(w)] == 0.0f)
                out[v].pushBack(w);
    }
    return out;
}

// Keeps an edge when at least one end is above the plane. With labels 0, 0.1 and 0 along a chain,
// both edges stay, so a raised piece includes the floor vertices at its foot; segment() relies on
// those shared vertices to tie objects to the floor. Vertices below the plane join only through a
// raised neighbour.
AdjacencyLists SelectAdjacencyRaised(const AdjacencyLists& adjacency, const KitVector<float>& labels)
{
    AdjacencyLists out;
    out.resize(adjacency.size());
    for (uint64_t v = 0; v < adjacency.size(); ++v)
    {
        const bool raised = labels[v] > 0.0f;
        for (int32_t w : adjacency[v])
            if (raised || labels[static_cast<uint64_t>(w)] > 0.0f)
                out[v].pushBack(w);
    }
    return out;
}

// Depth-first walk with an explicit stack, so a large component cannot exhaust the call stack. The
// seed must be unvisited, and visited is shared across calls to keep components disjoint. The
// result is in visiting order, not ascending.
VertexSet CollectComponent(const AdjacencyLists& adjacency, int32_t seed, KitVector<uint8_t>& visited)
{
    VertexSet component;
    std::vector<int32_t> stack{seed};
    visited[static_cast<uint64_t>(seed)] = 1;
    while (!stack.empty())
    {
        const int32_t v = stack.back();
        stack.pop_back();
        component.pushBack(v);
        for (int32_t w : adjacency[static_cast<uint64_t>(v)])
            if (visited[static_cast<uint64_t>(w)] == 0)
            {
                // Marked when pushed rather than when popped, so a vertex reachable from several
                // neighbours enters the stack and the component once.
                visited[static_cast<uint64_t>(w)] = 1;
                stack.push_back(w);
            }
    }
    return component;
}

// Returns components ordered by their highest vertex, descending, each one ascending inside. With
// five vertices and edges 0-1 and 3-4 the result is {3,4}, {2}, {0,1}; skipIsolated leaves out
// {2}.
AdjacencyLists FindConnectedComponents(const AdjacencyLists& adjacency, bool skipIsolated)
{
    AdjacencyLists components;
    components.reserve(32);
    KitVector<uint8_t> visited;
    visited.resize(adjacency.size());
    std::fill(visited.begin(), visited.end(), uint8_t{0});
    // The highest unassigned vertex first: walking down and skipping the
    // vertices an earlier component took is the same order.
    for (uint64_t v = adjacency.size(); v-- > 0;)
    {
        if (visited[v] != 0)
            continue;
        if (adjacency[v].empty())
        {
            visited[v] = 1;
            if (!skipIsolated)
            {
                VertexSet single;
                single.pushBack(static_cast<int32_t>(v));
                components.emplaceBack(std::move(single));
            }
            continue;
        }
        VertexSet component = CollectComponent(adjacency, static_cast<int32_t>(v), visited);
        // The merges and binary searches on vertex sets need ascending order, which the walk does
        // not give.
        std::sort(component.begin(), component.end());
        components.emplaceBack(std::move(component));
    }
    return components;
}

// Links two components when at least three vertices of the earlier one lie inside the later one's
// bounding box widened by margin. The test runs in that direction only, so the order of the
// components can affect the result. Nodes of the graph are component indices, not vertices.
AdjacencyLists BuildComponentProximityGraph(const AdjacencyLists& components, const KitVector<MeshPosition>& positions,
                                            float margin)
{
    const uint64_t count = components.size();
    AdjacencyLists graph;
    graph.resize(count);
    struct Box
    {
        float low[3], high[3];
    };
    std::vector<Box> boxes(count);
    // Box 0 is never needed: each pair tests the box of the higher index i against the vertices of
    // the lower index e, and i starts at 1.
    for (uint64_t i = 1; i < count; ++i)
    {
        // Starts inverted, so the first vertex sets both corners.
        Box box{{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
        for (int32_t v : components[i])
        {
            const MeshPosition& p = positions[static_cast<uint64_t>(v)];
            const float q[3] = {p.x, p.y, p.z};
            for (int c = 0; c < 3; ++c)
            {
                box.low[c] = std::min(box.low[c], q[c]);
                box.high[c] = std::max(box.high[c], q[c]);
            }
        }
        for (int c = 0; c < 3; ++c)
        {
            box.low[c] -= margin;
            box.high[c] += margin;
        }
        boxes[i] = box;
    }
    for (uint64_t i = 1; i < count; ++i)
        for (uint64_t e = 0; e < i; ++e)
        {
            int32_t inside = 0;
            for (int32_t v : components[e])
            {
                const MeshPosition& p = positions[static_cast<uint64_t>(v)];
                const Box& b = boxes[i];
                // The count rises only for a vertex inside on all three axes, and the scan stops
                // at the third one.
                if (p.x >= b.low[0] && p.x <= b.high[0] && p.y >= b.low[1] && p.y <= b.high[1] && p.z >= b.low[2] &&
                    p.z <= b.high[2] && ++inside > 2)
                    break;
            }
            if (inside > 2)
            {
                graph[e].pushBack(static_cast<int32_t>(i));
                graph[i].pushBack(static_cast<int32_t>(e));
            }
        }
    for (VertexSet& list : graph)
        std::sort(list.begin(), list.end());
    return graph;
}

FloorObjectSegmentation::FloorObjectSegmentation() : m_Result(nullptr) {}

// Zeroing the plane makes the next segment() fit a new one. A threshold, tolerance or reach that
// is not positive leaves the current value in place, so a caller can pass 0 to keep it.
void FloorObjectSegmentation::configure(const CameraCalibration& depthCalibration, bool emitFloorPart,
                                        float outlineAreaThreshold, float planeTolerance, float proximityMarginRoot,
                                        float edgeEvidenceReach)
{
    std::fill(m_Plane, m_Plane + 4, 0.0f);
    const float origin[3] = {0.0f, 0.0f, -0.05f}, normal[3] = {0, 0, 1}, u[3] = {1, 0, 0}, v[3] = {0, 1, 0};
    std::copy(origin, origin + 3, m_EvidenceGrid.planeOrigin);
    std::copy(normal, normal + 3, m_EvidenceGrid.planeNormal);
    std::copy(u, u + 3, m_EvidenceGrid.axisU);
    std::copy(v, v + 3, m_EvidenceGrid.axisV);
    m_EvidenceGrid.gridWidth = 100;
    m_EvidenceGrid.gridHeight = 100;
    if (outlineAreaThreshold > 0)
        m_OutlineAreaThreshold = outlineAreaThreshold;
    if (planeTolerance > 0)
        m_PlaneTolerance = planeTolerance;
    if (edgeEvidenceReach > 0)
        m_EdgeEvidenceReach = edgeEvidenceReach;
    // Zero is accepted here, unlike the other values: it gives a margin of 0, where vertices must
    // lie within the unwidened box.
    if (proximityMarginRoot >= 0)
        m_ProximityMarginRoot = proximityMarginRoot;
    m_EmitFloorPart = emitFloorPart ? 1 : 0;
    m_EvidenceGrid.depthCamera.assign(depthCalibration);
    m_EvidenceGrid.setUp();
}

// Feeds the grid that segment() queries for each outline edge, so a frame has to be added before
// the segmentation it should influence.
int32_t FloorObjectSegmentation::addDepthFrame(const float cameraPose[12], const ImageBuffer32& depthImage)
{
    return m_EvidenceGrid.addDepthFrame(cameraPose, depthImage) ? 1 : 0;
}

// Leaves m_Plane alone, so the plane carries over from one segment() call to the next.
void FloorObjectSegmentation::clearOutputs()
{
    m_Result.clear();
    m_HullIndices.truncate(0);
    m_OutlineIndices.truncate(0);
    m_EvidenceEdges.truncate(0);
    m_OtherEdges.truncate(0);
}

// Splits the mesh into a floor and the objects standing on it, leaving the input mesh unchanged.
// It returns 1 on giving up as well, so a caller recognises that case by the empty outputs.
int32_t FloorObjectSegmentation::segment(const TexturedMesh& mesh, bool reestimatePlane)
{
    clearOutputs();
    const KitVector<MeshPosition>& input = mesh.positions();
    const uint64_t n = input.size();
    // Saved because the fit overwrites m_Plane before the patches are known; giving up later then
    // restores the last usable plane, or the zeros that request a fit next time.
    const float previous[4] = {m_Plane[0], m_Plane[1], m_Plane[2], m_Plane[3]};
    auto giveUp = [&]() {
        std::copy(previous, previous + 4, m_Plane);
        clearOutputs();
        return 1;
    };
    // 1. The copy every position step works on.
    KitVector<MeshPosition>& positions = m_Result.positions();
    positions.assign(input);
    // 2. The plane, fitted when asked or not yet known.
    if (reestimatePlane || (m_Plane[0] == 0 && m_Plane[1] == 0 && m_Plane[2] == 0 && m_Plane[3] == 0))
    {
        std::vector<Vec3F> points(n);
        for (uint64_t v = 0; v < n; ++v)
            points[v] = Vec3F{{input[v].x, input[v].y, input[v].z}};
        const float axis[3] = {0, 0, 1};
        float q[3], m[3];
        if (n < 3 || FindPlaneAlongAxis(points.data(), n, axis, q, m, nullptr, 2.0f * m_PlaneTolerance, 0.05f) < 0)
            return giveUp();
        const float length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        // Written as a negation so that a NaN length gives up too, before the division.
        if (!(length > 0))
            return giveUp();
        for (int c = 0; c < 3; ++c)
            m_Plane[c] = m[c] / length;
        // The offset makes the plane equation zero at q. With m = (0, 0, 2) and q = (0, 0, 0.5)
        // the plane is (0, 0, 1, -0.5), and a vertex at z = 0.6 has distance 0.1.
        m_Plane[3] = -(m_Plane[0] * q[0] + m_Plane[1] * q[1] + m_Plane[2] * q[2]);
    }
    // 3. Labels: on the plane (projected onto it) 0, else the signed distance.
    KitVector<float> labels;
    labels.resize(n);
    for (uint64_t v = 0; v < n; ++v)
    {
        MeshPosition& p = positions[v];
        const float s = m_Plane[0] * p.x + m_Plane[1] * p.y + m_Plane[2] * p.z + m_Plane[3];
        if (std::fabs(s) < m_PlaneTolerance)
        {
            // Since the normal has unit length, subtracting s times it lands on the plane. With
            // that plane and a tolerance of 0.01, z = 0.505 moves to 0.5 with label 0, while z =
            // 0.4 stays and gets -0.1.
            p.x -= s * m_Plane[0];
            p.y -= s * m_Plane[1];
            p.z -= s * m_Plane[2];
            labels[v] = 0.0f;
        }
        else
            labels[v] = s;
    }
    // 4. The graphs.
    const AdjacencyLists adjacency = BuildVertexAdjacency(mesh);
    const AdjacencyLists planar = SelectAdjacencyPlanar(adjacency, labels);
    const AdjacencyLists raised = SelectAdjacencyRaised(adjacency, labels);
    // 5. Planar components, the largest first.
    AdjacencyLists patches = FindConnectedComponents(planar, true);
    DropSingletons(patches);
    if (patches.empty())
        return giveUp();
    uint64_t largest = 0;
    // The strict comparison keeps the earliest patch when sizes tie.
    for (uint64_t i = 1; i < patches.size(); ++i)
        if (patches[i].size() > patches[largest].size())
            largest = i;
    // Puts the largest patch at index 0, which the floor step looks up as the group containing 0.
    if (largest != 0)
        std::swap(patches[0], patches[largest]);
    // 6. The floor: the patches grouped with the largest.
    const float margin = m_ProximityMarginRoot * m_ProximityMarginRoot;
    VertexSet floor;
    for (const VertexSet& group : GroupByProximity(patches, positions, margin))
        if (Contains(group, 0))
            floor = MergedMembers(patches, group);
    // 7. Objects: raised pieces merged by proximity into their group's first
    // member, kept when they share a vertex with the floor.
    AdjacencyLists pieces = FindConnectedComponents(raised, true);
    DropSingletons(pieces);
    const AdjacencyLists groups = GroupByProximity(pieces, positions, margin);
    std::vector<int32_t> heads;
    for (const VertexSet& group : groups)
    {
        VertexSet merged = MergedMembers(pieces, group);
        // Groups are ascending, so group[0] is the lowest piece index. Groups are also disjoint,
        // so overwriting that piece cannot disturb a later merge.
        pieces[static_cast<uint64_t>(group[0])].swap(merged);
        heads.push_back(group[0]);
    }
    // Groups arrive by descending highest member: {2,4} comes before {0,1,3}. Sorting the heads to
    // 0, 2 restores piece order, which decides the object numbers.
    std::sort(heads.begin(), heads.end());
    AdjacencyLists objects;
    for (int32_t head : heads)
        if (Intersects(pieces[static_cast<uint64_t>(head)], floor))
            objects.emplaceBack(std::move(pieces[static_cast<uint64_t>(head)]));
    // 8. Parts.
    KitVector<MeshTriangle>& triangles = m_Result.triangles();
    KitVector<MeshGroup>& parts = m_Result.groups();
    if (m_EmitFloorPart != 0)
    {
        // Floor triangles are added before any object's. Indices outside the mesh are simply not
        // found in the floor set, so no range check is needed here.
        for (const MeshTriangle& t : mesh.triangles())
            if (Contains(floor, t.v[0]) && Contains(floor, t.v[1]) && Contains(floor, t.v[2]))
                triangles.pushBack(t);
        MeshGroup part;
        part.name = KitString("floor");
        parts.pushBack(part);
    }
    // Objects are disjoint (merged groups of disjoint components): one pass
    // sorts each triangle, in mesh order, to the object holding all three
    // of its vertices.
    std::vector<int32_t> owner(n, -1);
    for (uint64_t l = 0; l < objects.size(); ++l)
        for (int32_t v : objects[l])
            owner[static_cast<uint64_t>(v)] = static_cast<int32_t>(l);
    std::vector<std::vector<uint64_t>> objectTriangles(objects.size());
    for (uint64_t t = 0; t < mesh.triangles().size(); ++t)
    {
        const MeshTriangle& triangle = mesh.triangles()[t];
        bool valid = true;
        for (int32_t v : triangle.v)
            valid = valid && v >= 0 && static_cast<uint64_t>(v) < n;
        if (!valid)
            continue;
        // A triangle with an unowned corner or corners in two objects goes to none. One lying flat
        // among the foot vertices of a single object goes to that object as well as to the floor
        // part.
        const int32_t l = owner[static_cast<uint64_t>(triangle.v[0])];
        if (l >= 0 && owner[static_cast<uint64_t>(triangle.v[1])] == l && owner[static_cast<uint64_t>(triangle.v[2])] == l)
            objectTriangles[static_cast<uint64_t>(l)].push_back(t);
    }
    for (uint64_t l = 0; l < objects.size(); ++l)
    {
        const uint64_t first = triangles.size();
        for (uint64_t t : objectTriangles[l])
            triangles.pushBack(mesh.triangles()[t]);
        if (triangles.size() == first)
            continue;  // the number stays unused
        char name[32];
        // Pads to two digits, so 7 gives object_07 and 123 gives object_123; even a 20-digit
        // number fits the buffer.
        std::snprintf(name, sizeof name, "object_%02lu", static_cast<unsigned long>(l));
        MeshGroup part;
        part.name = KitString(name);
        // A part's triangles are contiguous, from this index up to the next part's first triangle
        // or the end of the list.
        part.firstTriangle = first;
        parts.pushBack(part);
    }
    // 9. The outline of the floor and its edges by the depth evidence (mesh
    // indices until the compaction below).
    std::vector<int32_t> evidence, other;
    if (floor.size() >= 3)
    {
        std::vector<Vec2F> flat(floor.size());
        for (uint64_t i = 0; i < floor.size(); ++i)
        {
            const MeshPosition& p = positions[static_cast<uint64_t>(floor[i])];
            flat[i] = Vec2F{{p.x, p.y}};
        }
        m_HullIndices = ConvexHull2D(flat.data(), flat.size());
        m_OutlineIndices = DigConcaveOutline(m_HullIndices, flat.data(), flat.size(), m_OutlineAreaThreshold);
        // The outline comes back as indices into flat, which runs parallel to floor, so each entry
        // is mapped through floor to a mesh vertex.
        for (int32_t& entry : m_OutlineIndices)
            entry = floor[static_cast<uint64_t>(entry)];
        // Consecutive entries form the edges and no edge wraps round, so a closed outline has to
        // end with its starting vertex. Writing i + 1 < size also keeps an empty outline from
        // underflowing.
        for (uint64_t i = 0; i + 1 < m_OutlineIndices.size(); ++i)
        {
            const int32_t a = m_OutlineIndices[i], b = m_OutlineIndices[i + 1];
            const MeshPosition& pa = positions[static_cast<uint64_t>(a)];
            const MeshPosition& pb = positions[static_cast<uint64_t>(b)];
            const float p0[2] = {pa.x, pa.y}, p1[2] = {pb.x, pb.y};
            const EvidenceDifference e = m_EvidenceGrid.compareAcross(p0, p1, m_EdgeEvidenceReach);
            // Both conditions must hold: object 0.02 with floor -0.08 counts as evidence, while
            // floor -0.03 sends the edge to the other list.
            std::vector<int32_t>& into = e.object > 0 && e.floor < -0.05f ? evidence : other;
            into.push_back(a);
            into.push_back(b);
        }
    }
    // 10. The kept vertices first, in input order; everything renumbered.
    VertexSet kept;
    if (m_EmitFloorPart != 0)
        kept = floor;
    else
    {
        // Without a floor part the outline vertices are still kept, because the edge lists refer
        // to them.
        for (uint64_t i = 0; i + 1 < m_OutlineIndices.size(); ++i)
            kept.pushBack(m_OutlineIndices[i]);
        SortUnique(kept);
        m_OutlineIndices.truncate(0);
    }
    for (const VertexSet& object : objects)
        for (int32_t v : object)
            kept.pushBack(v);
    // Objects share their foot vertices with the floor, so duplicates are expected. The lookup
    // below needs the list ascending and unique.
    SortUnique(kept);
    // A vertex's rank in kept is its new index: with kept {2, 5, 9}, vertex 5 becomes 1. It holds
    // only for kept vertices; another would get the rank of the next larger one.
    auto position = [&](int32_t vertex) {
        return static_cast<int32_t>(std::lower_bound(kept.begin(), kept.end(), vertex) - kept.begin());
    };
    KitVector<MeshPosition> compacted;
    compacted.reserve(kept.size());
    for (int32_t v : kept)
        compacted.pushBack(positions[static_cast<uint64_t>(v)]);
    // From here positions follows the new numbering, so reads by mesh index have to come before
    // this swap.
    positions.swap(compacted);
    for (MeshTriangle& t : triangles)
        for (int32_t& v : t.v)
            v = position(v);
    // An edge past the 16-bit range after compaction cannot be stored.
    for (auto [from, into] : {std::pair{&evidence, &m_EvidenceEdges}, std::pair{&other, &m_OtherEdges}})
        for (uint64_t i = 0; i + 1 < from->size(); i += 2)
        {
            const int32_t a = position((*from)[i]), b = position((*from)[i + 1]);
            // Tested on the new indices, so edges of a mesh with more than 65536 vertices can
            // still be stored. Index 65535 itself fits, and one end beyond it drops the whole
            // edge, keeping the lists in pairs.
            if (a > 65535 || b > 65535)
                continue;
            into->pushBack(static_cast<uint16_t>(a));
            into->pushBack(static_cast<uint16_t>(b));
        }
    return 1;
}
}
