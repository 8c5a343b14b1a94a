// The fixed step: bodies fall by the integrator's rule and their Transforms
// follow, a box comes to rest on a floor exactly where Bullet's own world
// puts it, poses are written parents first, interpolation and extrapolation
// between steps, and sleeping bodies left alone.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <btBulletDynamicsCommon.h>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PhysicsScenes.h"

namespace orvex::test
{
namespace
{
// Builds small scenes, advances them by the fixed step and compares the resulting Transforms with
// a closed formula, a hand-built Bullet world or known resting heights. Game objects and
// components come from the base fixture's helpers; Step runs the simulation and PositionOf gives
// the pose that reached the game object. BulletPeer repeats one scene without the engine, so the
// two can be stepped side by side. The interpolation test also drives the time manager and one
// player loop callback by hand, because its result depends on the gap between frame time and fixed
// time.
class PhysicsStepTest : public PhysicsTest
{
};

TEST_F(PhysicsStepTest, AReleasedSphereFallsBySemiImplicitEulerAndItsTransformFollows)
{
    const float y0 = 10.0f;
    GameObject& ball = Make("ball", Vector3f(0, y0, 0));
    Add<SphereCollider>(ball);
    Rigidbody& body = Add<Rigidbody>(ball);
    ASSERT_NE(nullptr, body.GetActor());
    const double g = 9.81, dt = kFixedDelta;
    int done = 0;
    // The counts are totals since the release, so Step receives the differences 1, 1, 8 and 40.
    for (int n : {1, 2, 10, 50})
    {
        Step(n - done);
        done = n;
        // Velocity is updated before position, so step k moves the ball by g·dt²·k, and n steps by
        // g·dt²·(1 + … + n): 3·g·dt² after two. Updating position first would leave the ball still
        // on step one. The formula has no drag term, so it holds only without linear damping.
        const double expected = y0 - g * dt * dt * n * (n + 1) / 2.0;
        EXPECT_NEAR(expected, PositionOf(ball).y, 1e-4) << "after " << n << " steps";
        EXPECT_NEAR(0.0, PositionOf(ball).x, 1e-6);
    }
    EXPECT_NEAR(50 * dt, manager->GetTotalSimulationTime(), 1e-9);
}

// The same floor and box built with Bullet alone: what the stand-in adds
// (compounds of single shapes, the filter and material callbacks, the step
// as a task) must not move the result.
struct BulletPeer
{
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    // Bullet keeps these pointers, so the four objects must be declared, and thereby constructed,
    // before the world.
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
    // Bullet takes half extents: 5, 0.5 and 5 match the 10 by 1 by 10 floor the test gives to
    // AddBox.
    btBoxShape floorBox{btVector3(5, 0.5f, 5)};
    btBoxShape box{btVector3(0.5f, 0.5f, 0.5f)};
    btCompoundShape floorShape{true, 0};
    btCompoundShape boxShape{true, 0};
    std::unique_ptr<btRigidBody> floor, body;

    BulletPeer(float boxY)
    {
        world.setGravity(btVector3(0, -9.81f, 0));
        // Bullet's default is 10 iterations; another count than the engine's would let the contact
        // settle differently.
        world.getSolverInfo().m_numIterations = 6;
        floorShape.addChildShape(btTransform::getIdentity(), &floorBox);
        boxShape.addChildShape(btTransform::getIdentity(), &box);
        // Mass 0 makes the body static. Without a motion state its pose comes from
        // setWorldTransform, which is called before addRigidBody so that the broadphase gets its
        // bounds in the right place.
        floor.reset(new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, &floorShape)));
        floor->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0, -0.5f, 0)));
        floor->setFriction(1.0f);
        floor->setRestitution(0.0f);
        world.addRigidBody(floor.get());
        btVector3 inertia;
        // The inertia is taken from the box itself, as a compound would only approximate it from
        // its bounding box.
        box.calculateLocalInertia(1.0f, inertia);
        body.reset(new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(1.0f, nullptr, &boxShape, inertia)));
        body->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0.1f, boxY, -0.2f)));
        // Bullet multiplies the frictions of two touching bodies, so the floor's 1 leaves the pair
        // at 0.6.
        body->setFriction(0.6f);
        body->setRestitution(0.0f);
        body->setDamping(0.0f, 0.05f);
        body->setSleepingThresholds(0, 0);
        body->forceActivationState(DISABLE_DEACTIVATION);
        world.addRigidBody(body.get());
    }
};

TEST_F(PhysicsStepTest, ABoxDroppedOnAFloorEndsWhereBulletsOwnWorldPutsIt)
{
    GameObject& floor = Make("floor", Vector3f(0, -0.5f, 0));
    AddBox(floor, Vector3f(10, 1, 10));
    GameObject& crate = Make("crate", Vector3f(0.1f, 2.0f, -0.2f));
    AddBox(crate, Vector3f(1, 1, 1));
    Rigidbody& body = Add<Rigidbody>(crate);
    body.GetActor()->setSleepThreshold(0.0f);  // sleeping off, as in the peer
    BulletPeer peer(2.0f);
    for (int i = 0; i < 300; ++i)
    {
        Step(1);
        // With 0 as the largest substep count Bullet takes one step of exactly the given time and
        // does no accumulating, which keeps both worlds in lockstep.
        peer.world.stepSimulation(kFixedDelta, 0, kFixedDelta);
    }
    const btTransform& expected = peer.body->getWorldTransform();
    const Vector3f position = PositionOf(crate);
    EXPECT_NEAR(expected.getOrigin().x(), position.x, 1e-4);
    EXPECT_NEAR(expected.getOrigin().y(), position.y, 1e-4);
    EXPECT_NEAR(expected.getOrigin().z(), position.z, 1e-4);
    const Quaternionf rotation = crate.QueryComponent<Transform>()->GetRotation();
    // A quaternion and its negative are the same rotation, so only the size of w is compared.
    EXPECT_NEAR(std::fabs(expected.getRotation().w()), std::fabs(rotation.w), 1e-4);
    // The comparisons above would also agree if both boxes fell through; this one shows that the
    // crate came to rest.
    EXPECT_NEAR(0.5f, position.y, 0.05f) << "resting on the floor's top face";
}

