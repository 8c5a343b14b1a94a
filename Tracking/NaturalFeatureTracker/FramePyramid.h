#pragma once
#include <cstdint>

#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX::NaturalFeatures
{
// The camera frame as the tracking core sees it: the level images (level 0
// full size, each next one half), not owned.
struct FramePyramid
{
    static constexpr int32_t kMaxLevels = 8;
    const ImageBuffer* levels[kMaxLevels] = {};
    int32_t levelCount = 0;

    const ImageBuffer& level(int32_t index) const { return *levels[index]; }
};
}
