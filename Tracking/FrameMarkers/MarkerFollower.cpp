#include "Tracking/FrameMarkers/MarkerFollower.h"

#include "Tracking/Base/SharedImage.h"
#include "Tracking/FrameMarkers/CornerRefinement.h"

namespace VRIX::FrameMarkers
{
namespace
{
template<class Threshold>
bool RefineCorners(const int32_t corners[4][2], float refined[4][2], const SharedImage& image,
                   ConversionHelper* helper, Threshold thresholdAt)
{
    bool result = false;
    for (int k = 0; k < 4; ++k)
    {
        const int32_t* c = corners[k];
        const int32_t* previous = corners[(k + 3) % 4];
        const int32_t* next = corners[(k + 1) % 4];
        float p[2] = {static_cast<float>(c[0]), static_cast<float>(c[1])};
        const float q[2] = {static_cast<float>(previous[0] - c[0]), static_cast<float>(previous[1] - c[1])};
        const float r[2] = {static_cast<float>(next[0] - c[0]), static_cast<float>(next[1] - c[1])};
        result = refineCorner(p, q, r, image, helper, thresholdAt(c));
        refined[k][0] = p[0];
        refined[k][1] = p[1];
    }
    return result;
}
}

bool refineCornersConstant(const int32_t corners[4][2], float refined[4][2], const SharedImage& image,
                           ConversionHelper* helper, int32_t threshold)
{
    return RefineCorners(corners, refined, image, helper, [threshold](const int32_t*) { return threshold; });
}

bool refineCornersLocal(const int32_t corners[4][2], float refined[4][2], const SharedImage& image,
                        ConversionHelper* helper, const SharedImage& thresholds)
{
    return RefineCorners(corners, refined, image, helper, [&thresholds](const int32_t* c) {
        // A corner outside the threshold image takes the middle threshold.
        if (c[0] < 0 || c[1] < 0 || c[0] >= thresholds.width() || c[1] >= thresholds.height())
            return 128;
        return static_cast<int32_t>(thresholds.pixels()[static_cast<int64_t>(thresholds.stride()) * c[1] + c[0]]);
    });
}
}
