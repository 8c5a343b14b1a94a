#pragma once
// What an ICP-adjusted keyframe carries, made from the test scenes' values:
// its feature set from oriented points (six floats each, as
// TrueOrientedPoints gives them) and its depth image in float metres.
#include <cstring>
#include <vector>

#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMPackages/ICPFeatureSet.h"

namespace orvex::test
{
inline VRIX::SmartPtr<VRIX::ICPFeatureSet> MakeICPFeatureSet(const std::vector<float>& values)
{
    VRIX::SmartPtr<VRIX::ICPFeatureSet> set(new VRIX::ICPFeatureSet());
    for (size_t i = 0; i + 6 <= values.size(); i += 6)
    {
        VRIX::ICPFeatureSet::Feature f;
        std::memcpy(f.values, &values[i], sizeof(f.values));
        set->features.pushBack(f);
    }
    return set;
}

// Null when the image cannot be made.
inline VRIX::SmartPtr<VRIX::SharedImage> MakeMetreDepthImage(const std::vector<float>& depth, VRIX::KitSize size)
{
    VRIX::SmartPtr<VRIX::SharedImage> image(VRIX::SharedImage::create(size, VRIX::Keyframe::kDepthMeters, 16));
    if (!image || !image->copyPixels(depth.data(), size, size, VRIX::Keyframe::kDepthMeters))
        return {};
    return image;
}
}
