/*
 * Estimates the depth at an image's centre from the middle of a sorted 5 x 5 window, and steps the
 * initialisation mode through a cycle whose length depends on the inserter.
 */
#include "Tracking/SLAMMap/SLAMMapInitializer.h"

#include <algorithm>
#include <cmath>

#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"

namespace VRIX
{
float SLAMMapInitializer::depthAtImageCentre(const float* metres, const uint16_t* millimetres, int32_t width,
                                             int32_t height, uint64_t available)
{
    // The product is taken in 64 bits so that large sizes cannot wrap past the buffer check; sides
    // of at least 5 keep the window inside the image.
    if ((metres == nullptr && millimetres == nullptr) || width < 5 || height < 5 ||
        uint64_t(width) * uint64_t(height) > available)
        return 0.0f;
    float samples[25];
    int32_t n = 0;
    for (int32_t y = height / 2 - 2; y <= height / 2 + 2; ++y)
        for (int32_t x = width / 2 - 2; x <= width / 2 + 2; ++x)
        {
            const uint64_t at = uint64_t(y) * uint64_t(width) + uint64_t(x);
            const float d = metres != nullptr ? metres[at] : float(millimetres[at]) * 0.001f;
            if (std::isfinite(d) && d > 0.0f)
                samples[n++] = d;
        }
    // From 13 samples on, the five averaged indices are well inside the array: 13 gives 4 to 8, 25
    // gives 10 to 14.
    if (n <= 12)
        return 0.0f;
    std::sort(samples, samples + n);
    float sum = 0.0f;
    for (int32_t i = n / 2 - 2; i <= n / 2 + 2; ++i)
        sum += samples[i];
    return sum / 5.0f;
}

float SLAMMapInitializer::depthAtImageCentre(const SLAMFrameInput& frame)
{
    if (!frame.depth)
        return 0.0f;
    return depthAtImageCentre(frame.depth->data(), nullptr, frame.depthWidth, frame.depthHeight,
                              frame.depth->size());
}

int32_t SLAMMapInitializer::nextMode(int32_t mode, bool inserterActive)
{
    if (inserterActive)
        return mode == kInitFromTarget ? kInitTwoView
               : mode == kInitTwoView  ? kInitFromDepth
               : mode == kInitFromDepth ? kInitFromTargetPose
                                        : kInitFromTarget;
    return mode == kInitFromTarget ? kInitTwoView : kInitFromTarget;
}
}
