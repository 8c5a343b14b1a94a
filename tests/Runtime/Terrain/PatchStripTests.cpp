/*
 * Tests the index lists and strips that draw a 17 x 17 vertex terrain patch, for each of the 16
 * edge masks. A set bit keeps an edge at full detail and a clear bit stitches it, leaving out its
 * odd vertices. BuildPatchTriangles supplies the list, which is checked for count, winding and
 * exact cover; the strip from GetPatchStrip is then expanded and compared with it as a multiset.
 * Vertex (i, j) has the index i * 17 + j.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "Runtime/Meshes/TriangleStrips.h"
#include "Runtime/Terrain/PatchStrips.h"

namespace
{
using Triangle = std::array<uint32_t, 3>;

// A triangle by its indices starting at the smallest (the winding kept).
Triangle Canonical(uint32_t a, uint32_t b, uint32_t c)
{
    // Rotation makes (18, 1, 0) into (0, 18, 1), while the reversed triangle becomes (0, 1, 18)
    // and stays different, so comparing sets also compares winding.
    if (b < a && b < c)
        return {b, c, a};
    if (c < a && c < b)
        return {c, a, b};
    return {a, b, c};
}

// Tells by sign on which side of edge k the point lies; negative is the inner side of a clockwise
// triangle. For an edge from (0, 0) to (0, 1) and the point (1, 0) the result is -1.
double Cross(const Triangle& t, double px, double pz, int k)
{
    const double ai = t[k] / 17, aj = t[k] % 17, bi = t[(k + 1) % 3] / 17, bj = t[(k + 1) % 3] % 17;
    return (bi - ai) * (pz - aj) - (bj - aj) * (px - ai);
}

TEST(PatchStrips, EveryMaskCoversThePatchOnceWoundLikeTheInteriorAndStripsKeepItsTriangles)
{
    for (uint32_t mask = 0; mask < 16; ++mask)
    {
        SCOPED_TRACE(mask);
        std::vector<uint32_t> list(kPatchTriangleListCapacity);
        uint32_t count = 0;
        BuildPatchTriangles(mask, list.data(), count);
        const int stitched = 4 - __builtin_popcount(mask);
        // A full patch has 16 * 16 * 2 = 512 triangles, so mask 15 gives 1536 indices and mask 0,
        // with four stitched edges, 1440.
        EXPECT_EQ(uint32_t(3 * (512 - 8 * stitched)), count) << "8 triangles fewer per stitched edge";
        std::multiset<Triangle> triangles;
        for (uint32_t t = 0; t < count; t += 3)
        {
            const Triangle tri = Canonical(list[t], list[t + 1], list[t + 2]);
            triangles.insert(tri);
            // Clockwise with i to the right and j up.
            ASSERT_LT(Cross(tri, tri[2] / 17, tri[2] % 17, 0), 0.0) << t;
            for (uint32_t v : tri)
            {
                const int i = int(v) / 17, j = int(v) % 17;
                // The order of the entries is the bit order of the mask: i = 0, i = 16, j = 16, j
                // = 0.
                const bool odd[4] = {i == 0 && j % 2, i == 16 && j % 2, j == 16 && i % 2, j == 0 && i % 2};
                for (int edge = 0; edge < 4; ++edge)
                    ASSERT_FALSE(!(mask & (1u << edge)) && odd[edge]) << "odd vertex " << v << " on stitched edge " << edge;
            }
        }
        // Exact cover: points off every edge lie inside exactly one triangle.
        for (double x = 0.13; x < 16.0; x += 0.5)
            for (double z = 0.31; z < 16.0; z += 0.5)
            {
                // A count of 0 would be a hole and 2 an overlap, neither of which the triangle
                // count alone would reveal.
                int inside = 0;
                for (const Triangle& tri : triangles)
                    inside += Cross(tri, x, z, 0) < 0 && Cross(tri, x, z, 1) < 0 && Cross(tri, x, z, 2) < 0;
                ASSERT_EQ(1, inside) << x << ", " << z;
            }
        // The cached strip draws the same triangles with the same winding.
        uint32_t stripCount = 0;
        const uint16_t* strip = GetPatchStrip(mask, stripCount);
        ASSERT_NE(nullptr, strip);
        dynamic_array<uint16_t> back(kMemTempAlloc);
        AppendStripTriangles16(strip, stripCount, back);
        std::multiset<Triangle> drawn;
        for (size_t t = 0; t + 2 < back.size(); t += 3)
            drawn.insert(Canonical(back[t], back[t + 1], back[t + 2]));
        EXPECT_EQ(triangles, drawn);
        uint32_t again = 0;
        // Comparing the pointers shows that a second request returns the same stored strip.
        EXPECT_EQ(strip, GetPatchStrip(mask, again)) << "built once";
    }
    uint32_t a = 0, b = 0;
    // 21 is 16 + 5, so it must share the strip of mask 5.
    EXPECT_EQ(GetPatchStrip(5, a), GetPatchStrip(21, b)) << "only the low four bits";
    EXPECT_EQ(a, b);
}
}  // namespace
