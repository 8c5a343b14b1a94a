#pragma once
#include <cstdint>

// The video background's placement as the renderer draws it and as the
// trackers' draw hook receives it (the hooks sit below the renderer).
namespace VRIX
{
// Where and how large the background is (pixels, its centre's offset from
// the surface's centre) and its reflection code.
struct BackgroundConfig
{
    int32_t positionX = 0;
    int32_t positionY = 0;
    int32_t sizeX = 0;
    int32_t sizeY = 0;
    int32_t reflection = 0x10005020;
};
}
