// The particle system's settings, play state and arrays, its simulation
// (sub-steps, delay, emission, death, bounds) and the initial, emission and
// shape modules, run frame by frame on the main thread.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "tests/Runtime/Particles/ParticleFixtures.h"
#include "tests/support/LogCapture.h"

namespace orvex::test
{
namespace
{
// The comma expression calls RegisterMeshClasses and then yields true, so registration runs while
// this translation unit's statics are initialized, ahead of the test registrations below it.
// MakeMesh depends on that, since it produces its Mesh through the class ID.
const bool g_MeshClassesRegistered = (RegisterMeshClasses(), true);

// Adds nothing to ParticleTest; a class of its own gives the tests below their own suite name.
class ParticleSystemTest : public ParticleTest
{
};

TEST_F(ParticleSystemTest, SettingsReadFromFilesAreClampedIntoTheirRanges)
{
    // Each row holds three inputs and then the three values expected after CheckConsistency. The
    // NaN row expects the lower bound of each range: NaN compares false with every number, so a
    // clamp whose comparisons are reordered can let it through while the other rows still pass.
    const struct
    {
        float length, delay, speed;
        float wantLength, wantDelay, wantSpeed;
    } rows[] = {{0.0f, 1.0f, 1.0f, 0.1f, 1.0f, 1.0f},
                {200000.0f, -2.0f, -3.0f, 100000.0f, 0.0f, 0.0f},
                {std::nanf(""), std::nanf(""), std::nanf(""), 0.1f, 0.0f, 0.0f}};
    for (const auto& row : rows)
    {
        ParticleSystemSettings settings;
        settings.lengthInSec = row.length;
        settings.startDelay = row.delay;
        settings.speed = row.speed;
        settings.CheckConsistency();
        // The comparison is exact because a clamped value is the bound itself. It also catches a
        // NaN that survived, which equals nothing.
        EXPECT_EQ(row.wantLength, settings.lengthInSec);
        EXPECT_EQ(row.wantDelay, settings.startDelay);
        EXPECT_EQ(row.wantSpeed, settings.speed);
    }
}

TEST_F(ParticleSystemTest, ALoopingClockWrapsOncePerAdvanceAndAnotherStopsAtItsLength)
{
    ParticleSystemSettings settings;
    settings.lengthInSec = 1.0f;
    ParticleSystemPlayState state;
    // 0.75 + 0.5 = 1.25 passes the length of 1 and wraps to 0.25. The later advance of 2.5 gives
    // 2.75, and taking off one length leaves 1.75, so code reading systemTime cannot assume that
    // it is below the length after a long advance.
    state.AdvanceClock(settings, 0.75f);
    state.AdvanceClock(settings, 0.5f);
    EXPECT_FLOAT_EQ(0.25f, state.systemTime);
    EXPECT_EQ(1, state.loopCount);
    state.AdvanceClock(settings, 2.5f);
    EXPECT_FLOAT_EQ(1.75f, state.systemTime) << "at most one wrap per advance";
    EXPECT_EQ(2, state.loopCount);

    settings.looping = false;
    ParticleSystemPlayState once;
    // Without looping the clock is held at the length, 1 rather than 3, and reaching the end does
    // not count as a loop.
    once.AdvanceClock(settings, 3.0f);
    EXPECT_EQ(1.0f, once.systemTime);
    EXPECT_EQ(0, once.loopCount);
}

TEST_F(ParticleSystemTest, OptionalArraysStartWithTheirFillValuesAndAKillMovesTheLastParticle)
{
    ParticleArrays ps;
    ps.Resize(10);
    // Each particle's x is its original index, which makes it possible to tell below which one was
    // moved.
    for (size_t i = 0; i < 10; ++i)
        ps.position[i] = Vector3f(float(i), 0, 0);
    // The optional arrays are switched on after the resize, so they have to be filled for the ten
    // particles already there and not just for later ones.
    ps.EnableAngularVelocity();
    ps.EnableAxisOfRotation();
    ps.SetEmitAccumulatorCount(2);
    for (size_t i = 0; i < 10; ++i)
    {
        EXPECT_EQ(0.0f, ps.rotationalSpeed[i]);
        EXPECT_EQ(Vector3f(0, 1, 0), ps.axisOfRotation[i]);
        EXPECT_EQ(0.0f, ps.emitAccumulator[1][i]);
    }
    ParticleSystem& system = MakeSystem("ps");
    // Index 9 is copied over index 3 and the arrays shrink by one. Order is therefore not kept,
    // and a loop that kills while walking forward has to look at the same index again.
    system.KillParticle(ps, 3);
    ASSERT_EQ(9u, ps.Count());
    EXPECT_EQ(9.0f, ps.position[3].x) << "the last particle takes the dead one's index";
    // The optional arrays must shrink together with the positions, or one index would stop meaning
    // the same particle in all of them.
    EXPECT_EQ(9u, ps.rotationalSpeed.size());
    EXPECT_EQ(9u, ps.emitAccumulator[1].size());
}

// One particle born at rest, falling under gravity through the frame's sub-steps.
TEST_F(ParticleSystemTest, AFrameIsSteppedInEqualSubStepsOfAtMostThreeHundredthsOfScaledTime)
{
    ParticleSystem& system = MakeStraightSystem("ps", 0.0f, 0.0f);
    // 0.05 s at speed 2 is 0.1 s of scaled time. Three steps would be 0.033 each, above the 0.03
    // limit, so the frame takes four of 0.025.
    system.GetSettings().speed = 2.0f;
    system.GetInitialModule().gravityModifier = 1.0f;
    system.GetInitialModule().startLifetime.SetConstant(10.0f);
    system.Play();
    // The rate is 0, so the single particle is added by hand: the resize makes room, Start fills
    // in its lifetime and other start values from index 0, and the velocity is then zeroed so that
    // the fall begins from rest.
    system.GetParticles().Resize(1);
    ParticleArrays& ps = system.GetParticles();
    system.GetInitialModule().Start(system.GetSettings(), ps, Matrix4x4f(), 0, 0.0f);
    ps.velocity[0] = Vector3f(0, 0, 0);
    Frame(system, 0.05f);
    // Four steps of 0.025: velocity then position, each step.
    double v = 0.0, y = 0.0;
    // The order inside the step shows in the result. Velocity first gives -9.81 * 0.025 * 0.025 *
    // (1 + 2 + 3 + 4), about -0.0613; position first would sum 0 + 1 + 2 + 3 and give about
    // -0.0368, far outside the tolerance.
    for (int k = 0; k < 4; ++k)
    {
        v += -9.81 * 0.025;
        y += v * 0.025;
    }
    EXPECT_NEAR(y, ps.position[0].y, 1e-6);
    // Lifetime counts down what is left, in scaled time: 0.1 is taken off, not the 0.05 of the
    // frame.
    EXPECT_NEAR(10.0 - 0.1, ps.lifetime[0], 1e-5);
    EXPECT_NEAR(0.1f, system.GetState().systemTime, 1e-6f);
}

TEST_F(ParticleSystemTest, SpeedZeroFreezesEverythingAndComputesNoBounds)
{
    ParticleSystem& system = MakeStraightSystem("ps", 100.0f, 1.0f);
    system.Play();
    Frame(system, 0.1f);
    const size_t count = system.GetParticleCount();
    // Stops the test here when nothing was emitted, because particle 0 is read next.
    ASSERT_GT(count, 0u);
    const Vector3f bounds = system.GetState().maxBounds;
    const Vector3f first = system.GetParticles().position[0];
    system.GetSettings().speed = 0.0f;
    // A value the simulation would not produce by itself: if the bounds were computed again in the
    // frozen frame, it would be overwritten.
    system.GetState().maxBounds = Vector3f(99, 99, 99);
    Frame(system, 0.1f);
    EXPECT_EQ(count, system.GetParticleCount());
    EXPECT_EQ(first, system.GetParticles().position[0]);
    EXPECT_EQ(Vector3f(99, 99, 99), system.GetState().maxBounds) << "not even the bounds";
    (void)bounds;
}

TEST_F(ParticleSystemTest, AStartDelayIsConsumedBeforeAnythingIsSimulated)
{
    ParticleSystem& system = MakeStraightSystem("ps", 10.0f, 1.0f);
    system.GetSettings().startDelay = 1.0f;
    system.Play();
    // Two frames use up 0.8 of the 1 s delay and leave the clock at 0. The third reaches 1.2, so
    // only the 0.2 beyond the delay is simulated, and a rate of 10 makes 2 particles of it.
    Frame(system, 0.4f);
    Frame(system, 0.4f);
    EXPECT_EQ(0.0f, system.GetState().systemTime);
    EXPECT_EQ(0u, system.GetParticleCount());
    Frame(system, 0.4f);
    EXPECT_NEAR(0.2f, system.GetState().systemTime, 1e-5f) << "the 0.2 s beyond the delay";
    EXPECT_EQ(2u, system.GetParticleCount());
}

TEST_F(ParticleSystemTest, ANonLoopingSystemStopsEmittingAtItsEndAndIsRetiredWhenEmpty)
{
    ParticleSystem& system = MakeStraightSystem("ps", 10.0f, 1.0f);
    system.GetSettings().looping = false;
    system.GetSettings().lengthInSec = 1.0f;
    system.GetInitialModule().startLifetime.SetConstant(0.5f);
    system.Play();
    size_t peak = 0;
    int stoppedAt = -1;
    // The 55 frames go slightly past the end at 1 s. Particles live 0.5 s, so those born just
    // before the end are still alive when the loop finishes, which is what the IsListed check
    // after it needs.
    for (int frame = 1; frame <= 55; ++frame)
    {
        LoopFrame(50);
        peak = std::max(peak, system.GetParticleCount());
        // Records just the first frame that sees the flag; -1 means not seen yet.
        if (stoppedAt < 0 && system.GetState().emissionStopped)
            stoppedAt = frame;
    }
    // The step that reaches 1 s (the 50th frame's, within the clock's rounding).
    EXPECT_NEAR(50, stoppedAt, 1);
    // Exact equality holds because a clock that does not loop is set to its length at the end
    // instead of keeping the rounded sum of the steps.
    EXPECT_EQ(1.0f, system.GetState().systemTime);
    EXPECT_GT(peak, 0u);
    EXPECT_TRUE(system.IsListed()) << "its particles still live";
    // Forty more frames last longer than the 0.5 s lifetime, so the remaining particles can all
    // die. The loop ends early once the system leaves the list.
    for (int frame = 0; frame < 40 && system.IsListed(); ++frame)
        LoopFrame(50);
    EXPECT_EQ(0u, system.GetParticleCount());
    EXPECT_FALSE(system.IsListed()) << "retired in slot 25 once empty";
    EXPECT_FALSE(system.IsPlaying());
}

TEST_F(ParticleSystemTest, EmissionAtTheMaximumAddsNothingAndKeepsTheParticles)
{
    ParticleSystem& system = MakeStraightSystem("ps", 1000.0f, 1.0f);
    system.GetInitialModule().maxNumParticles = 20;
    system.Play();
    // A rate of 1000 over 0.05 s asks for about 50 particles, and the maximum cuts that to 20.
    Frame(system, 0.05f);
    ASSERT_EQ(20u, system.GetParticleCount());
    const Vector3f kept = system.GetParticles().position[5];
    const uint32_t seed = system.GetParticles().randomSeed[5];
    system.GetSettings().speed = 1.0f;
    // Emission is called directly, without a frame, so that nothing moves the particles. An
    // unchanged position and seed at index 5 then show that the particle was not recycled for a
    // new one.
    system.EmitParticles(system.GetParticles(), 10, 10, 0.1f, 0.01f, 0.0f);
    EXPECT_EQ(20u, system.GetParticleCount());
    EXPECT_EQ(kept, system.GetParticles().position[5]);
    EXPECT_EQ(seed, system.GetParticles().randomSeed[5]);
    // A maximum lowered below the count keeps what is there.
    system.GetInitialModule().maxNumParticles = 5;
    system.EmitParticles(system.GetParticles(), 10, 10, 0.1f, 0.01f, 0.0f);
    EXPECT_EQ(20u, system.GetParticleCount());
}

TEST_F(ParticleSystemTest, EmissionCountsCarryTheirRemainderAndBurstsFireInTheirWindow)
{
    EmissionModule emission;
    emission.rate.SetConstant(10.0f);
    float spacing = 0, remainder = 0;
    uint32_t total = 0, rate = 0;
    std::vector<uint32_t> counts;
    for (int step = 0; step < 6; ++step)
    {
        // Each step is worth 10 * 0.05 = 0.5 particle. The fraction is kept in remainder between
        // calls, so every second step reaches a whole one; resetting it each step would mean that
        // nothing is ever emitted.
        emission.ComputeEmissionCount(spacing, remainder, Vector3f(), 0.05f * step, 0.05f * (step + 1), 0.05f, 5.0f,
                                      total, rate);
        counts.push_back(total);
    }
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 0, 1, 0, 1}), counts);
    // Spacing is the distance between two particles measured in steps: 1 / (10 * 0.05) = 2.
    EXPECT_NEAR(2.0f, spacing, 1e-4f);

    // A negative rate emits nothing, with spacing 1.
    emission.rate.SetConstant(-5.0f);
    remainder = 0;
    emission.ComputeEmissionCount(spacing, remainder, Vector3f(), 0, 1, 1, 5, total, rate);
    EXPECT_EQ(0u, total);
    EXPECT_EQ(1.0f, spacing);

    // Bursts: at 0 in the first step and in the wrapping one; at the
    // duration in the wrapping one (tolerance); two at one time both fire;
    // a stored count of 7 uses the four there are.
    emission.rate.SetConstant(0.0f);
    emission.m_BurstCount = 7;
    // Distinct powers of ten let the total name the bursts that fired: 110 is the second and
    // third, 1001 the first and last.
    const uint16_t c[4] = {1, 10, 100, 1000};
    const float t[4] = {0.0f, 2.0f, 2.0f, 5.0f};
    for (int i = 0; i < 4; ++i)
    {
        emission.burstCounts[i] = c[i];
        emission.burstTimes[i] = t[i];
    }
    const struct
    {
        float t0, t1;
        uint32_t expected;
    } rows[] = {{0.0f, 0.1f, 1u}, {1.95f, 2.05f, 110u}, {4.95f, 0.05f, 1001u}, {2.5f, 2.6f, 0u}};
    for (const auto& row : rows)
    {
        remainder = 0;
        emission.ComputeEmissionCount(spacing, remainder, Vector3f(), row.t0, row.t1, 0.1f, 5.0f, total, rate);
        EXPECT_EQ(row.expected, total) << row.t0;
        // Bursts are added to the total alone; the second count holds what came from the rate.
        EXPECT_EQ(0u, rate);
    }

    // Random between constants 2 and 8: the upper one.
    EmissionModule random;
    random.rate.SetRandomConstants(2.0f, 8.0f);
    remainder = 0;
    random.ComputeEmissionCount(spacing, remainder, Vector3f(), 0, 1, 1, 5, total, rate);
    EXPECT_EQ(8u, total);
    // Distance emission without movement emits nothing.
    random.m_Type = 1;
    random.ComputeEmissionCount(spacing, remainder, Vector3f(), 0, 1, 1, 5, total, rate);
    EXPECT_EQ(0u, total);
}

