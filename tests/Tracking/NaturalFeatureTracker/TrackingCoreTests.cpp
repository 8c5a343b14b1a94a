// The tracking core as built and as handed a camera: the construction
// values the tracker reads, and the per-level cameras of the edgel tracker
// and the appearance warper.
#include <gtest/gtest.h>

#include <memory>

#include "Tracking/NaturalFeatureTracker/FrameTracker.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"

namespace VRIX::NaturalFeatures
{
namespace
{
CameraCalibration Camera(float width, float height, float focal)
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters(Vec2{width, height}, Vec2{focal, focal}, Vec2{width / 2, height / 2}, none);
    return camera;
}

TEST(TrackingCore, FrameTrackerAndCoreDefaults)
{
    FrameTracker frames;
    EXPECT_FALSE(frames.hasSlots());
    EXPECT_TRUE(frames.budget().enabled);
    EXPECT_EQ(frames.budget().minimum, 100u);
    EXPECT_EQ(frames.budget().total, 250u);
    EXPECT_EQ(frames.finalLevelFeatureBudget(), 100u);

    const TrackingCore& core = frames.core();
    EXPECT_EQ(core.trackingMode, 3);
    ASSERT_EQ(core.modeTable.slots.size(), 3u);
    EXPECT_EQ(core.modeTable.current, 0);
    for (const TrackingModeTable::Slot& slot : core.modeTable.slots)
        for (int level = 0; level < 4; ++level)
        {
            EXPECT_EQ(slot.decision[level], 3);
            EXPECT_EQ(slot.quality[level], 0.0f);
            EXPECT_EQ(slot.poseError[level], 0.0f);
        }
    EXPECT_GE(core.frameMatches.capacity(), 512u);
    EXPECT_TRUE(core.frameMatches.empty());
    EXPECT_EQ(core.frame, nullptr);
    EXPECT_EQ(core.effectiveMode, 1);
    EXPECT_EQ(core.modeTableSetting, 5);
    EXPECT_FLOAT_EQ(core.lowQualityBound, 0.2f);

    // The settings the frame, the step and the search read.
    EXPECT_FLOAT_EQ(core.fixedTranslationGain, 0.8f);
    EXPECT_FLOAT_EQ(core.fixedRotationGain, 0.6f);
    EXPECT_EQ(core.failedFramesTolerated, 3);
    EXPECT_EQ(core.minimumScore, 80);
    EXPECT_EQ(core.recoveryKeyframeInterval, 400u);
    EXPECT_EQ(core.recoveryKeyframeCount, 75u);
    EXPECT_EQ(core.lostListExpiry, 10000u);
    EXPECT_EQ(core.firstLevelRadius, 5);
    EXPECT_EQ(core.laterLevelRadius, 4);
    EXPECT_EQ(core.featuresPerLevel, 25);
    EXPECT_EQ(core.finalRadius, 3);
    EXPECT_EQ(core.loseByTimeLimit, 0u);
    EXPECT_FLOAT_EQ(core.edgeMissBound, 0.4f);
    EXPECT_FLOAT_EQ(core.inlierRatioBound, 0.7f);
    const uint8_t on[] = {core.warperSubPixelCopy, core.undistort, core.allowFinestLevelOnLargeImages,
                          core.storeRecoveryKeyframes, core.recoveryEnabled, core.adaptiveSmoothing,
                          core.reinitialisation, core.attemptsLimit, core.multiHypothesis,
                          core.keepWarperReference, core.appearanceWarperEnabled};
    for (uint8_t value : on)
        EXPECT_EQ(value, 1);
    const uint8_t off[] = {core.loseByTime, core.silhouetteRefinement, core.switchBeforeOrientationCheck,
                           core.orientationCheck, core.repeatLevel, core.stopAfterRepeat, core.flipTestEverywhere,
                           core.flipTestAboveFinest, core.startFromLastFinalLevel, core.edgelsAtFinalLevel,
                           core.silhouetteContours, core.rimContours, core.edgeMissCheck,
                           core.appearanceVerification, core.levelConsistency, core.inlierRatioCheck,
                           core.estimatorSetUp, core.timing, core.fixedMode};
    for (uint8_t value : off)
        EXPECT_EQ(value, 0);

    // The components' own values.
    EXPECT_EQ(core.searchContext.minimumScore, 80);
    EXPECT_FLOAT_EQ(core.searchContext.facingBound, 0.17364818f);
    EXPECT_FLOAT_EQ(core.searchContext.sideBound, 0.64278758f);
    EXPECT_EQ(core.searchContext.templateMask, 0);
    EXPECT_EQ(core.edgelTracker.levelCount, 3);
    EXPECT_EQ(core.edgelTracker.radii[0], 12);  // a quarter of the search distance
    EXPECT_EQ(core.edgelTracker.textureScales.size(), 4u);
    EXPECT_TRUE(core.edgelTracker.projectors.empty());
    EXPECT_EQ(core.recoveryStore.capacity, 75u);
    EXPECT_EQ(core.recoveryStore.imageArea, 1500);
    EXPECT_EQ(core.recoveryStore.interval, 400u);
    EXPECT_GE(core.recoveryStore.slots.capacity(), 75u);
    EXPECT_EQ(core.recoveryStore.kernel[6], 5229);
    EXPECT_EQ(core.appearanceWarper.mode, 2);
    EXPECT_EQ(core.appearanceWarper.preAlignment, 1);
    EXPECT_EQ(core.appearanceWarper.searchRadius, 5);
    EXPECT_EQ(core.appearanceWarper.ready, 0);
    EXPECT_EQ(core.appearanceWarper.warpLevel, 4);
    EXPECT_EQ(core.appearanceWarper.aligners[1].maxIterations, 20);
    EXPECT_FLOAT_EQ(core.appearanceWarper.aligners[1].meanError, 1e20f);
}

TEST(TrackingCore, TheModeTableWrapsItsSlots)
{
    TrackingModeTable table(3);
    for (int64_t expected : {1, 2, 0, 1})
    {
        table.advance();
        EXPECT_EQ(table.current, expected);
    }
    table.slotCount = 2;
    table.createSlots();
    EXPECT_EQ(table.slots.size(), 2u);
    EXPECT_EQ(table.current, 0);
}

// Each level camera's size and focal length, and the warper's warp level.
TEST(TrackingCore, HandOverScalesTheLevelCameras)
{
    struct Case
    {
        float width, height;
        float levelWidths[3], levelHeights[3], levelFocals[3];
        int32_t warpLevel;
        float warpWidth, warpHeight, warpFocal;
    };
    const Case cases[] = {
        // Landscape: focal lengths from the width's ratio; 480 -> 30 in four halvings.
        {640, 480, {640, 320, 160}, {480, 240, 120}, {500, 250, 125}, 4, 40, 30, 31.25f},
        // Portrait: from the height's ratio.
        {480, 640, {480, 240, 120}, {640, 320, 160}, {500, 250, 125}, 4, 30, 40, 31.25f},
        // Odd sides: integer halving, the principal point per side.
        {350, 250, {350, 175, 87}, {250, 125, 62}, {500, 250, 500.0f * 87 / 350}, 4, 21, 15, 500.0f * 21 / 350},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.width);
        auto core = std::make_unique<TrackingCore>();
        const CameraCalibration camera = Camera(c.width, c.height, 500);
        for (int round = 0; round < 2; ++round)  // a second hand-over replaces every copy
            core->setCalibration(camera);
        const EdgelTracker& edgels = core->edgelTracker;
        ASSERT_EQ(edgels.projectors.size(), 3u);
        ASSERT_EQ(edgels.levelCameras.size(), 3u);
        for (int j = 0; j < 3; ++j)
        {
            const CameraCalibration& level = *edgels.levelCameras[j];
            EXPECT_FLOAT_EQ(level.width, c.levelWidths[j]);
            EXPECT_FLOAT_EQ(level.height, c.levelHeights[j]);
            EXPECT_FLOAT_EQ(level.focalX, c.levelFocals[j]);
            EXPECT_FLOAT_EQ(level.focalY, c.levelFocals[j]);
            EXPECT_FLOAT_EQ(level.principalX, c.width / 2 * (c.levelWidths[j] / c.width));
            EXPECT_FLOAT_EQ(level.invFocalX, 1.0f / c.levelFocals[j]);
            EXPECT_FLOAT_EQ(edgels.projectors[j]->calibration().focalX, c.levelFocals[j]);
        }
        const AppearanceWarper& warper = core->appearanceWarper;
        EXPECT_EQ(warper.warpLevel, c.warpLevel);
        EXPECT_EQ(warper.levelCount, c.warpLevel + 1);
        EXPECT_FLOAT_EQ(warper.warpCamera.width, c.warpWidth);
        EXPECT_FLOAT_EQ(warper.warpCamera.height, c.warpHeight);
        EXPECT_FLOAT_EQ(warper.warpCamera.focalX, c.warpFocal);
        EXPECT_FLOAT_EQ(warper.fullCamera.focalX, 500.0f);
        // The homography aligner's grid at the thirds of the warp-level image.
        EXPECT_FLOAT_EQ(warper.homographyAligner.gridPoints[0][0], c.warpWidth / 3);
        EXPECT_FLOAT_EQ(warper.homographyAligner.gridPoints[3][1], 2 * c.warpHeight / 3);

        // The trusted rectangles: 5 pixels for the core and the search, 4
        // for the edgels.
        EXPECT_FLOAT_EQ(core->bounds.pixel[2], c.width - 5);
        EXPECT_FLOAT_EQ(core->searchContext.bounds.pixel[3], c.height - 5);
        EXPECT_FLOAT_EQ(core->searchContext.bounds.normalised[0], (5 - c.width / 2) / 500);
        EXPECT_FLOAT_EQ(edgels.bounds.pixel[0], 4);
        EXPECT_FLOAT_EQ(edgels.bounds.normalised[3], (c.height - 4 - c.height / 2) / 500);
    }
}

TEST(TrackingCore, TinyCameraLevelsStayUnscaled)
{
    TrackingCore core;
    core.setCalibration(Camera(3, 3, 10));
    ASSERT_EQ(core.edgelTracker.levelCameras.size(), 3u);
    EXPECT_FLOAT_EQ(core.edgelTracker.levelCameras[1]->width, 1);
    // 3 >> 2 is 0: that level keeps the full camera.
    EXPECT_FLOAT_EQ(core.edgelTracker.levelCameras[2]->width, 3);
    EXPECT_FLOAT_EQ(core.edgelTracker.levelCameras[2]->focalX, 10);
    EXPECT_EQ(core.appearanceWarper.warpLevel, 0);
}

TEST(TrackingCore, ResetForgetsLostTargetsAndKeyframes)
{
    TrackingCore core;
    core.lostTargets.pushBack(LostTarget{nullptr, 1});
    core.recoveryStore.slots.resize(3);
    core.resetFrameState();
    EXPECT_TRUE(core.lostTargets.empty());
    EXPECT_TRUE(core.recoveryStore.slots.empty());
}
}
}
