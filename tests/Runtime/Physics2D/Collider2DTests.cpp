// 2D colliders: which body their fixtures go on and in what frame, the shapes
// the box, circle and edge make (and refuse), the convex polygon check, what
// rebuilds fixtures and what does not, and the stored fields with older data.
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <cmath>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Physics2DScenes.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
namespace
{
// Adds helpers that look at a collider's first fixture. Mark and Rebuilt work as a pair: mark the
// fixture, do the thing under test, then ask whether the mark is gone. Mark again before the next
// check, since a rebuild wipes it.
class Collider2DTest : public Physics2DTest
{
protected:
    // Needs a collider with at least one fixture whose shape is a polygon, as neither is checked.
    // The reference points into the fixture, so it must not be used after a rebuild.
    static const b2PolygonShape& PolygonOf(const Collider2D& collider)
    {
        return *static_cast<const b2PolygonShape*>(collider.GetFixtures()[0]->GetShape());
    }
    // A fixture the next rebuild replaces carries the material's friction again.
    static void Mark(const Collider2D& collider) { collider.GetFixtures()[0]->SetFriction(0.123f); }
    // A collider without fixtures counts as not rebuilt, so a true result also proves that a new
    // fixture exists. The exact comparison works because Mark stores the same float literal; a
    // material with friction 0.123 would defeat it.
    static bool Rebuilt(const Collider2D& collider)
    {
        return !collider.GetFixtures().empty() && collider.GetFixtures()[0]->GetFriction() != 0.123f;
    }
};

TEST_F(Collider2DTest, WithoutABodyFixturesSitOnTheGroundInWorldSpaceUntilABodyComesFromCode)
{
    GameObject& object = Make("crate", Vector3f(3, 4, 0));
    BoxCollider2D& box = AddBox(object, Vector2f(2, 2));
    ASSERT_EQ(1u, box.GetFixtures().size());
    EXPECT_EQ(GetGroundBody(), box.GetBody());
    EXPECT_EQ(nullptr, box.GetAttachedRigidbody());
    // The box spans 2 to 4 in x and 3 to 5 in y, so this point is just inside. The next one would
    // be inside if the object's position were ignored and the box sat at the origin.
    EXPECT_TRUE(box.OverlapPoint(Vector2f(3.9f, 4.9f)));
    EXPECT_FALSE(box.OverlapPoint(Vector2f(0.5f, 0.5f)));
    EXPECT_FLOAT_EQ(0.4f, box.GetFixtures()[0]->GetFriction()) << "no material anywhere";

    // Nothing is called on the box after this: adding the body has to move the existing fixture
    // off the ground by itself.
    Rigidbody2D& body = Add<Rigidbody2D>(object);
    EXPECT_EQ(&body, box.GetAttachedRigidbody());
    // Around the body the corners lie at x = -1 or 1; left in world space they would be at 2 or 4.
    EXPECT_NEAR(1.0f, PolygonOf(box).m_vertices[0].x, 1e-6) << "now in the body's frame";

    // A body on an inactive ancestor does not count.
    GameObject& parent = Make("parent", Vector3f(0, 0, 0));
    Add<Rigidbody2D>(parent);
    GameObject& child = Make("child", Vector3f(1, 0, 0), &TransformOf(parent));
    parent.Deactivate(0);
    TransformOf(child).SetParent(nullptr);
    CircleCollider2D& circle = AddCircle(child, 0.5f);
    EXPECT_EQ(GetGroundBody(), circle.GetBody());
}

TEST_F(Collider2DTest, ShapesAreMadeOnlyFromPointsBox2DAccepts)
{
    GameObject& object = Make("owner", Vector3f(0, 0, 0));
    Add<Rigidbody2D>(object);
    // The thinnest side decides: 0.04 is too thin for a polygon and 0.06 is enough. The NaN row
    // expects a fixture because CheckConsistency repairs the size before the shape is made.
    const struct
    {
        Vector2f size;
        size_t fixtures;
    } boxes[] = {{Vector2f(0, 0), 0}, {Vector2f(0.04f, 1), 0}, {Vector2f(0.06f, 1), 1}, {Vector2f(NAN, 2), 1}};
    for (const auto& row : boxes)
    {
        SCOPED_TRACE(testing::Message() << row.size.x << " x " << row.size.y);
        BoxCollider2D& box = Add<BoxCollider2D>(object);
        // Writing the field neither repairs nor rebuilds anything, so both steps are called by
        // hand, the repair first.
        box.m_Size = row.size;
        box.CheckConsistency();
        box.RecreateShapes(false, nullptr);
        EXPECT_EQ(row.fixtures, box.GetFixtures().size());
        // Removed before the next row, so the object carries one box at a time.
        DestroyObjectChecked(&box);
    }

    GameObject& scaled = Make("scaled", Vector3f(0, 0, 0));
    TransformOf(scaled).SetLocalScale(Vector3f(2, -3, 1));
    CircleCollider2D& circle = AddCircle(scaled, 0.5f);
    // A circle can't be stretched, so the larger scale by magnitude applies: 0.5 x max(2, |-3|) =
    // 1.5. The sign of the mirrored axis must not reach the radius.
    EXPECT_FLOAT_EQ(1.5f, circle.GetFixtures()[0]->GetShape()->m_radius);

    // Points that nearly coincide merge: the repeated first point leaves one segment, and two
    // points 0.001 apart leave none. Three distinct points give two segments, and a NaN leaves no
    // fixture.
    const struct
    {
        std::vector<Vector2f> points;
        size_t fixtures;
    } edges[] = {{{Vector2f(0, 0), Vector2f(0, 0), Vector2f(1, 0)}, 1},
                 {{Vector2f(0, 0), Vector2f(0.001f, 0)}, 0},
                 {{Vector2f(0, 0), Vector2f(1, 0), Vector2f(1, 1)}, 2},
                 {{Vector2f(0, 0), Vector2f(NAN, 0)}, 0}};
    for (const auto& row : edges)
    {
        EdgeCollider2D& edge = Add<EdgeCollider2D>(object);
        // True means that the points were taken, not that a shape came out of them; the rows with
        // no fixtures return true as well.
        EXPECT_TRUE(edge.SetPoints(row.points.data(), row.points.size()));
        ASSERT_EQ(row.fixtures, edge.GetFixtures().size()) << row.points.size() << " points";
        if (row.fixtures == 2)
        {
            // The second segment must end at the last point, which shows that the segments follow
            // the order of the list.
            EXPECT_EQ(b2Vec2(1, 1), static_cast<const b2EdgeShape*>(edge.GetFixtures()[1]->GetShape())->m_vertex2);
        }
        // One point makes no segment, so the call is refused and must leave the earlier list as it
        // was.
        const Vector2f single(5, 5);
        EXPECT_FALSE(edge.SetPoints(&single, 1));
        EXPECT_EQ(row.points.size(), edge.m_Points.size()) << "kept";
        DestroyObjectChecked(&edge);
    }
}

// A shape far beyond single precision's reach once made Box2D's time-of-impact
// solver abort as a fast body neared it (a fuzzed kinematic box 10^23 tall).
TEST_F(Collider2DTest, AColliderReachingBeyondAMillionUnitsMakesNoShapeAndSaysWhichItIs)
{
    // Set up before the colliders are added, because the message is logged while their shapes are
    // made.
    LogCapture log;
    GameObject& wall = Make("wall", Vector3f(0, 0, 0));
    Rigidbody2D& kinematic = Add<Rigidbody2D>(wall);
    kinematic.SetIsKinematic(true);
    BoxCollider2D& tall = AddBox(wall, Vector2f(19103, 2.73e23f), Vector2f(0.5f, 0));
    EXPECT_TRUE(tall.GetFixtures().empty());
    EXPECT_EQ(1u, log.CountContaining("BoxCollider2D on 'wall' reaches farther than 1e+06 units"));
    GameObject& ball = Make("ball", Vector3f(1.5f, 0, 0));
    // The ball starts to the right of the wall and is pushed left, so it heads for the place where
    // the huge box would have been. The position is checked for being finite, not for any exact
    // value.
    Add<Rigidbody2D>(ball).AddForce(Vector2f(-400, 0), 1);
    AddCircle(ball, 0.5f);
    Step(10);
    EXPECT_TRUE(std::isfinite(PositionOf(ball).x));

    // What counts is how far the shape reaches from the body, not its size: a width of 1.9e6
    // reaches 0.95e6 and fits. A unit box scaled by 3e6 reaches 1.5e6 and doesn't, so the limit
    // applies after scaling.
    const struct
    {
        const char* what;
        Vector2f size, offset, scale;
        size_t fixtures;
    } boxes[] = {{"just within", Vector2f(1.9e6f, 1), Vector2f(0, 0), Vector2f(1, 1), 1},
                 {"offset beyond", Vector2f(1, 1), Vector2f(2e6f, 0), Vector2f(1, 1), 0},
                 {"scaled beyond", Vector2f(1, 1), Vector2f(0, 0), Vector2f(1, 3e6f), 0}};
    for (const auto& row : boxes)
    {
        SCOPED_TRACE(row.what);
        GameObject& object = Make("crate", Vector3f(0, 0, 0));
        TransformOf(object).SetLocalScale(Vector3f(row.scale.x, row.scale.y, 1));
        EXPECT_EQ(row.fixtures, AddBox(object, row.size, row.offset).GetFixtures().size());
    }
    GameObject& far = Make("far", Vector3f(0, 0, 0));
    EXPECT_TRUE(AddCircle(far, 0.5f, Vector2f(0, -3e6f)).GetFixtures().empty());
    EXPECT_EQ(1u, log.CountContaining("CircleCollider2D on 'far' reaches"));
    EdgeCollider2D& edge = Add<EdgeCollider2D>(far);
    // The first segment would be fine alone; just the second runs out of range.
    const Vector2f points[] = {Vector2f(0, 0), Vector2f(1, 0), Vector2f(5e6f, 1)};
    edge.SetPoints(points, 3);
    EXPECT_TRUE(edge.GetFixtures().empty()) << "one far segment takes the whole edge";
    // This rebuild fails for the same reason as the one before, so a count that stays at 1 shows
    // that the message isn't repeated.
    edge.RecreateShapes(false, nullptr);
    EXPECT_EQ(1u, log.CountContaining("EdgeCollider2D on 'far' reaches")) << "said once per collider";
}

TEST_F(Collider2DTest, TheConvexPolygonCheckAcceptsWhatBox2DCanBuild)
{
    // In the welded row the points 0.04 apart merge into one, leaving it and (1, 1), too few for a
    // polygon. The five-point row passes although (0.5, 0.5) lies inside the square: the hull
    // simply leaves that point out. The overflow row has finite coordinates whose product is
    // beyond a float.
    const struct
    {
        std::vector<Vector2f> points;
        bool valid;
    } rows[] = {
        {{Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1)}, true},
        {{Vector2f(0, 0), Vector2f(1, 0)}, false},                                       // too few
        {{Vector2f(0, 0), Vector2f(1, 0), Vector2f(2, 0)}, false},                       // no area
        {{Vector2f(0, 0), Vector2f(0.04f, 0), Vector2f(0, 0.04f), Vector2f(1, 1)}, false},  // welded
        {{Vector2f(0, 0), Vector2f(1, 0), Vector2f(1, 1), Vector2f(0, 1), Vector2f(0.5f, 0.5f)}, true},
        {std::vector<Vector2f>(9, Vector2f(0, 0)), false},
        {{Vector2f(0, 0), Vector2f(NAN, 0), Vector2f(0, 1)}, false},
        {{Vector2f(0, 0), Vector2f(3e38f, 0), Vector2f(0, 3e38f)}, false},  // area overflows
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.valid, IsValidConvexPolygon(row.points.data(), static_cast<int>(row.points.size())))
            << row.points.size() << " points, first (" << row.points[0].x << ", " << row.points[0].y << ")";
    // Eight points on a circle make a hull; a ninth is refused before the hull.
    Vector2f octagon[8];
    // Steps of 0.785398, an eighth of a full turn, put neighbours about 0.77 apart, far enough not
    // to be welded. Eight is the most vertices a Box2D polygon holds by default.
    for (int i = 0; i < 8; ++i)
        octagon[i] = Vector2f(std::cos(i * 0.785398f), std::sin(i * 0.785398f));
    EXPECT_TRUE(IsValidConvexPolygon(octagon, 8));
}