// A stored rate near the largest float: the count saturates instead of
// converting out of range, and the system takes only its maximum.
TEST_F(ParticleSystemTest, AHugeStoredRateSaturatesAndIsCutAtTheMaximum)
{
    EmissionModule emission;
    emission.rate.SetConstant(FLT_MAX);
    float spacing = 0, remainder = 0;
    uint32_t total = 0, rate = 0;
    // Converting a float beyond the range of uint32_t is undefined behaviour in C++, so the limit
    // has to be applied before the conversion.
    emission.ComputeEmissionCount(spacing, remainder, Vector3f(), 0, 1, 1, 5, total, rate);
    EXPECT_EQ(0xFFFFFFFFu, total);
    // The carry must stay a fraction even when the count saturates, as the next step adds to it. A
    // NaN would fail both comparisons.
    EXPECT_GE(remainder, 0.0f);
    EXPECT_LT(remainder, 1.0f);

    ParticleSystem& system = MakeStraightSystem("ps", FLT_MAX, 1.0f);
    // The module's maximum is lifted out of the way, so the limit that takes effect is the
    // system's own.
    system.GetInitialModule().maxNumParticles = 0x7FFFFFFF;
    system.Play();
    Frame(system, 0.02f);
    EXPECT_EQ(size_t(1) << 20, system.GetParticleCount()) << "a system keeps at most 2^20 particles";
}

