#pragma once
// A camera frame as the SLAM front end and its initialisers take it: the
// grey image, the frame's pyramid when its source built one, the frame's
// attribute list (retained), the accelerometer vector in device axes, an
// optional image-target observation and an optional depth image. A copy
// copies the image's pixels and shares (retains) the rest.
#include <cstdint>
#include <memory>
#include <vector>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SensorFusion/ImagePyramid.h"

namespace VRIX
{
// A keypoint of a tracked image target: its point in target (world)
// coordinates and its normalised, undistorted position in the frame. Named
// apart from the detector's TargetKeypoint: both kit libraries instantiate
// KitVector of their element, and one name for two layouts broke the
// one-definition rule between them.
struct TargetObservationPoint
{
    float point[3];
    float normalized[2];
    float extra;
};

// The pose of an image target seen in the frame (world to camera), whether
// it is tracked in this frame, and its keypoints.
struct TargetObservation
{
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    uint32_t targetId = 0;
    uint8_t tracked = 1;
    KitVector<TargetObservationPoint> keypoints;
};

struct SLAMFrameInput
{
    ImageBuffer image;
    std::shared_ptr<const ImagePyramid> pyramid;
    SmartPtr<AttributeList> attributes;
    bool hasAccelerometer = false;
    float accelerometer[3] = {0, 0, 0};
    std::shared_ptr<const TargetObservation> target;
    // Metres per pixel of the depth image, 0 where nothing was measured.
    std::shared_ptr<const std::vector<float>> depth;
    int32_t depthWidth = 0, depthHeight = 0;
    // Capture times of the camera image and of the depth image (0: none),
    // by which a delayed keyframe decision pairs a frame with its depth.
    KitTimestamp cameraTime;
    KitTimestamp depthTime;

    const float* gravity() const { return hasAccelerometer ? accelerometer : nullptr; }
};
}
