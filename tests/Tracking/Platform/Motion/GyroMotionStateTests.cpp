#include <gtest/gtest.h>

#include <cmath>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Platform/Motion/GyroMotionState.h"

using namespace VRIX;

namespace
{
constexpr uint64_t kMs = 1000000;

KitByteArray Key(const char* text)
{
    return KitByteArray(text, std::strlen(text));
}

// A rotation about z (rows, floats).
void RotationZ(double angle, float out[9])
{
    const float c = static_cast<float>(std::cos(angle)), s = static_cast<float>(std::sin(angle));
    const float m[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        out[i] = m[i];
}

double AngleZ(const double m[9])
{
    return std::atan2(m[3], m[0]);
}

double AngleOf(const float m[9])
{
    float axis[3];
    float angle = 0;
    RotationToAxisAngle(m, axis, angle);
    return angle;
}

// Samples of a constant rate every step from first to last (times in ms).
void AddSamples(GyroMotionState& state, float x, float y, float z, uint64_t first, uint64_t last, uint64_t step)
{
    const float rate[3] = {x, y, z};
    for (uint64_t t = first; t <= last; t += step)
        state.addGyroSample(rate, t * kMs);
}
}

TEST(GyroMotion, RotationOverASpanIntegratesTheOverlappingSamples)
{
    GyroMotionState state;
    // The sensor's (x, y) become the model's (y, x): a rate about sensor x
    // turns about model y.
    AddSamples(state, 0, 0, 1, 0, 200, 10);
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    state.integrateRotation(m, 0, 0, 150.0 * kMs, 50.0 * kMs);
    EXPECT_NEAR(0.1, AngleZ(m), 1e-9);
    EXPECT_NEAR(1.0, m[8], 1e-12);

    // A span ending before the first sample: nothing, M untouched.
    const double start[9] = {0.6, -0.8, 0, 0.8, 0.6, 0, 0, 0, 1};
    double untouched[9];
    for (int i = 0; i < 9; ++i)
        untouched[i] = start[i];
    GyroMotionState later;
    AddSamples(later, 0, 0, 1, 1000, 1100, 10);
    later.integrateRotation(untouched, 0, 0, 900.0 * kMs, 800.0 * kMs);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(start[i], untouched[i]);

    // A span inside one sample interval counts only its own length.
    double inside[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    state.integrateRotation(inside, 0, 0, 57.0 * kMs, 52.0 * kMs);
    EXPECT_NEAR(0.005, AngleZ(inside), 1e-9);
    // Delays shift the span back: [d - b, c - a].
    double shifted[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    state.integrateRotation(shifted, 20.0 * kMs, 20.0 * kMs, 220.0 * kMs, 100.0 * kMs);
    EXPECT_NEAR(0.12, AngleZ(shifted), 1e-9);

    double swapped[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    GyroMotionState axes;
    AddSamples(axes, 1, 0, 0, 0, 100, 10);
    axes.integrateRotation(swapped, 0, 0, 100.0 * kMs, 0);
    EXPECT_NEAR(std::sin(0.1), swapped[2], 1e-9);  // about model y
}

TEST(GyroMotion, TheRingOverwritesItsOldestSamplesWithoutIntegratingBackwards)
{
    GyroMotionState state;
    // 300 samples: the ring keeps the last 128 (from 1720 ms); the pair from
    // the newest back to the oldest covers no time.
    AddSamples(state, 0, 0, 1, 10, 3000, 10);
    double whole[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    state.integrateRotation(whole, 0, 0, 3000.0 * kMs, 0);
    EXPECT_NEAR(1.27, AngleZ(whole), 1e-9);
    EXPECT_EQ(300, state.sampleCount);
}

TEST(GyroMotion, StillnessStatisticsStartAfterAFullWindow)
{
    GyroMotionState still;
    AddSamples(still, 0.001f, 0, 0, 0, 230, 10);  // 24 samples
    EXPECT_FALSE(still.stillFull);
    EXPECT_EQ(0.0, still.rateVariance);
    AddSamples(still, 0.001f, 0, 0, 240, 240, 10);
    EXPECT_TRUE(still.stillFull);
    EXPECT_NEAR(0.0, still.rateVariance, 1e-15);

    GyroMotionState turning;
    for (int i = 0; i < 60; ++i)
    {
        const float rate[3] = {0, 0, (i % 2) != 0 ? 1.5f : 0.1f};
        turning.addGyroSample(rate, static_cast<uint64_t>(i) * 10 * kMs);
    }
    EXPECT_GT(turning.rateVariance, 0.1);
}

TEST(GyroMotion, LateFramesMoveBackOntoTheFrameGrid)
{
    GyroMotionState state;
    const uint64_t times[5] = {0, 33 * kMs, 66 * kMs, 120 * kMs, 133 * kMs};
    uint64_t regular[5];
    for (int i = 0; i < 5; ++i)
    {
        regular[i] = times[i];
        state.regularizeFrameTime(regular[i]);
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(times[i], regular[i]);
    EXPECT_EQ(132500000u, regular[4]);  // 66 + 2 x 33.25 ms
    // Frame times ahead of the present are left as they are.
    uint64_t future = static_cast<uint64_t>(KitTimestamp::now().toNanoseconds()) + 1000 * kMs;
    GyroMotionState grid;
    for (uint64_t t : {future, future + 33 * kMs, future + 66 * kMs, future + 99 * kMs})
    {
        uint64_t copy = t;
        grid.regularizeFrameTime(copy);
    }
    uint64_t next = future + 132 * kMs;
    grid.regularizeFrameTime(next);
    EXPECT_EQ(future + 132 * kMs, next);
}

// A phone turning about z with a varying rate, seen by a camera whose frames
// are stamped 40 ms after their exposure: the delay estimate moves from its
// start (50 ms) to the real delay, and every target gets the rotation
// between the last two frames.
TEST(GyroMotion, TheDelayEstimateFindsTheFrameStampLatency)
{
    constexpr double kPi = 3.14159265358979;
    constexpr double kDelay = 0.040;
    const double frequency = 1.5;
    auto rate = [&](double t) { return 0.6 + 0.5 * std::sin(2 * kPi * frequency * t); };
    auto angle = [&](double t) { return 0.6 * t - 0.5 / (2 * kPi * frequency) * std::cos(2 * kPi * frequency * t); };

    GyroMotionState state;
    const KitByteArray a = Key("target-a"), b = Key("target-b");
    const double frameInterval = 1.0 / 30.0;
    double sampleTime = 1.0;
    float rotation[9];
    RotationZ(angle(1.0), rotation);
    const float translation[3] = {0, 0, 1};
    state.resetTarget(a, KitString("a"), rotation, translation, false);
    state.resetTarget(b, KitString("b"), rotation, translation, false);
    double lastGap = 0;
    for (int frame = 1; frame <= 300; ++frame)
    {
        const double exposure = 1.0 + frame * frameInterval;
        const uint64_t stamp = static_cast<uint64_t>((exposure + kDelay) * 1e9);
        state.beginFrame(true, stamp);
        for (; sampleTime + 0.01 <= exposure + kDelay; sampleTime += 0.01)
        {
            const float sample[3] = {0, 0, static_cast<float>(rate(sampleTime + 0.005))};
            state.addGyroSample(sample, static_cast<uint64_t>((sampleTime + 0.01) * 1e9));
        }
        RotationZ(angle(exposure), rotation);
        for (uint64_t index = 0; index < state.targetCount(); ++index)
        {
            state.resetFrameRotations(index);
            state.integrateTarget(stamp, state.targets[index].id);
        }
        float interA[9], interB[9];
        state.interFrameRotation(a, interA);
        state.interFrameRotation(b, interB);
        // Both targets of the frame get the rotation between the last two
        // frames (each over the delay known when it integrated).
        if (frame > 1)
        {
            const double turned = angle(exposure) - angle(exposure - frameInterval);
            if (frame > 100)
            {
                ASSERT_NEAR(turned, AngleOf(interB), 0.2 * turned) << "frame " << frame;
            }
            lastGap = std::fabs(AngleOf(interA) - turned);
        }
        for (const KitByteArray* key : {&a, &b})
        {
            float pose[12];
            state.predictTarget(*key, pose);
            state.updateTarget(*key, KitString("t"), rotation, translation, true, false);
        }
    }
    EXPECT_NEAR(40.0, state.latencyMs, 3.0);
    EXPECT_DOUBLE_EQ(state.latencyMs * 1e6, state.latencyNs);
    // With the delay found, the gyroscope's rotation matches the camera's.
    EXPECT_LT(lastGap, 2e-3);
}

TEST(GyroMotion, WithoutFineCountsTheDelayStays)
{
    GyroMotionState state;
    const KitByteArray id = Key("still");
    float pose[12];
    state.addTarget(id, KitString("still"), kIdentityPose);
    AddSamples(state, 0, 0, 0, 0, 1000, 10);
    for (int frame = 1; frame <= 20; ++frame)
    {
        const uint64_t t = static_cast<uint64_t>(frame) * 33 * kMs;
        state.beginFrame(true, t);
        state.resetFrameRotations(0);
        state.integrateTarget(t, id);
        state.predictTarget(id, pose);
        state.updateTarget(id, KitString("still"), kIdentityPose, kIdentityPose + 9, true, false);
    }
    EXPECT_EQ(50.0, state.latencyMs);
    // An unknown id: nothing, and the identity.
    float inter[9] = {};
    state.interFrameRotation(Key("none"), inter);
    EXPECT_EQ(1.0f, inter[0]);
    EXPECT_EQ(1.0f, inter[8]);
}

TEST(GyroMotion, ATargetTurningByItselfWhileThePhoneIsStillIsMoving)
{
    struct Case
    {
        double gap;       // seconds between the two measurements
        bool moving;      // the decision
        bool slotsFilled; // both slots valid afterwards
    };
    for (const Case& c : {Case{0.2, true, true}, Case{0.1, false, true}, Case{0.4, false, true}})
    {
        GyroMotionState state;
        const KitByteArray id = Key("t");
        state.addTarget(id, KitString("t"), kIdentityPose);
        float first[9], second[9];
        RotationZ(0.0, first);
        RotationZ(0.2, second);
        state.checkTargetMotion(1000 * kMs, id, first, true);
        const uint64_t later = static_cast<uint64_t>((1.0 + c.gap) * 1e9);
        state.checkTargetMotion(later, id, second, true);
        GyroMotionTarget& target = state.targets[0];
        EXPECT_EQ(c.moving, target.moving != 0) << c.gap;
        EXPECT_EQ(c.moving ? 30000 : 0, target.motionCountdown) << c.gap;
        float pose[12];
        EXPECT_EQ(!c.moving, state.predictTarget(id, pose)) << c.gap;
        EXPECT_EQ(1, target.slots[0].valid);
        EXPECT_EQ(c.slotsFilled, target.slots[1].valid != 0);
        if (c.gap == 0.4)
        {
            EXPECT_DOUBLE_EQ(1.4, target.slots[0].time);  // refreshed without a decision
        }
    }

    // Moving until a later comparison clears it and the phone's own motion
    // clears the countdown.
    GyroMotionState state;
    const KitByteArray id = Key("t");
    state.addTarget(id, KitString("t"), kIdentityPose);
    float r0[9], r1[9];
    RotationZ(0.0, r0);
    RotationZ(0.2, r1);
    state.checkTargetMotion(1000 * kMs, id, r0, true);
    state.checkTargetMotion(1200 * kMs, id, r1, true);
    ASSERT_NE(0, state.targets[0].moving);
    state.checkTargetMotion(1400 * kMs, id, r1, true);  // no turn since: not moving
    EXPECT_EQ(0, state.targets[0].moving);
    float pose[12];
    EXPECT_FALSE(state.predictTarget(id, pose));  // the countdown still runs
    for (int i = 0; i < 30; ++i)
    {
        const float rate[3] = {0, 0, (i % 2) != 0 ? 2.0f : 0.0f};
        state.addGyroSample(rate, static_cast<uint64_t>(2000 + i) * kMs);
    }
    ASSERT_GE(state.rateVariance, 0.01);
    state.checkTargetMotion(1500 * kMs, id, r1, true);
    EXPECT_EQ(0, state.targets[0].motionCountdown);
    EXPECT_TRUE(state.predictTarget(id, pose));
}

TEST(GyroMotion, UpdatesBlendTheMeasurementWithThePrediction)
{
    GyroMotionState state;
    const KitByteArray id = Key("t");
    float start[9];
    RotationZ(0.5, start);
    const float origin[3] = {0, 0, 0};
    state.resetTarget(id, KitString("t"), start, origin, false);
    ASSERT_EQ(1u, state.targetCount());
    float pose[12];
    float measured[9];

    // Prediction with the identity inter-frame rotation: the filtered pose.
    ASSERT_TRUE(state.predictTarget(id, pose));
    EXPECT_NEAR(0.5, AngleOf(pose), 1e-6);
    // First blended update, good measurement, no velocity yet: 95 %.
    RotationZ(0.6, measured);
    const float t1[3] = {1, 0, 0};
    GyroPose filtered = state.updateTarget(id, KitString("t"), measured, t1, true, false);
    EXPECT_NEAR(0.5 + 0.95 * 0.1, AngleOf(filtered.values), 1e-5);
    EXPECT_EQ(0.0f, filtered.values[9]);  // the velocity takes the innovation
    EXPECT_DOUBLE_EQ(1.0, state.targets[0].velocity[0]);

    // With a velocity: good measurements take 35 %, poor ones 1 %.
    const double before = AngleOf(filtered.values);
    state.predictTarget(id, pose);
    RotationZ(before + 0.1, measured);
    filtered = state.updateTarget(id, KitString("t"), measured, t1, true, false);
    EXPECT_NEAR(before + 0.035, AngleOf(filtered.values), 1e-5);
    const double good = AngleOf(filtered.values);
    state.predictTarget(id, pose);
    RotationZ(good + 0.1, measured);
    filtered = state.updateTarget(id, KitString("t"), measured, t1, false, false);
    EXPECT_NEAR(good + 0.001, AngleOf(filtered.values), 1e-5);

    // A poor measurement whose innovation jumps by 100 or more is ignored:
    // the prediction stands and the velocity decays.
    state.predictTarget(id, pose);
    const double velocity = state.targets[0].velocity[0];
    const double predicted = state.targets[0].predictedTranslation[0];
    const float jump[3] = {500, 0, 0};
    filtered = state.updateTarget(id, KitString("t"), measured, jump, false, false);
    EXPECT_FLOAT_EQ(static_cast<float>(predicted), filtered.values[9]);
    EXPECT_DOUBLE_EQ(0.8 * velocity, state.targets[0].velocity[0]);

    // Unknown ids: identity and zero.
    filtered = state.updateTarget(Key("none"), KitString("x"), measured, jump, true, false);
    EXPECT_EQ(1.0f, filtered.values[0]);
    EXPECT_EQ(0.0f, filtered.values[9]);
    EXPECT_FALSE(state.predictTarget(Key("none"), pose));

    // A reset starts the record again from the measurement: no velocity, so
    // the blend with the prediction takes 95 % of the measured change.
    state.predictTarget(id, pose);
    const double last = AngleZ(state.targets[0].predictedRotation);
    filtered = state.updateTarget(id, KitString("t"), start, origin, true, true);
    EXPECT_NEAR(last + 0.95 * (0.5 - last), AngleOf(filtered.values), 1e-5);
    EXPECT_EQ(1, state.targets[0].measurementCount);
}

TEST(GyroMotion, StaleTargetsGoAndTransformsReexpressTheRecords)
{
    GyroMotionState state;
    for (const char* name : {"a", "b", "c"})
        state.addTarget(Key(name), KitString(name), kIdentityPose);
    state.beginFrame(true, 10 * kMs);
    state.updateTarget(Key("b"), KitString("b"), kIdentityPose, kIdentityPose + 9, true, false);
    state.removeStaleTargets();
    ASSERT_EQ(1u, state.targetCount());
    EXPECT_TRUE(state.hasTarget(Key("b")));
    EXPECT_FALSE(state.hasTarget(Key("a")));
    EXPECT_TRUE(state.isMeasured(0));
    state.beginFrame(false, 20 * kMs);
    state.removeStaleTargets();
    EXPECT_EQ(0u, state.targetCount());
    EXPECT_FALSE(state.hasTarget(Key("b")));

    // The identity and no translation change nothing but orthonormalise.
    const KitByteArray id = Key("t");
    float skewed[12] = {1.001f, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    GyroMotionTarget* target = state.addTarget(id, KitString("t"), skewed);
    for (int i = 0; i < 9; ++i)
        target->predictedRotation[i] = skewed[i];
    target->predictedTranslation[2] = 4;
    ASSERT_TRUE(state.transformTarget(id, kIdentityPose));
    EXPECT_DOUBLE_EQ(1.0, state.targets[0].predictedRotation[0]);
    EXPECT_DOUBLE_EQ(4.0, state.targets[0].predictedTranslation[2]);
    float turn[12];
    RotationZ(0.3, turn);
    turn[9] = 1, turn[10] = 2, turn[11] = 3;
    ASSERT_TRUE(state.transformTarget(id, turn));
    EXPECT_NEAR(0.3, AngleZ(state.targets[0].predictedRotation), 1e-6);
    EXPECT_NEAR(0.3, AngleZ(state.targets[0].history[2].rotation), 1e-6);
    EXPECT_NEAR(3.0 + 4.0, state.targets[0].predictedTranslation[2], 1e-6);
    EXPECT_FALSE(state.transformTarget(Key("none"), turn));
}

TEST(GyroMotion, HandlesShareOneStateWhileAnyHoldsIt)
{
    EXPECT_EQ(0, GyroMotionStateHolders());
    {
        GyroMotionStateHandle first;
        GyroMotionStateHandle second;
        EXPECT_FALSE(first.isAcquired());
        first.beginFrame(true, 5);  // acquires on first use
        EXPECT_TRUE(first.isAcquired());
        EXPECT_EQ(5u, second.frameTime());
        EXPECT_EQ(first.state(), second.state());
        EXPECT_EQ(2, GyroMotionStateHolders());
        first.release();
        EXPECT_EQ(1, GyroMotionStateHolders());
        EXPECT_TRUE(second.hasNewData());
    }
    EXPECT_EQ(0, GyroMotionStateHolders());
    GyroMotionStateHandle fresh;
    EXPECT_EQ(0u, fresh.frameTime());  // a new state
}