// A stored speed has no upper bound: 1e30 times a frame would never finish
// its sub-steps. A frame takes at most 1000 of 0.03 s.
TEST_F(ParticleSystemTest, AHugeStoredSpeedSimulatesAtMostAThousandSubStepsAFrame)
{
    ParticleSystem& system = MakeStraightSystem("ps", 10.0f, 1.0f);
    system.GetSettings().speed = 1e30f;
    // A length far above the 30 s that 1000 steps of 0.03 can cover keeps the clock from wrapping,
    // so systemTime shows directly how much was simulated.
    system.GetSettings().lengthInSec = 100000.0f;
    system.Play();
    Frame(system, 0.02f);
    EXPECT_NEAR(30.0f, system.GetState().systemTime, 0.031f) << "within a step of rounding";
    // The time that was not simulated must not be carried over, or every later frame would also
    // run its full thousand steps.
    EXPECT_LE(system.GetState().timeDebt, 0.031f);
}

TEST_F(ParticleSystemTest, StartValuesFollowTheSeedAndShareOneRandomNumber)
{
    // Seed 5 twice: identical starts.
    ParticleSystem& a = MakeStraightSystem("a", 50.0f, 1.0f, 5);
    ParticleSystem& b = MakeStraightSystem("b", 50.0f, 1.0f, 5);
    for (ParticleSystem* s : {&a, &b})
    {
        // Both ranges are 2 wide, so one shared random number t gives a lifetime of 1 + 2t and a
        // size of 2t. With t = 0.25 these are 1.5 and 0.5, and lifetime minus 1 equals size.
        // Separate draws would break this.
        s->GetInitialModule().startLifetime.SetRandomConstants(1.0f, 3.0f);
        s->GetInitialModule().startSize.SetRandomConstants(0.0f, 2.0f);
        s->Play();
        Frame(*s, 0.1f);
    }
    ASSERT_EQ(a.GetParticleCount(), b.GetParticleCount());
    ASSERT_GT(a.GetParticleCount(), 2u);
    for (size_t i = 0; i < a.GetParticleCount(); ++i)
    {
        EXPECT_EQ(a.GetParticles().randomSeed[i], b.GetParticles().randomSeed[i]);
        EXPECT_NEAR(a.GetParticles().startLifetime[i] - 1.0f, a.GetParticles().size[i], 1e-5f)
            << "size and lifetime at one position between their bounds";
    }

    // Seed 0: the automatic counter, initial module first.
    ResetAutomaticParticleSeed();
    ParticleSystemSettings settings;
    InitialModule initial;
    ShapeModule shape;
    initial.ResetSeed(settings);
    shape.ResetSeed(settings);
    EXPECT_EQ(0x1338u, initial.random.rand.x);
    EXPECT_EQ(NextAutomaticParticleSeed(), 0x133Au) << "the shape took 0x1339";
}

