#include "Tracking/SensorFusion/FeatureSlot.h"

#include <cstring>

#include "Tracking/Base/KitRefCounted.h"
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
    std::memset(candidateFlags, 1, sizeof candidateFlags);
}
}
