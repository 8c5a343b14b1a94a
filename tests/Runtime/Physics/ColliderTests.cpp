// Colliders: when a shape exists and on which actor, its flags and filter
// data, the pair filter's decisions, the primitive geometry with its floors,
// and stored boxes of the older version.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PhysicsScenes.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
namespace
{
// Adds nothing to PhysicsTest; it only gives these tests a group name of their own, so each one
// relies on the base fixture's set-up and tear-down.
class ColliderTest : public PhysicsTest
{
};

// Compares shape pointers through each switch of the component and its game object. A shape needs
// both switches on, and losing either one takes it away.
TEST_F(ColliderTest, AShapeExistsOnlyWhileEnabledAndActive)
{
    GameObject& object = Make("crate", Vector3f(0, 0, 0));
    BoxCollider& box = AddBox(object, Vector3f(1, 1, 1));
    physx::PxShape* shape = box.GetShape();
    ASSERT_NE(nullptr, shape);
    box.SetEnabled(true);
    EXPECT_EQ(shape, box.GetShape()) << "the same value rebuilds nothing";
    EXPECT_EQ(nullptr, box.GetAttachedRigidbody()) << "no body: a static actor of its own";

    object.SetActive(false);
    EXPECT_EQ(nullptr, box.GetShape());
    // Ends with the component enabled while the object is still inactive, so the later
    // SetActive(true) is by itself enough to bring the shape back.
    box.SetEnabled(false);
    box.SetEnabled(true);
    EXPECT_EQ(nullptr, box.GetShape()) << "inactive: never a shape, whatever SetEnabled says";
    object.SetActive(true);
    EXPECT_NE(nullptr, box.GetShape());
}

// A static collider switched off keeps its kit objects out of the scene; when it
// comes back it must be what its fields and transform say now, not what it was.
TEST_F(ColliderTest, AStaticColliderSwitchedBackOnIsAsItsStateNowSays)
{
    GameObject& object = Make("crate", Vector3f(0, 0, 0));
    BoxCollider& box = AddBox(object, Vector3f(1, 1, 1));
    // Falls along x = 0 from y = 10, so it meets the unit box only while that box stands at the
    // origin. Once moved to x = 5 the box spans 4.5 to 5.5 and the same ray misses.
    const Ray down(Vector3f(0, 10, 0), Vector3f(0, -1, 0));
    RaycastHit hit;
    ASSERT_TRUE(manager->Raycast(down, 100.0f, ~0u, hit));

    box.SetEnabled(false);
    EXPECT_EQ(nullptr, box.GetShape());
    EXPECT_FALSE(manager->Raycast(down, 100.0f, ~0u, hit)) << "out of the scene while off";
    // Switching off a collider that is already off must change nothing, in particular not the kept
    // objects that the next SetEnabled(true) builds on.
    box.SetEnabled(false);

    // Changed while off: the place, the layer and the trigger flag, then the size too.
    object.QueryComponent<Transform>()->SetPosition(Vector3f(5, 0, 0));
    object.SetLayer(4);
    box.SetIsTrigger(true);
    box.SetEnabled(true);
    ASSERT_NE(nullptr, box.GetShape());
    // A miss at x = 0 would also fit a box that never came back, so the actor's pose is read next
    // to show where it went.
    EXPECT_FALSE(manager->Raycast(down, 100.0f, ~0u, hit)) << "not left where it was";
    EXPECT_NEAR(5.0f, box.GetShape()->getActor()->getGlobalPose().p.x, 1e-5);
    // The layer sits in the low byte of word0; the mask keeps the word's other bits out of the
    // comparison.
    EXPECT_EQ(4u, box.GetShape()->getQueryFilterData().word0 & 0xFFu);
    EXPECT_TRUE(box.GetShape()->getFlags() & physx::PxShapeFlag::eTRIGGER_SHAPE);
    // PhysX does not allow a shape to be a trigger and a simulation shape at once, so both flags
    // have to change together when the trigger setting does.
    EXPECT_FALSE(box.GetShape()->getFlags() & physx::PxShapeFlag::eSIMULATION_SHAPE);

    box.SetEnabled(false);
    box.SetIsTrigger(false);
    // A side of 4 around y = 0 puts the top face at y = 2, which is the hit height expected below.
    // The old unit box would give 0.5.
    box.SetSize(Vector3f(4, 4, 4));
    box.SetEnabled(true);
    ASSERT_NE(nullptr, box.GetShape());
    EXPECT_TRUE(box.GetShape()->getFlags() & physx::PxShapeFlag::eSIMULATION_SHAPE);
    ASSERT_TRUE(manager->Raycast(Ray(Vector3f(5, 10, 0), Vector3f(0, -1, 0)), 100.0f, ~0u, hit));
    EXPECT_NEAR(2.0f, hit.point.y, 1e-4) << "the new size";
    EXPECT_EQ(&box, hit.collider);

    // A body added while off takes the shape; one destroyed while off leaves it static again.
    box.SetEnabled(false);
    // The collider is off when the body arrives, so it has no shape to hand over; the attachment
    // has to be worked out when it is enabled.
    Rigidbody& body = Add<Rigidbody>(object);
    box.SetEnabled(true);
    EXPECT_EQ(&body, box.GetAttachedRigidbody());
    box.SetEnabled(false);
    // The body reference is dead from here on. The collider, still off, must not keep the body or
    // its actor as the place its shape returns to.
    DestroyObjectChecked(&body);
    box.SetEnabled(true);
    ASSERT_NE(nullptr, box.GetShape());
    EXPECT_EQ(physx::PxActorType::eRIGID_STATIC, box.GetShape()->getActor()->getType());

    // Destroyed while off: the kept objects go with it (the leak checker's part).
    box.SetEnabled(false);
    DestroyObjectChecked(&box);
    EXPECT_FALSE(manager->Raycast(Ray(Vector3f(5, 10, 0), Vector3f(0, -1, 0)), 100.0f, ~0u, hit));
}

TEST_F(ColliderTest, ShapesHangOnTheNearestBodyAndLeaveItOneByOne)
{
    GameObject& root = Make("body", Vector3f(0, 5, 0));
    Rigidbody& body = Add<Rigidbody>(root);
    BoxCollider& own = AddBox(root, Vector3f(1, 1, 1));
    GameObject& child = Make("child", Vector3f(2, 5, 0), root.QueryComponent<Transform>());
    SphereCollider& sphere = Add<SphereCollider>(child);
    ASSERT_EQ(&body, own.GetAttachedRigidbody());
    ASSERT_EQ(&body, sphere.GetAttachedRigidbody());
    EXPECT_EQ(2u, body.GetActor()->getNbShapes());
    physx::PxTransform local = sphere.GetShape()->getLocalPose();
    EXPECT_NEAR(2.0f, local.p.x, 1e-5) << "placed relative to the body";

    sphere.SetEnabled(false);
    EXPECT_EQ(1u, body.GetActor()->getNbShapes()) << "only its own shape left the body";
    EXPECT_NE(nullptr, own.GetShape());

    // With the body ignored (as when it loses its actor) the collider stands alone.
    sphere.SetEnabled(true);
    // The current shape has to leave the body before a new one is built. The body itself still
    // exists at this point, so the missing attachment checked below comes from ignoring it, not
    // from its absence.
    sphere.Cleanup();
    sphere.RecreateWithIgnoredBody(&body);
    ASSERT_NE(nullptr, sphere.GetShape());
    EXPECT_EQ(nullptr, sphere.GetAttachedRigidbody());
    EXPECT_EQ(physx::PxActorType::eRIGID_STATIC, sphere.GetShape()->getActor()->getType());

    // Destroying the body moves its colliders to static actors of their own.
    DestroyObjectChecked(&body);
    // The collider sits on the same game object as the destroyed body and outlives it, so it is
    // still valid to query here.
    ASSERT_NE(nullptr, own.GetShape());
    EXPECT_EQ(physx::PxActorType::eRIGID_STATIC, own.GetShape()->getActor()->getType());
}

// A body's shapes meet other bodies where they are now, however the body got
// them: shapes added after it has stepped (one added among others, one added
// last), and shapes it had when it stepped that were moved or made a trigger.
TEST_F(ColliderTest, BallsRestOnAPlatformsPadsWhereverThePadsAreNow)
{
    GameObject& root = Make("platform", Vector3f(0, 0, 0));
    // Kinematic, so neither gravity nor the landing balls move the platform, and the expected
    // resting heights stay fixed.
    Add<Rigidbody>(root).SetIsKinematic(true);
    // Each pad is a child with a box 0.2 thick, so its top face is at y = 0.1. The pads have no
    // body of their own and become shapes of the platform's actor.
    auto pad = [&](const char* name, float x) -> BoxCollider& {
        GameObject& child = Make(name, Vector3f(x, 0, 0), root.QueryComponent<Transform>());
        return AddBox(child, Vector3f(2, 0.2f, 2));
    };
    struct Drop
    {
        const char* where;
        Vector3f at;
        bool held;
    };
    // Drops one ball per entry, runs them all through the same 120 steps, then checks each and
    // destroys it so that the next call starts with an empty platform. The drop points lie 4
    // apart, so the balls do not touch one another.
    auto dropBalls = [&](std::initializer_list<Drop> drops) {
        std::vector<GameObject*> balls;
        for (const Drop& drop : drops)
        {
            GameObject& ball = Make(drop.where, drop.at);
            Add<SphereCollider>(ball);
            Add<Rigidbody>(ball);
            balls.push_back(&ball);
        }
        Step(120);
        size_t i = 0;
        for (const Drop& drop : drops)
        {
            // A ball of radius 0.5 on a pad whose top is at 0.1 rests with its centre at 0.6. One
            // that finds no pad has nothing under it and drops past -1.
            if (drop.held)
                EXPECT_NEAR(0.6f, PositionOf(*balls[i]).y, 0.02f) << drop.where;
            else
                EXPECT_LT(PositionOf(*balls[i]).y, -1.0f) << drop.where;
            // The index moves on only here, after the checks above have used it, which keeps the
            // balls in step with their drops.
            DestroyObjectChecked(balls[i++]);
        }
    };
    BoxCollider& a = pad("a", -6);
    BoxCollider& b = pad("b", -2);
    // Separates the two kinds of pad: a and b belong to the body when it steps, c and d join an
    // actor that has already been simulated.
    Step(1);
    pad("c", 2);
    pad("d", 6);
    // Were the pads on static actors of their own, the balls would land just the same and the test
    // would prove nothing about a body's shapes.
    ASSERT_EQ(4u, a.GetAttachedRigidbody()->GetActor()->getNbShapes());
    dropBalls({{"on a pad added among others", Vector3f(2, 2, 0), true},
               {"on the pad added last", Vector3f(6, 2, 0), true},
               {"on a pad it stepped with", Vector3f(-2, 2, 0), true}});

    // Moves the pad's box but not its game object: it now covers z 3 to 5. The ball dropped at z =
    // 0 must miss it and the one at z = 4 must land.
    b.SetCenter(Vector3f(0, 0, 4));
    a.SetIsTrigger(true);
    dropBalls({{"on the pad made a trigger", Vector3f(-6, 2, 0), false},
               {"where the moved pad was", Vector3f(-2, 2, 0), false},
               {"where the moved pad is", Vector3f(-2, 2, 4), true},
               {"on the pad added last, again", Vector3f(6, 2, 0), true}});
}

// A body's actor is made anew whenever it goes out of the scene and back in.
// Whatever order the components and the hierarchy wake in, every collider must
// end on the new actor, never on a static actor of its own.
TEST_F(ColliderTest, SwitchedOffAndOnEveryColliderComesBackOnItsBodysNewActor)
{
    // The order in which components are added is the order varied here. With the collider first,
    // it exists before there is any body and has to move over to the body's actor when that is
    // added.
    for (const bool colliderFirst : {false, true})
    {
        SCOPED_TRACE(colliderFirst ? "collider listed before the body" : "body listed first");
        GameObject& root = Make("body", Vector3f(0, 5, 0));
        BoxCollider* own = colliderFirst ? &AddBox(root, Vector3f(1, 1, 1)) : nullptr;
        Rigidbody& body = Add<Rigidbody>(root);
        if (own == nullptr)
            own = &AddBox(root, Vector3f(1, 1, 1));
        GameObject& child = Make("child", Vector3f(2, 5, 0), root.QueryComponent<Transform>());
        SphereCollider& sphere = Add<SphereCollider>(child);
        ASSERT_EQ(2u, body.GetActor()->getNbShapes());

        // The second round starts from an actor that was itself remade, so anything left behind by
        // the first switch would show up here.
        for (int round = 0; round < 2; ++round)
        {
            root.SetActive(false);
            EXPECT_EQ(nullptr, own->GetShape());
            EXPECT_EQ(nullptr, sphere.GetShape());
            root.SetActive(true);
            EXPECT_EQ(&body, own->GetAttachedRigidbody());
            EXPECT_EQ(&body, sphere.GetAttachedRigidbody());
            ASSERT_NE(nullptr, body.GetActor());
            // Exactly two: fewer means a collider stayed behind on an actor of its own, more means
            // an old shape was added again without being removed.
            EXPECT_EQ(2u, body.GetActor()->getNbShapes());
            EXPECT_NE(nullptr, body.GetActor()->getScene());
        }
        // The child alone switched off and on again hangs on the same actor.
        physx::PxRigidDynamic* actor = body.GetActor();
        // Only the child's shape should come and go here. The body's own object stays active, so
        // its actor pointer must survive unchanged.
        child.SetActive(false);
        child.SetActive(true);
        EXPECT_EQ(actor, body.GetActor());
        EXPECT_EQ(&body, sphere.GetAttachedRigidbody());

        const float before = PositionOf(root).y;
        // Having a scene and two shapes does not yet show that the new actor is simulated; falling
        // does.
        Step(10);
        EXPECT_LT(PositionOf(root).y, before - 0.01f) << "the body falls with its shapes";
        // Takes the child along and clears the spot, because the next component order builds its
        // body at the same position.
        DestroyObjectChecked(&root);
    }
}

// Follows one trigger sphere on a moving body through changes of the body's mode and of the layer,
// reading the shape afresh after each change because it may have been rebuilt.
TEST_F(ColliderTest, FlagsAndFilterDataFollowTheTriggerTheLayerAndTheBody)
{
    GameObject& object = Make("mover", Vector3f(0, 0, 0));
    object.SetLayer(9);
    Rigidbody& body = Add<Rigidbody>(object);
    body.SetCollisionDetectionMode(2);
    SphereCollider& sphere = Add<SphereCollider>(object);
    sphere.SetIsTrigger(true);
    const uint32_t flags = sphere.GetShape()->getFlags();
    EXPECT_TRUE(flags & physx::PxShapeFlag::eSCENE_QUERY_SHAPE);
    EXPECT_TRUE(flags & physx::PxShapeFlag::eTRIGGER_SHAPE);
    EXPECT_FALSE(flags & physx::PxShapeFlag::eSIMULATION_SHAPE) << "a trigger on a moving body never simulates";

    const physx::PxFilterData simulation = sphere.GetShape()->getSimulationFilterData();
    EXPECT_EQ(9u, simulation.word0 & 0xFFu);
    // The dynamic bit 2 and the mode's bits 12 combine to 14. These bits are in the simulation
    // data only; word2 of the query data stays 0.
    EXPECT_EQ(2u | 12u, simulation.word2) << "a dynamic body in continuous-dynamic mode";
    // The collider's pointer is split over word1 and word3, so both words are needed to get back
    // from a shape to its collider.
    EXPECT_EQ(&sphere, UnpackColliderHandle(simulation.word1, simulation.word3));
    EXPECT_EQ(0u, sphere.GetShape()->getQueryFilterData().word2);

    body.SetDetectCollisions(false);
    EXPECT_TRUE(sphere.GetShape()->getSimulationFilterData().word2 & 16u) << "rebuilt with collisions disabled";
    object.SetLayer(4);
    EXPECT_EQ(4u, sphere.GetShape()->getQueryFilterData().word0 & 0xFFu);
}

// A collider class still held by a placeholder (the character controller)
// sits under the collider base: the colliders' messages must pass it by.
TEST_F(ColliderTest, CollidersNotBuiltYetIgnoreTheColliderMessages)
{
    GameObject& object = Make("controller", Vector3f(0, 0, 0));
    // There is no check on the outcome after this one: the test passes if the layer change, the
    // moves, the step and the interpolation callback all run without touching the placeholder as
    // if it were a collider.
    ASSERT_NE(nullptr, AddComponent(object, 143));
    object.SetLayer(5);
    object.QueryComponent<Transform>()->SetPosition(Vector3f(1, 2, 3));
    Step(1);
    GetPlayerLoopCallbacks().Run(kPhysicsInterpolate);
    object.QueryComponent<Transform>()->SetPosition(Vector3f(0, 0, 0));
}

// The pair filter by the words of both records.
TEST_F(ColliderTest, ThePairFilterSuppressesSolvesOrReportsByTheRecords)
{
    // These are bits of word2. The continuous-dynamic value 12 contains the continuous bit 4, so a
    // body in that mode also counts as continuous when tested for that bit.
    constexpr uint32_t kStatic = 1, kDynamic = 2, kContinuous = 4, kContinuousDynamic = 12, kDisabled = 16;
    struct Row
    {
        const char* name;
        physx::PxFilterData a, b;
        uint32_t attributesA;
        bool suppressed;
        uint16_t flags;
    };
    // The rows for continuous bodies fix when 2049 is added to the plain 1025: a continuous body
    // gains it against a static one but not against another continuous body, while a
    // continuous-dynamic body gains it against a plain dynamic one. The report request travels in
    // word0.
    const Row rows[] = {
        {"plain pair", {0, 0, kDynamic, 0}, {0, 0, kStatic, 0}, 0, false, 1025},
        {"collisions disabled", {0, 0, kDynamic | kDisabled, 0}, {0, 0, kStatic, 0}, 0, true, 0},
        {"trigger", {0, 0, kDynamic, 0}, {0, 0, kStatic, 0}, physx::PxFilterObjectFlagTrigger, false, 20},
        {"reports requested", {Collider::kReportStay, 0, kDynamic, 0}, {0, 0, kStatic, 0}, 0, false, 1025 | 0x21C},
        {"continuous against static", {0, 0, kDynamic | kContinuous, 0}, {0, 0, kStatic, 0}, 0, false, 1025 | 2049},
        {"continuous against continuous", {0, 0, kDynamic | kContinuous, 0}, {0, 0, kDynamic | kContinuous, 0}, 0,
         false, 1025},
        {"continuous dynamic against dynamic", {0, 0, kDynamic | kContinuousDynamic, 0}, {0, 0, kDynamic, 0}, 0,
         false, 1025 | 2049},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Starts with all bits set, so a filter that returned without writing its flags would
        // fail. Even the suppressed row expects a written 0.
        uint16_t flags = 0xFFFF;
        // No constant block is passed, and the second object's attributes are 0 in each row, so
        // the trigger row has its trigger on the first side.
        const uint32_t result = PairFilterShader(row.attributesA, row.a, 0, row.b, flags, nullptr, 0);
        EXPECT_EQ(row.suppressed ? physx::PxFilterFlag::eSUPPRESS : physx::PxFilterFlag::eDEFAULT, result);
        EXPECT_EQ(row.flags, flags);
    }
}

// A stored layer matrix alone.
struct StoredMatrix
{
    // Takes the manager's place when writing, so that bytes holding just the matrix can be read
    // into the live manager. Each of the 32 words is one layer's row with a bit per other layer;
    // all ones means everything collides.
    DECLARE_SERIALIZE(PhysicsManager)
    std::vector<uint32_t> words = std::vector<uint32_t>(32, 0xFFFFFFFFu);
};
template<class TransferFunction>
void StoredMatrix::Transfer(TransferFunction& transfer)
{
    // The name has to be the one the manager stores its matrix under, since the converting reader
    // matches the fields through the type tree.
    transfer.Transfer(words, "m_LayerCollisionMatrix");
}

TEST_F(ColliderTest, BodiesOnLayersThatIgnoreEachOtherFallThrough)
{
    // One metre thick and centred at -0.5, so its top is at y = 0 and a ball of radius 0.5 comes
    // to rest at 0.5. It reaches 5 m each way, which puts all three balls above it.
    GameObject& floor = Make("floor", Vector3f(0, -0.5f, 0));
    floor.SetLayer(8);
    AddBox(floor, Vector3f(10, 1, 10));
    GameObject& a = Make("ignored", Vector3f(-2, 1, 0));
    a.SetLayer(9);
    Add<SphereCollider>(a);
    Add<Rigidbody>(a);
    GameObject& b = Make("colliding", Vector3f(2, 1, 0));
    Add<SphereCollider>(b);
    Add<Rigidbody>(b);
    // Stays on the default layer like the colliding ball, so the matrix does not affect it; only
    // the ignored collider pair can let it through.
    GameObject& c = Make("ignored pair", Vector3f(0, 1, 3));
    SphereCollider& cSphere = Add<SphereCollider>(c);
    Add<Rigidbody>(c);
    // Layer 9 does not collide with layer 8 (the filter asks word 9 for bit 8).
    StoredMatrix stored;
    // Clears the pair in both rows to keep the matrix symmetric: word 9 becomes 0xFFFFFEFF and
    // word 8 becomes 0xFFFFFDFF.
    stored.words[9] &= ~(1u << 8);
    stored.words[8] &= ~(1u << 9);
    ASSERT_TRUE(ReadObjectBytes(*manager, WriteValueBytes(stored), ValueTypeTree(stored), Reader::Converting));
    Collider* floorCollider = floor.QueryComponent<Collider>();
    Collider::IgnoreCollision(cSphere, *floorCollider);
    Step(60);
    EXPECT_LT(PositionOf(a).y, -1.0f);
    EXPECT_NEAR(0.5f, PositionOf(b).y, 0.05f);
    EXPECT_LT(PositionOf(c).y, -1.0f) << "an ignored pair never touches";
}

TEST_F(ColliderTest, PrimitiveGeometryKeepsItsFloorsAndFollowsTheScale)
{
    GameObject& object = Make("shapes", Vector3f(0, 0, 0));
    BoxCollider& box = AddBox(object, Vector3f(0, 1, 1));
    physx::PxBoxGeometry boxGeometry;
    ASSERT_TRUE(box.GetShape()->getBoxGeometry(boxGeometry));
    // Half of a zero side would be 0, and PhysX accepts only positive half extents, so a tiny
    // floor is used. The y side shows the normal path: 1 becomes 0.5.
    EXPECT_EQ(1.1920929e-7f, boxGeometry.halfExtents.x);
    EXPECT_FLOAT_EQ(0.5f, boxGeometry.halfExtents.y);

    GameObject& round = Make("round", Vector3f(5, 0, 0));
    SphereCollider& sphere = Add<SphereCollider>(round);
    sphere.SetRadius(0.0f);
    physx::PxSphereGeometry sphereGeometry;
    ASSERT_TRUE(sphere.GetShape()->getSphereGeometry(sphereGeometry));
    EXPECT_EQ(1e-5f, sphereGeometry.radius);
    sphere.SetRadius(0.5f);
    // The sphere cannot become an ellipsoid, so one factor has to be picked: 0.5 times the largest
    // of 2, 1 and 1 gives 1.
    round.QueryComponent<Transform>()->SetLocalScale(Vector3f(2, 1, 1));
    ASSERT_TRUE(sphere.GetShape()->getSphereGeometry(sphereGeometry));
    EXPECT_FLOAT_EQ(1.0f, sphereGeometry.radius) << "the largest axis of a non-uniform scale";

    GameObject& pill = Make("pill", Vector3f(-5, 0, 0));
    CapsuleCollider& capsule = Add<CapsuleCollider>(pill);
    capsule.SetRadius(0.5f);
    // The two caps alone take 2 x 0.5 = 1, so a height of 0.4 would leave a cylinder of -0.6. The
    // floor replaces it, and half of that floor is the 0.5e-5 expected below.
    capsule.SetHeight(0.4f);
    physx::PxCapsuleGeometry capsuleGeometry;
    ASSERT_TRUE(capsule.GetShape()->getCapsuleGeometry(capsuleGeometry));
    EXPECT_FLOAT_EQ(0.5e-5f, capsuleGeometry.halfHeight) << "shorter than its two caps: a near-sphere";
    capsule.SetDirection(2);
    const physx::PxTransform pose = capsule.GetShape()->getActor()->getGlobalPose();
    // A PhysX capsule lies along its own X axis, so turning (1, 0, 0) by the actor's rotation
    // gives its direction in the world. Either sign along Z is right, as the capsule is symmetric,
    // hence the absolute value below.
    const Vector3f axis = RotateVectorByQuat(Quaternionf(pose.q.x, pose.q.y, pose.q.z, pose.q.w), Vector3f(1, 0, 0));
    EXPECT_NEAR(0.0f, axis.x, 1e-5);
    EXPECT_NEAR(1.0f, std::fabs(axis.z), 1e-5) << "direction 2 lies along the game object's Z";
    capsule.SetDirection(7);  // outside 0-2: as X
    float radius = 0, height = 0;
    capsule.ComputeCapsuleGeometry(radius, height);
    EXPECT_FLOAT_EQ(0.5f, radius);
}

// A box stored before sizes: half extents, doubled on reading.
struct StoredBoxVersion1
{
    // Written in place of a BoxCollider, with the one field the old layout needs for this test.
    DECLARE_SERIALIZE(BoxCollider)
    Vector3f extents = Vector3f(0.5f, 1, 2);
};
template<class TransferFunction>
void StoredBoxVersion1::Transfer(TransferFunction& transfer)
{
    // Marks the bytes as version 1; this is what tells the box's reading code that it has half
    // extents to double and not a size.
    transfer.SetVersion(1);
    transfer.Transfer(extents, "m_Extents");
}

TEST_F(ColliderTest, AVersionOneBoxReadsItsExtentsAsHalfTheSize)
{
    GameObject& object = Make("old", Vector3f(0, 0, 0));
    BoxCollider& box = AddBox(object, Vector3f(1, 1, 1));
    StoredBoxVersion1 stored;
    ASSERT_TRUE(ReadObjectBytes(box, WriteValueBytes(stored), ValueTypeTree(stored), Reader::Converting));
    // The stored (0.5, 1, 2) doubles to (1, 2, 4). The box began as a unit cube, so y and z show
    // that the stored value was really taken over.
    EXPECT_EQ(Vector3f(1, 2, 4), box.GetSize());
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        // Detached: the bytes name the original's game object.
        auto& copy = *static_cast<BoxCollider*>(
            Object::Produce(BoxCollider::kClassID, 0, kMemBaseObject, kCreateDefault));
        // These bytes are written by the box itself in its present form, so the size must come
        // back as it is: a reader that doubled again would give (2, 4, 8).
        ASSERT_TRUE(ReadObjectBytes(copy, WriteObjectBytes(box, 0), ObjectTypeTree(box), reader));
        EXPECT_EQ(Vector3f(1, 2, 4), copy.GetSize());
        // Reading gave the copy a link to the original's game object, which never took it in as a
        // component. The link is cut before the copy is destroyed so that its destruction does not
        // reach that object.
        copy.SetGameObjectInternal(nullptr);
        DestroySingleObject(&copy);
    }
}
}  // namespace
}  // namespace orvex::test