TEST_F(ParticleSystemTest, GravityIsScaledByTheModifierAndTurnedIntoLocalSpace)
{
    ParticleSystem& system = MakeStraightSystem("ps", 0.0f, 0.0f);
    InitialModule& initial = system.GetInitialModule();
    initial.gravityModifier = 0.5f;
    ParticleSystemPlayState& state = system.GetState();
    state.worldToLocal.SetIdentity();
    EXPECT_NEAR(-4.905f, initial.GetGravity(system.GetSettings(), state).y, 1e-6f);

    // Rotated 90 degrees about z: world down is local -x.
    initial.gravityModifier = 1.0f;
    Matrix4x4f localToWorld;
    // The translation is there to show that gravity is transformed as a direction. Treated as a
    // point, it would pick up an offset from (3, 4, 5).
    localToWorld.SetTR(Vector3f(3, 4, 5), AxisAngleToQuaternion(Vector3f(0, 0, 1), kPI / 2));
    localToWorld.InvertAffine(state.worldToLocal);
    const Vector3f g = initial.GetGravity(system.GetSettings(), state);
    EXPECT_NEAR(-9.81f, g.x, 1e-5f);
    EXPECT_NEAR(0.0f, g.y, 1e-5f);

    // Below the threshold: nothing is added.
    ParticleArrays ps;
    ps.Resize(1);
    ps.velocity[0] = Vector3f(0, 0, 0);
    // This makes gravity 1e-5 long. Over 0.001 s it would still add about 1e-8, which a float can
    // hold, so the exact comparison with zero proves that the addition was skipped and not merely
    // rounded away.
    initial.gravityModifier = 1e-5f / 9.81f;
    state.worldToLocal.SetIdentity();
    initial.Update(system.GetSettings(), state, ps, 0, 1, 0.001f);
    EXPECT_EQ(Vector3f(0, 0, 0), ps.velocity[0]);
}

