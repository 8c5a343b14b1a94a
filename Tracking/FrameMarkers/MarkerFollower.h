#pragma once
#include <cstdint>

// What the follower shares with the id stages: a quadrilateral's four
// integer corners refined with one threshold, or each with the threshold
// image's value at it. A corner that cannot be refined keeps its position;
// the result is the last corner's.
namespace VRIX
{
class SharedImage;
}

namespace VRIX::FrameMarkers
{
class ConversionHelper;

bool refineCornersConstant(const int32_t corners[4][2], float refined[4][2], const SharedImage& image,
                           ConversionHelper* helper, int32_t threshold);
bool refineCornersLocal(const int32_t corners[4][2], float refined[4][2], const SharedImage& image,
                        ConversionHelper* helper, const SharedImage& thresholds);
}
