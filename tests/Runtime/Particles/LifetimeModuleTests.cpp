// The modules that act over a particle's life or by its speed: rotation,
// velocity, force and the velocity limit in the step, colour and size on the
// render-time copies, the speed mapping and the module-space matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/Wind/WindRegistration.h"
#include "Runtime/Wind/WindZone.h"
#include "tests/Runtime/Particles/ParticleFixtures.h"

namespace orvex::test
{
namespace
{
// The comma operator runs RegisterWindClasses while globals are initialised, so the wind classes
// are known before a test adds a WindZone.
const bool g_WindClassesRegistered = (RegisterWindClasses(), true);

class LifetimeModuleTest : public ParticleTest
{
protected:
    // n particles of start lifetime 2 and age age, at velocity v.
    static ParticleArrays Particles(size_t n, float age = 0.5f, const Vector3f& v = Vector3f(0, 0, 0))
    {
        ParticleArrays ps;
        ps.Resize(n);
        for (size_t i = 0; i < n; ++i)
        {
            ps.position[i] = Vector3f(0, 0, 0);
            ps.velocity[i] = v;
            ps.animatedVelocity[i] = Vector3f(0, 0, 0);
            ps.rotation[i] = 0.0f;
            ps.size[i] = 1.0f;
            ps.color[i] = ColorRGBA32(200, 100, 50, 255);
            // Seeds depend on the index alone: 1000, 8919, 16838 and so on. Two separate calls
            // therefore give equal seeds, which tests comparing draws between particle sets rely
            // on.
            ps.randomSeed[i] = 1000u + uint32_t(i) * 7919u;
            ps.startLifetime[i] = 2.0f;
            // lifetime counts down, so it holds what remains: age 0.5 leaves 1.5 of 2, a
            // normalised age of 0.25.
            ps.lifetime[i] = 2.0f - age;
        }
        return ps;
    }
};

TEST_F(LifetimeModuleTest, ASpinOfTwoIsExactlyTwoEveryStep)
{
    ParticleSystem& system = MakeStraightSystem("ps", 0.0f, 0.0f);
    system.GetRotationModule().enabled = true;
    system.GetRotationModule().curve.SetConstant(2.0f);
    system.Play();
    system.PrepareFrame(0.02f);
    ParticleArrays& ps = system.GetParticles();
    system.EmitParticles(ps, 0, 3, 0.0f, 0.0f, 0.0f);
    // The loop below indexes rotationalSpeed, so the test stops here if the particles do not carry
    // that array.
    ASSERT_TRUE(ps.usesRotationalSpeed);
    for (int step = 0; step < 3; ++step)
    {
        // The speed must be rebuilt in each step, not added to. Adding up would give 2, 4, 6 and
        // turn the particle by 1.2 instead of 0.6.
        system.SimulateStep(ps, 0, 0.1f);
        for (size_t i = 0; i < ps.Count(); ++i)
            EXPECT_EQ(2.0f, ps.rotationalSpeed[i]);
    }
    EXPECT_NEAR(1.0f + 3 * 0.2f, ps.rotation[0], 1e-5f) << "start rotation 1 plus 3 steps of 2 x 0.1";
}

TEST_F(LifetimeModuleTest, VelocityIsTakenIntoTheSystemsSpaceAndKeepsEachParticlesDraw)
{
    // A local module on a world-space system turned 90 degrees about y.
    VelocityModule velocity;
    velocity.x.SetConstant(1.0f);
    velocity.y.SetConstant(0.0f);
    velocity.z.SetConstant(0.0f);
    ParticleSystemSettings worldSpace;
    worldSpace.moveWithTransform = false;
    ParticleSystemPlayState state;
    // A quarter turn about y takes +x to -z, hence the expected (0, 0, -1). The offset of 5 must
    // not leak in, since a velocity is a direction and not a point.
    state.localToWorld.SetTR(Vector3f(5, 0, 0), AxisAngleToQuaternion(Vector3f(0, 1, 0), kPI / 2));
    // The state holds both matrices separately, so the inverse has to be rebuilt by hand whenever
    // localToWorld changes.
    state.localToWorld.InvertAffine(state.worldToLocal);
    ParticleArrays ps = Particles(1);
    velocity.Update(worldSpace, state, ps, 0, 1);
    EXPECT_NEAR(0.0f, ps.animatedVelocity[0].x, 1e-6f);
    EXPECT_NEAR(-1.0f, ps.animatedVelocity[0].z, 1e-6f);

    // x between constants -1 and 1: every particle its own value, the same each step.
    velocity.x.SetRandomConstants(-1.0f, 1.0f);
    // The state still carries the quarter turn, but module and system are now both local, so the x
    // curve is read back on x.
    ParticleSystemSettings local;
    ParticleArrays many = Particles(50);
    velocity.Update(local, state, many, 0, 50);
    std::vector<float> first;
    for (size_t i = 0; i < 50; ++i)
    {
        EXPECT_GE(many.animatedVelocity[i].x, -1.0f);
        EXPECT_LE(many.animatedVelocity[i].x, 1.0f);
        first.push_back(many.animatedVelocity[i].x);
        // Cleared so the second pass starts from the same zeros as the first. Left in place, the
        // old values would satisfy the comparison even if Update wrote nothing.
        many.animatedVelocity[i] = Vector3f(0, 0, 0);
    }
    velocity.Update(local, state, many, 0, 50);
    for (size_t i = 0; i < 50; ++i)
        EXPECT_EQ(first[i], many.animatedVelocity[i].x);
    // One draw shared by all particles would pass the range and repeat checks above, so two
    // neighbours must also differ.
    EXPECT_NE(first[0], first[1]);
}

TEST_F(LifetimeModuleTest, ForcesAddTheirAccelerationOverTheStep)
{
    ForceModule force;
    force.x.SetConstant(0.0f);
    force.y.SetConstant(3.0f);
    force.z.SetConstant(0.0f);
    ParticleSystemSettings local;
    ParticleSystemPlayState state;
    ParticleArrays ps = Particles(2, 0.5f, Vector3f(1, 0, 0));
    // The last argument is the step length: 3 x 0.5 adds 1.5 to y, and the x velocity of 1 stays.
    force.Update(local, state, ps, 0, 2, 0.5f);
    EXPECT_EQ(Vector3f(1, 1.5f, 0), ps.velocity[0]);
    // Drawn afresh each step: two steps of a random force differ.
    force.y.SetRandomConstants(0.0f, 1.0f);
    force.randomizePerFrame = true;
    // Both sets hold one particle with seed 1000 and the same age, so a difference in y can come
    // only from a new draw in the second call.
    ParticleArrays a = Particles(1), b = Particles(1);
    force.Update(local, state, a, 0, 1, 1.0f);
    force.Update(local, state, b, 0, 1, 1.0f);
    EXPECT_NE(a.velocity[0].y, b.velocity[0].y);
}

TEST_F(LifetimeModuleTest, TheVelocityLimitCutsOrDampsTheTotalVelocity)
{
    ParticleSystemSettings local;
    ParticleSystemPlayState state;
    ClampVelocityModule clamp;
    clamp.magnitude.SetConstant(5.0f);
    // dampen is the share of the excess over the limit of 5 removed per call. At 0.5, 10 loses
    // half of 5 and becomes 7.5, then loses half of 2.5 and becomes 6.25. At 1 the whole excess
    // goes at once, and a speed of 3 is under the limit and stays.
    const struct
    {
        float dampen;
        Vector3f velocity;
        // One expected x per Update call. The calls of a row act on the same particle, so each
        // starts from the previous result.
        std::vector<float> xAfterSteps;
    } rows[] = {{1.0f, Vector3f(10, 0, 0), {5.0f}},
                {0.5f, Vector3f(10, 0, 0), {7.5f, 6.25f}},
                {1.0f, Vector3f(3, 0, 0), {3.0f}}};
    for (const auto& row : rows)
    {
        clamp.dampen = row.dampen;
        ParticleArrays ps = Particles(1, 0.5f, row.velocity);
        for (float expected : row.xAfterSteps)
        {
            clamp.Update(local, state, ps, 0, 1);
            EXPECT_FLOAT_EQ(expected, ps.velocity[0].x) << row.dampen;
        }
    }
    // At rest: the own velocity cancels the module velocity.
    ParticleArrays rest = Particles(1);
    // dampen is still 1 from the last row. The total of 1e-6 is far below the limit, yet the own
    // velocity becomes -1e-6 so that the sum is exactly zero.
    rest.animatedVelocity[0] = Vector3f(0, 1e-6f, 0);
    clamp.Update(local, state, rest, 0, 1);
    EXPECT_EQ(Vector3f(0, -1e-6f, 0), rest.velocity[0]);
    // Separate axes: each component to its limit, the module velocity kept.
    clamp.separateAxis = true;
    clamp.dampen = 1.0f;
    // The axis limits keep their defaults, and the results follow from a limit of 1 on each. x
    // goes from -3 to -1 with its sign kept, and y at 0.5 is untouched. z totals 1 + 1 = 2 and is
    // cut to 1, of which the module supplies 1, leaving 0 of its own.
    ParticleArrays axes = Particles(1, 0.5f, Vector3f(-3, 0.5f, 1));
    axes.animatedVelocity[0] = Vector3f(0, 0, 1);
    clamp.Update(local, state, axes, 0, 1);
    EXPECT_EQ(Vector3f(-1, 0.5f, 0), axes.velocity[0]);
    EXPECT_EQ(Vector3f(0, 0, 1), axes.animatedVelocity[0]);
}

TEST_F(LifetimeModuleTest, SpeedsMapThroughTheirRangeAndTheChecksKeepItOpen)
{
    // Speeds outside the range are clamped: unclamped, speed 0 would map to -1 and speed 10 to 9.
    const SpeedMapping mapping(Vector2f(1, 2));
    ParticleArrays ps = Particles(2);
    ps.velocity[1] = Vector3f(10, 0, 0);
    EXPECT_EQ(0.0f, mapping(ps, 0));
    EXPECT_EQ(1.0f, mapping(ps, 1));

    SizeBySpeedModule size;
    // A reversed or empty range is opened by 0.001. Size and colour pull the lower end under the
    // upper (1 - 0.001 and 5 - 0.001), while rotation lifts the upper end over the lower (3 +
    // 0.001).
    size.range = Vector2f(3, 1);
    size.CheckConsistency();
    EXPECT_FLOAT_EQ(0.999f, size.range.x);
    RotationBySpeedModule rotation;
    rotation.range = Vector2f(3, 1);
    rotation.CheckConsistency();
    EXPECT_FLOAT_EQ(3.001f, rotation.range.y);
    ColorBySpeedModule color;
    color.range = Vector2f(5, 5);
    color.CheckConsistency();
    EXPECT_FLOAT_EQ(4.999f, color.range.x);
}

TEST_F(LifetimeModuleTest, SizesAreScaledOnTheCopyAndNeverGoNegative)
{
    SizeModule module;
    module.curve.minMaxState = kMMCRandomBetweenTwoCurves;
    // A lower curve flat at -4 lets the random blend fall below zero, which is what the clamp has
    // to catch. Forty different seeds spread the draws between the two curves.
    const Keyframe below[2] = {Keyframe(0, -4), Keyframe(1, -4)};
    module.curve.minCurve.Assign(below, below + 2);
    // Done after Assign, because the flag has to describe the curves with their new keys.
    module.curve.isOptimized = module.curve.BuildOptimized();
    ParticleArrays ps = Particles(40);
    // The copy starts at 2 while the stored size is 1, so a write to the wrong array shows up.
    std::vector<float> sizes(40, 2.0f);
    module.Update(ps, sizes.data(), 0, 40);
    for (size_t i = 0; i < 40; ++i)
    {
        EXPECT_GE(sizes[i], 0.0f);
        EXPECT_EQ(1.0f, ps.size[i]) << "the stored sizes stay";
    }
}

TEST_F(LifetimeModuleTest, ColoursAreTintedByTheGradientAtTheParticlesAge)
{
    ParticleSystem& system = MakeStraightSystem("ps", 0.0f, 0.0f);
    ColorModule& color = system.GetColorModule();
    color.enabled = true;
    color.gradient.minMaxState = kMMGGradient;
    std::vector<ColorRGBA32> out(3);
    std::vector<float> sizes(3);
    // White leaves every colour; black clears the channels and keeps alpha.
    ParticleArrays ps = Particles(3);
    // More time left than the start lifetime gives (2 - 2.5) / 2 = -0.25, which has to be clamped
    // to 0 before the gradient is read.
    ps.lifetime[1] = 2.5f;  // younger than born: age 0
    system.RenderValues(ps, out.data(), sizes.data(), nullptr, 0, 3);
    EXPECT_EQ(ColorRGBA32(200, 100, 50, 255), out[0]);
    // A reference into the module, so the key changes below take effect on the next RenderValues
    // call.
    Gradient& g = color.gradient.maxGradient;
    g.m_Keys[0] = ColorRGBA32(0, 0, 0, 255);
    g.m_Keys[1] = ColorRGBA32(0, 0, 0, 255);
    system.RenderValues(ps, out.data(), sizes.data(), nullptr, 0, 3);
    EXPECT_EQ(ColorRGBA32(0, 0, 0, 255), out[0]);
    // From red at 0 to blue at 1: age 0 (and below) is red, the end blue.
    g.m_Keys[0] = ColorRGBA32(255, 0, 0, 255);
    g.m_Keys[1] = ColorRGBA32(0, 0, 255, 255);
    // Particle 0 is now at age 0, particle 1 stays below it, and particle 2 with nothing left is
    // at age 1. The tint multiplies per channel, so red keeps only the 200 and blue only the 50.
    ps.lifetime[0] = 2.0f;
    ps.lifetime[2] = 0.0f;
    system.RenderValues(ps, out.data(), sizes.data(), nullptr, 0, 3);
    EXPECT_EQ(ColorRGBA32(200, 0, 0, 255), out[0]);
    EXPECT_EQ(ColorRGBA32(200, 0, 0, 255), out[1]);
    EXPECT_EQ(ColorRGBA32(0, 0, 50, 255), out[2]);
    EXPECT_EQ(ColorRGBA32(200, 100, 50, 255), ps.color[0]) << "the start colours stay";

    // Random between two colours: the same tint for a particle every time.
    color.gradient.minMaxState = kMMGRandomBetweenTwoColors;
    // Black to white makes the result depend strongly on the draw, so a draw that changed between
    // the two calls would show as different colours.
    color.gradient.minColor = ColorRGBA32(0, 0, 0, 255);
    color.gradient.maxColor = ColorRGBA32(255, 255, 255, 255);
    std::vector<ColorRGBA32> again(3);
    system.RenderValues(ps, out.data(), sizes.data(), nullptr, 0, 3);
    system.RenderValues(ps, again.data(), sizes.data(), nullptr, 0, 3);
    EXPECT_EQ(out, again);

    // By speed: at rest with range (1, 2) the gradient's start.
    color.enabled = false;
    ColorBySpeedModule& bySpeed = system.GetColorBySpeedModule();
    bySpeed.enabled = true;
    bySpeed.gradient = MinMaxGradient();
    bySpeed.gradient.minMaxState = kMMGGradient;
    // g still runs from red to blue. The particles have zero velocity, which maps to 0 and picks
    // red.
    bySpeed.gradient.maxGradient = g;
    bySpeed.range = Vector2f(1, 2);
    system.RenderValues(ps, out.data(), sizes.data(), nullptr, 0, 3);
    EXPECT_EQ(ColorRGBA32(200, 0, 0, 255), out[0]);
}
TEST_F(LifetimeModuleTest, TheSheetFrameFollowsTheCurveTheCyclesAndTheRow)
{
    UVModule uv;
    uv.tilesX = uv.tilesY = 4;
    uv.frameOverTime.minMaxState = kMMCCurve;
    Keyframe a(0, 0), b(1, 1);
    // Slopes of 1 at both keys make the curve a straight line, so its value equals the normalised
    // age.
    a.outSlope = b.inSlope = 1;
    const Keyframe line[2] = {a, b};
    uv.frameOverTime.maxCurve.Assign(line, line + 2);
    uv.frameOverTime.isOptimized = uv.frameOverTime.BuildOptimized();
    // Type 0 runs over the whole sheet and wraps: age 1 of 2 gives 0.5, while age 2, or two cycles
    // at age 1, reaches 1 and returns to 0. Type 1 stays in one row of four: row 2 covers 0.5 to
    // 0.75, so age 0.3 gives 0.5 + 0.15 / 4 = 0.5375. A random row may land anywhere on the sheet.
    const struct
    {
        int type;
        float cycles;
        bool randomRow;
        int rowIndex;
        float age;  // of a lifetime of 2
        float lo, hi;
    } rows[] = {{0, 1.0f, false, 0, 1.0f, 0.5f, 0.5f},   {0, 1.0f, false, 0, 2.0f, 0.0f, 0.0f},
                {0, 2.0f, false, 0, 1.0f, 0.0f, 0.0f},   {1, 1.0f, false, 2, 0.3f, 0.5f, 0.75f},
                {1, 1.0f, false, 2, 1.9f, 0.5f, 0.75f}, {1, 1.0f, true, 0, 0.7f, 0.0f, 1.0f}};
    for (const auto& row : rows)
    {
        uv.animationType = row.type;
        uv.cycles = row.cycles;
        uv.randomRow = row.randomRow;
        uv.rowIndex = row.rowIndex;
        ParticleArrays ps = Particles(20, row.age);
        // -1 lies outside every expected range, so a slot that Update skips fails the checks.
        std::vector<float> frames(20, -1.0f);
        uv.Update(ps, frames.data(), 0, 20);
        for (float f : frames)
        {
            EXPECT_GE(f, row.lo) << row.type << " " << row.age;
            EXPECT_LE(f, row.hi) << row.type << " " << row.age;
            // The random row allows hi = 1, but a frame of exactly 1 would lie past the last tile.
            EXPECT_LT(f, 1.0f);
        }
    }
    // The constant default curve at cycles 1: the first frame for everyone.
    UVModule constant;
    // Age 1.3 is 0.65 of the lifetime, so a frame that followed the age would not come out as 0.
    ParticleArrays ps = Particles(5, 1.3f);
    std::vector<float> frames(5, -1.0f);
    constant.Update(ps, frames.data(), 0, 5);
    for (float f : frames)
        EXPECT_EQ(0.0f, f);
    // Loaded checks: cycles 2.7 as 2, 1.5 and 0.3 as 1; row 7 of 4 as 3; no columns as 1.
    for (auto [stored, loaded] : {std::pair{2.7f, 2.0f}, std::pair{1.5f, 1.0f}, std::pair{0.3f, 1.0f}})
    {
        UVModule checked;
        checked.cycles = stored;
        checked.rowIndex = 7;
        // The row index is limited by tilesY, so four rows make 3 the highest index.
        checked.tilesY = 4;
        checked.tilesX = 0;
        checked.CheckConsistency();
        EXPECT_EQ(loaded, checked.cycles);
        EXPECT_EQ(3, checked.rowIndex);
        EXPECT_EQ(1, checked.tilesX);
    }
}
// Adds a wind zone on a new game object. Call it before PrepareWindZones, since the modules read
// the zones from the snapshot taken there.
WindZone& MakeZone(const Vector3f& position, int mode, float main, float radius = 20.0f)
{
    GameObject& go = MakeGameObject("wind");
    go.QueryComponent<Transform>()->SetPosition(position);
    auto& zone = *static_cast<WindZone*>(AddComponent(go, WindZone::kClassID));
    zone.SetMode(mode);
    zone.SetWindMain(main);
    // Without a pulse the wind does not vary over time, so the tests can expect fixed numbers.
    zone.SetWindPulseMagnitude(0.0f);
    zone.SetRadius(radius);
    return zone;
}

TEST_F(LifetimeModuleTest, WindZonesPushParticlesFromTheirSnapshot)
{
    ASSERT_TRUE(g_WindClassesRegistered);
    ExternalForcesModule wind;
    wind.multiplier = 0.5f;
    ParticleSystemSettings worldSpace;
    worldSpace.moveWithTransform = false;
    ParticleSystemPlayState state;
    state.minBounds = Vector3f(-1, -1, -1);
    state.maxBounds = Vector3f(1, 1, 1);
    // No zone: nothing.
    ExternalForcesModule::PrepareWindZones(state);
    ASSERT_TRUE(state.windZones.empty());
    ParticleArrays still = Particles(1);
    wind.Update(worldSpace, state, still, 0, 1, 0.1f);
    EXPECT_EQ(Vector3f(0, 0, 0), still.velocity[0]);

    // Directional, main 2 times 0.5 along its forward (+z): 1 per second.
    MakeZone(Vector3f(50, 50, 50), WindZone::kDirectional, 2.0f);
    ExternalForcesModule::PrepareWindZones(state);
    ASSERT_EQ(1u, state.windZones.size());
    ParticleArrays ps = Particles(2);
    // 2 x 0.5 x 0.1 s adds 0.1 along z. The second particle is checked, which shows that the loop
    // goes past the first.
    wind.Update(worldSpace, state, ps, 0, 2, 0.1f);
    EXPECT_NEAR(0.1f, ps.velocity[1].z, 1e-6f);
    ExternalForcesModule::FreeWindZones(state);
    EXPECT_TRUE(state.windZones.empty());
}

TEST_F(LifetimeModuleTest, ASphericalZoneFallsOffToItsRadiusAndNeedsToTouchTheBounds)
{
    ExternalForcesModule wind;
    ParticleSystemSettings worldSpace;
    worldSpace.moveWithTransform = false;
    ParticleSystemPlayState state;
    state.minBounds = Vector3f(-1, -1, -1);
    state.maxBounds = Vector3f(1, 1, 1);
    // The sphere reaches from x = -5 to 15 and so overlaps the bounds. The strength falls with the
    // square of distance over radius, and the expected signs point towards the centre: 4 x 0.75 =
    // +3 for the particle at the origin.
    MakeZone(Vector3f(5, 0, 0), WindZone::kSpherical, 4.0f, 10.0f);
    ExternalForcesModule::PrepareWindZones(state);
    ParticleArrays ps = Particles(2);
    ps.position[1] = Vector3f(-6, 0, 0);  // 11 from the centre
    wind.Update(worldSpace, state, ps, 0, 2, 1.0f);
    EXPECT_NEAR(4.0f * 0.75f, ps.velocity[0].x, 1e-5f) << "at 5 of 10: 1 - 0.25";
    EXPECT_EQ(Vector3f(0, 0, 0), ps.velocity[1]);

    // Bounds it misses: nothing, even for a particle inside the sphere.
    state.minBounds = Vector3f(-100, -100, -100);
    state.maxBounds = Vector3f(-90, -90, -90);
    ParticleArrays inside = Particles(1);
    inside.position[0] = Vector3f(4, 0, 0);
    wind.Update(worldSpace, state, inside, 0, 1, 1.0f);
    EXPECT_EQ(Vector3f(0, 0, 0), inside.velocity[0]);

    // Local space: the zone acts where the world point lies in the system's space.
    ParticleSystemSettings local;
    // Moving the system to (5, 0, 3) puts the zone's world position (5, 0, 0) at local (0, 0, -3).
    state.localToWorld.SetTR(Vector3f(5, 0, 3), Quaternionf::identity);
    state.localToWorld.InvertAffine(state.worldToLocal);
    state.minBounds = Vector3f(-1, -1, -4);
    state.maxBounds = Vector3f(1, 1, 1);
    ParticleArrays moved = Particles(1);
    // The particle is 1 from the local centre, so it gains 4 x (1 - 0.01) = 3.96 towards -z. Had
    // the world position been used unconverted, the pull would have had a large x part, which the
    // x check rules out.
    moved.position[0] = Vector3f(0, 0, -2);
    wind.Update(local, state, moved, 0, 1, 1.0f);
    EXPECT_NEAR(0.0f, moved.velocity[0].x, 1e-5f);
    EXPECT_NEAR(-4.0f * (1.0f - 0.01f), moved.velocity[0].z, 1e-4f) << "the centre at local (0, 0, -3)";
}
}  // namespace
}  // namespace orvex::test