TEST_F(Collider2DTest, AChildTurnedAQuarterGivesTheSameFixtureAsASwappedSize)
{
    GameObject& owner = Make("owner", Vector3f(1, 1, 0));
    Add<Rigidbody2D>(owner);
    GameObject& child = Make("child", Vector3f(1, 1, 0), &TransformOf(owner));
    // The child sits at the owner's position, so the turn is the one thing that separates its
    // frame from the body's: 2 x 1 turned by 90 degrees covers 1 x 2.
    TransformOf(child).SetLocalRotation(AxisAngleToQuaternion(Vector3f(0, 0, 1), 1.5707964f));
    const b2PolygonShape& turned = PolygonOf(AddBox(child, Vector2f(2, 1)));
    // The first reference is still in use after this call, so adding a second collider to the body
    // must leave the child's fixture in place.
    const b2PolygonShape& swapped = PolygonOf(AddBox(owner, Vector2f(1, 2)));
    b2AABB a, b;
    // With an identity transform the bounds come out in the body's frame. Bounds are compared
    // rather than vertices, because the turned box may list its corners from a different start.
    turned.ComputeAABB(&a, b2Transform(b2Vec2(0, 0), b2Rot(0)), 0);
    swapped.ComputeAABB(&b, b2Transform(b2Vec2(0, 0), b2Rot(0)), 0);
    EXPECT_NEAR(b.lowerBound.x, a.lowerBound.x, 1e-5);
    EXPECT_NEAR(b.upperBound.y, a.upperBound.y, 1e-5);
    EXPECT_NEAR(turned.m_centroid.x, swapped.m_centroid.x, 1e-5);
}

