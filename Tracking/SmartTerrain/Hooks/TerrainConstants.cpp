/*
 * Builds the shared cell table on the first call and returns that same table afterwards.
 */
#include "Tracking/SmartTerrain/Hooks/TerrainConstants.h"

namespace VRIX::SmartTerrain
{
namespace
{
struct CellTableHolder
{
    CellTableHolder() { table.resize(kCellTableSize); }
    KitVector<int32_t> table;
};
}

KitVector<int32_t>& CellTable()
{
    static CellTableHolder holder;
    return holder.table;
}
}
