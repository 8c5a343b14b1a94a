#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"

// What smart terrain and the object-target builder share from load on: the
// names of their SLAM maps and builder, and the cell table.
namespace VRIX::SmartTerrain
{
inline constexpr char kTerrainMapName[] = "ST_Map_b9f6d7edec0940bba1eb930bf41ba595";
inline constexpr char kTerrainSecondMapName[] = "ST_Map_89d838f9dafd4d3491c29720621e4f2e";
inline constexpr char kObjectTargetBuilderMapName[] = "SLAMMap_ObjectTargetRawBuilder";
inline constexpr char kObjectTargetBuilderName[] = "ObjectTargetRawBuilder";

inline constexpr uint64_t kCellTableSize = 32768;
// 32,768 signed 32-bit cells, zero at load; shared, unsynchronised (its users
// lock around it).
KitVector<int32_t>& CellTable();
}
