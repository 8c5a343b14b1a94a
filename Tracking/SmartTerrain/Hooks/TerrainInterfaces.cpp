/*
 * Defines the types of the two terrain interfaces under their names.
 */
#include "Tracking/SmartTerrain/Hooks/TerrainInterfaces.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(ITerrain, "ITerrain")
VRIX_DEFINE_TYPE(IPlaneDetector, "IPlaneDetector")
}
