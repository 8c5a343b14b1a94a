#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/Animation/ClipMuscleConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/ClipMotion.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "tests/support/AnimationFixtures.h"

namespace clip_motion_tests
{
using namespace galvrin;
using orvex::test::MakeArray;
using orvex::test::MakeRecord;

// Double-precision references.
struct Q
{
    double x = 0, y = 0, z = 0, w = 1;
};
struct X
{
    double t[3] = {0, 0, 0};
    Q q;
};
Q Mul(const Q& a, const Q& b)
{
    return Q{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
             a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
Q Conj(const Q& q)
{
    return Q{-q.x, -q.y, -q.z, q.w};
}
Q Norm(const Q& q)
{
    const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return Q{q.x / n, q.y / n, q.z / n, q.w / n};
}
void Rot(const Q& q, const double v[3], double out[3])
{
    const Q p = Mul(Mul(q, Q{v[0], v[1], v[2], 0}), Conj(q));
    out[0] = p.x, out[1] = p.y, out[2] = p.z;
}
X Compose(const X& a, const X& b)
{
    X r;
    Rot(a.q, b.t, r.t);
    for (int i = 0; i < 3; ++i)
        r.t[i] += a.t[i];
    r.q = Norm(Mul(a.q, b.q));
    return r;
}
X Inverse(const X& a)
{
    X r;
    r.q = Conj(a.q);
    const double minus[3] = {-a.t[0], -a.t[1], -a.t[2]};
    Rot(r.q, minus, r.t);
    return r;
}
Q Yaw(double degrees)
{
    const double h = degrees * M_PI / 360.0;
    return Q{0, std::sin(h), 0, std::cos(h)};
}

// A clip over [0, 1] s whose motion curves run linearly between a start and
// a stop transform (dense, two frames): T.x 0 -> 1 and a yaw 0 -> 90 degrees
// (normalised linear blend of the quaternions); the value deltas hold both
// ends. rootSlots: the curves drive the root slots instead.
struct MotionClip
{
    memory::ChainedAllocator allocator{4096};
    ClipMuscleConstant& constant = MakeRecord<ClipMuscleConstant>(allocator);
    ClipMemory memory;
    static constexpr double kHalf = 0.70710678118654752;

    explicit MotionClip(bool rootSlots = false, bool loop = true)
    {
        Clip& clip = MakeRecord<Clip>(allocator);
        DenseClip& dense = clip.m_DenseClip;
        dense.m_FrameCount = 2;
        dense.m_CurveCount = 4;
        dense.m_SampleRate = 1.0f;
        // T.x, T.y, Q.y, Q.w at the start, then at the stop.
        MakeArray(dense.m_SampleArraySize, dense.m_SampleArray, allocator,
                  {0.0f, 0.5f, 0.0f, 1.0f, 1.0f, 0.5f, float(kHalf), float(kHalf)});
        constant.m_Clip.Set(&clip);
        const int first = rootSlots ? 7 : 0;
        constant.m_IndexArray[first + 0] = 0;
        constant.m_IndexArray[first + 1] = 1;
        constant.m_IndexArray[first + 4] = 2;
        constant.m_IndexArray[first + 6] = 3;
        MakeArray(constant.m_ValueArrayDeltaCount, constant.m_ValueArrayDelta, allocator,
                  {ValueDelta{0.0f, 1.0f}, ValueDelta{0.5f, 0.5f}, ValueDelta{0.0f, float(kHalf)},
                   ValueDelta{1.0f, float(kHalf)}});
        constant.m_LoopTime = loop;
        constant.m_KeepOriginalPositionY = false;
    }
    // The reference transform at in-cycle position u.
    static X At(double u)
    {
        X x;
        x.t[0] = u;
        x.t[1] = 0.5;
        x.q = Norm(Q{0, u * kHalf, 0, 1 - u + u * kHalf});
        return x;
    }
    MotionOutput Evaluate(float previous, float current, float speed = 1.0f)
    {
        MotionOutput output;
        ClipMotionInput input;
        input.previousNormalizedTime = previous;
        input.normalizedTime = current;
        input.speed = speed;
        EvaluateClipMotion(constant, input, output, memory);
        return output;
    }
};

void ExpectXform(const X& expected, const xform& actual, const char* what, double tolerance = 1e-5)
{
    EXPECT_NEAR(expected.t[0], actual.t.x, tolerance) << what;
    EXPECT_NEAR(expected.t[1], actual.t.y, tolerance) << what;
    EXPECT_NEAR(expected.t[2], actual.t.z, tolerance) << what;
    const double sign = expected.q.w * actual.q.w + expected.q.y * actual.q.y < 0 ? -1 : 1;
    EXPECT_NEAR(expected.q.x, sign * actual.q.x, tolerance) << what;
    EXPECT_NEAR(expected.q.y, sign * actual.q.y, tolerance) << what;
    EXPECT_NEAR(expected.q.z, sign * actual.q.z, tolerance) << what;
    EXPECT_NEAR(expected.q.w, sign * actual.q.w, tolerance) << what;
}

TEST(ClipMotion, ClipTimes)
{
    struct Case
    {
        const char* what;
        bool loop;
        bool negative;
        float normalized;
        float offset;
        float speed;
        float position;
        float cycles;
    } cases[] = {
        {"inside a loop", true, false, 0.3f, 0.0f, 1.0f, 0.3f, 0.0f},
        {"the offset wraps", true, false, 1.25f, 0.5f, 1.0f, 0.75f, 1.0f},
        {"a negative time", true, true, -0.25f, 0.0f, 1.0f, 0.75f, 0.0f},
        {"backward", true, false, 0.3f, 0.0f, -1.0f, 0.7f, 0.0f},
        {"clamped above", false, false, 1.3f, 0.5f, 1.0f, 1.0f, 0.0f},
        {"clamped below", false, true, -0.5f, 0.0f, 1.0f, 0.0f, 0.0f},
        {"clamped, backward", false, false, 0.25f, 0.0f, -2.0f, 0.75f, 0.0f},
    };
    for (const Case& c : cases)
    {
        const ClipTime t = ComputeClipTime(c.loop, c.negative, c.normalized, 1.0f, 3.0f, c.offset, c.speed);
        EXPECT_NEAR(c.position, t.position, 1e-6f) << c.what;
        EXPECT_EQ(c.cycles, t.cycles) << c.what;
        EXPECT_NEAR(1.0f + 2.0f * c.position, t.time, 1e-6f) << c.what;
        EXPECT_EQ(2.0f, t.length) << c.what;
    }
}

// Across n loop boundaries the delta is the rest of the previous cycle, n - 1
// whole cycles, then the start of the current one.
TEST(ClipMotion, LoopsAcrossBoundaries)
{
    const X s = MotionClip::At(0), e = MotionClip::At(1), cycle = Compose(Inverse(s), e);
    struct Case
    {
        float previous;
        float current;
        int boundaries;
    } cases[] = {{0.2f, 0.7f, 0}, {0.9f, 1.2f, 1}, {0.9f, 2.2f, 2}, {0.9f, 3.2f, 3}};
    for (const Case& c : cases)
    {
        MotionClip clip;
        const MotionOutput output = clip.Evaluate(c.previous, c.current);
        const X a = MotionClip::At(c.current - std::floor(c.current));
        const X b = MotionClip::At(c.previous - std::floor(c.previous));
        X delta;
        if (c.boundaries == 0)
            delta = Compose(Inverse(b), a);
        else
        {
            delta = Compose(Inverse(b), e);
            for (int k = 1; k < c.boundaries; ++k)
                delta = Compose(delta, cycle);
            delta = Compose(delta, Compose(Inverse(s), a));
        }
        const double dt = c.current - c.previous;
        EXPECT_NEAR(dt, output.m_DeltaTime, 1e-6) << c.boundaries;
        ExpectXform(a, output.m_MotionX, "the current transform", 1e-4);
        EXPECT_NEAR(delta.t[0] / dt, output.m_Velocity.x, 1e-3) << c.boundaries;
        EXPECT_NEAR(delta.t[2] / dt, output.m_Velocity.z, 1e-3) << c.boundaries;
        // The rotation vector of the delta (about the vertical only), the short way.
        const double sign = delta.q.w < 0 ? -1.0 : 1.0;
        const double angle = 2 * std::atan2(sign * delta.q.y, sign * delta.q.w);
        // (The polynomial arc sine is within 0.003 of the true one.)
        EXPECT_NEAR(angle / dt, output.m_AngularVelocity.y, 0.003 / dt) << c.boundaries;
        EXPECT_EQ(0.0f, output.m_AngularVelocity.x);
    }
}

TEST(ClipMotion, SpeedsClampsAndClipsWithoutMotion)
{
    // Backward: time 0.3 samples 70 % of the clip; a decreasing time gives a
    // negative step.
    MotionClip backward;
    MotionOutput output = backward.Evaluate(0.5f, 0.3f, -1.0f);
    ExpectXform(MotionClip::At(0.7), output.m_MotionX, "backward");
    EXPECT_NEAR(-0.2f, output.m_DeltaTime, 1e-6f);
    // Speed 0: no step, no velocities, but the transform of the time.
    MotionClip still;
    output = still.Evaluate(0.2f, 0.4f, 0.0f);
    EXPECT_EQ(0.0f, output.m_DeltaTime);
    EXPECT_EQ(float4{}, output.m_Velocity);
    EXPECT_EQ(float4{}, output.m_AngularVelocity);
    ExpectXform(MotionClip::At(0.4), output.m_MotionX, "speed 0");
    // Not looping: equal times, and times clamped to the stop, give no motion.
    for (const auto& times : std::vector<std::pair<float, float>>{{0.4f, 0.4f}, {1.1f, 1.3f}})
    {
        MotionClip clamped(false, false);
        output = clamped.Evaluate(times.first, times.second);
        EXPECT_NEAR(0.0f, output.m_Velocity.x, 1e-5f) << times.first;
        EXPECT_NEAR(0.0f, output.m_AngularVelocity.y, 1e-5f) << times.first;
        EXPECT_NEAR(times.second - times.first, output.m_DeltaTime, 1e-6f);
    }
    // No motion or root curves: only the velocities and the transform are reset.
    MotionClip none;
    for (int32_t& index : none.constant.m_IndexArray)
        index = -1;
    output.m_DeltaTime = 5.0f;
    output.m_MotionX.t.x = 3.0f;
    output.m_Velocity.x = 1.0f;
    ClipMotionInput input;
    input.normalizedTime = 0.5f;
    EvaluateClipMotion(none.constant, input, output, none.memory);
    EXPECT_EQ(5.0f, output.m_DeltaTime);
    EXPECT_EQ(xform(), output.m_MotionX);
    EXPECT_EQ(float4{}, output.m_Velocity);
    EXPECT_FALSE(HasMotionCurves(none.constant));
    EXPECT_FALSE(HasRootCurves(none.constant));

    // The previous transforms of the humanoid path, as read.
    MotionClip humanoid;
    input.previousNormalizedTime = 0.25f;
    EvaluatePreviousMotion(humanoid.constant, input, output, humanoid.memory);
    ExpectXform(MotionClip::At(0.25), output.m_PrevMotionX, "previous motion");
    EXPECT_EQ(xform(), output.m_PrevRootX);
}

TEST(ClipMotion, RootCurvesAndOrientationOffsets)
{
    // Whole turns fall away: 400 degrees is 40, -200 is 160; either is within
    // 0.02 degrees of the exact rotation.
    struct Case
    {
        float degrees;
        double exact;
    } offsets[] = {{40.0f, 40.0}, {400.0f, 40.0}, {160.0f, 160.0}, {-200.0f, 160.0}, {-30.0f, -30.0}, {0.0f, 0.0}};
    for (const auto& c : offsets)
    {
        const float4 q = OrientationOffsetRotation(c.degrees);
        const double angle = 2 * std::atan2(q.y, q.w) * 180.0 / M_PI;
        EXPECT_NEAR(c.exact, angle, 0.02) << c.degrees;
        EXPECT_EQ(0.0f, q.x);
        EXPECT_EQ(0.0f, q.z);
    }
    // A pitch after a yaw projects to the yaw.
    const Q pitchYaw = Mul(Q{std::sin(M_PI / 18), 0, 0, std::cos(M_PI / 18)}, Yaw(30));
    const float4 yaw = YawProjection(float4{float(pitchYaw.x), float(pitchYaw.y), float(pitchYaw.z), float(pitchYaw.w)});
    EXPECT_NEAR(Yaw(30).y, yaw.y, 1e-5);
    EXPECT_NEAR(Yaw(30).w, yaw.w, 1e-5);
    EXPECT_EQ(0.0f, yaw.x);

    // A root-only clip: the level raises it, the offset turns it.
    MotionClip root(true);
    EXPECT_TRUE(HasRootCurves(root.constant));
    EXPECT_FALSE(HasMotionCurves(root.constant));
    root.constant.m_Level = 2.0f;
    root.constant.m_OrientationOffsetY = 90.0f;
    MotionOutput output = root.Evaluate(0.2f, 0.5f);
    EXPECT_NEAR(0.5f, output.m_MotionX.t.x, 1e-6f);
    EXPECT_NEAR(2.5f, output.m_MotionX.t.y, 1e-6f);
    const X offsetA = [] {
        X x = MotionClip::At(0.5);
        x.q = Norm(Mul(Yaw(90), x.q));
        return x;
    }();
    EXPECT_NEAR(offsetA.q.y, output.m_MotionX.q.y, 1e-3);
    // Loop-blended orientation and height: the start's rotation and height,
    // no turning and no vertical motion.
    MotionClip blended(true);
    blended.constant.m_LoopBlendOrientation = true;
    blended.constant.m_LoopBlendPositionY = true;
    blended.constant.m_KeepOriginalPositionY = true;
    output = blended.Evaluate(0.2f, 0.5f);
    EXPECT_NEAR(0.0f, output.m_MotionX.q.y, 1e-6f);
    EXPECT_NEAR(1.0f, output.m_MotionX.q.w, 1e-6f);
    EXPECT_EQ(float4{}, output.m_AngularVelocity);
    EXPECT_EQ(0.0f, output.m_Velocity.y);
    EXPECT_NEAR(0.3f / 0.3f, output.m_Velocity.x, 1e-5f);
}

TEST(ClipMotion, VelocitiesOfADelta)
{
    MotionOutput output;
    output.m_DeltaTime = 0.5f;
    xform delta;
    delta.t = float4{1.0f, -2.0f, 0.5f, 0.0f};
    const Q turn = Norm(Q{0.3, 0.2, -0.1, 0.9});
    delta.q = float4{float(turn.x), float(turn.y), float(turn.z), float(turn.w)};
    ComputeMotionVelocities(output, delta);
    EXPECT_EQ((float4{2.0f, -4.0f, 1.0f, 0.0f}), output.m_Velocity);
    const double s = std::sqrt(turn.x * turn.x + turn.y * turn.y + turn.z * turn.z);
    const double k = 2 * std::asin(s) / s / 0.5;
    // The polynomial arc sine: within 0.003 rad, so 0.006 per second here.
    EXPECT_NEAR(turn.x * k, output.m_AngularVelocity.x, 0.006);
    EXPECT_NEAR(turn.y * k, output.m_AngularVelocity.y, 0.006);
    EXPECT_NEAR(turn.z * k, output.m_AngularVelocity.z, 0.006);
    output.m_DeltaTime = 0.0f;
    ComputeMotionVelocities(output, delta);
    EXPECT_EQ(float4{}, output.m_Velocity);
    EXPECT_EQ(float4{}, output.m_AngularVelocity);
}
}
