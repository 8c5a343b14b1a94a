/*
 * Keeps the stored cells of the terrain grid in step with a geometry that the map only points to.
 * Flags and observation lists are row-by-row arrays whose indices depend on origin and width, so
 * growGrid moves them into new arrays and changes the geometry in the same call. setInitialArea
 * grows the grid first and then sets flags within the bounds the grid really got.
 */
#include "Tracking/SmartTerrain/Terrain/TerrainMap.h"

#include <algorithm>

namespace VRIX
{
namespace
{
// The offsets go once round the cell from +x towards +y, so the opposite of entry i is entry (i +
// 4) % 8: (1, 1) at 1 and (-1, -1) at 5.
constexpr GridCell kNeighbours8[8] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
constexpr GridCell kNeighbours4[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
}

TerrainMap::TerrainMap(GridGeometry* geometry) : grid(geometry), colourModel(new SurfaceColourModel())
{
    neighbours8.reserve(8);
    for (const GridCell& n : kNeighbours8)
        neighbours8.pushBack(n);
    neighbours4.reserve(4);
    for (const GridCell& n : kNeighbours4)
        neighbours4.pushBack(n);
}

TerrainMap::~TerrainMap() = default;

void TerrainMap::setObservationParameters(int32_t minimumCount, float threshold)
{
    minObservationCount = minimumCount;
    observationThreshold = threshold;
}

// The owner has to zero the geometry's size itself, as TerrainConstruction::applyReset does. Until
// then isTerrain and growGrid skip indices beyond the emptied arrays. The props and the initial
// rectangles stay.
void TerrainMap::clear()
{
    frontierCells.clear();
    cellFlags.truncate(0);
    cellObservations.clear();
    colourModel->reset();
    changed = 0;
}

// Both rectangles include their bounds. With initial cells 2 to 4 and a margin of 1 on both axes,
// (1, 3) is in the ring, while (3, 3) and (0, 3) are not.
bool TerrainMap::inRing(int32_t x, int32_t y) const
{
    const bool inMargin = x >= initialCellsWithMargin[0] && y >= initialCellsWithMargin[1] &&
                          x <= initialCellsWithMargin[2] && y <= initialCellsWithMargin[3];
    const bool inInitial =
        x >= initialCells[0] && y >= initialCells[1] && x <= initialCells[2] && y <= initialCells[3];
    return inMargin && !inInitial;
}

void TerrainMap::setInitialArea(GridCell minimum, GridCell maximum, int32_t margin)
{
    initialCells[0] = minimum.x;
    initialCells[1] = minimum.y;
    initialCells[2] = maximum.x;
    initialCells[3] = maximum.y;
    // Cell indices are within +-2^20 and a margin is 1 or 2: no sum leaves
    // 32 bits.
    GridCell low{minimum.x - margin, minimum.y - margin}, high{maximum.x + margin, maximum.y + margin};
    // Taken before growGrid, which overwrites low and high with the clipped and joined bounds.
    initialCellsWithMargin[0] = low.x;
    initialCellsWithMargin[1] = low.y;
    initialCellsWithMargin[2] = high.x;
    initialCellsWithMargin[3] = high.y;
    growGrid(low, high);
    // Read after the growth: the maximum area or a refusal can leave the grid ending inside the
    // margin.
    const int64_t lastX = static_cast<int64_t>(grid->originX) + grid->width - 1;
    const int64_t lastY = static_cast<int64_t>(grid->originY) + grid->height - 1;
    initialCellsWithMargin[0] = std::max(initialCellsWithMargin[0], grid->originX);
    initialCellsWithMargin[1] = std::max(initialCellsWithMargin[1], grid->originY);
    initialCellsWithMargin[2] = static_cast<int32_t>(std::min<int64_t>(initialCellsWithMargin[2], lastX));
    initialCellsWithMargin[3] = static_cast<int32_t>(std::min<int64_t>(initialCellsWithMargin[3], lastY));
    for (uint8_t& flag : cellFlags)
        flag = 0;
    frontierCells.clear();
    // Clamped to the grid so that indexOf gets existing cells. Minimum (2, 2) and maximum (4, 4)
    // flag 1 to 4 on each axis, 16 cells.
    for (int64_t y = std::max<int64_t>(static_cast<int64_t>(minimum.y) - 1, grid->originY);
         y <= std::min<int64_t>(maximum.y, lastY); ++y)
        for (int64_t x = std::max<int64_t>(static_cast<int64_t>(minimum.x) - 1, grid->originX);
             x <= std::min<int64_t>(maximum.x, lastX); ++x)
            cellFlags[grid->indexOf(static_cast<int32_t>(x), static_cast<int32_t>(y))] = 1;
}

bool TerrainMap::growGrid(GridCell& p, GridCell& q)
{
    if (maximumAreaEnabled != 0)
    {
        const float cpu = grid->cellsPerUnit;
        p.x = std::max(p.x, RoundToCell(maximumArea[0] * cpu));
        // The upper limit is exclusive: a maximum area from 0 to 2 at 10 cells per unit allows
        // cells 0 to 19.
        q.x = std::min(q.x, RoundToCell(maximumArea[2] * cpu) - 1);
        p.y = std::max(p.y, RoundToCell(maximumArea[1] * cpu));
        q.y = std::min(q.y, RoundToCell(maximumArea[3] * cpu) - 1);
    }
    const GridGeometry old = *grid;
    const int64_t oldLastX = static_cast<int64_t>(old.originX) + old.width - 1;
    const int64_t oldLastY = static_cast<int64_t>(old.originY) + old.height - 1;
    // Joining after the clip means the grid never shrinks, even when the maximum area has become
    // smaller than it. Cells 0 to 9 joined with a request for -3 to 5 give -3 to 9, a width of 13.
    p.x = std::min(p.x, old.originX);
    p.y = std::min(p.y, old.originY);
    q.x = static_cast<int32_t>(std::max<int64_t>(q.x, oldLastX));
    q.y = static_cast<int32_t>(std::max<int64_t>(q.y, oldLastY));
    const int64_t w = static_cast<int64_t>(q.x) - p.x + 1, h = static_cast<int64_t>(q.y) - p.y + 1;
    // Each side is tested before the product, which therefore stays far within 64 bits.
    if (w < 0 || h < 0 || w > static_cast<int64_t>(kMaxTerrainCells) || h > static_cast<int64_t>(kMaxTerrainCells) ||
        static_cast<uint64_t>(w * h) > kMaxTerrainCells)
        return false;
    const uint64_t count = static_cast<uint64_t>(w * h);
    KitVector<CellObservationList> lists;
    KitVector<uint8_t> flags;
    // Both arrays are obtained before anything stored is touched, so a failure leaves cells and
    // geometry unchanged, though p and q have already been rewritten.
    if (!lists.resize(count) || !flags.resize(count))
        return false;
    // The old cells' lists move to their new places by exchanging pointers;
    // the old array is left holding empty ones.
    for (int32_t y = 0; y < old.height; ++y)
        for (int32_t x = 0; x < old.width; ++x)
        {
            const uint64_t from = static_cast<uint64_t>(y) * static_cast<uint64_t>(old.width) + x;
            if (from >= cellObservations.size())
                break;
            // The cell keeps its absolute position while its index changes: when the origin moves
            // from 0 to -3, column 4 becomes column 7.
            const uint64_t to = static_cast<uint64_t>(static_cast<int64_t>(old.originX) + x - p.x) +
                                static_cast<uint64_t>(static_cast<int64_t>(old.originY) + y - p.y) *
                                    static_cast<uint64_t>(w);
            lists[to].rejections = cellObservations[from].rejections;
            lists[to].swapList(cellObservations[from]);
            if (from < cellFlags.size())
                flags[to] = cellFlags[from];
        }
    // Arrays and geometry have to change together, since an index computed with the old width
    // would reach the wrong cell. The old arrays are released on return.
    cellObservations.swap(lists);
    cellFlags.swap(flags);
    grid->originX = p.x;
    grid->originY = p.y;
    grid->width = static_cast<int32_t>(w);
    grid->height = static_cast<int32_t>(h);
    return true;
}

void TerrainMap::setProps(const KitVector<TerrainProp>& list)
{
    props.assign(list);
}
}
