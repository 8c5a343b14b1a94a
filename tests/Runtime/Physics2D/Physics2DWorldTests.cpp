// The 2D module as a game meets it: a scene written to a level and loaded
// through the background loader, run by the fixed steps the time manager
// grants in the player loop's order (fixed behaviours, slot 12, then slot 11
// once per frame); and the same kind of scene against Box2D's own API.
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <cmath>
#include <string>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Physics2D/Box2DBuild.h"
#include "Runtime/Preload/LoadOperation.h"
#include "Runtime/Preload/PreloadManager.h"
#include "tests/support/Physics2DScenes.h"
#include "tests/support/PreloadFixtures.h"

namespace orvex::test
{
namespace
{
// Runs whole scenes and checks the poses that come out of them. The first test writes objects to a
// level file, loads them back through the preload manager and plays 400 frames with Frame, which
// keeps the player loop's order. The second builds the same world twice, once with components and
// once with plain Box2D calls, and compares the two after every step. Loading leaves a preload
// manager and objects from files behind, which this fixture's TearDown clears after the base class
// has finished.
class Physics2DWorldTest : public Physics2DTest
{
protected:
    void TearDown() override
    {
        Physics2DTest::TearDown();
        DestroyPreloadManager();
        DestroyObjectsFromFiles();
    }
    // One frame of 1/50 s: the fixed steps it grants, then the smoothing pass.
    template<class EachStep>
    static void Frame(EachStep eachStep)
    {
        TimeManager& time = GetTimeManager();
        // Update advances the clock, and StepFixed then returns true once for each fixed step that
        // is due, so a frame may hold none, one or several.
        time.Update();
        while (time.StepFixed())
        {
            // Behaviours run before the world steps, because Box2D uses up the forces applied
            // since the last step in the next one.
            GetFixedBehaviourManager().Update();
            GetPlayerLoopCallbacks().Run(kPhysics2DFixedUpdate);
            // The callback sits between the step and the smoothing pass, so it sees the Transforms
            // as the step wrote them.
            eachStep();
        }
        GetPlayerLoopCallbacks().Run(kPhysics2DPostStep);
    }
    static GameObject* Loaded(const char* name)
    {
        return static_cast<GameObject*>(FindLoadedObjectNamed(GameObject::kClassID, name));
    }
};

TEST_F(Physics2DWorldTest, ALoadedSceneDropsItsBodyOntoAMovingPlatformWhereItSleeps)
{
    settings->m_Gravity = Vector2f(0.0f, -20.0f);
    settings->OnAfterLoad(0);
    std::string path;
    {
        auto& ice = *static_cast<PhysicsMaterial2D*>(
            Object::Produce(PhysicsMaterial2D::kClassID, 0, kMemBaseObject, kCreateDefault));
        ice.SetName("ice");
        ice.friction = 0.05f;
        GameObject& ground = Make("ground", Vector3f(0, -0.5f, 0));
        BoxCollider2D& floor = Add<BoxCollider2D>(ground);
        floor.m_Size = Vector2f(40, 1);
        floor.m_Material = &ice;
        EdgeCollider2D& wall = Add<EdgeCollider2D>(ground);
        // Three points make two edges. The upright one at x = -20 is the wall that stops the sled.
        wall.m_Points = {Vector2f(-20, 0.5f), Vector2f(-20, 10), Vector2f(-19, 10)};
        GameObject& platform = Make("platform", Vector3f(6, 2, 0));
        Rigidbody2D& lift = Add<Rigidbody2D>(platform);
        lift.m_IsKinematic = true;
        Add<BoxCollider2D>(platform).m_Size = Vector2f(4, 0.5f);
        GameObject& crate = Make("crate", Vector3f(6, 4, 0));
        Rigidbody2D& crateBody = Add<Rigidbody2D>(crate);
        crateBody.m_Interpolate = 1;
        crateBody.m_Mass = 2.0f;
        // Child positions are given in world space. The box reaches down to 4 - 0.5 and the wheel
        // to 3.75 - 0.25, both 3.5, so the crate can rest level on the two.
        Add<BoxCollider2D>(Make("crate box", Vector3f(6.25f, 4, 0), &TransformOf(crate))).m_Size = Vector2f(1, 1);
        Add<CircleCollider2D>(Make("crate wheel", Vector3f(5.5f, 3.75f, 0), &TransformOf(crate))).m_Radius = 0.25f;
        GameObject& sled = Make("sled", Vector3f(-10, 0.5f, 0));
        Add<Rigidbody2D>(sled);
        Add<CircleCollider2D>(sled).m_Radius = 0.5f;
        Add<ConstantForce2D>(sled).m_Force = Vector2f(-4, 0);
        TestFileBuilder scene;
        scene.Add(ice);
        // Only the roots are listed, and the crate's two child objects come along with its
        // hierarchy.
        for (GameObject* root : {&ground, &platform, &crate, &sled})
            scene.AddHierarchy(*root);
        path = scene.Write("physics2d_drop.level");
        // Writing the scene must have removed the originals, or the lookups after the load could
        // find them instead of the loaded objects.
        ASSERT_EQ(nullptr, Loaded("crate"));
    }
    EXPECT_EQ(1, GetWorld()->GetBodyCount()) << "the written objects took their bodies along";
    LoadSceneOperation* load = LoadSceneOperation::Create(path, "", 1, LoadSceneOperation::kLoadAdditive, true);
    // The number of rounds is limited, so a load that never finishes fails the assertion below and
    // does not hang the test.
    for (int i = 0; i < 10000 && !load->IsDone(); ++i)
        GetPreloadManager().UpdatePerFrame();
    ASSERT_TRUE(load->IsDone());
    load->Release();
    GameObject* crate = Loaded("crate");
    GameObject* platform = Loaded("platform");
    GameObject* sled = Loaded("sled");
    GameObject* ground = Loaded("ground");
    ASSERT_TRUE(crate != nullptr && platform != nullptr && sled != nullptr && ground != nullptr);
    auto* body = crate->QueryComponent<Rigidbody2D>();
    ASSERT_NE(nullptr, body);
    ASSERT_NE(nullptr, body->GetBody());
    EXPECT_FLOAT_EQ(2.0f, body->GetBody()->GetMass());
    dynamic_array<Collider2D*> attached;
    EXPECT_EQ(2, body->GetAttachedColliders(attached)) << "both child colliders on the crate's body";
    auto* floor = ground->QueryComponent<BoxCollider2D>();
    // The ground has no Rigidbody2D, so its colliders are attached to the world's shared ground
    // body.
    ASSERT_EQ(GetGroundBody(), floor->GetBody());
    EXPECT_FLOAT_EQ(0.05f, floor->GetFixtures()[0]->GetFriction()) << "the loaded material";
    EXPECT_EQ(2u, ground->QueryComponent<EdgeCollider2D>()->GetFixtures().size());

    // Every frame now lasts 1/50 s whatever the real time, so 400 frames are 8 seconds of play on
    // any machine.
    GetTimeManager().SetCaptureFramerate(50);
    Transform& lift = TransformOf(*platform);
    int steps = 0;
    bool crateFollowsItsBody = true;
    int smoothedFrames = 0;
    for (int frame = 0; frame < 400; ++frame)
    {
        // The platform's script slides it to the right for a second, under the crate.
        if (frame < 50)
            lift.SetPosition(lift.GetPosition() + Vector3f(0.02f, 0, 0));
        Frame([&] {
            ++steps;
            const b2Vec2 p = body->GetBody()->GetPosition();
            const Vector3f drawn = PositionOf(*crate);
            // The comparison is exact, since the pose is copied and not computed. Only the first
            // mismatch is reported, to keep one fault from filling the log with hundreds of lines.
            if (!body->IsSleeping() && (drawn.x != p.x || drawn.y != p.y) && crateFollowsItsBody)
            {
                crateFollowsItsBody = false;
                ADD_FAILURE() << "step " << steps << ": " << drawn.x << ", " << drawn.y << " for " << p.x << ", " << p.y;
            }
        });
        // Frames end on a fixed step here (t = 0): smoothing draws the crate
        // at its previous step pose, one step behind its body.
        const Rigidbody2DInterpolationInfo& info = body->GetInterpolationInfo();
        // A frame counts only if the body moved in its last step; for a crate at rest both poses
        // are equal and the check would prove nothing.
        if (!body->IsSleeping() && info.previousPoseValid)
            smoothedFrames += PositionOf(*crate) == info.previousStepPosition && info.stepPosition != info.previousStepPosition;
    }
    EXPECT_GT(smoothedFrames, 20);
    // A few steps fewer than the 400 frames are allowed for rounding in the clock.
    EXPECT_GE(steps, 390);
    EXPECT_TRUE(crateFollowsItsBody) << "written back after every step";
    // The script moved the platform 50 times by 0.02, from x = 6 to 7.
    EXPECT_NEAR(7.0f, platform->QueryComponent<Rigidbody2D>()->GetBody()->GetPosition().x, 1e-4)
        << "the kinematic platform followed its Transform";
    EXPECT_TRUE(body->IsSleeping()) << "at rest on the platform";
    // The platform's top is at 2 + 0.25 = 2.25 and the crate's origin lies 0.5 above its
    // underside, so it should rest near y = 2.75.
    EXPECT_GT(PositionOf(*crate).y, 2.25f);
    EXPECT_LT(PositionOf(*crate).y, 3.0f) << "on the platform";
    // The wall stands at x = -20 and the sled's circle has radius 0.5, which stops its centre at
    // -19.5.
    EXPECT_NEAR(-19.5f, PositionOf(*sled).x, 0.05f) << "pushed left against the edge of the ground";
    EXPECT_FALSE(sled->QueryComponent<Rigidbody2D>()->IsSleeping()) << "a constant force keeps it awake";
}

// Our scene and the same world built with Box2D's API: same body order,
// shapes, radii, friction, iterations and mass data.
TEST_F(Physics2DWorldTest, EveryStepMatchesTheSameWorldBuiltWithBox2DsOwnApi)
{
    GameObject& ground = Make("ground", Vector3f(0, -0.5f, 0));
    AddBox(ground, Vector2f(20, 1));
    GameObject& crate = Make("crate", Vector3f(0.25f, 3, 0));
    Rigidbody2D& body = Add<Rigidbody2D>(crate);
    AddBox(Make("box", Vector3f(0.75f, 3, 0), &TransformOf(crate)), Vector2f(1, 1));
    AddCircle(Make("wheel", Vector3f(-0.25f, 3.5f, 0), &TransformOf(crate)), 0.25f);

    const float radius = GetBox2DTuning().polygonRadius;
    b2World peer(b2Vec2(0.0f, -9.81f));
    b2BodyDef groundDef;
    b2Body* peerGround = peer.CreateBody(&groundDef);
    b2FixtureDef fixture;
    fixture.friction = 0.4f;
    fixture.density = 1.0f;
    fixture.restitutionThreshold = GetBox2DTuning().velocityThreshold;
    b2PolygonShape floor;
    // The ground object's offset of -0.5 is worked into the corners, because the peer's static
    // body stays at the origin. The top surface is at y = 0 in both worlds.
    const b2Vec2 floorCorners[4] = {b2Vec2(-10, -1), b2Vec2(10, -1), b2Vec2(10, 0), b2Vec2(-10, 0)};
    floor.Set(floorCorners, 4);
    // A new polygon shape starts with Box2D's own skin radius, so the tuned one has to be set on
    // each polygon for the contacts to agree.
    floor.m_radius = radius;
    fixture.shape = &floor;
    peerGround->CreateFixture(&fixture);
    b2BodyDef crateDef;
    crateDef.type = b2_dynamicBody;
    crateDef.position.Set(0.25f, 3.0f);
    crateDef.angularDamping = 0.05f;
    b2Body* peerCrate = peer.CreateBody(&crateDef);
    b2PolygonShape box;
    const b2Vec2 boxCorners[4] = {b2Vec2(0, -0.5f), b2Vec2(1, -0.5f), b2Vec2(1, 0.5f), b2Vec2(0, 0.5f)};
    box.Set(boxCorners, 4);
    box.m_radius = radius;
    fixture.shape = &box;
    // CreateFixture copies the shape and the definition, so the same definition serves for the
    // next shape. Box before wheel follows the order of our scene.
    peerCrate->CreateFixture(&fixture);
    b2CircleShape wheel;
    // The wheel's place relative to the crate: (-0.25, 3.5) minus (0.25, 3).
    wheel.m_p.Set(-0.5f, 0.5f);
    wheel.m_radius = 0.25f;
    fixture.shape = &wheel;
    peerCrate->CreateFixture(&fixture);
    // The mass rule by hand (mass 1): box 1 at (0.5, 0), wheel pi/16 at (-0.5, 0.5).
    const double pi = 3.14159265358979, wm = pi / 16.0;
    // Areas act as masses at density 1. The wheel weighs about 0.196, so M is about 1.196 and the
    // centre lies near (0.336, 0.082).
    const double M = 1.0 + wm, cx = (0.5 - 0.5 * wm) / M, cy = 0.5 * wm / M;
    // Inertia about the body's origin: each shape's own value plus its mass times the squared
    // distance, which is 0.25 for the box and 0.5 for the wheel.
    const double I = (2.0 / 12.0 + 0.25) + wm * (0.5 * 0.0625 + 0.5);
    b2MassData mass;
    mass.mass = 1.0f;
    mass.center.Set(static_cast<float>(cx), static_cast<float>(cy));
    // The inertia is moved to the centre of mass, scaled from M to mass 1 and moved back, as
    // SetMassData expects it about the body's origin. The result is about 0.435.
    mass.I = static_cast<float>(1.0 / M * (I - M * (cx * cx + cy * cy)) + (cx * cx + cy * cy));
    // This has to come after the fixtures, since adding one with a density makes Box2D compute the
    // mass data again.
    peerCrate->SetMassData(&mass);
    ASSERT_NEAR(peerCrate->GetInertia(), body.GetBody()->GetInertia(), 1e-5);

    for (int step = 1; step <= 300; ++step)
    {
        Step(1);
        // The 8 velocity and 3 position iterations have to equal those our settings use, as
        // another count would let the two solvers drift apart.
        peer.Step(kFixedDelta, 8, 3);
        const Vector3f ours = PositionOf(crate);
        const Quaternionf turn = TransformOf(crate).GetRotation();
        ASSERT_NEAR(peerCrate->GetPosition().x, ours.x, 1e-5) << "step " << step;
        ASSERT_NEAR(peerCrate->GetPosition().y, ours.y, 1e-5) << "step " << step;
        // The crate turns about z only, so its quaternion holds sin and cos of half the angle in z
        // and w, and twice their atan2 gives the angle back.
        ASSERT_NEAR(peerCrate->GetAngle(), 2.0f * std::atan2(turn.z, turn.w), 1e-5) << "step " << step;
    }
    // A crate that never turned would make the angle comparison above one of zeros.
    EXPECT_NE(0.0f, peerCrate->GetAngle()) << "the crate tipped over its wheel";
}
}  // namespace
}  // namespace orvex::test
