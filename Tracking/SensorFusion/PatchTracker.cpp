#include "Tracking/SensorFusion/PatchTracker.h"

#include <cstring>

#include "Tracking/SensorFusion/PoseBlocks.h"
#include "Tracking/SensorFusion/SensorFusionParameters.h"

namespace VRIX::SensorFusion
{
PatchTracker::PatchTracker()
    : mode(1), multiplePeakCheck(1), levelCount(4), referenceCount(0), pyramidScale(0.5f), time(0),
      lastResult{0, 0}, minimumScore(0xFFFF), searchRadius(kSearchRadius),
      warp{1.0e9f, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}
{
    SetIdentityPose(pose);
    SetIdentityPose(currentPose);
    SetIdentityPose(inversePose);
    search.clearBorders();
    patch.reset();
    skippedRecords.reserve(100);
    lists8[0].reserve(100);
    lists8[1].reserve(100);
    list4.reserve(100);
}

void PatchTracker::configureCameraModels(const CameraCalibration& model, int32_t score,
                                         const SensorFusionParameters* parameters)
{
    levels[0] = model;
    levels[1] = model;
    RescaleCameraModel(levels[1], 0.5f);
    levels[2] = model;
    RescaleCameraModel(levels[2], 0.25f);
    minimumScore = score;
    if (parameters != nullptr)
        multiplePeakCheck = parameters->MultiplePeakDetection ? 1 : 0;
}

void RescaleCameraModel(CameraCalibration& model, float scale)
{
    const float width = scale * model.width;
    const float height = scale * model.height;
    if (!(width > 0.0f && height > 0.0f))
        return;
    const float sx = width / model.width;
    const float sy = height / model.height;
    model.principalX *= sx;
    model.principalY *= sy;
    const float focal = width > height ? sx : sy;
    model.focalX *= focal;
    model.focalY *= focal;
    model.width = width;
    model.height = height;
    model.updateDerived();
}
}
