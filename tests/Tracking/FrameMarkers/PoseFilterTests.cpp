// Pose filtering on a target manager's found lists, the clock the test's:
// the first frame, smoothing 0, the prediction of a lost target and its
// time-out, the clock's 32-bit wrap, double reports and removed targets.
#include <gtest/gtest.h>

#include <cmath>

#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/PoseFilter.h"
#include "Tracking/FrameMarkers/TargetManager.h"

namespace
{
using namespace VRIX::FrameMarkers;

int32_t g_Now = 0;
int32_t Now()
{
    return g_Now;
}

// A pose turned by angle about z and moved to (x, 0, 5).
void Pose(float angle, float x, float out[12])
{
    const float c = std::cos(angle), s = std::sin(angle);
    const float pose[12] = {c, -s, 0, x, s, c, 0, 0, 0, 0, 1, 5};
    for (int i = 0; i < 12; ++i)
        out[i] = pose[i];
}

class Filtering : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Now = 1000;
        filter.setClock(&Now);
        target = manager.addMarker("t", MarkerSimpleId::create(1, 1));
    }
    // One frame in which the target is found at the pose (or not).
    void Frame(const float* pose, int32_t milliseconds = 33)
    {
        g_Now += milliseconds;
        manager.beginFrame();
        if (pose != nullptr)
        {
            target->setPose(pose);
            manager.reportTargetFound(target);
        }
        filter.filter(&manager);
    }
    TargetManagerDefault manager;
    PoseFilterDESP filter;
    TargetSingleMarker* target = nullptr;
};

TEST_F(Filtering, FirstFrameSmoothingAndTheLostTargetsPrediction)
{
    float pose[12];
    Pose(0.2f, 1.0f, pose);
    Frame(pose);
    // Both sums are the measurement: the filtered pose is the raw one.
    EXPECT_FLOAT_EQ(target->filteredTranslation[0], 1.0f);
    const float* raw = target->getRotation(false);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(target->filteredRotation[i], raw[i], 1e-6) << i;
    ASSERT_EQ(filter.states().size(), 1u);
    EXPECT_FLOAT_EQ(filter.states()[0].state->alphaPosition, 0.7f);  // 1 - 0.3

    // Moving: the filtered position lags behind the raw one.
    Pose(0.2f, 2.0f, pose);
    Frame(pose);
    const DespState& state = *filter.states()[0].state;
    const float s1 = state.s1Position[0], s2 = state.s2Position[0];
    EXPECT_NEAR(s1, 0.7f * 2 + 0.3f * 1, 1e-5);
    EXPECT_NEAR(target->filteredTranslation[0], 2 * s1 - s2, 1e-5);

    // Lost for a frame: still reported, at the pose extrapolated a frame.
    Frame(nullptr);
    ASSERT_EQ(manager.foundTargets().size(), 1u);
    const float a = 0.7f, g = a / (1 - a);
    EXPECT_NEAR(target->filteredTranslation[0], (2 + g) * s1 - (1 + g) * s2, 1e-4);
    EXPECT_EQ(filter.states()[0].state->framesSinceSeen, 1);
    // Past its 200 ms: no longer reported, its state gone.
    Frame(nullptr, 100);
    EXPECT_EQ(manager.foundTargets().size(), 1u);
    Frame(nullptr, 100);
    EXPECT_TRUE(manager.foundTargets().empty());
    EXPECT_TRUE(filter.states().empty());
}

TEST_F(Filtering, SmoothingZeroFollowsTheRawPose)
{
    target->setSmoothing(200, 0, 0);
    float pose[12];
    for (int i = 0; i < 4; ++i)
    {
        Pose(0.1f * i, 0.5f * i, pose);
        Frame(pose);
        EXPECT_NEAR(target->filteredTranslation[0], 0.5f * i, 1e-5) << i;
    }
    // Lost: the prediction is the last measurement.
    Frame(nullptr);
    EXPECT_NEAR(target->filteredTranslation[0], 1.5f, 1e-5);
}

TEST_F(Filtering, TheClocksWrapDoubleReportsAndRemovedTargets)
{
    float pose[12];
    Pose(0, 1, pose);
    // Seen just before the 32-bit clock wraps, lost just after it.
    g_Now = 0x7FFFFFF0;
    Frame(pose, 0);
    g_Now = static_cast<int32_t>(0x80000010u);  // 32 ms later, across the wrap
    Frame(nullptr, 0);
    EXPECT_EQ(manager.foundTargets().size(), 1u);

    // Reported twice in a frame: updated twice.
    Pose(0, 3, pose);
    g_Now += 33;
    manager.beginFrame();
    target->setPose(pose);
    manager.reportTargetFound(target);
    manager.reportTargetFound(target);
    filter.filter(&manager);
    const DespState& state = *filter.states()[0].state;
    const float once = 0.7f * 3 + 0.3f * 1;  // S1 after one update from 1
    EXPECT_NEAR(state.s1Position[0], 0.7f * 3 + 0.3f * once, 1e-4);

    // Removed from the manager while lost: its state goes the next frame.
    ASSERT_TRUE(manager.removeTarget(target));
    target = nullptr;
    Frame(nullptr);
    EXPECT_TRUE(filter.states().empty());
}
}
