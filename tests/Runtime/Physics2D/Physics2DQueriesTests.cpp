// The 2D queries and the contact filter: segments starting inside colliders,
// one hit per collider at its smallest fraction, triggers, layers and depth
// ends; the camera's 3D ray meeting colliders in their planes; and which
// pairs the filter lets Box2D make contacts of.
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <cmath>
#include <vector>

#include "Runtime/Geometry/Ray.h"
#include "Runtime/Physics2D/Physics2DQueries.h"
#include "tests/support/Physics2DScenes.h"

namespace orvex::test
{
namespace
{
// Builds small scenes of colliders and compares what the 2D queries and the contact filter answer
// with positions worked out by hand. A collider's x and y place its shape in the Box2D world,
// while its z serves as the depth that the range arguments and the 3D ray test. The query tests
// read the hit lists directly without stepping. The filter test has to step the world, because
// Box2D makes and drops contacts only then. Switches are changed on the fixture's shared settings
// object and take effect in the next query or step.
class Physics2DQueriesTest : public Physics2DTest
{
protected:
    BoxCollider2D& Box(const char* name, const Vector3f& position, const Vector2f& size = Vector2f(1, 1))
    {
        return AddBox(Make(name, position), size);
    }
};

// Each zigzag rises from (0, -1) to (0.25, 1) and falls to (0.5, -1), so the line y = 0 crosses it
// at x = 0.125 and 0.375. Only the nearer crossing may be kept: collider 3 is expected at x =
// 3.125, not 3.375.
TEST_F(Physics2DQueriesTest, ASegmentThroughManyMultiFixtureCollidersListsEachOnceInOrder)
{
    // 40 edge colliders of two crossed segments each: more colliders than
    // the hit index holds in place, every one met twice.
    std::vector<EdgeCollider2D*> edges;
    for (int i = 0; i < 40; ++i)
    {
        EdgeCollider2D& zigzag = Add<EdgeCollider2D>(Make("zigzag", Vector3f(float(i), 0, 0)));
        const Vector2f points[3] = {Vector2f(0, -1), Vector2f(0.25f, 1), Vector2f(0.5f, -1)};
        zigzag.SetPoints(points, 3);
        edges.push_back(&zigzag);
    }
    dynamic_array<RaycastHit2D> hits;
    ASSERT_EQ(40, LineCastAll2D(Vector2f(-0.5f, 0), Vector2f(40, 0), ~0, hits, -INFINITY, INFINITY));
    for (int i = 0; i < 40; ++i)
    {
        EXPECT_EQ(edges[size_t(i)], hits[size_t(i)].collider) << i;
        EXPECT_NEAR(float(i) + 0.125f, hits[size_t(i)].point.x, 1e-4) << "its first crossing";
    }
}

TEST_F(Physics2DQueriesTest, SegmentsListEachColliderOnceAtItsSmallestFraction)
{
    // The 2 by 2 box around the origin contains the segment's start point, which makes it the hit
    // at fraction 0.
    BoxCollider2D& start = Box("start", Vector3f(0, 0, 0), Vector2f(2, 2));
    BoxCollider2D& far = Box("far", Vector3f(6, 0, 1));
    EdgeCollider2D& zigzag = Add<EdgeCollider2D>(Make("zigzag", Vector3f(3, 0, 2)));
    const Vector2f points[3] = {Vector2f(0, -1), Vector2f(0.5f, 1), Vector2f(1, -1)};
    zigzag.SetPoints(points, 3);
    ASSERT_EQ(2u, zigzag.GetFixtures().size());
    BoxCollider2D& trigger = Box("trigger", Vector3f(8, 0, 0));
    trigger.m_IsTrigger = true;
    // The trigger flag was written straight into the field, so the shapes are built again for the
    // fixtures to take it up.
    trigger.RecreateShapes(false, nullptr);

    dynamic_array<RaycastHit2D> hits;
    ASSERT_EQ(4, LineCastAll2D(Vector2f(0, 0), Vector2f(10, 0), ~0, hits, -INFINITY, INFINITY));
    EXPECT_EQ(&start, hits[0].collider) << "the collider the segment starts in";
    EXPECT_EQ(0.0f, hits[0].fraction);
    EXPECT_EQ(0.0f, hits[0].distance);
    EXPECT_EQ(Vector2f(-1, 0), hits[0].normal) << "back along the segment";
    EXPECT_EQ(&zigzag, hits[1].collider) << "two fixtures, one hit";
    // The zigzag stands at x = 3 and its first edge meets y = 0 a quarter further on. On a segment
    // of length 10 the distance 3.25 is the fraction 0.325.
    EXPECT_NEAR(0.325f, hits[1].fraction, 1e-5);
    EXPECT_NEAR(3.25f, hits[1].distance, 1e-5);
    EXPECT_EQ(&far, hits[2].collider);
    EXPECT_NEAR(5.5f, hits[2].point.x, 1e-2);
    EXPECT_EQ(&trigger, hits[3].collider);

    // The unrestricted query finds four colliders, and each row takes some away. In the third row
    // the depths 2 and 1 leave the zigzag at z = 2 and the far box at z = 1, while the start box
    // and the trigger at z = 0 drop out. In the last row none of the colliders is on layer 3.
    const struct
    {
        bool hitTriggers, startInside;
        int layerMask;
        float depth1, depth2;
        int expected;
    } rows[] = {
        {false, true, ~0, -INFINITY, INFINITY, 3},  // the trigger goes
        {true, false, ~0, -INFINITY, INFINITY, 3},  // left from inside: Box2D reports no hit of the start box
        {true, true, ~0, 2.0f, 1.0f, 2},            // both ends included, given the wrong way round
        {true, true, 1 << 3, -INFINITY, INFINITY, 0},
    };
    for (const auto& row : rows)
    {
        settings->m_RaycastsHitTriggers = row.hitTriggers;
        settings->m_RaycastsStartInColliders = row.startInside;
        hits.clear();
        EXPECT_EQ(row.expected, LineCastAll2D(Vector2f(0, 0), Vector2f(10, 0), row.layerMask, hits, row.depth1, row.depth2))
            << row.hitTriggers << row.startInside << " mask " << row.layerMask << " depths " << row.depth1;
    }
    dynamic_array<Collider2D*> holding;
    EXPECT_EQ(1, OverlapPointAll2D(Vector2f(0.5f, 0.5f), ~0, holding, -INFINITY, INFINITY));
    // The same point lies in the same box, but the box's depth of 0 is below the range from 0.5 to
    // 3.
    EXPECT_EQ(0, OverlapPointAll2D(Vector2f(0.5f, 0.5f), ~0, holding, 0.5f, 3.0f));
}

TEST_F(Physics2DQueriesTest, TheCamerasRayMeetsCollidersInTheirPlanesNearestFirst)
{
    // The body sits on the parent and the collider on the child, so the test can tell the body's
    // object from the collider's own.
    GameObject& owner = Make("owner", Vector3f(0, 0, 5));
    Add<Rigidbody2D>(owner).SetGravityScale(0.0f);
    BoxCollider2D& back = AddBox(Make("back", Vector3f(0, 0, 5), &TransformOf(owner)), Vector2f(2, 2));
    BoxCollider2D& front = Box("front", Vector3f(0, 0, 0), Vector2f(2, 2));
    // With an infinite distance the expected fraction is the length along the ray, otherwise the
    // share of the given distance. The slanted ray moves 3 in x while it covers 10 in z, so it
    // reaches the front box at x = 0 after 10 * sqrt(1.09) = 10.440307. The ray from z = 10 looks
    // down and meets the back box first, after 5.
    const struct
    {
        Vector3f origin, direction;
        float distance;
        const BoxCollider2D* first;
        float fraction;
    } rows[] = {
        {Vector3f(0.5f, 0.5f, -10), Vector3f(0, 0, 1), INFINITY, &front, 10.0f},
        {Vector3f(0.5f, 0.5f, 10), Vector3f(0, 0, -1), INFINITY, &back, 5.0f},
        {Vector3f(0.5f, 0.5f, -10), Vector3f(0, 0, 2), 20.0f, &front, 0.5f},  // normalised; 10 of 20
        {Vector3f(-3, 0.5f, -10), Vector3f(0.3f, 0, 1), INFINITY, &front, 10.440307f},
        {Vector3f(0.5f, 0.5f, -10), Vector3f(1, 0, 0), INFINITY, nullptr, 0.0f},  // no z: no hit
        {Vector3f(0.5f, 0.5f, -10), Vector3f(0, 0, 1), 5.0f, nullptr, 0.0f},     // short of both
    };
    IPhysics2D* physics = GetIPhysics2D();
    for (const auto& row : rows)
    {
        RaycastHit2D hit;
        const bool found = physics->IntersectRay(Ray(row.origin, Normalize(row.direction)), ~0u, hit, row.distance);
        ASSERT_EQ(row.first != nullptr, found) << row.origin.x << ", " << row.origin.z;
        if (!found)
            continue;
        EXPECT_EQ(row.first, hit.collider);
        EXPECT_NEAR(row.fraction, hit.fraction, 1e-4);
        EXPECT_EQ(row.first == &back ? &owner : &front.GetGameObject(), physics->GetHitGameObject(hit))
            << "the body's object for a collider on a body";
    }
    dynamic_array<RaycastHit2D> hits;
    // Both boxes contain the point (0.5, 0.5), one at distance 10 and one at 15.
    EXPECT_EQ(2, IntersectRayAll(Vector3f(0.5f, 0.5f, -10), Vector3f(0, 0, 1), ~0, hits, INFINITY));
    // Straight along z the 2D segment has no length: only the start point's overlap finds anything.
    settings->m_RaycastsStartInColliders = false;
    EXPECT_EQ(0, IntersectRayAll(Vector3f(0.5f, 0.5f, -10), Vector3f(0, 0, 1), ~0, hits, INFINITY));
    EXPECT_EQ(nullptr, physics->GetHitGameObject(RaycastHit2D()));
}

TEST_F(Physics2DQueriesTest, TheFilterKeepsNonDynamicPairsDisabledCollidersLayersAndIgnoredPairsApart)
{
    // Without gravity the bodies do not fall away from the overlap before the contacts are read.
    settings->m_Gravity = Vector2f(0, 0);
    settings->OnAfterLoad(0);
    // Every pair overlaps at the origin; whether Box2D made a contact tells the filter's answer.
    auto pairTouches = [](Collider2D& a, Collider2D& b) {
        // Box2D may store the two fixtures of a contact in either order, so both are tried. Each
        // collider here is a single box, which makes its first fixture enough.
        for (b2ContactEdge* edge = a.GetBody()->GetContactList(); edge != nullptr; edge = edge->next)
            if ((edge->contact->GetFixtureA() == a.GetFixtures()[0] && edge->contact->GetFixtureB() == b.GetFixtures()[0]) ||
                (edge->contact->GetFixtureB() == a.GetFixtures()[0] && edge->contact->GetFixtureA() == b.GetFixtures()[0]))
                return true;
        return false;
    };
    // No Rigidbody2D is added here, so this box is the static partner for the others.
    BoxCollider2D& ground = Box("ground", Vector3f(0, 0, 0), Vector2f(4, 4));
    GameObject& kinematicObject = Make("kinematic", Vector3f(0, 0, 0));
    Add<Rigidbody2D>(kinematicObject).SetIsKinematic(true);
    BoxCollider2D& kinematic = AddBox(kinematicObject, Vector2f(1, 1));
    GameObject& dynamicObject = Make("dynamic", Vector3f(0.5f, 0, 0));
    Add<Rigidbody2D>(dynamicObject);
    BoxCollider2D& dynamic = AddBox(dynamicObject, Vector2f(1, 1));
    GameObject& layeredObject = Make("layered", Vector3f(-0.5f, 0, 0));
    layeredObject.SetLayer(5);
    Add<Rigidbody2D>(layeredObject);
    BoxCollider2D& layered = AddBox(layeredObject, Vector2f(1, 1));
    settings->m_LayerCollisionMatrix[5] &= ~1u;  // layer 5 and layer 0 apart
    // The matrix keeps one entry per layer, so the pair is stored twice. Clearing both bits makes
    // the answer the same whichever of the two layers is looked up.
    settings->m_LayerCollisionMatrix[0] &= ~(1u << 5);
    // New pairs are looked for during a step; until then the contact lists are empty.
    Step(1);
    EXPECT_FALSE(pairTouches(kinematic, ground)) << "neither is dynamic";
    EXPECT_TRUE(pairTouches(dynamic, ground));
    EXPECT_TRUE(pairTouches(dynamic, kinematic));
    EXPECT_FALSE(pairTouches(layered, ground)) << "the layer matrix";
    EXPECT_FALSE(pairTouches(layered, dynamic));

    // A disabled collider keeps no fixtures; an ignored pair makes no contact.
    manager->AddIgnoredPair(dynamic, kinematic);
    // The pair was added as dynamic, kinematic and is asked the other way round, so the order must
    // not matter. A collider paired with itself or with null is not ignored.
    EXPECT_TRUE(manager->IsCollisionIgnored(&kinematic, &dynamic));
    EXPECT_FALSE(manager->IsCollisionIgnored(&dynamic, &dynamic));
    EXPECT_FALSE(manager->IsCollisionIgnored(&dynamic, nullptr));
    // The contact between the two already exists from the first step. Refilter has the filter
    // asked again, and the next step then drops the contact.
    dynamic.Refilter();
    Step(1);
    EXPECT_FALSE(pairTouches(dynamic, kinematic));
    EXPECT_TRUE(pairTouches(dynamic, ground));
    dynamicObject.Deactivate(0);
    EXPECT_FALSE(manager->IsCollisionIgnored(&kinematic, &dynamic)) << "deactivation prunes the pair";
    EXPECT_EQ(0u, manager->GetIgnoredPairCount());
}
}  // namespace
}  // namespace orvex::test
