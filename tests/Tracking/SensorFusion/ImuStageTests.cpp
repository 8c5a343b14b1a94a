// The motion samples' intake and the per-frame IMU stage: the ring's order,
// the window's bounds, the samples ignored at start-up, an interval spent by
// a pressure sample, the gravity a still reading seeds, a frame older than
// the last sample, the frame clock, the trace lines of the samples and
// steps, the gravity-aligned output pose, and the mends for readings that
// are not finite, samples out of order and a clock left by an earlier core.
#include <gtest/gtest.h>

#include <Eigen/Dense>


#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "tests/Tracking/SensorFusion/FilterFixtures.h"

namespace VRIX::SensorFusion
{
namespace
{
using test::CoreHolder;
using test::RecordingSink;
using test::SetUpCore;
using test::SpreadPoints;
using test::WorkingFolder;

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kStart = 50 * kSecond;

void Add(SensorFusionCore& core, int32_t kind, int64_t time, float x = 0, float y = 0, float z = 0)
{
    const float values[3] = {x, y, z};
    core.addSensorSample(values, kind, time);
}

// A moving body of the spatial frame at (1, 0, 0) m/s, nothing turning or
// pushing it: its position tells how long it was propagated.
void SetCoasting(SensorFusionCore& core)
{
    std::vector<double> x(19, 0.0);
    x[12] = 1.0;
    core.setStateVector(x.data(), 19);
    core.stateInitialised = true;
    core.refreshStateRotations(0);
}

class ImuStage : public ::testing::Test
{
protected:
    CoreHolder makeCore(const char* parameters = "delta = 0\n")
    {
        CoreHolder core = SetUpCore(folder, parameters);
        core->fitReport->setEnabled(false);
        core->setTraceSink(&sink);
        return core;
    }
    std::vector<std::string> linesStartingWith(const char* prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& line : sink.lines)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }

