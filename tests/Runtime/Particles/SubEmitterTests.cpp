// Sub-emitters: the lists of the sub-emitter module, deaths and births
// handed over through the frame's queue, the emission frame along the parent
// particle's velocity, the catch-up of waiting requests, the queue's cap, and
// hand-overs made at once that would chain without end.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/Runtime/Particles/ParticleFixtures.h"

namespace orvex::test
{
namespace
{
class SubEmitterTest : public ParticleTest
{
protected:
    // A sub-emitter that emits a burst of count at time 0 and nothing else.
    ParticleSystem& MakeBurstSub(const char* name, uint16_t count)
    {
        ParticleSystem& sub = MakeStraightSystem(name, 0.0f, 1.0f);
        sub.GetEmissionModule().m_BurstCount = 1;
        sub.GetEmissionModule().burstCounts[0] = count;
        sub.GetInitialModule().startLifetime.SetConstant(10.0f);
        return sub;
    }
};

TEST_F(SubEmitterTest, TheListsArePackedAndSkipWhatDoesNotResolve)
{
    ParticleSystem& parent = MakeStraightSystem("parent", 0.0f, 1.0f);
    ParticleSystem& a = MakeStraightSystem("a", 0.0f, 1.0f);
    ParticleSystem& b = MakeStraightSystem("b", 0.0f, 1.0f);
    SubModule& sub = parent.GetSubModule();
    sub.subEmitters[1] = PPtr<ParticleSystem>(&a);  // birth1 only
    sub.subEmitters[4] = PPtr<ParticleSystem>(&b);
    sub.subEmitters[5] = PPtr<ParticleSystem>(InstanceID(-987654));  // names nothing
    ParticleSystem* out[2];
    ASSERT_EQ(1, sub.GetBirthEmitters(out));
    EXPECT_EQ(&a, out[0]);
    ParticleSystem* all[SubModule::kSlots];
    ASSERT_EQ(2, sub.GetSubEmitters(all));
    EXPECT_EQ(&b, all[1]) << "the death emitter follows the birth one";
    EXPECT_EQ(1, sub.GetSubEmitterCount(SubModule::kDeath));
    EXPECT_EQ(0, sub.GetSubEmitterCount(SubModule::kCollision));
    EXPECT_EQ(0, sub.GetSubEmitterCount(7));
    sub.enabled = true;
    parent.PrepareFrame(0.02f);
    EXPECT_EQ(1, parent.GetParticles().numEmitAccumulators) << "one birth sub-emitter, one accumulator";
    EXPECT_TRUE(a.GetState().isSubEmitter);
    EXPECT_TRUE(a.GetState().emissionStopped);
    parent.CompleteFrame();
    // A destroyed sub-emitter leaves the lists.
    DestroyObjectChecked(&b.GetGameObject());
    EXPECT_EQ(0, sub.GetSubEmitterCount(SubModule::kDeath));
}

TEST_F(SubEmitterTest, EveryDeathHandsItsBurstToTheSubEmitterThroughTheFrame)
{
    ParticleSystem& parent = MakeStraightSystem("parent", 0.0f, 3.0f);
    parent.GetEmissionModule().m_BurstCount = 1;
    parent.GetEmissionModule().burstCounts[0] = 6;
    parent.GetInitialModule().startLifetime.SetConstant(0.1f);
    ParticleSystem& sparks = MakeBurstSub("sparks", 4);
    parent.GetSubModule().enabled = true;
    parent.GetSubModule().subEmitters[4] = PPtr<ParticleSystem>(&sparks);
    parent.Play();
    for (int frame = 0; frame < 10; ++frame)
        LoopFrame(50);
    EXPECT_EQ(0u, parent.GetParticleCount()) << "the burst's particles died after 0.1 s";
    EXPECT_EQ(24u, sparks.GetParticleCount()) << "four sparks for each of the six deaths";
    EXPECT_TRUE(sparks.IsPlaying());
    EXPECT_TRUE(sparks.IsListed());
    // They start where the parents died: 0.1 s at 3 along +z (within a step).
    for (size_t i = 0; i < sparks.GetParticleCount(); ++i)
        EXPECT_GT(sparks.GetParticles().position[i].z, 0.25f);
}

TEST_F(SubEmitterTest, TheEmissionFrameFollowsTheParentsVelocityAndCatchesUpItsWait)
{
    ParticleSystem& sub = MakeBurstSub("sub", 1);
    sub.GetSettings().moveWithTransform = false;
    sub.PrepareFrame(0.02f);
    SubEmitterRequest request{};
    request.position = Vector3f(1, 2, 3);
    request.velocity = Vector3f(0, 5, 0);
    request.particleCount = 1;
    request.stepLength = 1e-4f;
    sub.EmitFromRequest(request, false);
    ASSERT_EQ(1u, sub.GetParticleCount());
    const Vector3f v = sub.GetParticles().velocity[0];
    EXPECT_NEAR(0.0f, v.x, 1e-5f);
    EXPECT_NEAR(1.0f, v.y, 1e-5f) << "forward along the parent's velocity, at the sub's start speed";
    EXPECT_EQ(Vector3f(1, 2, 3), sub.GetParticles().position[0]);
    // At rest: the identity frame (forward +z).
    request.velocity = Vector3f(0, 0, 0);
    sub.EmitFromRequest(request, false);
    EXPECT_NEAR(1.0f, sub.GetParticles().velocity[1].z, 1e-5f);
    // Waited 0.05 s with fixed steps of 0.02: two steps.
    clocks->SetFixedDeltaTime(0.02f);
    request.age = 0.05f;
    sub.EmitFromRequest(request, false);
    EXPECT_NEAR(10.0f - 0.04f, sub.GetParticles().lifetime[2], 1e-5f);
}

TEST_F(SubEmitterTest, TheQueueHoldsWhatTheFrameCouldProduceAndDropsTheRest)
{
    ParticleSystem& parent = MakeStraightSystem("parent", 0.0f, 1.0f);
    parent.GetInitialModule().startLifetime.SetConstant(1e-4f);
    parent.GetInitialModule().maxNumParticles = 5000;
    ParticleSystem& a = MakeBurstSub("a", 1);
    ParticleSystem& b = MakeBurstSub("b", 1);
    a.GetInitialModule().maxNumParticles = b.GetInitialModule().maxNumParticles = 100000;
    parent.GetSubModule().enabled = true;
    parent.GetSubModule().subEmitters[4] = PPtr<ParticleSystem>(&a);
    parent.GetSubModule().subEmitters[5] = PPtr<ParticleSystem>(&b);
    parent.Play();
    parent.EmitParticles(parent.GetParticles(), 0, 600, 0.0f, 0.0f, 0.0f);
    ASSERT_EQ(600u, parent.GetParticleCount());
    parent.GetState().updateInJob = true;
    parent.PrepareFrame(0.02f);
    EXPECT_EQ(1024u, parent.GetPendingRequestCapacity()) << "min(1024, 2 x (600 + 5))";
    parent.SimulateFrame(parent.GetParticles(), false, false, 0, 0.02f);
    EXPECT_EQ(1024u, parent.GetState().pendingRequests.size()) << "1200 deaths, 1024 requests";
    parent.CompleteFrame();
    EXPECT_EQ(1024u, a.GetParticleCount() + b.GetParticleCount());
    EXPECT_EQ(0u, parent.GetState().pendingRequests.size());
}

TEST_F(SubEmitterTest, ABirthSubEmitterFollowsItsParentAtItsOwnRate)
{
    ParticleSystem& parent = MakeStraightSystem("parent", 0.0f, 1.0f);
    parent.GetInitialModule().startLifetime.SetConstant(10.0f);
    ParticleSystem& trail = MakeStraightSystem("trail", 10.0f, 0.0f);
    trail.GetInitialModule().startLifetime.SetConstant(10.0f);
    parent.GetSubModule().enabled = true;
    parent.GetSubModule().subEmitters[0] = PPtr<ParticleSystem>(&trail);
    parent.Play();
    parent.PrepareFrame(0.05f);
    parent.EmitParticles(parent.GetParticles(), 0, 2, 0.0f, 0.0f, 0.0f);
    parent.CompleteFrame();
    // Steps of 0.05 at 10 per second: each parent one trail particle every second step.
    for (int step = 0; step < 6; ++step)
    {
        parent.PrepareFrame(0.05f);
        parent.SimulateStep(parent.GetParticles(), 0, 0.05f);
        parent.CompleteFrame();
        trail.CompleteFrame();
    }
    EXPECT_EQ(2u * 3u, trail.GetParticleCount());
}

// One parent particle 2 s old after 40 steps of 0.05; a trail at 10 per
// second with a start delay of 0.5 emits over the ages the trail's cycle
// covers: [0.5, 1.5) when it lasts 1 s, the rest of the parent's life when
// it loops.
TEST_F(SubEmitterTest, ABirthSubEmitterRunsFromItsStartDelayForItsDuration)
{
    struct Case
    {
        bool looping;
        size_t expected;
    } cases[] = {{false, 10u}, {true, 15u}};
    for (const Case& c : cases)
    {
        ParticleSystem& parent = MakeStraightSystem("parent", 0.0f, 1.0f);
        parent.GetInitialModule().startLifetime.SetConstant(10.0f);
        ParticleSystem& trail = MakeStraightSystem("trail", 10.0f, 0.0f);
        trail.GetInitialModule().startLifetime.SetConstant(10.0f);
        trail.GetSettings().startDelay = 0.5f;
        trail.GetSettings().lengthInSec = 1.0f;
        trail.GetSettings().looping = c.looping;
        parent.GetSubModule().enabled = true;
        parent.GetSubModule().subEmitters[0] = PPtr<ParticleSystem>(&trail);
        parent.PrepareFrame(0.05f);
        parent.EmitParticles(parent.GetParticles(), 0, 1, 0.0f, 0.0f, 0.0f);
        parent.CompleteFrame();
        for (int step = 0; step < 40; ++step)
        {
            parent.PrepareFrame(0.05f);
            parent.SimulateStep(parent.GetParticles(), 0, 0.05f);
            parent.CompleteFrame();
            trail.CompleteFrame();
        }
        EXPECT_NEAR(double(c.expected), double(trail.GetParticleCount()), 1.0) << "looping " << c.looping;
    }
}

// Two systems naming each other as birth sub-emitters, stepped outside the
// frame's jobs: every hand-over is made at once and would chain for ever;
// past a depth of 16 requests are dropped.
TEST_F(SubEmitterTest, MutualBirthSubEmittersOutsideJobsStopAtADepthOfSixteen)
{
    ParticleSystem& a = MakeStraightSystem("a", 0.0f, 1.0f);
    ParticleSystem& b = MakeStraightSystem("b", 0.0f, 1.0f);
    for (auto [self, other] : {std::pair{&a, &b}, std::pair{&b, &a}})
    {
        self->GetEmissionModule().m_BurstCount = 1;
        self->GetEmissionModule().burstCounts[0] = 1;
        self->GetInitialModule().startLifetime.SetConstant(10.0f);
        self->GetSubModule().enabled = true;
        self->GetSubModule().subEmitters[0] = PPtr<ParticleSystem>(other);
    }
    clocks->SetFixedDeltaTime(0.02f);
    a.PrepareFrame(0.02f);
    b.PrepareFrame(0.02f);
    a.EmitParticles(a.GetParticles(), 0, 1, 0.0f, 0.02f, 0.0f);
    a.SimulateStep(a.GetParticles(), 0, 0.02f);
    EXPECT_LE(a.GetStaging().Count() + b.GetStaging().Count(), 64u);
    a.CompleteFrame();
    b.CompleteFrame();
}
}  // namespace
}  // namespace orvex::test
