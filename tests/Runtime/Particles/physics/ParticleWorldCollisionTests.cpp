// Particles colliding with the physics world's colliders through the
// batched ray casts: the response at a floor in double, the rolling window
// and the voxel cache, one message pair per body and frame, twenty
// colliding systems on the job workers, and a fountain through the player
// loop with all of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/Runtime/Particles/ParticleFixtures.h"
#include "tests/Runtime/Physics/MessageRecorder.h"
#include "tests/support/PhysicsScenes.h"

namespace orvex::test
{
namespace
{
class ParticleWorldCollisionTest : public ParticleTest
{
protected:
    void SetUp() override
    {
        ParticleTest::SetUp();
        ASSERT_NE(nullptr, GetKitPhysics()) << "the physics kit starts with the engine";
        InstallPhysicsManager(0.02f);
        // A floor whose top is y = 0.
        floor = &MakeGameObject("floor");
        floor->QueryComponent<Transform>()->SetPosition(Vector3f(0, -0.5f, 0));
        static_cast<BoxCollider*>(AddComponent(*floor, BoxCollider::kClassID))->SetSize(Vector3f(20, 1, 20));
    }
    void TearDown() override
    {
        ParticleTest::TearDown();
        SetManagerInContext(kPhysicsManager, nullptr);
    }
    ParticleSystem& MakeWorldSystem(const char* name, int quality, float bounce)
    {
        ParticleSystem& system = MakeStraightSystem(name, 0.0f, 0.0f);
        CollisionModule& collision = system.GetCollisionModule();
        collision.enabled = true;
        collision.type = CollisionModule::kWorld;
        collision.quality = quality;
        collision.bounce = bounce;
        return system;
    }
    // Particles at the positions (where they start the step) with the
    // velocities (one for all when only one is given), stepped once by dt
    // with the ray budget.
    static void Step(ParticleSystem& system, const std::vector<Vector3f>& at, const std::vector<Vector3f>& v,
                     int64_t budget, float dt)
    {
        ParticleArrays& ps = system.GetParticles();
        system.PrepareFrame(dt);
        system.EmitParticles(ps, 0, static_cast<uint32_t>(at.size()), 0.0f, 0.0f, 0.0f);
        for (size_t i = 0; i < at.size(); ++i)
        {
            ps.position[i] = at[i];
            ps.velocity[i] = v[v.size() == 1 ? 0 : i];
        }
        system.GetState().raycastBudget = budget;
        system.SimulateStep(ps, 0, dt);
        system.CompleteFrame();
    }

