// The filter state: its initial values and variances for both base sizes,
// the initialisation from a first camera frame (the features, the covariance,
// the levelled world frame), the divergence checks frame by frame, and the
// reset that restores the last good biases and keeps the world frame.
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "tests/Tracking/SensorFusion/FilterFixtures.h"

namespace VRIX::SensorFusion
{
namespace
{
using test::CoreHolder;
using test::Exists;
using test::RecordingSink;
using test::ReadText;
using test::SetUpCore;
using test::SpreadPoints;
using test::WorkingFolder;

// Drives the filter core through set-up, first-frame initialisation, divergence checks and reset
// by writing its public state directly instead of simulating motion. A test seeds the gyroscope
// and accelerometer, initialises from a frame of spread points, then edits state entries, flags
// and pixel positions before calling checkDivergence. The order matters: initialisation is refused
// until samples were seen, and edits made before it would not describe a running filter. A reset
// takes two stages that the tests look at separately: the diverging check puts the state back to
// the parameters, and the next successful initialisation brings back the saved good values.
class StateAndReset : public ::testing::Test
{
protected:
    // Cores made in one test share the fixture's folder and sink, so a second core sees files the
    // first one left and its trace lines follow the first one's. Tests therefore index the sink
    // from its end or clear it before the step of interest.
    CoreHolder makeCore(const char* parameters = nullptr)
    {
        CoreHolder core = SetUpCore(folder, parameters);
        core->fitReport->setEnabled(false);
        core->setTraceSink(&sink);
        return core;
    }
    // Gravity from a still device's reading, both seen flags.
    static void seed(SensorFusionCore& core, Eigen::Vector3d force = Eigen::Vector3d(0, 0, 9.79))
    {
        const double rate[3] = {0.001, 0, 0};
        // Must leave gyroscopeAttitude alone: the reset test seeds after planting a quarter turn
        // and then expects exactly that turn in the world offset.
        core.gyroscopeStep(rate, 0.0);
        const double f[3] = {force.x(), force.y(), force.z()};
        core.accelerometerStep(f, 0.0);
    }
    // The result is the core's flag, not the outcome of this one frame, so it says something about
    // the frame only when the core was uninitialised before the call.
    static bool initialise(SensorFusionCore& core, int points)
    {
        KitVector<uint64_t> indices;
        core.initialiseFromCameraFrame(SpreadPoints(points), indices);
        return core.stateInitialised;
    }
    // A frame whose state features all moved by the given pixels.
    static void move(SensorFusionCore& core, int features, float pixels)
    {
        // The divergence tests that need features in view set this count together with the slots.
        // The shift is along x only, so the pixel argument is the whole displacement: 3 moves
        // feature 0 from 100 to 103.
        core.predictedFeatureCount = features;
        for (int i = 0; i < features; ++i)
        {
            core.featureSlots[i].previousMeasuredPixel = Vec2{100.0f + i, 100.0f};
            core.featureSlots[i].measuredPixel = Vec2{100.0f + i + pixels, 100.0f};
        }
    }

