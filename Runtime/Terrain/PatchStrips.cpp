/*
 * Builds the index data of a terrain patch for each combination of plain and stitched edges.
 * BuildPatchTriangles lays down the bands along stitched edges, then the corners those bands leave
 * open, then the regular grid inside them, through a TriangleList that writes to the caller's
 * buffer. GetPatchStrip runs that list through Stripify the first time a mask is asked for and
 * keeps the outcome in g_PatchStrips, which owns the index arrays handed out.
 */
#include "Runtime/Terrain/PatchStrips.h"

#include <utility>

#include "Runtime/Meshes/TriangleStrips.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
struct PatchStripCache
{
    struct Entry
    {
        uint32_t count = 0;
        uint16_t* indices = nullptr;
        bool built = false;
    };
    Entry entries[16];
    ~PatchStripCache()
    {
        for (Entry& entry : entries)
            delete[] entry.indices;
    }
};

StaticObjectHolder<PatchStripCache> g_PatchStrips(kMemTerrain, "PatchStrips", "Terrain");

constexpr uint32_t Vertex(int i, int j)
{
    return uint32_t(17 * i + j);
}

struct TriangleList
{
    uint32_t* out;
    uint32_t count = 0;
    // Written as given.
    void Add(uint32_t a, uint32_t b, uint32_t c)
    {
        // Drops the triangle rather than write past the buffer. The longest list, that of mask 15,
        // has 16 x 16 x 2 = 512 triangles or 1536 indices, so it fits the capacity.
        if (count + 3 > kPatchTriangleListCapacity)
            return;
        out[count++] = a;
        out[count++] = b;
        out[count++] = c;
    }
    // The set written in the interior's winding (clockwise with i to the
    // right and j up: a negative cross product in (i, j)).
    void AddWound(uint32_t a, uint32_t b, uint32_t c)
    {
        const int ai = int(a) / 17, aj = int(a) % 17, bi = int(b) / 17, bj = int(b) % 17, ci = int(c) / 17,
                  cj = int(c) % 17;
        const int cross = (bi - ai) * (cj - aj) - (bj - aj) * (ci - ai);
        // Swapping two vertices turns the triangle over: (0, 0), (1, 0), (1, 1) has cross 1 and is
        // written as (0, 0), (1, 1), (1, 0).
        if (cross > 0)
            std::swap(b, c);
        Add(a, b, c);
    }
};

void AddStitchedEdge(TriangleList& list, int edge)
{
    auto O = [edge](int t) {
        return edge == 0 ? Vertex(0, t) : edge == 1 ? Vertex(16, t) : edge == 2 ? Vertex(t, 16) : Vertex(t, 0);
    };
    auto I = [edge](int t) {
        return edge == 0 ? Vertex(1, t) : edge == 1 ? Vertex(15, t) : edge == 2 ? Vertex(t, 15) : Vertex(t, 1);
    };
    for (int m = 2; m <= 12; m += 2)
        switch (edge)
        {
        case 0:
            list.Add(I(m), O(m), I(m + 1));
            list.Add(O(m), O(m + 2), I(m + 1));
            list.Add(O(m + 2), I(m + 2), I(m + 1));
            break;
        case 1:
            list.Add(I(m), I(m + 1), O(m));
            list.Add(O(m), I(m + 1), O(m + 2));
            list.Add(O(m + 2), I(m + 1), I(m + 2));
            break;
        case 2:
            list.Add(O(m), I(m + 1), I(m));
            list.Add(I(m + 1), O(m), O(m + 2));
            list.Add(O(m + 2), I(m + 2), I(m + 1));
            break;
        default:
            list.Add(O(m), I(m), I(m + 1));
            list.Add(I(m + 1), O(m + 2), O(m));
            list.Add(O(m + 2), I(m + 1), I(m + 2));
            break;
        }
}