    GameObject* floor = nullptr;
};

TEST_F(ParticleWorldCollisionTest, AParticleHittingTheFloorLeavesWhereTheFormulasSayAndOneAtRestNeverHits)
{
    ParticleSystem& system = MakeWorldSystem("stream", CollisionModule::kHigh, 0.5f);
    const Vector3f v(3, -10, 0);
    const double dt = 0.01;
    Step(system, {Vector3f(0, 0.05f, 0), Vector3f(2, 0.001f, 0)}, {v, Vector3f(0, 0, 0)}, 2, float(dt));
    // Replayed in double: from prev = (0, 0.05, 0) the step's motion m
    // reaches the plane y = 0 at f = 0.5; the contact is lifted by 1e-5,
    // the overshoot mirrored and its normal part halved.
    const double mx = 3 * dt, my = -10 * dt;
    const double f = -(0.05) / my;
    const double hx = f * mx, hy = 0.05 + f * my + 1e-5;
    const double ox = mx - hx, oy = (0.05 + my) - hy;
    const double px = hx + ox, py = hy - oy - 0.5 * (-oy);
    const ParticleArrays& ps = system.GetParticles();
    ASSERT_EQ(2u, ps.Count());
    EXPECT_NEAR(px, ps.position[0].x, 1e-4);
    EXPECT_NEAR(py, ps.position[0].y, 1e-4);
    EXPECT_NEAR(3.0, ps.velocity[0].x, 1e-4);
    EXPECT_NEAR(5.0, ps.velocity[0].y, 1e-4) << "mirrored, its normal part halved";
    // The second particle: zero velocity, a ray of no length, no hit.
    EXPECT_EQ(Vector3f(2, 0.001f, 0), ps.position[1]);
    EXPECT_EQ(Vector3f(0, 0, 0), ps.velocity[1]);
    EXPECT_EQ(0, system.GetState().raycastBudget) << "two rays of a budget of two";
}

TEST_F(ParticleWorldCollisionTest, AtMediumTheWindowCastsAndTheCacheServesTheRest)
{
    ParticleSystem& system = MakeWorldSystem("stream", CollisionModule::kMedium, 1.0f);
    const Vector3f v(0, -10, 0);
    // Budget 1 of 2: the first particle casts its probe and fills the cache,
    // the second, in the same voxel and falling the same way, is served from
    // the cache in the same step.
    Step(system, {Vector3f(0.1f, 0.05f, 0.1f), Vector3f(0.2f, 0.06f, 0.2f)}, {v}, 1, 0.01f);
    EXPECT_EQ(1u, system.GetCollisionModule().GetCache().Size());
    EXPECT_EQ(1, system.GetState().rayWindowStart) << "the window moves on by the budget";
    ASSERT_EQ(2u, system.GetParticleCount());
    EXPECT_NEAR(10.0f, system.GetParticles().velocity[0].y, 1e-4f);
    EXPECT_NEAR(10.0f, system.GetParticles().velocity[1].y, 1e-4f);

    // Budget 0: no rays at all. The cached voxel still collides; a particle
    // over another voxel falls through.
    system.ClearParticles(false);
    Step(system, {Vector3f(0.3f, 0.05f, 0.3f), Vector3f(5, 0.05f, 5)}, {v}, 0, 0.01f);
    ASSERT_EQ(2u, system.GetParticleCount());
    EXPECT_NEAR(10.0f, system.GetParticles().velocity[0].y, 1e-4f) << "from the cache";
    EXPECT_NEAR(-10.0f, system.GetParticles().velocity[1].y, 1e-4f) << "no ray, no entry";
    EXPECT_EQ(1u, system.GetCollisionModule().GetCache().Size());
}

TEST_F(ParticleWorldCollisionTest, TwoHitsOnOneBodyMakeTwoEventsAndOneMessagePair)
{
    ASSERT_TRUE(g_ParticleClassesRegistered && g_PhysicsClassesRegistered);
    ParticleSystem& system = MakeWorldSystem("stream", CollisionModule::kHigh, 1.0f);
    system.GetCollisionModule().collisionMessages = true;
    // A kinematic body under the floor's middle, a little above it.
    GameObject& crate = MakeGameObject("crate");
    crate.QueryComponent<Transform>()->SetPosition(Vector3f(0, 0.25f, 0));
    static_cast<BoxCollider*>(AddComponent(crate, BoxCollider::kClassID))->SetSize(Vector3f(2, 0.5f, 2));
    static_cast<Rigidbody*>(AddComponent(crate, Rigidbody::kClassID))->SetIsKinematic(true);
    ListenForMessages(system.GetGameObject(), 0);
    ListenForMessages(crate, 0);
    ListenForMessages(*floor, 0);
    RecordedMessages().clear();
    system.GetSettings().looping = true;
    system.Play();
    ASSERT_TRUE(system.IsListed());
    Step(system, {Vector3f(0.1f, 0.55f, 0), Vector3f(-0.1f, 0.55f, 0), Vector3f(5, 0.05f, 5)}, {Vector3f(0, -10, 0)},
         3, 0.01f);
    ASSERT_EQ(3u, system.GetParticles().collisionEvents[system.GetParticles().currentCollisionEventBuffer].size())
        << "two on the crate, one on the floor";
    ParticleSystem::FinishFrameUpdate();
    std::vector<std::string> sent = TakeRecordedMessages("OnParticleCollision");
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ((std::vector<std::string>{"crate.OnParticleCollision(stream)", "floor.OnParticleCollision(stream)",
                                        "stream.OnParticleCollision(crate)", "stream.OnParticleCollision(floor)"}),
              sent);
    // Messages off: both buffers are emptied at the next collision update.
    system.GetCollisionModule().collisionMessages = false;
    Step(system, {Vector3f(5, 0.05f, 5)}, {Vector3f(0, -10, 0)}, 1, 0.01f);
    EXPECT_TRUE(system.GetParticles().collisionEvents[0].empty() && system.GetParticles().collisionEvents[1].empty());
}

// Twenty colliding systems on the workers (the tsan preset runs it): every
// particle stays above the floor.
TEST_F(ParticleWorldCollisionTest, TwentyCollidingSystemsOnTheWorkersKeepTheirParticlesAboveTheFloor)
{
    std::vector<ParticleSystem*> systems;
    for (int s = 0; s < 20; ++s)
    {
        ParticleSystem& system = MakeWorldSystem("rain", CollisionModule::kHigh, 0.5f);
        system.GetGameObject().QueryComponent<Transform>()->SetPosition(Vector3f(float(s % 5) - 2, 1, float(s / 5)));
        system.GetEmissionModule().rate.SetConstant(200.0f);
        system.GetInitialModule().startSpeed.SetConstant(0.0f);
        system.GetInitialModule().gravityModifier = 1.0f;
        system.GetInitialModule().startLifetime.SetConstant(5.0f);
        system.GetSettings().looping = true;
        system.Play();
        systems.push_back(&system);
    }
    for (int frame = 0; frame < 60; ++frame)
        LoopFrame(50);
    for (ParticleSystem* system : systems)
    {
        ParticleSystem::CompleteFrameUpdate();
        ASSERT_GT(system->GetParticleCount(), 100u);
        for (size_t i = 0; i < system->GetParticleCount(); ++i)
            ASSERT_GT(system->GetParticles().position[i].y, -1.0f - 1e-3f) << "local y of the floor is -1";
    }
}
// The road a scene takes: a fountain played through the player loop's slots
// on the workers, pulled down by the physics module's gravity, coloured and
// shrunk over its particles' lives, bouncing off the floor with one message
// pair per frame, and sparking where its particles die.
TEST_F(ParticleWorldCollisionTest, AFountainInThePlayerLoopBouncesOffTheFloorAndSparksWhereItsParticlesDie)
{
    ParticleSystem& fountain = MakeWorldSystem("fountain", CollisionModule::kHigh, 0.5f);
    fountain.GetGameObject().QueryComponent<Transform>()->SetPosition(Vector3f(0, 0.5f, 0));
    fountain.GetGameObject().QueryComponent<Transform>()->SetRotation(
        AxisAngleToQuaternion(Vector3f(1, 0, 0), -1.5707964f));
    fountain.GetSettings().moveWithTransform = false;
    fountain.GetSettings().looping = true;
    fountain.GetShapeModule().enabled = true;
    fountain.GetShapeModule().radius = 0.1f;
    InitialModule& initial = fountain.GetInitialModule();
    initial.gravityModifier = 1.0f;
    initial.startSpeed.SetConstant(3.0f);
    initial.startLifetime.SetConstant(1.5f);
    fountain.GetEmissionModule().rate.SetConstant(40.0f);
    fountain.GetCollisionModule().collisionMessages = true;
    ColorModule& colour = fountain.GetColorModule();
    colour.enabled = true;
    colour.gradient.minMaxState = kMMGGradient;
    colour.gradient.maxGradient.m_Keys[0] = ColorRGBA32(255, 255, 255, 255);
    colour.gradient.maxGradient.m_Keys[1] = ColorRGBA32(255, 0, 0, 255);
    SizeModule& size = fountain.GetSizeModule();
    size.enabled = true;
    size.curve.minMaxState = kMMCCurve;
    Keyframe shrink[2] = {Keyframe(0.0f, 1.0f), Keyframe(1.0f, 0.0f)};
    shrink[0].inSlope = shrink[0].outSlope = shrink[1].inSlope = shrink[1].outSlope = -1.0f;
    size.curve.maxCurve.Assign(shrink, shrink + 2);
    size.curve.isOptimized = size.curve.BuildOptimized();
    ParticleSystem& sparks = MakeStraightSystem("sparks", 0.0f, 1.0f);
    sparks.GetSettings().moveWithTransform = false;
    sparks.GetEmissionModule().m_BurstCount = 1;
    sparks.GetEmissionModule().burstCounts[0] = 3;
    sparks.GetInitialModule().startLifetime.SetConstant(0.3f);
    fountain.GetSubModule().enabled = true;
    fountain.GetSubModule().subEmitters[4] = PPtr<ParticleSystem>(&sparks);
    ListenForMessages(fountain.GetGameObject(), 0);
    ListenForMessages(*floor, 0);
    RecordedMessages().clear();
    fountain.Play();

    size_t sparked = 0, pairs = 0;
    for (int frame = 0; frame < 100; ++frame)
    {
        LoopFrame(50);
        ParticleSystem::CompleteFrameUpdate();
        sparked = std::max(sparked, sparks.GetParticleCount());
        const std::vector<std::string> sent = TakeRecordedMessages("OnParticleCollision");
        ASSERT_LE(sent.size(), 2u) << "one pair a frame, whatever the hits";
        pairs += sent.size() / 2;
        for (size_t i = 0; i < fountain.GetParticleCount(); ++i)
            ASSERT_GT(fountain.GetParticles().position[i].y, -1e-3f) << "above the floor";
    }
    EXPECT_GT(pairs, 20u) << "the fountain keeps landing";
    EXPECT_GT(sparked, 0u) << "deaths hand their sparks over";
    // Render values: the oldest particle smaller and redder than the youngest.
    const ParticleArrays& ps = fountain.GetParticles();
    ASSERT_GT(ps.Count(), 10u);
    size_t young = 0, old = 0;
    for (size_t i = 0; i < ps.Count(); ++i)
    {
        if (ps.lifetime[i] > ps.lifetime[young])
            young = i;
        if (ps.lifetime[i] < ps.lifetime[old])
            old = i;
    }
    std::vector<ColorRGBA32> colours(ps.Count());
    std::vector<float> sizes(ps.Count());
    fountain.RenderValues(ps, colours.data(), sizes.data(), nullptr, 0, ps.Count());
    EXPECT_LT(sizes[old], sizes[young]);
    EXPECT_LT(colours[old].g, colours[young].g);
}
}  // namespace
}  // namespace orvex::test
