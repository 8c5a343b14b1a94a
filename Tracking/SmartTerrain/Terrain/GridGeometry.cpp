/*
 * Turns a scaled coordinate into a cell index: 2.5 gives 3, -2.5 gives -3, and infinity gives
 * 1048576.
 */
#include "Tracking/SmartTerrain/Terrain/GridGeometry.h"

namespace VRIX
{
int32_t RoundToCell(float scaled)
{
    // NaN alone differs from itself; it would pass both clamps below and reach the integer
    // conversion.
    if (!(scaled == scaled))
        return 0;
    const float v = scaled > kCellCoordinateLimit ? kCellCoordinateLimit
                    : scaled < -kCellCoordinateLimit ? -kCellCoordinateLimit
                                                     : scaled;
    return static_cast<int32_t>(v > 0.0f ? v + 0.5f : v - 0.5f);
}
}