TEST_F(ParticleSystemTest, WithoutAPhysicsModuleGravityIsTheDefaultWithOneWarning)
{
    // A precondition of the test: the default value is used only while no physics interface is
    // present.
    ASSERT_EQ(nullptr, GetIPhysics());
    LogCapture log;
    ParticleSystem& system = MakeStraightSystem("ps", 0.0f, 0.0f);
    system.GetInitialModule().gravityModifier = 2.0f;
    system.GetState().worldToLocal.SetIdentity();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(-19.62f, system.GetInitialModule().GetGravity(system.GetSettings(), system.GetState()).y, 1e-5f);
    // Once per process: an earlier test may have given it already.
    EXPECT_LE(log.CountContaining("but the Physics Module is stripped, so using a default value for gravity"), 1);
}

TEST_F(ParticleSystemTest, ABurstDuringAFrameIsPlacedAsManyStepsBackAsStepsRemain)
{
    // World space, moving at 10 along +x: 0.1 s are four steps of 0.025; a
    // burst at 0 fires in the first, with three steps remaining.
    ParticleSystem& system = MakeStraightSystem("ps", 0.0f, 0.0f);
    system.GetSettings().moveWithTransform = false;
    EmissionModule& emission = system.GetEmissionModule();
    emission.m_BurstCount = 1;
    emission.burstCounts[0] = 200;
    emission.burstTimes[0] = 0.0f;
    system.Play();
    Transform& transform = *system.GetGameObject().QueryComponent<Transform>();
    // This frame leaves the emitter's position at the origin. The next one finds it at x = 1 after
    // 0.1 s, which gives the velocity of 10. The clear and the second Play in between remove the
    // first burst and let it fire again.
    Frame(system, 0.1f);
    system.ClearParticles(false);
    system.Play();
    transform.SetPosition(Vector3f(1, 0, 0));
    Frame(system, 0.1f);
    ASSERT_EQ(200u, system.GetParticleCount());
    const Vector3f v = system.GetState().emitterVelocity;
    ASSERT_NEAR(10.0f, v.x, 1e-4f);
    for (size_t i = 0; i < 200; ++i)
        EXPECT_NEAR(1.0f - 3 * 0.025f * 10.0f, system.GetParticles().position[i].x, 1e-5f);
}