TEST_F(PhysicsStepTest, ARestingBodyFallsAsleepAndIsNotWrittenBack)
{
    GameObject& floor = Make("floor", Vector3f(0, -0.5f, 0));
    AddBox(floor, Vector3f(10, 1, 10));
    // The centre starts 0.1 above its resting height of 0.5, so a short fall and its settling come
    // before sleep.
    GameObject& crate = Make("crate", Vector3f(0, 0.6f, 0));
    AddBox(crate, Vector3f(1, 1, 1));
    Rigidbody& body = Add<Rigidbody>(crate);
    Step(200);
    ASSERT_TRUE(body.IsSleeping()) << "at rest for longer than the wake counter";
    // Moved by hand while asleep: the step leaves the Transform alone.
    crate.QueryComponent<Transform>()->SetPositionWithoutNotification(Vector3f(3, 4, 5));
    // The actor still lies near y = 0.5, so a write-back would show as a lost (3, 4, 5).
    Step(1);
    EXPECT_EQ(Vector3f(3, 4, 5), PositionOf(crate));
    body.WakeUp();
    Step(1);
    EXPECT_NEAR(0.5f, PositionOf(crate).y, 0.05f) << "awake again, the kit's pose is written";
}

TEST_F(PhysicsStepTest, TooDeepBodiesShareTheLastListAfterTheShallowerOnes)
{
    // Opened before the bodies are added, because the message is expected before the first step.
    LogCapture log;
    Transform* parent = nullptr;
    GameObject* deepest = nullptr;
    // Makes 71 nested objects, so the deepest has 70 ancestors, beyond the last list, number 63.
    for (int depth = 0; depth <= 70; ++depth)
    {
        deepest = &MakeGameObject("level", parent);
        parent = deepest->QueryComponent<Transform>();
    }
    GameObject& shallow = Make("shallow", Vector3f(5, 0, 0));
    Add<SphereCollider>(shallow);
    Add<Rigidbody>(shallow);
    Add<SphereCollider>(*deepest);
    Add<Rigidbody>(*deepest);
    EXPECT_FALSE(log.LogEntriesContaining("Too deep hierarchy to perform rigidbody ordering. Nested rigidbodies "
                                          "might look strange")
                     .empty());
    Step(1);
    EXPECT_LT(PositionOf(*deepest).y, 0.0f) << "the body in list 63 is written too";
    EXPECT_LT(PositionOf(shallow).y, 0.0f);
}

// Interpolation at 1.5 fixed steps past the last step: factor 1 for
// interpolation, 1.5 steps of velocity for extrapolation.
TEST_F(PhysicsStepTest, InterpolationClampsItsFactorWhileExtrapolationUsesTheWholeElapsedTime)
{
    // A fixed step of 1/60 s and frames of exactly 1/40 s: 1.5 steps.
    const float dt = 1.0f / 60.0f;
    TimeManager& time = GetTimeManager();
    time.SetFixedDeltaTime(dt);
    time.SetCaptureFramerate(40);
    GameObject& a = Make("interpolated", Vector3f(0, 10, 0));
    Add<SphereCollider>(a);
    Rigidbody& interpolated = Add<Rigidbody>(a);
    interpolated.SetInterpolation(1);
    GameObject& b = Make("extrapolated", Vector3f(5, 10, 0));
    Add<SphereCollider>(b);
    Rigidbody& extrapolated = Add<Rigidbody>(b);
    extrapolated.SetInterpolation(2);
    // Without gravity the velocity set below stays along x, so the extrapolated distance is simply
    // speed times elapsed time.
    extrapolated.SetUseGravity(false);
    Step(1);  // clears the pose-set-directly flags
    extrapolated.GetActor()->setLinearVelocity(physx::PxVec3(1, 0, 0));
    Step(1);
    time.Update();
    time.Update();
    time.SetTime(1.0);
    time.Update();
    // Reset ahead of the assertion, which leaves the test when it fails.
    time.SetCaptureFramerate(0);
    ASSERT_NEAR(1.5 * dt, time.GetCurTime() - time.GetFixedTime(), 1e-6);
    // Both body positions are read before the callback runs, as the base for the two expectations.
    const Vector3f afterStep = interpolated.GetPosition();
    const Vector3f extrapolatedStart = extrapolated.GetPosition();
    GetPlayerLoopCallbacks().Run(kPhysicsInterpolate);
    // Unclamped, 1.5 elapsed steps would carry the pose half a step past the current one.
    EXPECT_NEAR(afterStep.y, PositionOf(a).y, 1e-5) << "factor 1: the current pose";
    EXPECT_NEAR(extrapolatedStart.x + 1.5f * dt, PositionOf(b).x, 1e-5);
}
}  // namespace
}  // namespace orvex::test
