#include "Tracking/SensorFusion/FeatureTrack.h"

#include "Tracking/SensorFusion/PoseBlocks.h"

namespace VRIX::SensorFusion
{
InverseDepthFilter::InverseDepthFilter() : settings{5.0, 375.0}, counts{6, 4}, initialised(0)
{
    SetIdentityPose(referencePose);
}

FeatureTrack::FeatureTrack() : inUse(0), flagBytes{}, block{}, historyExtra(-1.0f), flags(0), misses(0), successes(0)
{
    for (float& value : history)
        value = -1.0f;
    observations.reserve(64);
}
}
