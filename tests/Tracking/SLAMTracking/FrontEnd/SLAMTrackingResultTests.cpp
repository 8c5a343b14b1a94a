// The SLAM front end's per-frame statistics record: what a fresh record, a
// frame's start and a front-end reset leave in it.
#include <gtest/gtest.h>

#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"

namespace
{
using namespace VRIX;

TEST(SLAMTrackingResults, FramesAreCountedFromZeroAndAResetKeepsTheCount)
{
    SLAMTrackingResult result;
    EXPECT_EQ(result.frameCounter, -1);
    EXPECT_EQ(result.reserved, -1);
    EXPECT_EQ(result.trackingLevel, kNoTrackingLevel);
    EXPECT_FLOAT_EQ(result.trackingPose[0], 1);
    EXPECT_FLOAT_EQ(result.trackingPose[9], 0);
    for (const LevelTrackingStats& level : result.levels)
        EXPECT_FLOAT_EQ(level.meanReprojectionError, kUnknownReprojectionError);

    // What a frame wrote is gone at the next frame's start.
    result.beginFrame(1.5);
    EXPECT_EQ(result.frameCounter, 0);
    result.levels[2].measured = 40;
    result.levels[2].meanReprojectionError = 0.7f;
    result.smallImage.success = 1;
    result.candidates.tracked = 9;
    result.trackingLevel = 1;
    result.words[0] = 3;
    result.beginFrame(1.6);
    EXPECT_EQ(result.frameCounter, 1);
    EXPECT_DOUBLE_EQ(result.frameStart, 1.6);
    EXPECT_EQ(result.levels[2].measured, 0u);
    EXPECT_FLOAT_EQ(result.levels[2].meanReprojectionError, kUnknownReprojectionError);
    EXPECT_EQ(result.smallImage.success, 0);
    EXPECT_EQ(result.candidates.tracked, 0u);

    // The tracking level and the two words last until a reset, which keeps the count.
    result.trackingPose[9] = 4;
    result.reset();
    EXPECT_EQ(result.frameCounter, 1);
    EXPECT_EQ(result.trackingLevel, kNoTrackingLevel);
    EXPECT_EQ(result.words[0], 0);
    EXPECT_FLOAT_EQ(result.trackingPose[9], 0);
}
}
