#pragma once
// A map point as the point mesher labels it: its position in the mesher's
// working frame, whether it lies on a local surface, off it, or has no
// neighbourhood to judge by, how many keyframes observe it and the normal
// of its local plane (zero until fitted).
#include <cstdint>

namespace VRIX
{
struct LabelledPoint
{
    enum Label : int32_t
    {
        kOnSurface = 100,
        kOffSurface = 101,
        kIsolated = 102
    };

    float x = 0, y = 0, z = 0;
    int32_t label = kOnSurface;
    int32_t observations = 0;
    float nx = 0, ny = 0, nz = 0;
};
}
