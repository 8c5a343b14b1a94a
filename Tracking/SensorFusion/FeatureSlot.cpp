/*
 * Keeps reference-counted camera frames and the feature slots whose observations point at them. A
 * frame record is filled by attachImages, given one pose from which the other is derived, and
 * recycled with its image copy kept. A slot is occupied by initialise, then takes a prediction
 * followed by a track result, and may add an observation if that result was a find. Each
 * observation is a heap object that accounts for one reference on its record, and clear gives both
 * back.
 */
#include "Tracking/SensorFusion/FeatureSlot.h"

#include <cstring>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/SensorFusion/FrameClock.h"
#include "Tracking/SensorFusion/ImagePyramid.h"
#include "Tracking/SensorFusion/PoseBlocks.h"

namespace VRIX::SensorFusion
{
FrameRecord::FrameRecord()
    : references(0), inUse(0), images(nullptr), poseValid(0), width(0), height(0), levels(0), hasImages(false),
      frameIndex(0)
{
    SetIdentityPose(pose);
    SetIdentityPose(inversePose);
}

FrameRecord::~FrameRecord()
{
    ReleaseReference(images);
}

bool FrameRecord::attachImages(const CameraFrameData& frame, int32_t index)
{
    const int32_t count = frame.levelCount();
    bool copied = true;
    // A record keeps the shape of the first frame it was given, even across recycle. The check
    // comes before any change, so a refused frame leaves the earlier contents whole.
    if (images != nullptr)
    {
        if (static_cast<uint64_t>(count) != levels || static_cast<uint64_t>(frame.level(0).width()) != width ||
            static_cast<uint64_t>(frame.level(0).height()) != height)
            return false;
        images->setStamp(frame.levelTimestamp(0));
        copied = images->refill(&frame.level(0), count);
    }
    else
    {
        images = new ImagePyramidSnapshot(&frame.level(0), count, frame.levelTimestamp(0));
        // The record's own reference to the copy, which the destructor gives back.
        images->retain();
        levels = static_cast<uint64_t>(count);
        width = static_cast<uint64_t>(frame.level(0).width());
        height = static_cast<uint64_t>(frame.level(0).height());
        hasImages = true;
    }
    // The count is overwritten, not released, so no observation should still name this record when
    // it is attached again.
    references = 0;
    inUse = 1;
    SetIdentityPose(pose);
    SetIdentityPose(inversePose);
    poseValid = 0;
    frameIndex = index;
    return copied;
}

bool FrameRecord::setPose(const float worldToCamera[12], int32_t valid)
{
    // The first valid pose wins until attachImages or recycle clears the flag. A pose stored with
    // valid equal to 0 can still be replaced, by either setter.
    if (poseValid != 0)
        return false;
    std::memcpy(pose, worldToCamera, sizeof pose);
    InvertPose(pose, inversePose);
    poseValid = valid;
    return true;
}

bool FrameRecord::setInversePose(const float cameraToWorld[12], int32_t valid)
{
    if (poseValid != 0)
        return false;
    std::memcpy(inversePose, cameraToWorld, sizeof inversePose);
    InvertPose(inversePose, pose);
    poseValid = valid;
    return true;
}

// The reference count is left alone here; attachImages sets it to 0 at the next use.
void FrameRecord::recycle()
{
    inUse = 0;
    SetIdentityPose(pose);
    SetIdentityPose(inversePose);
    poseValid = 0;
    frameIndex = 0;
}

FeatureSlot::FeatureSlot()
{
    clear();
}

FeatureSlot::~FeatureSlot()
{
    clear();
}

void FeatureSlot::clear()
{
    for (FeatureObservation* observation : observations)
    {
        // The count is unsigned, so the test keeps it from wrapping below zero. The record itself
        // is not deleted, because slots only count their use of it.
        if (observation->record != nullptr && observation->record->references > 0)
            --observation->record->references;
        delete observation;
    }
    observations.clear();
    firstPixel = Vec2{0, 0};
    identifier = -1;
    anchorIndex = -1;
    successCount = 0;
    age = -1.0;
    depthForm = 0;
    extra[0] = extra[1] = extra[2] = 0.0;
    detectorScore = 0;
    SetIdentityPose(anchorPose);
    point[0] = point[1] = point[2] = 0.0f;
    predictedPixel = measuredPixel = previousMeasuredPixel = measuredPoint = Vec2{0, 0};
    normal[0] = normal[1] = normal[2] = 0.0f;
    planeWarp = 0;
    trackingMode = 0;
    reanchorCount = 0;
    measured = 0;
    normalPasses = 0;
    normalFields[0] = normalFields[1] = 0;
    normalState = 0;
    std::memset(candidateScores, 0, sizeof candidateScores);
    // A byte fill works because each flag is one byte, giving every entry the value 1.
    std::memset(candidateFlags, 1, sizeof candidateFlags);
}

void FeatureSlot::initialise(Vec2 position, FrameRecord* record, const float cameraPose[12], int32_t anchor,
                             int32_t id, uint8_t form, int32_t mode, int32_t score)
{
    // Comes first so that observations of the slot's former feature give up their records. The
    // camera pose must not be this slot's own anchorPose, which is reset here before it is copied.
    clear();
    firstPixel = predictedPixel = measuredPixel = previousMeasuredPixel = position;
    identifier = id;
    anchorIndex = anchor;
    depthForm = form;
    trackingMode = mode;
    detectorScore = score;
    successCount = 0;
    age = 0.0;
    measured = 1;
    std::memcpy(anchorPose, cameraPose, sizeof anchorPose);
    ++record->references;
    observations.pushBack(new FeatureObservation{record, position.x, position.y});
}

bool FeatureSlot::addObservation(FrameRecord* record)
{
    // The flag changes with applyTrackResult, not with setPrediction. Between the two it still
    // tells of the previous frame while the pixel is already (-1, -1), so observations belong
    // after the track result.
    if (measured == 0)
        return false;
    ++record->references;
    observations.pushBack(new FeatureObservation{record, measuredPixel.x, measuredPixel.y});
    return true;
}

// The slot's old observation pointers are dropped without being deleted or released, so their
// ownership must have been settled beforehand. Afterwards both slots hold the same pointers until
// the source's list is truncated; clearing the source instead would delete observations this slot
// now owns.
void FeatureSlot::assign(const FeatureSlot& source)
{
    firstPixel = source.firstPixel;
    identifier = source.identifier;
    anchorIndex = source.anchorIndex;
    successCount = source.successCount;
    age = source.age;
    depthForm = source.depthForm;
    std::memcpy(extra, source.extra, sizeof extra);
    std::memcpy(anchorPose, source.anchorPose, sizeof anchorPose);
    std::memcpy(point, source.point, sizeof point);
    predictedPixel = source.predictedPixel;
    measuredPixel = source.measuredPixel;
    previousMeasuredPixel = source.previousMeasuredPixel;
    std::memcpy(normal, source.normal, sizeof normal);
    planeWarp = source.planeWarp;
    trackingMode = source.trackingMode;
    reanchorCount = source.reanchorCount;
    measured = source.measured;
    // The pointers change hands with their references: the source must be
    // emptied without releasing them (the caller's scratch is dropped so).
    observations.truncate(0);
    for (FeatureObservation* observation : source.observations)
        observations.pushBack(observation);
    normalPasses = source.normalPasses;
    normalFields[0] = source.normalFields[0];
    normalFields[1] = source.normalFields[1];
    normalState = source.normalState;
    std::memcpy(candidateScores, source.candidateScores, sizeof candidateScores);
    std::memcpy(candidateFlags, source.candidateFlags, sizeof candidateFlags);
}

void FeatureSlot::setPrediction(Vec2 pixel)
{
    // Saved before the pixel is blanked. After a lost frame the saved value is itself (-1, -1).
    previousMeasuredPixel = measuredPixel;
    measuredPixel = kNoPixel;
    predictedPixel = pixel;
}

void FeatureSlot::applyTrackResult(Vec2 pixel, Vec2 undistorted, bool found)
{
    if (found)
    {
        measuredPixel = pixel;
        measuredPoint = undistorted;
        age = 0.0;
        ++successCount;
    }
    else
    {
        measuredPixel = measuredPoint = kNoPixel;
        successCount = 0;
        // Nanoseconds to seconds: an interval of 50,000,000 adds 0.05, so two lost frames in a row
        // give an age of 0.1. The slot must be occupied, since growing the free marker of -1 would
        // make isFree fail.
        const float seconds = static_cast<float>(FrameClock::instance().lastFrameInterval) / 1.0e9f;
        age += seconds;
    }
    measured = found ? 1 : 0;
}
}
