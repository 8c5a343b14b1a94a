#pragma once
// The map initialisation driver's pieces that stand on the frame alone: the
// robust depth at a depth image's centre (the depth start's camera height)
// and the order in which the initialisation modes follow each other.
#include <cstdint>

namespace VRIX
{
struct SLAMFrameInput;

class SLAMMapInitializer
{
public:
    static constexpr int32_t kInitFromTarget = 2;
    static constexpr int32_t kInitTwoView = 3;
    static constexpr int32_t kInitFromDepth = 4;
    static constexpr int32_t kInitFromTargetPose = 5;

    // The mean of the five middle values of the 5 x 5 window about the
    // image's centre (metres, or millimetres read as 0.001 m), of the samples
    // that are finite and positive; 0 with 12 or fewer of them, for an image
    // smaller than 5 x 5 or one whose pixels are not all there (available:
    // the pixels the buffer holds).
    static float depthAtImageCentre(const float* metres, const uint16_t* millimetres, int32_t width, int32_t height,
                                    uint64_t available);
    static float depthAtImageCentre(const SLAMFrameInput& frame);
    // The next mode: with the depth-capable inserter 2, 3, 4, 5 and round
    // again; without, 2 and 3 in turn (anything else back to 2).
    static int32_t nextMode(int32_t mode, bool inserterActive);
};
}