// Corner c: 0 (edges 0, 2), 1 (1, 2), 2 (0, 3), 3 (1, 3).
void AddCorner(TriangleList& list, int corner, bool firstStitched, bool secondStitched)
{
    const int ki = (corner & 1) ? 16 : 0, kj = (corner & 2) ? 0 : 16;
    const int di = (corner & 1) ? -1 : 1, dj = (corner & 2) ? 1 : -1;  // inward
    // K is the corner and C the vertex diagonally inward; the A points run along the first edge,
    // the B points along the second. For corner 0, K is (0, 16), C (1, 15), A2 (0, 14) and B2 (2,
    // 16).
    const uint32_t K = Vertex(ki, kj), C = Vertex(ki + di, kj + dj);
    const uint32_t A1 = Vertex(ki, kj + dj), A2 = Vertex(ki, kj + 2 * dj), a2 = Vertex(ki + di, kj + 2 * dj);
    const uint32_t B1 = Vertex(ki + di, kj), B2 = Vertex(ki + 2 * di, kj), b2 = Vertex(ki + 2 * di, kj + dj);
    if (firstStitched && secondStitched)
    {
        list.AddWound(A2, C, a2);
        list.AddWound(C, B2, b2);
        list.AddWound(K, C, A2);
        list.AddWound(B2, C, K);
    }
    else if (secondStitched)
    {
        list.AddWound(K, C, A1);
        list.AddWound(C, B2, b2);
        list.AddWound(B2, C, K);
    }
    else if (firstStitched)
    {
        list.AddWound(C, a2, A2);
        list.AddWound(K, C, A2);
        list.AddWound(C, K, B1);
    }
}
}  // namespace

void BuildPatchTriangles(uint32_t mask, uint32_t* out, uint32_t& count)
{
    mask &= 15u;
    TriangleList list{out};
    auto stitched = [mask](int edge) { return (mask & (1u << edge)) == 0; };
    for (int edge = 0; edge < 4; ++edge)
        if (stitched(edge))
            AddStitchedEdge(list, edge);
    const int cornerEdges[4][2] = {{0, 2}, {1, 2}, {0, 3}, {1, 3}};
    for (int corner = 0; corner < 4; ++corner)
    {
        const bool first = stitched(cornerEdges[corner][0]), second = stitched(cornerEdges[corner][1]);
        if (first || second)
            AddCorner(list, corner, first, second);
    }
    // The grid gives up one row of cells at each stitched side. Mask 14 stitches edge 0 alone: 15
    // x 16 cells give 480 triangles, the band adds 18 and its two corners 3 each.
    const int i0 = stitched(0) ? 1 : 0, i1 = stitched(1) ? 15 : 16;
    const int j0 = stitched(3) ? 1 : 0, j1 = stitched(2) ? 15 : 16;
    for (int j = j0; j < j1; ++j)
        for (int i = i0; i < i1; ++i)
        {
            const uint32_t b = Vertex(i, j);
            list.Add(b, b + 1, b + 18);
            list.Add(b, b + 18, b + 17);
        }
    count = list.count;
}

const uint16_t* GetPatchStrip(uint32_t mask, uint32_t& count)
{
    g_PatchStrips.EnsureCreated();
    PatchStripCache::Entry& entry = g_PatchStrips->entries[mask & 15u];
    if (!entry.built)
    {
        // Set before the attempt, so a mask that yields no strip is not tried again.
        entry.built = true;
        dynamic_array<uint32_t> triangles(kPatchTriangleListCapacity, kMemTempAlloc);
        uint32_t listed = 0;
        BuildPatchTriangles(mask, triangles.data(), listed);
        dynamic_array<uint32_t> strip(kMemTempAlloc);
        if (Stripify(triangles.data(), listed, strip) && !strip.empty())
        {
            entry.indices = new uint16_t[strip.size()];
            // Vertex numbers end at 17 x 16 + 16 = 288, so 16 bits hold them.
            for (size_t i = 0; i < strip.size(); ++i)
                entry.indices[i] = static_cast<uint16_t>(strip[i]);
            entry.count = static_cast<uint32_t>(strip.size());
        }
    }
    count = entry.count;
    return entry.indices;
}
