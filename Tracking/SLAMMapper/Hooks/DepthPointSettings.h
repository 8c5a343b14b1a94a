#pragma once
#include <cstdint>

namespace VRIX
{
// How a keyframe's depth image gives map points: the ellipse and grazing
// tests (negative: off), the accepted mean depth in metres, and whether a
// depth keyframe needs its minimum of points.
struct DepthPointSettings
{
    float sampleRadius = -1.0f;
    float grazingLimit = -1.0f;
    float minimumDepth = 0.04f;
    float maximumDepth = 2.0f;
    // The keyframe creator asks depth keyframes run at once for 50 points
    // while set, for none while clear.
    uint8_t requireMinimum = 1;
};
}