    // Fixture members outlive the cores, which are locals of the test bodies. The core holds a
    // pointer to the sink, so the sink has to be destroyed after it.
    WorkingFolder folder;
    RecordingSink sink;
};

TEST_F(StateAndReset, TheInitialStateHoldsTheParametersForEitherBase)
{
    for (const char* text : {"fixedCalibration = 1\n", "fixedCalibration = 0\n"})
    {
        const std::string file = std::string(text) +
                                 "wBias = 0.01 0.02 0.03\naBias = -0.1 0 0.1\ndelta = -0.02\nstd0OmSB = 0.1\n"
                                 "std0Tsb = 0.2\nstd0Vsb = 0.3\nstd0Gamma = 0.4\nstd0Delta = 0.5\n"
                                 "kg = 1 2 3\nka = 4 5 6\nng = 7 8 9\nna = 10 11 12\nombg = 13 14 15\n"
                                 "ombc = 16 17 18\ntbc = 19 20 21\nstd0Kg = 0.1\nstd0Tbc = 1 2 3\n";
        CoreHolder core = makeCore(file.c_str());
        // The prefix "fixedCalibration = " is 19 characters long, so index 19 is the digit itself.
        // A change to the two strings above must keep that position.
        const bool estimated = text[19] == '0';
        const int b = estimated ? 40 : 19;
        ASSERT_EQ(core->state.N, b);
        ASSERT_EQ(core->baseSize(), b);
        const SensorFusionParameters& p = *core->parameters;
        // Built here from the table, independently of the core.
        std::vector<double> x(b, 0.0), v(b, 0.0);
        for (int i = 0; i < 3; ++i)
        {
            x[i] = p.wBias[i];
            x[6 + i] = p.aBias[i];
            // Not squared here, unlike the deviations below, because the loaded parameter is
            // compared as a variance already. The values come from the core since the text above
            // sets neither Std0wbias nor Std0abias.
            v[i] = p.Std0wbias[i];
            v[3 + i] = 0.1 * 0.1;
            v[6 + i] = p.Std0abias[i];
            v[9 + i] = 0.2 * 0.2;
            v[12 + i] = 0.3 * 0.3;
            v[15 + i] = 0.4 * 0.4;
        }
        x[18] = -0.02;
        v[18] = 0.5 * 0.5;
        // The one-degree default passes through float before it is squared. Using the double value
        // would miss by far more than the few units in the last place that EXPECT_DOUBLE_EQ
        // allows.
        const double degree = static_cast<double>(static_cast<float>(M_PI / 180.0));
        if (estimated)
            for (int i = 19; i < 40; ++i)
            {
                // The file numbers the calibration values 1 to 21 in state order, so index 19
                // (kg's first) holds 1 and index 39 (tbc's last) holds 21. Two swapped blocks
                // would show up at once.
                x[i] = i - 18;
                // The single std0Kg value 0.1 serves all three components; 22 to 36 keep defaults
                // the file does not set; std0Tbc = 1 2 3 gives 1, 4 and 9 at indices 37 to 39.
                v[i] = i < 22 ? 0.1 * 0.1 : i < 31 ? 0.0001 : i < 37 ? degree * degree : double(i - 36) * (i - 36);
            }
        for (int r = 0; r < b; ++r)
        {
            EXPECT_DOUBLE_EQ(core->state.X[r], x[r]) << r;
            for (int c = 0; c < b; ++c)
                EXPECT_DOUBLE_EQ(core->state.covariance(r, c), r == c ? v[r] : 0.0) << r << "," << c;
        }
        EXPECT_FALSE(core->stateInitialised);
        EXPECT_EQ(core->featureCount(), 0);
    }
}

TEST_F(StateAndReset, AFirstFrameInitialisesOnlyWithEnoughPointsSeenSamplesAndNoFastRotation)
{
    // One core goes through all the refusals in turn, so the final success also shows that a
    // refused frame leaves nothing behind that blocks a later one.
    CoreHolder core = makeCore();
    const int needed = core->parameters->minNumInitFeat;
    EXPECT_FALSE(initialise(*core, needed));  // nothing seen yet
    seed(*core);
    EXPECT_FALSE(initialise(*core, needed - 1));
    core->fastRotation = true;
    EXPECT_FALSE(initialise(*core, needed));
    core->fastRotation = false;
    EXPECT_FALSE(initialise(*core, core->parameters->maxAugmentedFeatures + 1));  // more than the slots
    EXPECT_EQ(core->state.N, 19);
    EXPECT_TRUE(initialise(*core, needed));
    EXPECT_EQ(core->state.N, 19 + 3 * needed);
}

TEST_F(StateAndReset, TheFirstFramesFeaturesEnterTheStateUncorrelated)
{
    CoreHolder core = makeCore("depthBootstrapfeature = 0.5\nstd0DepthFeat = 3\nstdPixelNoiseSqr = 1e-5\n"
                               "dumpSFInputData = 1\n");
    seed(*core);
    const double before15 = core->state.covariance(15, 15);
    const KitVector<Vec2> points = SpreadPoints(12);
    KitVector<uint64_t> indices;
    // Starts with a wrong size on purpose: the call has to resize the caller's vector to the 12
    // points, not append to it or fill only what is there.
    indices.resize(3);
    core->initialiseFromCameraFrame(points, indices);
    ASSERT_TRUE(core->stateInitialised);
    const int n = 19 + 36;
    ASSERT_EQ(core->state.N, n);
    EXPECT_EQ(core->featureCount(), 12);
    ASSERT_EQ(indices.size(), 12u);
    for (uint64_t i = 0; i < 12; ++i)
        EXPECT_EQ(indices[i], i);
    for (int j = 0; j < 12; ++j)
    {
        // Each feature takes three entries after the base: x, y and depth. Feature 11 sits at 52
        // to 54 of 55. Exact comparison works because widening a float to double loses nothing.
        EXPECT_EQ(core->state.X[19 + 3 * j], static_cast<double>(points[j].x));
        EXPECT_EQ(core->state.X[20 + 3 * j], static_cast<double>(points[j].y));
        EXPECT_EQ(core->state.X[21 + 3 * j], 0.5);
        EXPECT_EQ(core->state.covariance(19 + 3 * j, 19 + 3 * j), 1e-5);
        EXPECT_EQ(core->state.covariance(21 + 3 * j, 21 + 3 * j), 9.0);
    }
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            if (r != c)
            {
                ASSERT_EQ(core->state.covariance(r, c), 0.0) << r << "," << c;
            }
    // Adding the features must not disturb the variances of the base, here that of the first
    // gravity component.
    EXPECT_EQ(core->state.covariance(15, 15), before15);
    // The level-1 lines: the initial state, then its variances, b values each.
    ASSERT_GE(sink.lines.size(), 2u);
    const std::string& state = sink.lines[sink.lines.size() - 2];
    const std::string& variances = sink.lines.back();
    EXPECT_EQ(state.rfind(" X_INIT: 0 ", 0), 0u) << state;
    EXPECT_EQ(variances.rfind(" P_INIT: 0 ", 0), 0u) << variances;
    // Each number in exponent notation has one 'e' and the prefix has none, so the count is the
    // number of values: 19 means the base alone, without the 36 feature entries.
    EXPECT_EQ(std::count(state.begin(), state.end(), 'e'), 19);
    EXPECT_NE(variances.find(" 6.250000e-04"), std::string::npos);
}

TEST_F(StateAndReset, AFlatStillDeviceLevelsTheWorldWithRollPi)
{
    CoreHolder core = makeCore();
    seed(*core);  // the accelerometer reads straight up
    // The gravity state is the accelerometer reading negated, so a reading straight up gives a
    // negative z. Levelling then needs the half turn about x, which is the diagonal 1, -1, -1
    // expected below.
    EXPECT_EQ(core->state.X[17], -core->parameters->gravityNorm);
    ASSERT_TRUE(initialise(*core, 10));
    const float expected[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(core->worldOffsetRotation[i], expected[i], 1e-7) << i;
    EXPECT_TRUE(core->gyroscopeAttitudeEnabled);

    // A tilted device: Ry(pitch) Rx(roll), against Eigen's, takes gravity
    // onto +z.
    for (const Eigen::Vector3d& force : {Eigen::Vector3d(1.0, -2.0, 9.0), Eigen::Vector3d(-3.0, 0.5, -8.0)})
    {
        CoreHolder tilted = makeCore();
        seed(*tilted, force);
        ASSERT_TRUE(initialise(*tilted, 10));
        const Eigen::Vector3d g(tilted->state.X[15], tilted->state.X[16], tilted->state.X[17]);
        // Only the direction of g matters to the angles. With g along (-1, 2, -9), roll is
        // atan2(2, -9), about 2.92, and pitch is atan2(1, 9.22), about 0.11.
        const double roll = std::atan2(g.y(), g.z());
        const double pitch = std::atan2(-g.x(), std::hypot(g.y(), g.z()));
        const Eigen::Matrix3d levelling =
            (Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) * Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()))
                .toRotationMatrix();
        Eigen::Matrix3d mine;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                mine(r, c) = tilted->worldOffsetRotation[3 * r + c];
        EXPECT_LT((mine - levelling).norm(), 1e-6);
        const Eigen::Vector3d up = mine * g;
        // A rotation keeps the length, so all of g has to end up in z. The tolerance leaves room
        // for the offset being stored in float.
        EXPECT_NEAR(up.z(), g.norm(), 1e-4);
        EXPECT_NEAR(std::hypot(up.x(), up.y()), 0.0, 1e-4);
    }
}

TEST_F(StateAndReset, TheCheckIsOffWithoutResetsOrBeforeInitialisation)
{
    CoreHolder core = makeCore("enableReset = 0\n");
    seed(*core);
    ASSERT_TRUE(initialise(*core, 10));
    // Sets off several triggers at once: no features, a speed of 50 and very fast rotation. The
    // 100 frames also outlast the longest no-feature limit, 60 frames, so a check that still ran
    // would show.
    core->state.N = 19;  // no features
    core->state.X[12] = 50.0;
    core->veryFastRotation = true;
    for (int frame = 0; frame < 100; ++frame)
        EXPECT_TRUE(core->checkDivergence());
    EXPECT_EQ(core->zeroFeatureFrames, 0);
    EXPECT_FALSE(core->divergence);
    EXPECT_FALSE(core->goodStateSaved);
    CoreHolder idle = makeCore();
    idle->veryFastRotation = true;
    EXPECT_TRUE(idle->checkDivergence());
    EXPECT_FALSE(idle->divergence);
}

TEST_F(StateAndReset, FramesWithoutFeaturesDivergeWhenFastOrLong)
{
    struct Row
    {
        double speed;
        int firstDiverged;  // frame number (from 1)
    };
    // The speeds lie on both sides of the fast limit. Above it 10 frames without features are
    // tolerated and the 11th diverges; below it 60 are, even at a standstill.
    for (const Row row : {Row{4.5, 11}, Row{3.9, 61}, Row{0.0, 61}})
    {
        CoreHolder core = makeCore();
        seed(*core);
        ASSERT_TRUE(initialise(*core, 10));
        core->state.N = 19;
        core->state.X[12] = row.speed;
        int diverged = 0;
        // Stops at the first refusal, so the flags below are read right after the diverging call.
        // A result of 0 would mean that 70 frames passed without one.
        for (int frame = 1; frame <= 70 && diverged == 0; ++frame)
            if (!core->checkDivergence())
                diverged = frame;
        EXPECT_EQ(diverged, row.firstDiverged) << row.speed;
        EXPECT_TRUE(core->divergence);
        EXPECT_TRUE(core->resetRequested);
        EXPECT_FALSE(core->stateInitialised);  // the tracking reset ran
        EXPECT_EQ(core->state.N, 19);
    }
}

TEST_F(StateAndReset, AStillImageAtSpeedResetsOnThe151stFrame)
{
    CoreHolder core = makeCore();
    seed(*core);
    ASSERT_TRUE(initialise(*core, 10));
    core->state.X[14] = 0.6;  // above speedthrshldblowup 0.5
    int diverged = 0;
    for (int frame = 1; frame <= 160 && diverged == 0; ++frame)
    {
        // One pixel still counts as a still image, so 150 frames are counted and the next one
        // diverges.
        move(*core, 10, 1.0f);  // within changpixthrshld 2
        if (!core->checkDivergence())
            diverged = frame;
    }
    EXPECT_EQ(diverged, 151);
    EXPECT_EQ(core->staticImageFrames, 0);

    // One moving frame takes 5 off; below 6 it clears the counter.
    CoreHolder other = makeCore();
    seed(*other);
    ASSERT_TRUE(initialise(*other, 10));
    other->state.X[14] = 0.6;
    for (int frame = 0; frame < 9; ++frame)
    {
        move(*other, 10, 0.0f);
        other->checkDivergence();
    }
    // 9 is not below 6, so the first moving frame leaves 9 - 5 = 4. Then 4 is below 6, and the
    // second one gives 0 instead of -1.
    EXPECT_EQ(other->staticImageFrames, 9);
    move(*other, 10, 3.0f);
    other->checkDivergence();
    EXPECT_EQ(other->staticImageFrames, 4);
    move(*other, 10, 3.0f);
    other->checkDivergence();
    EXPECT_EQ(other->staticImageFrames, 0);
    // A slow device is never a still-image divergence.
    other->state.X[14] = 0.4;
    // Well past the 151 frames that were enough at 0.6, so the speed alone makes the difference.
    for (int frame = 0; frame < 200; ++frame)
    {
        move(*other, 10, 0.0f);
        EXPECT_TRUE(other->checkDivergence());
    }
}

TEST_F(StateAndReset, AVelocityThatKeepsItsDirectionDivergesWithProfileOne)
{
    CoreHolder core = makeCore("mode = 1\n");
    ASSERT_TRUE(core->parameters->velocityDirectionCheck);
    seed(*core);
    ASSERT_TRUE(initialise(*core, 10));
    core->state.X[12] = 0.3;
    core->state.X[13] = 0.4;
    int diverged = 0;
    for (int frame = 1; frame <= 20 && diverged == 0; ++frame)
    {
        // Ten features moving 3 pixels, above the still-image threshold of 2, keep the no-feature
        // and still-image checks out of it; only the constant direction is left to diverge.
        move(*core, 10, 3.0f);
        if (!core->checkDivergence())
            diverged = frame;
    }
    // Frame 1 records the direction; frames 2 to 6 count 0 to 4; frame 7 finds 5.
    EXPECT_EQ(diverged, 7);
}

TEST_F(StateAndReset, FastRotationHoldsTheResetAndTheDivergence)
{
    CoreHolder core = makeCore();
    seed(*core);
    ASSERT_TRUE(initialise(*core, 10));
    // Two separate flags: veryFastRotation causes the divergence, while fastRotation postpones the
    // reset. The divergence is remembered until the reset can run.
    core->veryFastRotation = true;
    core->fastRotation = true;
    EXPECT_FALSE(core->checkDivergence());
    EXPECT_TRUE(core->divergence);
    EXPECT_FALSE(core->resetRequested);
    EXPECT_TRUE(core->stateInitialised);
    core->veryFastRotation = false;
    core->fastRotation = false;
    EXPECT_FALSE(core->checkDivergence());  // the flag is still set: the reset starts
    EXPECT_TRUE(core->resetRequested);
    EXPECT_FALSE(core->stateInitialised);
}

// Good frames save the state; a divergence resets; the next initialisation
// restores the biases, the time offset and their variances and moves the
// world offset so that the published position continues.
TEST_F(StateAndReset, AResetKeepsTheLastGoodBiasesAndTheWorldPosition)
{
    CoreHolder core = makeCore("useWarmStart = 1\n");
    seed(*core);
    ASSERT_TRUE(initialise(*core, 10));
    // A copy, because the next initialisation overwrites the core's matrix and the expected offset
    // is computed from the old one.
    const float levelled[9] = {core->worldOffsetRotation[0], core->worldOffsetRotation[1], core->worldOffsetRotation[2],
                               core->worldOffsetRotation[3], core->worldOffsetRotation[4], core->worldOffsetRotation[5],
                               core->worldOffsetRotation[6], core->worldOffsetRotation[7], core->worldOffsetRotation[8]};
    // Read again after the reset, so state.X has to keep its storage through both the reset and
    // the new initialisation.
    double* x = core->state.X.items;
    x[0] = 0.004;
    x[7] = -0.2;
    x[9] = 1.0;
    x[10] = 2.0;
    x[11] = -0.5;
    x[12] = 0.1;  // slow: the warm start is written
    x[18] = -0.03;
    core->state.covariance(0, 0) = 1e-7;
    core->state.covariance(18, 18) = 4e-6;
    core->inlierFraction = 0.9f;
    move(*core, 10, 5.0f);
    EXPECT_TRUE(core->checkDivergence());
    ASSERT_TRUE(core->goodStateSaved);
    EXPECT_EQ(core->referenceRate[0], 0.004);

    // Set without fastRotation, so the reset runs within this same call.
    core->veryFastRotation = true;
    EXPECT_FALSE(core->checkDivergence());
    EXPECT_TRUE(core->resetRequested);
    EXPECT_TRUE(Exists("warmStart.txt"));
    EXPECT_NE(ReadText("warmStart.txt").find("wBias = 0.004000"), std::string::npos);
    core->veryFastRotation = false;

    // The gyroscope attitude turned by a quarter about z meanwhile.
    const float quarter[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    std::copy(quarter, quarter + 9, core->gyroscopeAttitude);
    seed(*core);
    // Leaves the reset line first in the sink when it is read at the end.
    sink.lines.clear();
    ASSERT_TRUE(initialise(*core, 10));
    EXPECT_EQ(core->resetCount, 1);
    EXPECT_FALSE(core->divergence);
    EXPECT_FALSE(core->resetRequested);
    EXPECT_EQ(x[0], 0.004);
    EXPECT_EQ(x[7], -0.2);
    EXPECT_EQ(x[18], -0.03);
    EXPECT_EQ(core->state.covariance(0, 0), 1e-7);
    EXPECT_EQ(core->state.covariance(18, 18), 4e-6);
    // Attitude, position, velocity and gravity start again.
    EXPECT_EQ(x[9], 0.0);
    EXPECT_EQ(core->state.covariance(12, 12), 0.1 * 0.1);
    EXPECT_EQ(core->state.covariance(15, 15), 1.0);
    // The world offset: translation += R p, rotation R Q; the attitude back to I.
    const double p[3] = {1.0, 2.0, -0.5};
    // The levelled rotation is the diagonal 1, -1, -1, so p = (1, 2, -0.5) moves the offset, zero
    // until now, to (1, -2, 0.5).
    for (int i = 0; i < 3; ++i)
    {
        double moved = 0;
        for (int j = 0; j < 3; ++j)
            moved += levelled[3 * i + j] * p[j];
        EXPECT_NEAR(core->worldOffsetTranslation[i], moved, 1e-6) << i;
        for (int j = 0; j < 3; ++j)
        {
            // Summed in float and in index order, because the comparison below is exact and
            // another precision or order could round differently.
            float product = 0;
            for (int k = 0; k < 3; ++k)
                product += levelled[3 * i + k] * quarter[3 * k + j];
            EXPECT_EQ(core->worldOffsetRotation[3 * i + j], product);
        }
    }
    EXPECT_EQ(core->gyroscopeAttitude[1], 0.0f);
    ASSERT_FALSE(sink.lines.empty());
    // The first values in the line are the saved gyroscope biases: 0.004 as set above and an
    // untouched 0.
    EXPECT_EQ(sink.lines[0].rfind(" SFLOG: RESET 0 4.000000e-03 0.000000e+00", 0), 0u) << sink.lines[0];
}

TEST_F(StateAndReset, AResetBeforeAnyGoodStateKeepsTheInitialValuesAndWritesNoWarmStart)
{
    CoreHolder core = makeCore("useWarmStart = 1\nwBias = 0.002 0 0\n");
    seed(*core);
    ASSERT_TRUE(initialise(*core, 10));
    // No check has passed since initialisation, so this bias was never saved as good. It has to
    // vanish in the reset, and the position of 3 must not reach the world offset.
    core->state.X[0] = 0.5;
    core->state.X[9] = 3.0;
    core->veryFastRotation = true;
    EXPECT_FALSE(core->checkDivergence());
    EXPECT_FALSE(Exists("warmStart.txt"));
    core->veryFastRotation = false;
    seed(*core);
    ASSERT_TRUE(initialise(*core, 10));
    EXPECT_EQ(core->state.X[0], 0.002);
    EXPECT_EQ(core->state.covariance(0, 0), core->parameters->Std0wbias[0]);
    EXPECT_EQ(core->worldOffsetTranslation[0], 0.0f);
}

TEST_F(StateAndReset, AFastLastGoodStateWritesNoWarmStart)
{
    CoreHolder core = makeCore("useWarmStart = 1\n");
    seed(*core);
    ASSERT_TRUE(initialise(*core, 10));
    // Slow enough for the check to pass, but too fast for a warm start; the test before last wrote
    // one at 0.1.
    core->state.X[14] = 1.0;
    core->inlierFraction = 1.0f;
    move(*core, 10, 5.0f);
    ASSERT_TRUE(core->checkDivergence());
    core->veryFastRotation = true;
    EXPECT_FALSE(core->checkDivergence());
    EXPECT_TRUE(core->resetRequested);
    EXPECT_FALSE(Exists("warmStart.txt"));
}

TEST_F(StateAndReset, AnEstimatedCalibrationIsRestoredFromTheLastGoodState)
{
    CoreHolder core = makeCore("fixedCalibration = 0\n");
    seed(*core);
    ASSERT_TRUE(initialise(*core, 10));
    EXPECT_EQ(core->state.N, 70);
    core->state.X[37] = 0.03;
    core->state.covariance(37, 37) = 1e-8;
    core->inlierFraction = 1.0f;
    move(*core, 10, 5.0f);
    ASSERT_TRUE(core->checkDivergence());
    // Only the 40 base entries are saved, not the 30 of the features, which a new first frame
    // replaces.
    EXPECT_EQ(core->savedState.count, 40);
    core->veryFastRotation = true;
    EXPECT_FALSE(core->checkDivergence());
    // Right after the reset the state holds the configured value; the saved 0.03 returns only with
    // the next initialisation.
    EXPECT_EQ(core->state.X[37], 0.01);  // the parameters' tbc again
    core->veryFastRotation = false;
    seed(*core);
    ASSERT_TRUE(initialise(*core, 10));
    EXPECT_EQ(core->state.X[37], 0.03);
    EXPECT_EQ(core->state.covariance(37, 37), 1e-8);
    // The calibration kept beside the state vector must be refreshed too, or it would still hold
    // the configured 0.01.
    EXPECT_EQ(core->state.calibration.tbc[0], 0.03);
    // The reset line carries all 40 saved values.
    ASSERT_FALSE(sink.lines.empty());
    const std::string& reset = sink.lines[0];
    EXPECT_EQ(std::count(reset.begin(), reset.end(), 'e'), 40);
}
}
}