// A system that could be built in closed form takes its bounds from its
// settings: start distances over the longest lifetime, the fall under
// gravity, the velocity module's displacement; stretched particles, world
// space and a suspended system take the particles' own box.
TEST_F(ParticleSystemTest, BoundsOfASystemAllowedClosedFormComeFromItsSettings)
{
    ParticleSystem& system = MakeStraightSystem("ps", 0.0f, 0.0f);
    InitialModule& initial = system.GetInitialModule();
    initial.startLifetime.SetConstant(2.0f);
    initial.startSpeed.SetRandomConstants(1.0f, 3.0f);
    initial.startSize.SetConstant(0.5f);
    initial.gravityModifier = 1.0f;
    system.Play();
    ASSERT_TRUE(system.CanSimulateProcedurally());
    ASSERT_TRUE(system.ProceduralAllowed());
    system.PrepareFrame(0.02f);
    // One particle is emitted and no step is run, so it stays at its start. The closed form must
    // not depend on it, while the particle box checked further down is built from it alone.
    system.EmitParticles(system.GetParticles(), 0, 1, 0.0f, 0.0f, 0.0f);
    system.ComputeBounds(system.GetParticles());
    const float grow = 0.71f * 0.5f;
    // With a lifetime of 2 the fall is 0.5 * 9.81 * 2 * 2 = 19.62, and the top speed of 3 reaches
    // z = 6. Each side then grows by 0.355. The lower z stays at -0.355 because no start speed is
    // negative.
    EXPECT_NEAR(-0.5f * 9.81f * 4.0f - grow, system.GetState().minBounds.y, 1e-4f);
    EXPECT_NEAR(6.0f + grow, system.GetState().maxBounds.z, 1e-4f);
    EXPECT_NEAR(-grow, system.GetState().minBounds.z, 1e-5f);
    // A velocity of constant (0, 0, -1) over 2 s reaches 2 further back.
    system.GetVelocityModule().enabled = true;
    system.GetVelocityModule().x.SetConstant(0.0f);
    system.GetVelocityModule().y.SetConstant(0.0f);
    system.GetVelocityModule().z.SetConstant(-1.0f);
    system.ComputeBounds(system.GetParticles());
    // The extremes are added separately: the nearest start distance, 0, and the furthest
    // displacement, -2. A real particle of speed 1 would only be held at 0 by this velocity, so
    // the box may be larger than the paths but not smaller.
    EXPECT_NEAR(-2.0f - grow, system.GetState().minBounds.z, 1e-4f);

    // Not allowed: the particle's own box.
    system.GetRenderer()->m_RenderMode = ParticleSystemRenderer::kStretched;
    EXPECT_FALSE(system.ProceduralAllowed());
    // The frame is prepared again after the render mode changes and before the bounds are
    // computed. The upper z then drops from 6.355 to 0.355, the box around the one particle at its
    // start.
    system.PrepareFrame(0.02f);
    system.ComputeBounds(system.GetParticles());
    EXPECT_NEAR(grow, system.GetState().maxBounds.z, 1e-5f);
    // Modules the closed form cannot follow, or world space, make it incapable.
    system.GetCollisionModule().enabled = true;
    EXPECT_FALSE(system.CanSimulateProcedurally());
    // Switched off again so that world space alone is the cause in the next check.
    system.GetCollisionModule().enabled = false;
    system.GetSettings().moveWithTransform = false;
    EXPECT_FALSE(system.CanSimulateProcedurally());
}

TEST_F(ParticleSystemTest, TheStartLifetimeFloorAndOtherModuleChecks)
{
    InitialModule initial;
    initial.startLifetime.scalar = 0.01f;
    initial.startSize.scalar = -1.0f;
    initial.maxNumParticles = -4;
    initial.CheckConsistency();
    EXPECT_EQ(0.05f, initial.startLifetime.scalar);
    EXPECT_EQ(0.0f, initial.startSize.scalar);
    EXPECT_EQ(0, initial.maxNumParticles);

    ShapeModule shape;
    shape.angle = 120.0f;
    // Zero is not kept as a radius; it is raised to 0.01, while a negative arc may go down to
    // exactly 0.
    shape.radius = 0.0f;
    shape.type = 40;
    shape.arc = -1.0f;
    shape.CheckConsistency();
    EXPECT_EQ(90.0f, shape.angle);
    EXPECT_EQ(0.01f, shape.radius);
    EXPECT_EQ(12, shape.type);
    EXPECT_EQ(0.0f, shape.arc);

    UVModule uv;
    // With the tile count raised to 1, row 0 is the only one left, so the index 9 has to fall to
    // 0.
    uv.tilesY = 0;
    uv.rowIndex = 9;
    // A fractional cycle count is cut to its whole part, 1, not rounded up to 2.
    uv.cycles = 1.9f;
    uv.CheckConsistency();
    EXPECT_EQ(1, uv.tilesY);
    EXPECT_EQ(0, uv.rowIndex);
    EXPECT_EQ(1.0f, uv.cycles);

    CollisionModule collision;
    collision.bounce = 7.0f;
    collision.particleRadius = 0.0f;
    collision.CheckConsistency();
    EXPECT_EQ(2.0f, collision.bounce);
    EXPECT_EQ(0.01f, collision.particleRadius);
}

