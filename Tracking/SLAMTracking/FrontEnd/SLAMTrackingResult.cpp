/*
 * Resets the per-frame tracking statistics at two depths: a front-end reset restores level and
 * pose, while starting a frame empties the measurement blocks.
 */
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"

namespace VRIX
{
int32_t LevelTrackingStats::outcomeCounter(int32_t outcome)
{
    if (outcome >= 0 && outcome <= 4)
        return outcome;
    // Codes 5 to 8, 10 and negatives share the last slot; 9 maps to 5.
    return outcome == kMeasurementRejectedByDepth ? 5 : 6;
}

SLAMTrackingResult::SLAMTrackingResult()
{
    reset();
}

void SLAMTrackingResult::reset()
{
    words[0] = words[1] = 0;
    trackingLevel = kNoTrackingLevel;
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 12; ++i)
        trackingPose[i] = identity[i];
    // Only the error is reset here; the levels' counts stay until the next beginFrame.
    for (LevelTrackingStats& level : levels)
        level.meanReprojectionError = kUnknownReprojectionError;
}

void SLAMTrackingResult::clearFrameBlocks()
{
    // The keyframe point lists, target pose and tracking pose are not cleared here.
    trackedPointCount = 0;
    expectedPointCount = 0;
    initialiser = InitialiserTimings();
    smallImage = SmallImageResult();
    candidates = CandidateFrameCounts();
    keyframeAttempt = KeyframeAttemptBlock();
    tracker = TrackerTimings();
    for (LevelTrackingStats& level : levels)
        level = LevelTrackingStats();
    for (LevelTrackerRecord& record : levelRecords)
        record = LevelTrackerRecord();
}

void SLAMTrackingResult::beginFrame(double start)
{
    frameStart = start;
    ++frameCounter;
    clearFrameBlocks();
}
}