TEST_F(Collider2DTest, MovesRelativeToTheBodyScalesAndTogglesRebuildWhilePhysicsMovesAndLayersDoNot)
{
    GameObject& owner = Make("owner", Vector3f(0, 10, 0));
    Rigidbody2D& body = Add<Rigidbody2D>(owner);
    GameObject& child = Make("child", Vector3f(1, 10, 0), &TransformOf(owner));
    BoxCollider2D& box = AddBox(child, Vector2f(1, 1));
    ASSERT_EQ(&body, box.GetAttachedRigidbody());

    Mark(box);
    Step(5);
    EXPECT_FALSE(Rebuilt(box)) << "the physics moved the whole body";
    // Guards the check above: had the body not fallen, an untouched fixture would prove nothing.
    ASSERT_LT(PositionOf(owner).y, 10.0f);

    Mark(box);
    owner.SetLayer(3);
    EXPECT_FALSE(Rebuilt(box)) << "a layer change only refilters";

    Mark(box);
    TransformOf(child).SetLocalPosition(Vector3f(2, 0, 0));
    EXPECT_TRUE(Rebuilt(box));
    // The right side of a unit box centred at x = 2 is at 2.5; a fixture left at the child's
    // earlier place would give 1.5.
    EXPECT_NEAR(2.5f, PolygonOf(box).m_vertices[1].x, 1e-5);

    Mark(box);
    // The scale is changed on the owner, not on the collider's own object, so the change has to
    // reach a collider further down the hierarchy.
    TransformOf(owner).SetLocalScale(Vector3f(2, 2, 1));
    EXPECT_TRUE(Rebuilt(box)) << "the body's scale changed";

    Mark(box);
    box.SetEnabled(false);
    // Checked before enabling again, since it is the removal of the old fixture that makes the one
    // after it a new one.
    EXPECT_TRUE(box.GetFixtures().empty());
    box.SetEnabled(true);
    EXPECT_TRUE(Rebuilt(box));

    // Re-parented away from the body: onto the ground.
    TransformOf(child).SetParent(nullptr);
    EXPECT_EQ(GetGroundBody(), box.GetBody());
}

