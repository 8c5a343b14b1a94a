#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/Navigation/Carving/TileCarving.h"
#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "tests/support/NavMeshTileWriter.h"

namespace tile_carving_tests
{
using orvex::test::NavTileSpec;

constexpr float kHeight = 2.0f, kRadius = 0.5f, kTileSize = 10.0f;

// A flat 10 x 10 tile of two polygons, x 0..5 and 5..10.
std::vector<uint8_t> TwoSquares()
{
    NavTileSpec spec;
    spec.polygons.push_back(orvex::test::NavSquare(0, 0, 5, 10));
    spec.polygons.push_back(orvex::test::NavSquare(5, 0, 10, 10));
    spec.polygons.back().area = 4;
    return orvex::test::WriteNavTile(spec);
}

NavMeshCarveShape Box(const Vector3f& centre, const Vector3f& extents)
{
    NavMeshCarveShape shape;
    shape.shape = 1;
    shape.centre = centre;
    shape.extents = extents;
    shape.xAxis = Vector3f(1, 0, 0), shape.yAxis = Vector3f(0, 1, 0), shape.zAxis = Vector3f(0, 0, 1);
    shape.boundsMin = centre - extents;
    shape.boundsMax = centre + extents;
    return shape;
}

struct Carved
{
    int32_t result = -1;
    uint8_t* blob = nullptr;
    int32_t size = 0;
    ~Carved() { navFree(blob); }
};

void Carve(Carved& carved, std::vector<uint8_t>& tile, const std::vector<NavMeshCarveShape>& shapes)
{
    carved.result = CarveTile(&carved.blob, &carved.size, tile.data(), static_cast<int32_t>(tile.size()),
                              static_cast<int>(shapes.size()), shapes.data(), kHeight, kRadius, kTileSize);
}

TEST(TileCarving, ResultsWithoutABlob)
{
    std::vector<uint8_t> tile = TwoSquares();
    uint8_t* blob = reinterpret_cast<uint8_t*>(1);
    int32_t size = 7;
    EXPECT_EQ(kCarveTileUnaffected, CarveTile(&blob, &size, nullptr, 0, 0, nullptr, kHeight, kRadius, kTileSize))
        << "no shapes: the data is not read";
    EXPECT_EQ(nullptr, blob);
    EXPECT_EQ(0, size);
    std::vector<uint8_t> old = tile;
    reinterpret_cast<TileHeader*>(old.data())->version = 15;
    Carved wrong, far, hovering, everything;
    Carve(wrong, old, {Box(Vector3f(5, 0.5f, 5), Vector3f(0.5f, 0.5f, 0.5f))});
    EXPECT_EQ(kCarveTileNotATile, wrong.result);
    Carve(far, tile, {Box(Vector3f(50, 0.5f, 5), Vector3f(0.5f, 0.5f, 0.5f))});
    EXPECT_EQ(kCarveTileUnaffected, far.result);
    Carve(hovering, tile, {Box(Vector3f(5, 9, 5), Vector3f(0.5f, 0.5f, 0.5f))});
    // A shape out of a hostile scene is skipped: its cut would write
    // vertices the loader refuses.
    Carved hostile;
    Carve(hostile, tile, {Box(Vector3f(5, 0.5f, NAN), Vector3f(0.5f, 0.5f, 0.5f)),
                          Box(Vector3f(5, 0.5f, 5), Vector3f(INFINITY, 0.5f, 0.5f))});
    EXPECT_EQ(kCarveTileUnaffected, hostile.result);
    EXPECT_EQ(kCarveTileUnaffected, hovering.result) << "its ground lies below what its hull reaches";
    Carve(everything, tile, {Box(Vector3f(5, 0.5f, 5), Vector3f(8, 0.5f, 8))});
    EXPECT_EQ(kCarveTileCarved, everything.result);
    EXPECT_EQ(nullptr, everything.blob);
    EXPECT_EQ(0, everything.size);
    for (const Carved* c : {&wrong, &far, &hovering})
        EXPECT_EQ(nullptr, c->blob);
}

// A box in the middle: the new tile loads, keeps nothing inside the box
// grown by the radius (a 2 x 2 square), covers the rest (100 less the
// ground's hull, the 2 x 2 square grown by 0.011 more: 95.9115), has
// polygons of at most 6 vertices flagged 1 << area and no tree, and marks
// its +x border edges 0x8000.
TEST(TileCarving, ABoxInTheMiddle)
{
    std::vector<uint8_t> tile = TwoSquares();
    Carved carved;
    Carve(carved, tile, {Box(Vector3f(5, 0.5f, 5), Vector3f(0.5f, 0.5f, 0.5f))});
    ASSERT_EQ(kCarveTileCarved, carved.result);
    ASSERT_NE(nullptr, carved.blob);
    EXPECT_EQ(kNavSuccess, checkTileBlob(carved.blob, carved.size));
    const std::vector<uint8_t> bytes(carved.blob, carved.blob + carved.size);
    const orvex::test::DecodedNavTile decoded = orvex::test::DecodeNavTile(bytes);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(0, decoded.bvNodeCount);
    double area = 0.0;
    bool plusX = false;
    for (const auto& polygon : decoded.polygons)
    {
        ASSERT_LE(polygon.vertexIndices.size(), 6u);
        EXPECT_EQ(1u << polygon.area, polygon.flags);
        const size_t n = polygon.vertexIndices.size();
        for (size_t k = 0; k < n; ++k)
        {
            const auto& v = decoded.vertices[polygon.vertexIndices[k]];
            EXPECT_FALSE(v[0] > 4.0f + 1e-3f && v[0] < 6.0f - 1e-3f && v[2] > 4.0f + 1e-3f && v[2] < 6.0f - 1e-3f)
                << v[0] << ", " << v[2];
            const auto& w = decoded.vertices[polygon.vertexIndices[(k + 1) % n]];
            if (std::fabs(v[0] - 10) < 1e-4f && std::fabs(w[0] - 10) < 1e-4f && w[2] < v[2])
            {
                EXPECT_EQ(0x8000, polygon.neighbours[k]);
                plusX = true;
            }
        }
        const auto& v0 = decoded.vertices[polygon.vertexIndices[0]];
        for (size_t k = 1; k + 1 < n; ++k)
        {
            const auto& a = decoded.vertices[polygon.vertexIndices[k]];
            const auto& b = decoded.vertices[polygon.vertexIndices[k + 1]];
            area += 0.5 * ((double(a[2]) - v0[2]) * (double(b[0]) - v0[0]) - (double(a[0]) - v0[0]) * (double(b[2]) - v0[2]));
        }
    }
    EXPECT_TRUE(plusX);
    EXPECT_NEAR(100.0 - 2.022 * 2.022, area, 1e-3);
}

// Hull planes: an upright capsule's 34 points make a grown octagon (8 sides,
// a bottom and a top); a box of extents (0.1, 0.2, 1) turned 45 degrees
// about x has U = (0, 0.6, 0.4) before normalising and gets the two
// world-horizontal planes too; unturned, only its bottom and top.
TEST(TileCarving, HullPlanes)
{
    const Vector3f centre(5, 0, 5);
    dynamic_array<Plane> planes(kMemTempAlloc);
    NavMeshCarveShape capsule = Box(Vector3f(5, 1, 5), Vector3f(0.5f, 1, 0.5f));
    capsule.shape = 0;
    ASSERT_TRUE(BuildCapsuleHull(planes, capsule, centre, kHeight, kRadius));
    ASSERT_EQ(10u, planes.size());
    // The octagon round radius 0.5, grown by 0.5: its sides lie 1 from the axis.
    for (size_t i = 0; i < 8; ++i)
        EXPECT_NEAR(-1.0f, planes[i].distance, 1e-4f);

    NavMeshCarveShape box = Box(Vector3f(5, 1, 5), Vector3f(0.1f, 0.2f, 1));
    ASSERT_TRUE(BuildBoxHull(planes, box, centre, kHeight, kRadius));
    const size_t sides = planes.size() - 2;
    EXPECT_EQ(Vector3f(0, -1, 0), planes[sides].normal);
    EXPECT_EQ(Vector3f(0, 1, 0), planes[sides + 1].normal);
    const float c = std::sqrt(0.5f);
    box.yAxis = Vector3f(0, c, c);
    box.zAxis = Vector3f(0, -c, c);
    ASSERT_TRUE(BuildBoxHull(planes, box, centre, kHeight, kRadius));
    ASSERT_GE(planes.size(), 4u);
    const Vector3f up = Vector3f(0, 0.6f, 0.4f) / Magnitude(Vector3f(0, 0.6f, 0.4f));
    const size_t n = planes.size();
    EXPECT_NEAR(-up.y, planes[n - 4].normal.y, 1e-5f);
    EXPECT_NEAR(-up.z, planes[n - 4].normal.z, 1e-5f);
    EXPECT_EQ(Vector3f(0, -1, 0), planes[n - 2].normal);
    EXPECT_EQ(Vector3f(0, 1, 0), planes[n - 1].normal);
}
}