// ---- the shape module

struct Placed
{
    std::vector<Vector3f> positions, directions;
};

// Runs a shape's Start on fresh particles and returns the outcome. Each call seeds the shape
// again, so the result depends on its settings and the seed, not on how often the same shape was
// used before.
Placed Place(ShapeModule& shape, size_t count, uint32_t seed = 7)
{
    ParticleSystemSettings settings;
    settings.randomSeed = seed;
    shape.ResetSeed(settings);
    ParticleSystemPlayState state;
    ParticleArrays ps;
    ps.Resize(count);
    for (size_t i = 0; i < count; ++i)
    {
        ps.position[i] = Vector3f(0, 0, 0);
        // The incoming velocity has length 1, so what the shape leaves behind can be read as a
        // plain direction.
        ps.velocity[i] = Vector3f(0, 0, 1);
        ps.color[i] = ColorRGBA32(255, 255, 255, 255);
    }
    shape.Start(state, ps, Matrix4x4f(), 0);
    Placed out;
    for (size_t i = 0; i < count; ++i)
    {
        out.positions.push_back(ps.position[i]);
        out.directions.push_back(ps.velocity[i]);
    }
    return out;
}

TEST_F(ParticleSystemTest, TheShapesPlaceParticlesWhereTheirFormulasSay)
{
    ShapeModule cone;
    const Placed defaults = Place(cone, 200);
    const float s25 = std::sin(25.0f * kPI / 180.0f);
    for (size_t i = 0; i < 200; ++i)
    {
        const Vector3f& p = defaults.positions[i];
        EXPECT_EQ(0.0f, p.z);
        EXPECT_LE(p.x * p.x + p.y * p.y, 1.0f + 1e-5f);
        const Vector3f& d = defaults.directions[i];
        EXPECT_NEAR(1.0f, Magnitude(d), 1e-5f);
        // The side direction leans outward with the base point.
        const float c25 = std::cos(25.0f * kPI / 180.0f);
        // The direction is the base point times sin 25 plus the z axis times cos 25, normalized.
        // At the centre z is 1, and at the rim, where the point has length 1, it is cos 25, about
        // 0.906.
        EXPECT_NEAR(c25 / std::sqrt(c25 * c25 + s25 * s25 * SqrMagnitude(p)), d.z, 1e-5f);
    }
    ShapeModule straight;
    // With no opening angle the outward part vanishes, so all three cone types must emit straight
    // along z wherever the particle starts.
    straight.angle = 0.0f;
    for (int type : {ShapeModule::kConeBase, ShapeModule::kConeVolume, ShapeModule::kConeBaseRim})
    {
        straight.type = type;
        for (const Vector3f& d : Place(straight, 20).directions)
            EXPECT_NEAR(1.0f, d.z, 1e-6f) << type;
    }
    ShapeModule disc;
    disc.type = ShapeModule::kDisc;
    disc.arc = 90.0f;
    for (const Vector3f& p : Place(disc, 200).positions)
    {
        // An arc of 90 degrees keeps the disc to the quadrant where x and y are both positive; the
        // tolerance allows for rounding at its edges.
        EXPECT_GE(p.x, -1e-6f);
        EXPECT_GE(p.y, -1e-6f);
    }
    ShapeModule line;
    line.type = ShapeModule::kLine;
    line.radius = 2.0f;
    const Placed onLine = Place(line, 100);
    for (size_t i = 0; i < 100; ++i)
    {
        EXPECT_LE(std::fabs(onLine.positions[i].x), 2.0f);
        EXPECT_EQ(0.0f, onLine.positions[i].y);
        // The line replaces the incoming direction, +z, with +y.
        EXPECT_EQ(Vector3f(0, 1, 0), onLine.directions[i]);
    }
    // The same seed repeats the same placements.
    ShapeModule sphere;
    sphere.type = ShapeModule::kSphereVolume;
    EXPECT_EQ(Place(sphere, 30).positions, Place(sphere, 30).positions);
    EXPECT_NE(Place(sphere, 30, 8).positions, Place(sphere, 30).positions);

    Vector3f lo, hi;
    ShapeModule box;
    box.type = ShapeModule::kBox;
    box.boxX = box.boxY = box.boxZ = 2.0f;
    // Sides of 2 give -1 to 1 on each axis. The distance of 10 extends only the upper z, to 11,
    // because a box emits along +z.
    box.GetBounds(lo, hi, Vector3f(1, 1, 1), 0.0f, 10.0f);
    EXPECT_EQ(Vector3f(-1, -1, -1), lo);
    EXPECT_EQ(Vector3f(1, 1, 11), hi);
}