TEST_F(Collider2DTest, MaterialsAndTheDefaultMaterialGiveFrictionAndBounciness)
{
    auto& material = *static_cast<PhysicsMaterial2D*>(
        Object::Produce(PhysicsMaterial2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    material.friction = 0.9f;
    material.bounciness = 0.5f;
    auto& fallback = *static_cast<PhysicsMaterial2D*>(
        Object::Produce(PhysicsMaterial2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    fallback.friction = 0.1f;
    // Set before any collider is made, so the fixtures below could take either material: the box
    // has to prefer its own, and the circle, which has none, falls back to this one.
    settings->m_DefaultMaterial = &fallback;
    GameObject& object = Make("floor", Vector3f(0, 0, 0));
    BoxCollider2D& own = Add<BoxCollider2D>(object);
    own.m_Material = &material;
    // Assigning the material field doesn't touch the fixture that exists already; the rebuild
    // carries the new values over.
    own.RecreateShapes(false, nullptr);
    EXPECT_FLOAT_EQ(0.9f, own.GetFixtures()[0]->GetFriction());
    EXPECT_FLOAT_EQ(0.5f, own.GetFixtures()[0]->GetRestitution());
    EXPECT_FLOAT_EQ(0.1f, AddCircle(object, 1.0f).GetFixtures()[0]->GetFriction());
}

TEST_F(Collider2DTest, SizingFromTheRendererTakesItsLocalBounds)
{
    // The bounds are given as a centre and half extents: centre (1, 2) becomes the offset, and
    // extents (3, 0.5) double to the size (6, 1). The circle takes the larger extent, 3, as its
    // radius, and the edge starts at x = 1 - 3 = -2 at the height of the centre.
    TestRenderer& renderer = MakeRenderer("sprite", Vector3f(0, 0, 0), AABB(Vector3f(1, 2, 0), Vector3f(3, 0.5f, 0)));
    GameObject& object = renderer.GetGameObject();
    BoxCollider2D& box = Add<BoxCollider2D>(object);
    box.ResetFromContext();
    EXPECT_EQ(Vector2f(6, 1), box.m_Size);
    EXPECT_EQ(Vector2f(1, 2), box.m_Offset);
    CircleCollider2D& circle = Add<CircleCollider2D>(object);
    circle.ResetFromContext();
    EXPECT_EQ(3.0f, circle.m_Radius);
    EdgeCollider2D& edge = Add<EdgeCollider2D>(object);
    edge.ResetFromContext();
    ASSERT_EQ(2u, edge.m_Points.size());
    EXPECT_EQ(Vector2f(-2, 2), edge.m_Points[0]);
    EXPECT_EQ(1u, edge.GetFixtures().size()) << "rebuilt at once: one segment";

    // Without a renderer the fields stay.
    GameObject& bare = Make("bare", Vector3f(0, 0, 0));
    BoxCollider2D& plain = Add<BoxCollider2D>(bare);
    // A size set by hand, so that a reset which fell back to some default would show.
    plain.m_Size = Vector2f(4, 4);
    plain.ResetFromContext();
    EXPECT_EQ(Vector2f(4, 4), plain.m_Size);
}

// Stands in for data stored with the offset under the name m_Center. It is used just to write
// bytes and a type tree that a real BoxCollider2D then reads.
struct StoredBox2DV1
{
    DECLARE_SERIALIZE(BoxCollider2D)
    Vector2f size = Vector2f(3, 4);
    Vector2f center = Vector2f(1, 2);
};
template<class TransferFunction>
void StoredBox2DV1::Transfer(TransferFunction& transfer)
{
    // These strings are what the converting reader matches on, so they have to stay as stored data
    // spells them, whatever the fields here are called.
    transfer.Transfer(size, "m_Size");
    transfer.Transfer(center, "m_Center");
}

TEST_F(Collider2DTest, EveryReaderTakesBackTheCollidersAndOlderCentres)
{
    GameObject& object = Make("stored", Vector3f(0, 0, 0));
    BoxCollider2D& box = Add<BoxCollider2D>(object);
    box.m_Size = Vector2f(2, 3);
    box.m_Offset = Vector2f(0.5f, -0.5f);
    box.m_IsTrigger = true;
    box.m_UsedByEffector = true;
    // The checks below compare the ID alone, so no material with this ID has to be made.
    box.m_Material = PPtr<PhysicsMaterial2D>(InstanceID(-4002));
    EdgeCollider2D& edge = Add<EdgeCollider2D>(object);
    edge.m_Points = {Vector2f(0, 0), Vector2f(1, 2), Vector2f(3, 4)};
    ConstantForce2D& force = Add<ConstantForce2D>(object);
    force.m_Force = Vector2f(1, 2);
    force.m_Torque = 9.0f;
    // Written once, outside the loop, so the readers start from the same bytes. The type tree
    // passed along with them comes from the object that wrote them.
    const dynamic_array<uint8_t> boxBytes = WriteObjectBytes(box, 0);
    const dynamic_array<uint8_t> edgeBytes = WriteObjectBytes(edge, 0);
    const dynamic_array<uint8_t> forceBytes = WriteObjectBytes(force, 0);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        auto& b = *static_cast<BoxCollider2D*>(Object::Produce(BoxCollider2D::kClassID, 0, kMemBaseObject, kCreateDefault));
        ASSERT_TRUE(ReadObjectBytes(b, boxBytes, ObjectTypeTree(box), reader));
        EXPECT_EQ(Vector2f(2, 3), b.m_Size);
        EXPECT_EQ(Vector2f(0.5f, -0.5f), b.m_Offset);
        EXPECT_TRUE(b.m_IsTrigger && b.m_UsedByEffector);
        EXPECT_EQ(InstanceID(-4002), b.m_Material.GetInstanceID());
        auto& e = *static_cast<EdgeCollider2D*>(Object::Produce(EdgeCollider2D::kClassID, 0, kMemBaseObject, kCreateDefault));
        ASSERT_TRUE(ReadObjectBytes(e, edgeBytes, ObjectTypeTree(edge), reader));
        ASSERT_EQ(3u, e.m_Points.size());
        EXPECT_EQ(Vector2f(3, 4), e.m_Points[2]);
        auto& f = *static_cast<ConstantForce2D*>(Object::Produce(ConstantForce2D::kClassID, 0, kMemBaseObject, kCreateDefault));
        ASSERT_TRUE(ReadObjectBytes(f, forceBytes, ObjectTypeTree(force), reader));
        EXPECT_EQ(Vector2f(1, 2), f.m_Force);
        EXPECT_EQ(9.0f, f.m_Torque);
        // Objects made in a pass are destroyed in that pass; the loop would otherwise pile them up
        // for each reader.
        for (Object* read : {static_cast<Object*>(&b), static_cast<Object*>(&e), static_cast<Object*>(&f)})
            DestroySingleObject(read);
    }
    // Visiting references is a separate path from reading and writing, so the material's ID has to
    // turn up there too.
    const std::vector<InstanceID> seen = VisitedReferences(box);
    EXPECT_NE(std::find(seen.begin(), seen.end(), InstanceID(-4002)), seen.end());

    StoredBox2DV1 old;
    auto& read = *static_cast<BoxCollider2D*>(Object::Produce(BoxCollider2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    // The converting reader is the one to use here, as it matches fields by name. The old layout
    // isn't the class's present one, so the bytes can't be read straight through.
    ASSERT_TRUE(ReadObjectBytes(read, WriteValueBytes(old), ValueTypeTree(old), Reader::Converting));
    EXPECT_EQ(Vector2f(1, 2), read.m_Offset);
    DestroySingleObject(&read);
    // One infinite component resets the whole offset: the result is (0, 0), although the stored y
    // of 2 was fine.
    old.center = Vector2f(INFINITY, 2);
    auto& repaired = *static_cast<BoxCollider2D*>(Object::Produce(BoxCollider2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    ASSERT_TRUE(ReadObjectBytes(repaired, WriteValueBytes(old), ValueTypeTree(old), Reader::Converting));
    EXPECT_EQ(Vector2f(0, 0), repaired.m_Offset);
    DestroySingleObject(&repaired);

    // Stored forces that are not finite become zero.
    force.m_RelativeForce = Vector2f(NAN, 1);
    force.m_Torque = INFINITY;
    // The repair again works on whole vectors, so the finite y of 1 goes to zero along with the
    // NaN beside it.
    force.CheckConsistency();
    EXPECT_EQ(Vector2f(0, 0), force.m_RelativeForce);
    EXPECT_EQ(0.0f, force.m_Torque);
}
}  // namespace
}  // namespace orvex::test