    WorkingFolder folder;
    RecordingSink sink;
};

TEST_F(ImuStage, TheRingKeepsTwoReversedSamplesInTimeOrderAndDropsWhatItCannotHold)
{
    CoreHolder core = makeCore();
    Add(*core, kGyroscopeSample, kStart + 20);
    Add(*core, kAccelerometerSample, kStart + 10);
    ASSERT_EQ(core->ringWriteCounter, 2u);
    EXPECT_EQ(core->sampleRing[0].timestamp, kStart + 10);
    EXPECT_EQ(core->sampleRing[0].kind, kAccelerometerSample);
    EXPECT_EQ(core->sampleRing[1].timestamp, kStart + 20);
    // Stored nowhere: a position fix, no values, time zero, a reading that
    // is not a number (it would flag fast rotation and then fill the state).
    Add(*core, kPositionSample, kStart + 30, 1, 2, 3);
    core->addSensorSample(nullptr, kGyroscopeSample, kStart + 40);
    Add(*core, kGyroscopeSample, 0, 1, 1, 1);
    Add(*core, kGyroscopeSample, kStart + 50, NAN, 0, 0);
    Add(*core, kAccelerometerSample, kStart + 60, 0, INFINITY, 0);
    Add(*core, kPressureSample, kStart + 70, NAN);
    EXPECT_EQ(core->ringWriteCounter, 2u);
    // Steps are counted, not stored; a pressure sample keeps x only.
    Add(*core, kStepSample, kStart + 80);
    EXPECT_EQ(core->stepCount, 1);
    EXPECT_EQ(core->lastStepTime, kStart + 80);
    core->sampleRing[2].value[1] = 7.0;
    Add(*core, kPressureSample, kStart + 90, 1013.25f, 5, 5);
    EXPECT_EQ(core->sampleRing[2].kind, kPressureSample);
    EXPECT_EQ(core->sampleRing[2].value[0], 1013.25);
    EXPECT_EQ(core->sampleRing[2].value[1], 7.0);
    EXPECT_EQ(core->ringWriteCounter, 3u);
}

// Samples exactly at either bound of a window are not replayed in it, and
// one exactly at a window's end is never replayed; the ignored start-up
// samples still count, move the sample time and flag fast rotation.
TEST_F(ImuStage, WindowBoundsAndTheSamplesIgnoredAtStartUp)
{
    CoreHolder core = makeCore("delta = 0\nprocessInitialIMU = 1\nnumInitIMUIgnore = 5\ndumpSFInputData = 1\n");
    const int64_t frame1 = kStart, frame2 = kStart + kSecond / 30, frame3 = kStart + 2 * kSecond / 30;
    for (int i = 0; i < 3; ++i)
        Add(*core, kGyroscopeSample, frame1 - 3000000 + i * 1000000, 0.1f, 0, 0);
    EXPECT_EQ(core->runImuStage(frame1), 1);
    EXPECT_EQ(core->gyroscopeSampleCount, 3);
    EXPECT_EQ(core->lastProcessedSampleTime, frame1);  // the frame time reached
    EXPECT_TRUE(core->visionPresent);  // not initialised: the state stays, the time reaches the frame
    EXPECT_EQ(core->stageEndTimes[0], frame1);
    Add(*core, kGyroscopeSample, frame1, 0.1f, 0, 0);                // at the window's start
    Add(*core, kGyroscopeSample, frame1 + 5000000, 0.5f, 0, 0);      // fast: ignored but flagged
    Add(*core, kAccelerometerSample, frame1 + 6000000, 0, 0, 9.8f);  // ignored
    Add(*core, kGyroscopeSample, frame1 + 7000000, 0.1f, 0, 0);
    Add(*core, kGyroscopeSample, frame2, 0.1f, 0, 0);  // at the window's end
    sink.lines.clear();
    core->runImuStage(frame2);
    EXPECT_EQ(core->gyroscopeSampleCount, 5);
    EXPECT_EQ(core->accelerometerSampleCount, 1);
    EXPECT_FALSE(core->fastRotation);  // the last replayed was slow
    const std::vector<std::string> gyroscope = linesStartingWith("GYR: ");
    ASSERT_EQ(gyroscope.size(), 2u);
    EXPECT_EQ(gyroscope[0], "GYR: " + std::to_string(frame1 + 5000000) +
                                " 5.000000e-01 0.000000e+00 0.000000e+00  (Ignored, DataNumber=4)");
    EXPECT_EQ(gyroscope[1].find("(Ignored, DataNumber=5)") != std::string::npos, true);
    ASSERT_EQ(linesStartingWith("ACC: ").size(), 1u);
    EXPECT_NE(linesStartingWith("ACC: ")[0].find("(Ignored, DataNumber=1)"), std::string::npos);
    EXPECT_FALSE(core->gyroscopeSeen);  // nothing used yet
    // The sample at frame 2's end is at frame 3's start: never replayed.
    Add(*core, kGyroscopeSample, frame2 + 1000000, 0.5f, 0, 0);  // the sixth: used, fast
    sink.lines.clear();
    core->runImuStage(frame3);
    EXPECT_EQ(core->gyroscopeSampleCount, 6);
    EXPECT_TRUE(core->fastRotation);
    EXPECT_FALSE(core->veryFastRotation);
    EXPECT_TRUE(core->gyroscopeSeen);
    ASSERT_EQ(linesStartingWith("GYR: ").size(), 1u);
    EXPECT_EQ(linesStartingWith("GYR: ")[0].find("Ignored"), std::string::npos);
}

TEST_F(ImuStage, APressureSampleSpendsItsIntervalAndAnOldFrameIsNotReached)
{
    for (bool pressure : {false, true})
    {
        CoreHolder core = makeCore();
        SetCoasting(*core);
        Add(*core, kGyroscopeSample, kStart - 10000000);
        core->runImuStage(kStart - 5000000);  // the window's first stage: to 5 ms before the start
        const double before = core->state.X[9];
        Add(*core, kGyroscopeSample, kStart);
        if (pressure)
            Add(*core, kPressureSample, kStart + 10000000, 1000.0f);
        Add(*core, kAccelerometerSample, kStart + 20000000);
        EXPECT_EQ(core->runImuStage(kStart + 30000000), 1);
        EXPECT_TRUE(core->visionPresent);
        EXPECT_TRUE(core->measurementUpdate);
        EXPECT_EQ(core->filterTime, kStart + 30000000);
        // 35 ms of coasting, or 25 when the pressure sample took 10 of them.
        EXPECT_NEAR(core->state.X[9] - before, pressure ? 0.025 : 0.035, 1e-12) << pressure;
    }
    // A frame older than the newest sample: the state is not moved to it.
    CoreHolder core = makeCore();
    SetCoasting(*core);
    Add(*core, kGyroscopeSample, kStart);
    core->runImuStage(kStart + 10000000);
    Add(*core, kGyroscopeSample, kStart + 20000000);
    core->runImuStage(kStart + 30000000);
    const double position = core->state.X[9];
    EXPECT_EQ(core->runImuStage(kStart + 25000000), 1);
    EXPECT_FALSE(core->visionPresent);
    EXPECT_EQ(core->state.X[9], position);
    EXPECT_EQ(core->stageEndTimes[(core->stageEndCounter - 1) % 4], kStart + 30000000);
    // No sample ever: no time to start from.
    CoreHolder empty = makeCore();
    empty->runImuStage(kStart);
    EXPECT_FALSE(empty->visionPresent);
    // A core not set up runs no stage.
    CoreHolder bare(new SensorFusionCore());
    bare->fitReport->setEnabled(false);
    EXPECT_EQ(bare->runImuStage(kStart), 0);
}

// Out of order by more than the intake's one swap: the late sample is
// stepped over (its unsigned interval would be centuries), and so is the
// gyroscope attitude's older sample.
TEST_F(ImuStage, ASampleOlderThanTheLastOneReplayedIsSteppedOver)
{
    CoreHolder core = makeCore();
    SetCoasting(*core);
    Add(*core, kGyroscopeSample, kStart);
    core->runImuStage(kStart + 1000000);
    const double before = core->state.X[9];
    Add(*core, kGyroscopeSample, kStart + 10000000);
    Add(*core, kGyroscopeSample, kStart + 30000000);
    Add(*core, kGyroscopeSample, kStart + 40000000);
    Add(*core, kGyroscopeSample, kStart + 20000000, 9.0f, 9.0f, 9.0f);  // two places late
    EXPECT_EQ(core->sampleRing[3].timestamp, kStart + 20000000);       // one swap only
    EXPECT_EQ(core->runImuStage(kStart + 50000000), 1);
    EXPECT_NEAR(core->state.X[9] - before, 0.049, 1e-12);
    EXPECT_EQ(core->latestGyroscope[0], 0.0);  // the late reading never used
    EXPECT_EQ(core->gyroscopeSampleCount, 4);

    // The attitude turns only by samples later than its last.
    core->gyroscopeAttitudeEnabled = true;
    core->lastAttitudeSampleTime = kStart + 60000000;
    Add(*core, kGyroscopeSample, kStart + 50000000, 10, 0, 0);
    EXPECT_EQ(core->gyroscopeAttitude[0], 1.0f);
    EXPECT_EQ(core->gyroscopeAttitude[4], 1.0f);
    Add(*core, kGyroscopeSample, kStart + 160000000, 1, 0, 0);  // 0.1 s at 1 rad/s about x
    EXPECT_NEAR(core->gyroscopeAttitude[4], std::cos(0.1), 1e-6);
    EXPECT_NEAR(core->gyroscopeAttitude[5], -std::sin(0.1), 1e-6);
    EXPECT_EQ(core->lastAttitudeSampleTime, kStart + 160000000);
}

TEST_F(ImuStage, AStillReadingSeedsGravityBeforeInitialisation)
{
    CoreHolder core = makeCore("delta = 0\naBias = 0.125 -0.25 0.0625\ngravityNorm = 9.79\n");
    Add(*core, kGyroscopeSample, kStart, 0.001f, 0, 0);
    Add(*core, kAccelerometerSample, kStart, 0.125f, -0.25f, 0.0625f - 9.79f);
    core->runImuStage(kStart + 1000000);
    EXPECT_TRUE(core->gyroscopeSeen);
    EXPECT_TRUE(core->accelerometerSeen);
    EXPECT_NEAR(core->state.X[15], 0.0, 1e-6);
    EXPECT_NEAR(core->state.X[16], 0.0, 1e-6);
    EXPECT_NEAR(core->state.X[17], 9.79, 1e-6);
    EXPECT_EQ(core->latestGyroscope[0], static_cast<double>(0.001f));
    // A reading equal to the bias has no direction: gravity stays.
    Add(*core, kAccelerometerSample, kStart + 2000000, 0.125f, -0.25f, 0.0625f);
    const double seeded = core->state.X[17];
    core->runImuStage(kStart + 3000000);
    EXPECT_EQ(core->state.X[17], seeded);
}

// The frame clock counts the frames of this core only: a core set up after
// another starts again, and so does the tracking reset; the interval is the
// last frame's.
TEST_F(ImuStage, TheFrameClockCountsTheFramesOfTheCoreThatRuns)
{
    {
        CoreHolder earlier = makeCore();
        for (int f = 0; f < 3; ++f)
            earlier->runImuStage(kStart + f * 33000000);
        EXPECT_EQ(FrameClock::instance().frameCount, 2);
        EXPECT_EQ(FrameClock::instance().lastFrameInterval, 33000000);
    }
    CoreHolder core = makeCore();
    EXPECT_EQ(FrameClock::instance().frameCount, -1);
    core->cameraFrameCounter = 7;
    core->runImuStage(kStart + kSecond);
    EXPECT_EQ(FrameClock::instance().frameCount, 0);
    EXPECT_EQ(FrameClock::instance().firstFrameTime, kStart + kSecond);
    EXPECT_EQ(FrameClock::instance().startFrameNumber, 7);
    EXPECT_TRUE(FrameClock::instance().started);
    core->runImuStage(kStart + kSecond + 40000000);
    EXPECT_EQ(FrameClock::instance().frameCount, 1);
    EXPECT_EQ(FrameClock::instance().lastFrameInterval, 40000000);
    EXPECT_EQ(core->frameStats.frameNumber, -1);
    core->resetTracking();
    EXPECT_EQ(FrameClock::instance().frameCount, -1);
    EXPECT_FALSE(FrameClock::instance().started);
    EXPECT_EQ(core->ringWriteCounter, 0u);
    EXPECT_EQ(core->stageEndCounter, 0u);
}

// With trace level 2 every step of an initialised filter leaves its state
// and variance lines, b values each; level 1 only the samples'.
TEST_F(ImuStage, TheStepsTraceTheirStateAndVariancesAtLevelTwo)
{
    for (const char* base : {"fixedCalibration = 1\n", "fixedCalibration = 0\n"})
    {
        CoreHolder core = makeCore((std::string("delta = 0\ndumpSFInputData = 2\n") + base).c_str());
        const int b = core->baseSize();
        Add(*core, kGyroscopeSample, kStart, 0, 0, 0);
        Add(*core, kAccelerometerSample, kStart, 0, 0, 9.79f);
        core->runImuStage(kStart + 1000000);
        KitVector<uint64_t> indices;
        core->initialiseFromCameraFrame(SpreadPoints(core->parameters->minNumInitFeat), indices);
        ASSERT_TRUE(core->stateInitialised);
        Add(*core, kGyroscopeSample, kStart + 5000000, 0.01f, 0, 0);
        Add(*core, kAccelerometerSample, kStart + 6000000, 0, 0, 9.79f);
        sink.lines.clear();
        core->runImuStage(kStart + 10000000);
        std::vector<std::string> tags;
        for (const std::string& line : sink.lines)
            tags.push_back(line.substr(0, 4));
        EXPECT_EQ(tags, (std::vector<std::string>{"GYR:", "Xg-:", "Pg-:", "ACC:", "Xa-:", "Pa-:"})) << b;
        const std::string& state = sink.lines[1];
        EXPECT_EQ(state.rfind("Xg-: " + std::to_string(kStart + 1000000) + "  ", 0), 0u) << state;
        int values = 0;
        for (size_t at = state.find(" ", 5); at != std::string::npos; at = state.find(" ", at + 1))
            values += at + 1 < state.size() && state[at + 1] != ' ';
        EXPECT_EQ(values, b);
    }
}

// The published pose: levelled against gravity (unmoved for gravity along
// -z), the external reference's orientation instead while one is set, and
// moved to the first stable point only when wanted and found.
TEST_F(ImuStage, TheOutputPoseIsLevelledAndMovedToTheFirstStablePoint)
{
    for (const char* augment : {"0", "1"})
    {
        CoreHolder core = makeCore((std::string("ombc = 0 0 0\ntbc = 0.1 0.2 0.3\naugmentOnFirstStablePoint = ") +
                                    augment + "\n")
                                       .c_str());
        double* x = core->state.X.items;
        x[15] = 0, x[16] = 0, x[17] = -9.81;
        ComputeOutputPose(*core);
        const float* out = core->outputPose;
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (int i = 0; i < 9; ++i)
            EXPECT_FLOAT_EQ(out[i], identity[i]) << i;
        EXPECT_FLOAT_EQ(out[9], -0.1f);  // -tbc: no stable point yet
        EXPECT_FLOAT_EQ(out[11], -0.3f);
        core->firstStablePoint[0] = 0, core->firstStablePoint[1] = 0, core->firstStablePoint[2] = 1;
        ComputeOutputPose(*core);
        EXPECT_FLOAT_EQ(out[11], augment[0] == '1' ? 0.7f : -0.3f) << augment;
    }
    CoreHolder core = makeCore("ombc = 0 0 0\n");
    double* x = core->state.X.items;
    // Gravity along +y of the camera: the levelled frame's z axis, up, is -y.
    x[15] = 0, x[16] = 9.81, x[17] = 0;
    ComputeOutputPose(*core);
    const float* out = core->outputPose;
    EXPECT_NEAR(out[2], 0.0f, 1e-6);
    EXPECT_NEAR(out[5], -1.0f, 1e-6);
    EXPECT_NEAR(out[8], 0.0f, 1e-6);
    // An external reference turns by its spatial orientation, orthonormalised.
    core->externalReference = true;
    const float half[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1.0001f};
    std::memcpy(core->externalPose.spatialOrientation, half, sizeof half);
    ComputeOutputPose(*core);
    const float expected[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(out[i], expected[i], 1e-7) << i;
}

// The output world frame: in a first run, whose world offset levels the
// gravity found at initialisation, the pose is the one levelled against
// that gravity directly (as the estimate moves, the two levelled frames
// part by a turn about the vertical of the tilt change times the tilt:
// the world's heading stays); a reset's new spatial frame (turned by G
// and moved by p from the old one, the offset carried as W G and w + W p)
// publishes the same pose of the same camera.
TEST_F(ImuStage, TheOutputPoseKeepsItsWorldAcrossAReset)
{
    CoreHolder core = makeCore("ombc = 0.01 -0.02 0.03\ntbc = 0.01 0.02 -0.01\n");
    double* x = core->state.X.items;
    const double state[18] = {0, 0, 0, 0.2, -0.4, 0.3, 0, 0, 0, 0.5, -1.0, 0.3, 0, 0, 0, 0.8, -1.1, -9.7};
    std::memcpy(x, state, sizeof state);
    core->stateInitialised = true;
    core->refreshStateRotations(0);
    ComputeOutputPose(*core);
    float levelled[12];
    std::memcpy(levelled, core->outputPose, sizeof levelled);
    const Eigen::Vector3d g0(x + 15);
    const double roll = std::atan2(g0[1], g0[2]), pitch = std::atan2(-g0[0], std::hypot(g0[1], g0[2]));
    const Eigen::Matrix3d W0 = (Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
                                Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX())).toRotationMatrix();
    for (int i = 0; i < 9; ++i)
        core->worldOffsetRotation[i] = static_cast<float>(W0(i / 3, i % 3));
    ComputeOutputPose(*core);
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(core->outputPose[i], levelled[i], 2e-6) << i;
    float before[12];
    std::memcpy(before, core->outputPose, sizeof before);

    const Eigen::Matrix3d G = Eigen::AngleAxisd(0.7, Eigen::Vector3d(0.2, 0.3, 1).normalized()).toRotationMatrix();
    const Eigen::Vector3d p(0.4, -0.3, 0.2);
    const Eigen::Matrix3d Rsb = Eigen::AngleAxisd(Eigen::Vector3d(x + 3).norm(), Eigen::Vector3d(x + 3).normalized())
                                    .toRotationMatrix();
    const Eigen::AngleAxisd moved(G.transpose() * Rsb);
    const Eigen::Vector3d rotation = moved.axis() * moved.angle();
    const Eigen::Vector3d position = G.transpose() * (Eigen::Vector3d(x + 9) - p);
    const Eigen::Vector3d gravity = G.transpose() * Eigen::Vector3d(x + 15);
    const Eigen::Matrix3d W = W0 * G;
    const Eigen::Vector3d w = W0 * p;
    for (int i = 0; i < 3; ++i)
    {
        x[3 + i] = rotation[i];
        x[9 + i] = position[i];
        x[15 + i] = gravity[i];
        core->worldOffsetTranslation[i] = static_cast<float>(w[i]);
    }
    for (int i = 0; i < 9; ++i)
        core->worldOffsetRotation[i] = static_cast<float>(W(i / 3, i % 3));
    core->refreshStateRotations(0);
    ComputeOutputPose(*core);
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(core->outputPose[i], before[i], 2e-6) << i;
}
}
}
