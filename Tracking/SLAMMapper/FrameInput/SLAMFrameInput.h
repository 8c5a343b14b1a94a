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
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SensorFusion/ImagePyramid.h"

namespace VRIX
{
// The pose of an image target seen in the frame (world to camera).
struct TargetObservation
{
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    uint32_t targetId = 0;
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

    const float* gravity() const { return hasAccelerometer ? accelerometer : nullptr; }
};
}
