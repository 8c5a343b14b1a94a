/*
 * Checks how a 2D polygon keeps its list of paths: setting one path or the path count, building
 * paths from a sprite's outline, and serializing the nested arrays. A new polygon holds one square
 * path, which the tests use as their starting state. Logged messages are counted to show which
 * calls were refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Lighting/Polygon2D.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SpriteFixtures.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
// The comma expression runs both registrations during static initialization, before any test body,
// and then yields true. The sprite test asserts it.
const bool g_SpriteClasses = (RegisterTextureClasses(), RegisterSpriteClasses(), true);

std::vector<Vector2f> Points(const Polygon2D::Path& path)
{
    return std::vector<Vector2f>(path.begin(), path.end());
}

Polygon2D::Path MakePath(std::initializer_list<Vector2f> points)
{
    Polygon2D::Path path;
    for (const Vector2f& p : points)
        path.push_back(p);
    return path;
}

TEST(Polygon2D, StartsAsTheSquareAndSetsPathsOnlyInsideTheList)
{
    Polygon2D polygon;
    ASSERT_EQ(polygon.GetPathCount(), 1u);
    EXPECT_EQ(Points(polygon.GetPath(0)),
              (std::vector<Vector2f>{Vector2f(-1, -1), Vector2f(-1, 1), Vector2f(1, 1), Vector2f(1, -1)}));

    const Polygon2D::Path triangle = MakePath({Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1)});
    LogCapture log;
    // With one path, index 1 equals the count and is refused just like -1; each refusal logs once
    // and leaves the square alone.
    for (int index : {1, -1})
    {
        polygon.SetPath(index, triangle);
        EXPECT_EQ(polygon.GetPathCount(), 1u) << index;
        EXPECT_EQ(polygon.GetPath(0).size(), 4u) << index;
    }
    EXPECT_EQ(log.CountContaining("Failed setting path. Index is out of bounds."), 2u);

    // Source and target are the same path here; its four points have to survive the copy.
    polygon.SetPath(0, polygon.GetPath(0));  // itself: unchanged
    EXPECT_EQ(polygon.GetPath(0).size(), 4u);

    polygon.SetPathCount(0);
    EXPECT_EQ(polygon.GetPathCount(), 0u);
    polygon.SetPath(0, triangle);  // the first path of an empty list
    ASSERT_EQ(polygon.GetPathCount(), 1u);
    EXPECT_EQ(Points(polygon.GetPath(0)), Points(triangle));
    polygon.SetPathCount(3);
    EXPECT_TRUE(polygon.GetPath(2).empty());
    // Still 2: setting index 0 on the empty list, and growing the list, logged no further failure.
    EXPECT_EQ(log.CountContaining("Failed setting path."), 2u);
}

TEST(Polygon2D, PathsFromASpriteOutlineAndWhetherAnyCame)
{
    ASSERT_TRUE(g_SpriteClasses);
    OpaqueSprite opaque(100);
    ASSERT_TRUE(opaque.made);
    Sprite* sprite = opaque.sprite.object;
    ScopedObject<Texture2D>& texture = opaque.texture;

    Polygon2D polygon;
    ASSERT_TRUE(polygon.GenerateFromSprite(*sprite, Vector2f(0, 0), 200, 1, 0.25f));
    ASSERT_EQ(polygon.GetPathCount(), 1u);
    const std::vector<Vector2f> unshifted = Points(polygon.GetPath(0));
    ASSERT_EQ(unshifted.size(), 4u);
    for (const Vector2f& p : unshifted)
        EXPECT_EQ(std::fabs(p.x), 0.5f);

    ASSERT_TRUE(polygon.GenerateFromSprite(*sprite, Vector2f(1, 2), 200, 1, 0.25f));
    for (size_t i = 0; i < unshifted.size(); ++i)
    {
        // The offset is added to each point: x = -0.5 becomes 0.5 and x = 0.5 becomes 1.5. These x
        // values are exact in binary, so plain equality works.
        EXPECT_EQ(polygon.GetPath(0)[i].x, unshifted[i].x + 1);
        EXPECT_EQ(polygon.GetPath(0)[i].y, unshifted[i].y + 2);
    }

    // A texture that cannot be read: its old paths are gone and none came.
    texture->ReleaseTextureData();
    LogCapture log;
    EXPECT_FALSE(polygon.GenerateFromSprite(*sprite, Vector2f(0, 0), 200, 1, 0.25f));
    EXPECT_EQ(polygon.GetPathCount(), 0u);
}

// The collider stores the paths: a nested array through every reader.
TEST(Polygon2D, PathsRoundTripThroughEveryReader)
{
    Polygon2D polygon;
    // Path 0 stays the four-point square and path 1 gets three points, so the inner arrays differ
    // in length.
    polygon.SetPathCount(2);
    polygon.SetPath(1, MakePath({Vector2f(3, 4), Vector2f(5, 6), Vector2f(7, 8)}));
    const dynamic_array<uint8_t> bytes = WriteValueBytes(polygon);
    const TypeTree tree = ValueTypeTree(polygon);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        // Starts with one path, so the count of 2 has to come from the bytes.
        Polygon2D read;
        ASSERT_TRUE(ReadValueBytes(read, bytes, tree, reader));
        ASSERT_EQ(read.GetPathCount(), 2u);
        EXPECT_EQ(read.GetPath(0).size(), 4u);
        EXPECT_EQ(Points(read.GetPath(1)), Points(polygon.GetPath(1)));
    }
}
}
