#pragma once
#include <cstdint>

namespace VRIX
{
// How keyframe depth becomes oriented point samples.
struct DepthSamplingSettings
{
    // 0 a pixel lattice, 1 spread over normal directions, others none.
    int32_t samplingMethod = 1;
    int32_t gridStep = 16;      // lattice step in pixels of method 0
    int32_t sampleCount = 1000; // samples drawn by method 1
    // 0 no filter; 1 or 2 the 5 x 5 bilateral filter; above 2 the 7 x 7 one.
    int32_t filterKind = 3;
    // Step of the stepped 5 x 5 filter and lattice step of method 1.
    int32_t sampleStep = 2;
    // New keyframes with depth get samples: marked for the maintenance step,
    // or (with sampleAtInsertion too) sampled by the keyframe command itself.
    uint8_t sampleKeyframes = 0;
    uint8_t sampleAtInsertion = 0;
};
}
