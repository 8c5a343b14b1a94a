#pragma once
#include <cstdint>

// What the SLAM map model and its users share from load on: the values that
// mean "no identifier set", the map lock and the map names known by text.
namespace VRIX
{
class KitMutex;

namespace Slam
{
// No identifier set: the 16-bit and the 32-bit forms.
inline constexpr uint16_t kNoKeyframeId16 = 0xFFFF;
inline constexpr uint16_t kNoPointId16 = 0xFFFF;
inline constexpr int32_t kNoKeyframeId = -1;
inline constexpr int32_t kNoPointId = -1;

// The map that extended tracking of image targets builds.
inline constexpr char kExtendedTrackingMapName[] = "OTT_Map_d287e25ac30f458a89ed7f160622d3dc";

// The process-wide lock of the SLAM maps, made on first use (so before any
// user can take it, whatever the order of static construction), destroyed at
// exit.
KitMutex& MapLock();
}
}
