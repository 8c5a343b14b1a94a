// The polygon collider: the convex pieces its paths make (holes, crossings,
// dropped and short paths, welded vertices), its default and reset paths,
// sizing from a sprite or a renderer, and its stored paths with the older name.
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Physics2D/Box2DBuild.h"
#include "Runtime/Physics2D/PolygonCollider2D.h"
#include "Runtime/Renderers/SpriteRenderer.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Physics2DScenes.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SpriteFixtures.h"
#include "tests/support/TransferRoundTrip.h"

// Builds polygon colliders from paths and checks the Box2D fixtures that come out, by their count,
// their summed area and points inside and outside them. The tests edit a collider's outline first
// and then call RecreateShapes, because the fixtures follow the outline only after a rebuild.
// Further tests reset the outline from a sprite, a renderer's bounds or nothing, and send stored
// paths through the readers. The areas are worked out by hand, so a lost, doubled or wrongly
// filled piece shows as a wrong sum.
void RegisterSpriteRendererClass();

namespace orvex::test
{
namespace
{
// The comma expression runs the three registrations while statics are set up, before a test can
// produce a sprite, texture or renderer. The sprite test asserts the flag.
const bool g_SpriteClasses = (RegisterTextureClasses(), RegisterSpriteClasses(), RegisterSpriteRendererClass(), true);

Polygon2D::Path MakePath(std::initializer_list<Vector2f> points)
{
    Polygon2D::Path path;
    for (const Vector2f& p : points)
        path.push_back(p);
    return path;
}

// The argument is half the side, so Square(1) covers 4 and Square(2) covers 16. The corners run
// clockwise.
Polygon2D::Path Square(float half)
{
    return MakePath({Vector2f(-half, -half), Vector2f(-half, half), Vector2f(half, half), Vector2f(half, -half)});
}

// Shoelace sum in double, positive for counter-clockwise vertices. For the square of side 2, the
// edge from (-1, -1) to (1, -1) gives (1 + 1) / 2 = 1, and the four edges give 4.
double AreaOf(const b2PolygonShape& shape)
{
    double area = 0.0;
    for (int i = 0; i < shape.m_count; ++i)
    {
        const b2Vec2& a = shape.m_vertices[i];
        const b2Vec2& b = shape.m_vertices[(i + 1) % shape.m_count];
        area += (static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y) / 2.0;
    }
    return area;
}

class PolygonCollider2DTest : public Physics2DTest
{
protected:
    // A collider with the paths on a body of its own at the position.
    PolygonCollider2D& MakePolygon(const std::vector<Polygon2D::Path>& paths, const Vector3f& at = Vector3f(0, 0, 0))
    {
        // The body is added before the collider, so the fixtures sit on this object's own body and
        // their vertices are relative to it.
        GameObject& object = Make("polygon", at);
        Add<Rigidbody2D>(object);
        PolygonCollider2D& collider = Add<PolygonCollider2D>(object);
        // The count comes first so that each index set below exists. An empty list leaves the
        // outline with no paths at all.
        collider.GetPolygon().SetPathCount(paths.size());
        for (size_t i = 0; i < paths.size(); ++i)
            collider.GetPolygon().SetPath(static_cast<int>(i), paths[i]);
        collider.RecreateShapes(false, nullptr);
        return collider;
    }
    // Adds up the pieces and checks each on the way: a polygon, at most 8 vertices, with the
    // common skin radius. Overlapping pieces would count twice, so the sum also shows that the
    // pieces do not overlap.
    static double TotalArea(const PolygonCollider2D& collider)
    {
        double area = 0.0;
        for (const b2Fixture* fixture : collider.GetFixtures())
        {
            EXPECT_EQ(b2Shape::e_polygon, fixture->GetType());
            const auto& shape = *static_cast<const b2PolygonShape*>(fixture->GetShape());
            EXPECT_LE(shape.m_count, 8);
            EXPECT_FLOAT_EQ(GetPolygonSkinRadius(), shape.m_radius);
            area += AreaOf(shape);
        }
        return area;
    }
};

TEST_F(PolygonCollider2DTest, TheDefaultSquareIsOneFixtureOfFourVertices)
{
    GameObject& object = Make("square", Vector3f(5, 0, 0));
    Add<Rigidbody2D>(object);
    PolygonCollider2D& collider = Add<PolygonCollider2D>(object);
    // A new component is reset to the pentagon; a new outline is the square.
    collider.GetPolygon() = Polygon2D();
    collider.RecreateShapes(false, nullptr);
    ASSERT_EQ(1u, collider.GetFixtures().size());
    const auto& shape = *static_cast<const b2PolygonShape*>(collider.GetFixtures()[0]->GetShape());
    EXPECT_EQ(4, shape.m_count);
    EXPECT_NEAR(4.0, AreaOf(shape), 1e-6) << "side 2, in the body's frame";
    // OverlapPoint takes world coordinates: around x = 5 the square reaches from 4 to 6, so 5.9 is
    // inside.
    EXPECT_TRUE(collider.OverlapPoint(Vector2f(5.9f, 0.9f)));
}

TEST_F(PolygonCollider2DTest, PathsFillByTheOddRuleInConvexPieces)
{
    // A square ring: the inner path cuts a hole.
    PolygonCollider2D& ring = MakePolygon({Square(2), Square(1)});
    // A ring is not convex, so one fixture could not hold it.
    EXPECT_GT(ring.GetFixtures().size(), 1u);
    // 16 - 4 = 12. Both squares wind the same way, so the hole comes from counting crossings and
    // not from the direction of the inner path.
    EXPECT_NEAR(12.0, TotalArea(ring), 1e-4);
    EXPECT_FALSE(ring.OverlapPoint(Vector2f(0, 0)));
    EXPECT_FALSE(ring.OverlapPoint(Vector2f(0.9f, -0.9f)));
    EXPECT_TRUE(ring.OverlapPoint(Vector2f(1.5f, 0)));
    EXPECT_TRUE(ring.OverlapPoint(Vector2f(-1.5f, -1.5f)));

    // A figure-eight crossing itself at (11, 1): both lobes, nothing between.
    PolygonCollider2D& eight =
        MakePolygon({MakePath({Vector2f(0, 0), Vector2f(2, 2), Vector2f(2, 0), Vector2f(0, 2)})}, Vector3f(10, 0, 0));
    // Each lobe is a triangle of base 2 and height 1, so 1 + 1 = 2. The shoelace sum of the uncut
    // path would be 0, as the lobes wind in opposite directions.
    EXPECT_NEAR(2.0, TotalArea(eight), 1e-4);
    EXPECT_TRUE(eight.OverlapPoint(Vector2f(10.3f, 1)));
    EXPECT_TRUE(eight.OverlapPoint(Vector2f(11.7f, 1)));
    // In the path's own frame this is (1, 0.4), below the crossing at (1, 1) and outside both
    // lobes.
    EXPECT_FALSE(eight.OverlapPoint(Vector2f(11, 0.4f)));

    // Offset and scale map the points before the pieces are made.
    GameObject& scaled = Make("scaled", Vector3f(0, 20, 0));
    TransformOf(scaled).SetLocalScale(Vector3f(2, 3, 1));
    PolygonCollider2D& mapped = Add<PolygonCollider2D>(scaled);
    mapped.GetPolygon() = Polygon2D();
    mapped.m_Offset = Vector2f(1, 0);
    mapped.RecreateShapes(false, nullptr);
    // The offset is added before the scale: x runs from (-1 + 1) * 2 = 0 to (1 + 1) * 2 = 4 and y
    // from 17 to 23, so the area is 4 * 6 = 24. Scaling first would end x at 3 and leave the point
    // at 3.9 outside.
    EXPECT_NEAR(24.0, TotalArea(mapped), 1e-4);
    EXPECT_TRUE(mapped.OverlapPoint(Vector2f(3.9f, 22.9f)));
    EXPECT_FALSE(mapped.OverlapPoint(Vector2f(-0.1f, 20)));
}

TEST_F(PolygonCollider2DTest, BadPathsAreDroppedAndShortFirstPathsMakeNothing)
{
    // At 1e7 neighbouring floats are 1 apart, so the three points stay distinct and the path is
    // dropped for its distance, not for being flat.
    const Polygon2D::Path far = MakePath({Vector2f(1e7f, 0), Vector2f(1e7f, 1), Vector2f(1e7f + 1, 1)});
    const Polygon2D::Path broken = MakePath({Vector2f(0, 0), Vector2f(NAN, 1), Vector2f(1, 1)});
    const Polygon2D::Path line = MakePath({Vector2f(0, 0), Vector2f(1, 1)});
    // Order matters in these rows: a far path in front is dropped and the square behind it still
    // counts, while a two-point path in front leaves no fixture at all. In the last row (0.001,
    // 0.001) and (2, 0.002) are welded away, which leaves a right triangle with legs of 2 and an
    // area of 2.
    const struct
    {
        const char* name;
        std::vector<Polygon2D::Path> paths;
        size_t fixtures;
        double area;
    } rows[] = {
        {"a far path", {far, Square(1)}, 1, 4.0},
        {"a NaN path", {Square(1), broken}, 1, 4.0},
        {"a short later path", {Square(1), line}, 1, 4.0},
        {"a short first path", {line, Square(1)}, 0, 0.0},
        {"no path", {}, 0, 0.0},
        {"only far paths", {far}, 0, 0.0},
        // Within 0.005 of the kept point before: welded; what is left is a sliver.
        {"welded to a sliver", {MakePath({Vector2f(0, 0), Vector2f(0.004f, 0), Vector2f(0.004f, 0.003f)})}, 0, 0.0},
        {"welded to a triangle",
         {MakePath({Vector2f(0, 0), Vector2f(0.001f, 0.001f), Vector2f(2, 0), Vector2f(2, 0.002f), Vector2f(0, 2)})},
         1,
         2.0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        PolygonCollider2D& collider = MakePolygon(row.paths);
        EXPECT_EQ(row.fixtures, collider.GetFixtures().size());
        EXPECT_NEAR(row.area, TotalArea(collider), 1e-4);
        // Rows without fixtures have no first element to look at. The bound of 4 shows that the
        // five-point path really lost its welded vertices.
        if (row.fixtures == 1)
        {
            const auto& shape = *static_cast<const b2PolygonShape*>(collider.GetFixtures()[0]->GetShape());
            EXPECT_LE(shape.m_count, 4);
        }
        // Ends the row's body and fixtures before the next row builds at the same place. The
        // collider reference is dead after this.
        DestroyObjectChecked(&collider.GetGameObject());
    }
}

TEST_F(PolygonCollider2DTest, ResetMakesThePentagonAndContextSizesFromTheSpriteOrRenderer)
{
    ASSERT_TRUE(g_SpriteClasses);
    GameObject& bare = Make("bare", Vector3f(0, 0, 0));
    PolygonCollider2D& collider = Add<PolygonCollider2D>(bare);
    const size_t fixtures = collider.GetFixtures().size();
    collider.Reset();
    ASSERT_EQ(1u, collider.GetPolygon().GetPathCount());
    const Polygon2D::Path& pentagon = collider.GetPolygon().GetPath(0);
    ASSERT_EQ(5u, pentagon.size());
    EXPECT_EQ(Vector2f(0, 1), pentagon[0]);
    // The second corner is 72 degrees on from the top, at x = sin 72 = 0.951. Counter-clockwise it
    // would be negative.
    EXPECT_GT(pentagon[1].x, 0.9f) << "clockwise";
    for (const Vector2f& p : pentagon)
        EXPECT_NEAR(1.0f, std::sqrt(p.x * p.x + p.y * p.y), 1e-6);
    EXPECT_EQ(fixtures, collider.GetFixtures().size()) << "no rebuild";
    collider.RecreateShapes(false, nullptr);
    // Area of a regular polygon in the unit circle, n / 2 * sin(2 pi / n), about 2.378 for n = 5.
    EXPECT_NEAR(5.0 / 2.0 * std::sin(2.0 * M_PI / 5.0), TotalArea(collider), 1e-4);

    // Leaves surplus paths behind, so the reset has to bring the count back to 1 as well as fill
    // path 0.
    collider.GetPolygon().SetPathCount(3);
    collider.ResetFromContext();
    ASSERT_EQ(1u, collider.GetPolygon().GetPathCount()) << "no renderer: the unit pentagon";
    EXPECT_EQ(Vector2f(0, 1), collider.GetPolygon().GetPath(0)[0]);

    TestRenderer& renderer = MakeRenderer("renderer", Vector3f(0, 0, 0), AABB(Vector3f(1, 2, 0), Vector3f(3, 0.5f, 0)));
    PolygonCollider2D& bounded = Add<PolygonCollider2D>(renderer.GetGameObject());
    bounded.ResetFromContext();
    ASSERT_EQ(1u, bounded.GetPolygon().GetPathCount());
    // The larger extent, 3, is the radius, so the top corner is at (1, 2 + 3).
    EXPECT_EQ(Vector2f(1, 5), bounded.GetPolygon().GetPath(0)[0]) << "radius 3 around (1, 2)";

    OpaqueSprite opaque(100);
    ASSERT_TRUE(opaque.made);
    GameObject& drawn = Make("sprite", Vector3f(0, 0, 0));
    auto& spriteRenderer = Add<SpriteRenderer>(drawn);
    spriteRenderer.SetSprite(opaque.sprite.object);
    PolygonCollider2D& outlined = Add<PolygonCollider2D>(drawn);
    outlined.ResetFromContext();
    ASSERT_EQ(1u, outlined.GetPolygon().GetPathCount());
    ASSERT_EQ(4u, outlined.GetPolygon().GetPath(0).size()) << "the opaque square's outline";
    for (const Vector2f& p : outlined.GetPolygon().GetPath(0))
        EXPECT_EQ(0.5f, std::fabs(p.x));
    // An outline that cannot be made: the renderer's bounds instead.
    opaque.texture->ReleaseTextureData();
    LogCapture log;
    outlined.ResetFromContext();
    ASSERT_EQ(1u, outlined.GetPolygon().GetPathCount());
    // Five points mean the pentagon; an outline left over from the first call would have four.
    EXPECT_EQ(5u, outlined.GetPolygon().GetPath(0).size());
    // Destroyed while opaque, whose sprite it draws, is still in scope.
    DestroyObjectChecked(&drawn);
}

// Older data named the paths "m_Poly".
struct StoredPolygon2DOld
{
    DECLARE_SERIALIZE(PolygonCollider2D)
    Polygon2D poly;
};
template<class TransferFunction>
void StoredPolygon2DOld::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(poly, "m_Poly");
}

TEST_F(PolygonCollider2DTest, EveryReaderTakesBackThePathsAndTheOlderName)
{
    GameObject& object = Make("stored", Vector3f(0, 0, 0));
    PolygonCollider2D& stored = Add<PolygonCollider2D>(object);
    // Path 0 keeps the pentagon the component was reset to. Path 1 is new and is filled by the
    // next line.
    stored.GetPolygon().SetPathCount(2);
    stored.GetPolygon().SetPath(1, MakePath({Vector2f(3, 4), Vector2f(5, 6), Vector2f(7, 9)}));
    stored.m_IsTrigger = true;
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(stored, 0);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        // Produced without a game object, so nothing else destroys it; the loop does so at its
        // end.
        auto& read =
            *static_cast<PolygonCollider2D*>(Object::Produce(PolygonCollider2D::kClassID, 0, kMemBaseObject, kCreateDefault));
        ASSERT_TRUE(ReadObjectBytes(read, bytes, ObjectTypeTree(stored), reader));
        ASSERT_EQ(2u, read.GetPolygon().GetPathCount());
        EXPECT_EQ(5u, read.GetPolygon().GetPath(0).size()) << "the pentagon of its reset";
        ASSERT_EQ(3u, read.GetPolygon().GetPath(1).size());
        EXPECT_EQ(Vector2f(7, 9), read.GetPolygon().GetPath(1)[2]);
        EXPECT_TRUE(read.m_IsTrigger);
        DestroySingleObject(&read);
    }
    StoredPolygon2DOld old;
    // A new outline already has path 0, the default square, so no path count is needed.
    old.poly.SetPath(0, MakePath({Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1)}));
    auto& read =
        *static_cast<PolygonCollider2D*>(Object::Produce(PolygonCollider2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    ASSERT_TRUE(ReadObjectBytes(read, WriteValueBytes(old), ValueTypeTree(old), Reader::Converting));
    ASSERT_EQ(1u, read.GetPolygon().GetPathCount());
    // Three points tell the stored triangle from both the default square and the pentagon of a
    // reset.
    EXPECT_EQ(3u, read.GetPolygon().GetPath(0).size());
    DestroySingleObject(&read);
}
}  // namespace
}  // namespace orvex::test
