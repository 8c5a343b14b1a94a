#pragma once
// A SLAM map's handle, which the layers below the map model name; the map
// itself is the map model's (Tracking/SLAMMap/SLAMMap.h).
#include <cstdint>

namespace VRIX
{
// Map id in the low 16 bits, generation in the high 16.
using MapHandle = uint32_t;

inline constexpr MapHandle MakeMapHandle(uint16_t id, uint16_t generation)
{
    return static_cast<MapHandle>(id) | static_cast<MapHandle>(generation) << 16;
}
}