// Builds a triangle mesh straight from the given arrays. Colors must be empty or as long as the
// positions, since both are read with one index, and indices are 16 bits wide. The caller destroys
// the mesh.
Mesh& MakeMesh(const std::vector<Vector3f>& positions, const std::vector<ColorRGBA32>& colors,
               const std::vector<uint16_t>& indices)
{
    auto& mesh = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    const uint32_t count = static_cast<uint32_t>(positions.size());
    const uint32_t color = colors.empty() ? 0u : 1u << kShaderChannelColor;
    mesh.UnshareMeshData();
    SharedMeshData& shared = mesh.GetWritableSharedMeshData();
    StreamMasks masks;
    mesh.GetStreamsLayout(masks);
    // A nonfatal check, because ASSERT macros return without a value and cannot be used in a
    // function that returns a reference. The resize has to come before the channel pointers are
    // taken.
    EXPECT_TRUE(shared.vertexData.Resize(count, 1u | color, 0, masks, kDefaultChannelFormats));
    for (uint32_t i = 0; i < count; ++i)
    {
        // Vertices are stepped by the channel's stride, not by 12 bytes, because channels may be
        // interleaved in one stream.
        std::memcpy(shared.vertexData.GetChannelDataPtr(kShaderChannelVertex) +
                        i * shared.vertexData.GetChannelStride(kShaderChannelVertex),
                    &positions[i], 12);
        if (color != 0)
            std::memcpy(shared.vertexData.GetChannelDataPtr(kShaderChannelColor) +
                            i * shared.vertexData.GetChannelStride(kShaderChannelColor),
                        &colors[i], 4);
    }
    // The vertices were written through raw pointers, so the mesh has to be told which channels
    // changed.
    mesh.SetChannelsDirty(1u | color, false);
    mesh.SetTrianglesUInt16(indices.data(), static_cast<uint32_t>(indices.size()), 0, kPrimitiveTriangles);
    return mesh;
}

TEST_F(ParticleSystemTest, MeshVerticesPlaceAndTintTheParticles)
{
    // Each corner lies on its own axis at its own distance, so a position identifies its vertex
    // without doubt.
    const std::vector<Vector3f> corners = {Vector3f(1, 0, 0), Vector3f(0, 2, 0), Vector3f(0, 0, 3)};
    Mesh& mesh = MakeMesh(corners, {ColorRGBA32(255, 0, 0, 255), ColorRGBA32(255, 0, 0, 255),
                                    ColorRGBA32(255, 0, 0, 255)},
                          {0, 1, 2});
    ParticleSystem& system = MakeSystem("ps");
    ShapeModule& shape = system.GetShapeModule();
    shape.type = ShapeModule::kMesh;
    shape.m_Mesh = PPtr<Mesh>(&mesh);
    // Must follow the assignment of the mesh: this is where its vertices, triangles and area are
    // cached.
    shape.Initialize(system, system.GetSettings());
    ASSERT_EQ(3u, shape.GetCachedVertexCount());
    ASSERT_EQ(1u, shape.GetCachedTriangleCount());
    // The edges (-1, 2, 0) and (-1, 0, 3) have the cross product (6, 3, 2) of length 7, so the
    // area is 3.5.
    EXPECT_NEAR(Magnitude(Cross(corners[1] - corners[0], corners[2] - corners[0])) / 2, shape.GetTotalArea(), 1e-5f);

    ParticleArrays ps;
    ps.Resize(30);
    ParticleSystemPlayState state;
    for (size_t i = 0; i < 30; ++i)
    {
        ps.position[i] = Vector3f(0, 0, 0);
        ps.velocity[i] = Vector3f(0, 0, 1);
        ps.color[i] = ColorRGBA32(255, 255, 255, 255);
    }
    shape.Start(state, ps, Matrix4x4f(), 0);
    for (size_t i = 0; i < 30; ++i)
    {
        // Exact equality, as particles are put on the vertices themselves and not at points inside
        // the triangle.
        EXPECT_TRUE(ps.position[i] == corners[0] || ps.position[i] == corners[1] || ps.position[i] == corners[2]);
        EXPECT_EQ(ColorRGBA32(255, 0, 0, 255), ps.color[i]) << "white tinted red";
    }
    // The mesh's deletion drops it: nothing is placed.
    DestroySingleObject(&mesh);
    EXPECT_EQ(nullptr, shape.GetResolvedMesh());
    // A marker away from every corner: if Start still placed particles from cached vertices after
    // the mesh is gone, it would be overwritten.
    ps.position[0] = Vector3f(5, 5, 5);
    shape.Start(state, ps, Matrix4x4f(), 0);
    EXPECT_EQ(Vector3f(5, 5, 5), ps.position[0]);
}
}  // namespace
}  // namespace orvex::test
