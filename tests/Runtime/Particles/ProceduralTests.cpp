// Fast-forward, prewarm and the procedural catch-up: the window a
// fast-forward simulates, prewarm's last lifetime of the cycle, the start
// delay, the precision guard, particles built in closed form where their age
// puts them, culling and the catch-up when seen again, and sub-emitter
// chains that lead back to themselves.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/Runtime/Particles/ParticleFixtures.h"
#include "tests/support/LogCapture.h"

namespace orvex::test
{
namespace
{
class ProceduralTest : public ParticleTest
{
protected:
    void SetUp() override
    {
        ParticleTest::SetUp();
        clocks->SetFixedDeltaTime(0.02f);
    }
    // Looping, 5 s cycles, rate 10, lifetime 2, speed 1 along +z.
    ParticleSystem& MakeLooping(const char* name)
    {
        ParticleSystem& system = MakeStraightSystem(name, 10.0f, 1.0f);
        system.GetSettings().looping = true;
        system.GetSettings().lengthInSec = 5.0f;
        system.GetInitialModule().startLifetime.SetConstant(2.0f);
        return system;
    }
    static float MaxAge(const ParticleSystem& system)
    {
        float oldest = 0.0f;
        const ParticleArrays& ps = system.GetParticles();
        for (size_t i = 0; i < ps.Count(); ++i)
            oldest = std::max(oldest, ps.startLifetime[i] - ps.lifetime[i]);
        return oldest;
    }
};

TEST_F(ProceduralTest, PrewarmSimulatesTheCyclesLastLifetimeAndPlaysFromZero)
{
    ParticleSystem& system = MakeLooping("warm");
    system.GetSettings().prewarm = true;
    float w = 0.0f;
    ASSERT_TRUE(system.ComputeWindow(0.0f, w));
    EXPECT_FLOAT_EQ(2.0f, w);
    EXPECT_FLOAT_EQ(3.0f, system.GetState().systemTime) << "the window ends where the cycle starts again";

    system.GetState().stopped = true;
    system.Play();
    EXPECT_TRUE(system.IsPlaying());
    EXPECT_EQ(0.0f, system.GetState().systemTime);
    EXPECT_NEAR(20.0, double(system.GetParticleCount()), 1.0) << "2 s at 10 a second";
    EXPECT_LE(MaxAge(system), 2.0f + 1e-4f);
    EXPECT_GT(MaxAge(system), 1.9f);

    // Not looping: prewarm does nothing.
    ParticleSystem& once = MakeLooping("once");
    once.GetSettings().prewarm = true;
    once.GetSettings().looping = false;
    once.GetState().stopped = true;
    once.Play();
    EXPECT_EQ(0u, once.GetParticleCount());
}

TEST_F(ProceduralTest, ASimulateShorterThanTheDelayOnlyConsumesDelayAndLeavesThePausedSystem)
{
    ParticleSystem& system = MakeLooping("late");
    system.GetSettings().startDelay = 3.0f;
    system.Simulate(1.0f);
    EXPECT_FLOAT_EQ(2.0f, system.GetState().delayLeft);
    EXPECT_EQ(0u, system.GetParticleCount());
    EXPECT_FALSE(system.IsPlaying());
    EXPECT_FALSE(system.IsStopped()) << "paused";
    EXPECT_FALSE(system.IsListed());

    // Past the delay: the rest of the time is simulated.
    system.Simulate(4.0f);
    EXPECT_NEAR(10.0, double(system.GetParticleCount()), 1.0) << "1 s beyond the delay";
}

TEST_F(ProceduralTest, AHugeLifetimeTripsThePrecisionGuardAndStopsEmpty)
{
    LogCapture log;
    ParticleSystem& system = MakeLooping("huge");
    system.GetSettings().prewarm = true;
    system.GetInitialModule().startLifetime.SetConstant(1e7f);
    system.GetState().stopped = true;
    system.Play();
    EXPECT_EQ(1u, log.CountContaining("Precision issue while prewarming particle system - 'Duration' or 'Start "
                                     "Lifetime' is likely a too large value."));
    EXPECT_EQ(0u, system.GetParticleCount());
}

// In procedural mode the emissions are recorded and their particles built
// from their ages: at speed 1 along +z with gravity and a constant force
// along +x, a particle of age a is at (a^2 / 2, -g a^2 / 2, a).
TEST_F(ProceduralTest, ParticlesBuiltInClosedFormAreWhereTheirAgePutsThem)
{
    ParticleSystem& system = MakeLooping("closed");
    system.GetInitialModule().gravityModifier = 1.0f;
    ForceModule& force = system.GetForceModule();
    force.enabled = true;
    force.x.SetConstant(1.0f);
    force.y.SetConstant(0.0f);
    force.z.SetConstant(0.0f);
    ASSERT_TRUE(system.CanSimulateProcedurally());
    ASSERT_TRUE(system.ProceduralAllowed());
    const float g = -system.GetInitialModule().GetGravity(system.GetSettings(), system.GetState()).y;
    system.Simulate(12.0f);
    ASSERT_NEAR(20.0, double(system.GetParticleCount()), 1.0);
    EXPECT_TRUE(system.GetState().deferredEmissions.size() > 0);
    const ParticleArrays& ps = system.GetParticles();
    for (size_t i = 0; i < ps.Count(); ++i)
    {
        const float a = ps.startLifetime[i] - ps.lifetime[i];
        ASSERT_LE(a, 2.0f + 1e-4f);
        EXPECT_NEAR(0.5f * a * a, ps.position[i].x, 1e-3f);
        EXPECT_NEAR(-0.5f * g * a * a, ps.position[i].y, 2e-3f);
        EXPECT_NEAR(a, ps.position[i].z, 1e-3f);
        EXPECT_NEAR(a, ps.velocity[i].x, 1e-3f);
    }
}

TEST_F(ProceduralTest, ACulledSystemSeenAgainAfterTwelveSecondsCarriesOnAsIfItHadRun)
{
    ParticleSystem& system = MakeLooping("seen");
    system.GetState().stopped = true;
    system.Play();
    for (int i = 0; i < 10; ++i)
        Frame(system, 0.05f);
    ASSERT_GT(system.GetParticleCount(), 0u);
    system.Cull();
    EXPECT_TRUE(system.IsCulled());
    EXPECT_EQ(0u, system.GetParticleCount());
    EXPECT_FALSE(system.IsListed());
    clocks->SetTime(clocks->GetCurTime() + 12.0);
    system.OnBecameVisible();
    EXPECT_FALSE(system.IsCulled());
    EXPECT_TRUE(system.IsPlaying());
    EXPECT_TRUE(system.IsListed());
    EXPECT_NEAR(20.0, double(system.GetParticleCount()), 1.0);
    EXPECT_LE(MaxAge(system), 2.0f + 1e-4f);
    EXPECT_NEAR(12.5f - 10.0f, system.GetState().systemTime, 0.05f) << "12.5 s into 5 s cycles";

    // A non-looping run that ended while unseen comes back stopped and empty.
    system.GetSettings().looping = false;
    system.Cull();
    clocks->SetTime(clocks->GetCurTime() + 60.0);
    system.OnBecameVisible();
    EXPECT_EQ(0u, system.GetParticleCount());
    EXPECT_TRUE(system.IsStopped());
}

// A prewarmed system whose sub-emitters name each other: the longest chain
// of lifetimes is 1 + 2, and the walk stops where the chain comes back.
TEST_F(ProceduralTest, ASubEmitterChainLeadingBackToItselfIsCut)
{
    ParticleSystem& a = MakeLooping("a");
    ParticleSystem& b = MakeLooping("b");
    a.GetInitialModule().startLifetime.SetConstant(1.0f);
    a.GetSettings().prewarm = true;
    a.GetSubModule().enabled = b.GetSubModule().enabled = true;
    a.GetSubModule().subEmitters[4] = PPtr<ParticleSystem>(&b);
    b.GetSubModule().subEmitters[0] = PPtr<ParticleSystem>(&a);
    b.GetSubModule().subEmitters[5] = PPtr<ParticleSystem>(&b);
    float w = 0.0f;
    ASSERT_TRUE(a.ComputeWindow(0.0f, w));
    EXPECT_FLOAT_EQ(3.0f, w);
}
}  // namespace
}  // namespace orvex::test
