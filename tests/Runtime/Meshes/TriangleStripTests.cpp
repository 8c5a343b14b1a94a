/*
 * Checks the conversion between triangle lists and strips in both directions, and the radix sorter
 * declared with it. Strip and Destrip wrap the two directions in plain vectors, and Canonical
 * makes their results comparable whatever order the triangles come in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "Runtime/Meshes/TriangleStrips.h"

namespace triangle_strip_tests
{
namespace
{
// A refused list and an empty one both come back as an empty vector.
std::vector<uint32_t> Strip(const std::vector<uint32_t>& list)
{
    dynamic_array<uint32_t> out;
    if (!Stripify(list.data(), uint32_t(list.size()), out))
        return {};
    return std::vector<uint32_t>(out.begin(), out.end());
}

// The triangles a strip stands for, each rotated to start at its smallest
// index (same winding), as a set.
std::set<std::array<uint32_t, 3>> Canonical(const std::vector<uint32_t>& list)
{
    std::set<std::array<uint32_t, 3>> out;
    for (size_t i = 0; i + 2 < list.size(); i += 3)
    {
        std::array<uint32_t, 3> t = {list[i], list[i + 1], list[i + 2]};
        // Rotating keeps the winding: 2, 0, 1 becomes 0, 1, 2, while the reversed 0, 2, 1 stays
        // different.
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        out.insert(t);
    }
    return out;
}

std::vector<uint32_t> Destrip(const std::vector<uint32_t>& strip)
{
    // Indices must fit 16 bits; the grid below has 130 vertices.
    std::vector<uint16_t> narrow(strip.begin(), strip.end());
    dynamic_array<uint32_t> out;
    AppendStripTriangles32(narrow.data(), uint32_t(narrow.size()), out);
    return std::vector<uint32_t>(out.begin(), out.end());
}

TEST(TriangleStripTest, DestrippingSkipsDegenerateWindowsAndKeepsWinding)
{
    // Of the seven windows, those at 0, 1 and 6 have three distinct indices; the four between are
    // joins.
    const uint16_t joined[] = {0, 1, 2, 3, 3, 4, 4, 5, 6};
    EXPECT_EQ(3, CountStripTriangles(joined, 9));
    dynamic_array<uint16_t> out;
    out.push_back(99);
    const uint16_t four[] = {0, 1, 2, 3};
    AppendStripTriangles16(four, 4, out);
    EXPECT_EQ((std::vector<uint16_t>{99, 0, 1, 2, 2, 1, 3}), std::vector<uint16_t>(out.begin(), out.end()));
    EXPECT_EQ(0, CountStripTriangles(four, 2));
}

TEST(TriangleStripTest, StripifyCases)
{
    struct Case
    {
        std::vector<uint32_t> list;
        std::vector<uint32_t> strip;
    };
    // In the third case the extra 5 puts the second triangle at window 6. An even window is not
    // flipped, so 5, 3, 4 keeps the winding of 3, 4, 5.
    const Case cases[] = {
        {{0, 1, 2}, {2, 0, 1}},
        {{0, 1, 2, 2, 1, 3}, {3, 2, 1, 0}},
        {{0, 1, 2, 3, 4, 5}, {2, 0, 1, 1, 5, 5, 5, 3, 4}},
        {{}, {}},
        // Three triangles on one edge: no strip.
        {{0, 1, 2, 0, 1, 3, 1, 0, 4}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.strip, Strip(c.list)) << c.list.size();
}

TEST(TriangleStripTest, AGridStripsBackToItsTrianglesWithTheirWinding)
{
    // 12 x 9 quads, two triangles each.
    const uint32_t w = 13, h = 10;
    std::vector<uint32_t> list;
    for (uint32_t y = 0; y + 1 < h; ++y)
        for (uint32_t x = 0; x + 1 < w; ++x)
        {
            const uint32_t a = y * w + x, b = a + 1, c = a + w, d = c + 1;
            list.insert(list.end(), {a, b, d, a, d, c});
        }
    const std::vector<uint32_t> strip = Strip(list);
    ASSERT_FALSE(strip.empty());
    EXPECT_EQ(Canonical(list), Canonical(Destrip(strip)));
    EXPECT_LT(strip.size(), list.size()) << "a strip is shorter than the list";
}

TEST(TriangleStripTest, RadixSortIsStableAndSigned)
{
    const uint32_t keys[] = {5, uint32_t(-3), 5, 0, uint32_t(-7), 2};
    RadixSorter sorter;
    // The result lists positions, not keys. The equal keys at 0 and 2 keep their order.
    const uint32_t* order = sorter.Sort(keys, 6, true);
    EXPECT_EQ((std::vector<uint32_t>{4, 1, 3, 5, 0, 2}), std::vector<uint32_t>(order, order + 6));
    // Read as unsigned, the negative keys are the largest and move to the end.
    order = sorter.Sort(keys, 6, false);
    EXPECT_EQ((std::vector<uint32_t>{3, 5, 0, 2, 4, 1}), std::vector<uint32_t>(order, order + 6));
}
}
}
