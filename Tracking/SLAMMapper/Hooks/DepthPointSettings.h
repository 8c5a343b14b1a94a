#pragma once
#include <cstdint>

namespace VRIX
{
// How a keyframe's depth image gives map points: the ellipse and grazing
// tests (negative: off) and the accepted mean depth in metres.
struct DepthPointSettings
{
    float sampleRadius = -1.0f;
    float grazingLimit = -1.0f;
    float minimumDepth = 0.04f;
    float maximumDepth = 2.0f;
};
}
