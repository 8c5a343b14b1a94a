/*
 * Hashes the cells of boxes into buckets over a fixed pool: a box takes one pool entry for each
 * cell it covers, and entries in the same bucket are chained through next. CreateGrid comes first,
 * then each rebuild is a ClearGrid followed by AddItem calls, and QueryItems reads the result. A
 * query clips its box to the occupied bounds, then reads a single cell, walks a spiral of cells or
 * sorts the pool by SpiralIndex. The walk, SpiralIndex and the insertion order in AddItem depend
 * on each other and have to change together.
 */
#include "Runtime/Navigation/Crowd/NeighbourGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Runtime/Navigation/NavMesh/NavMesh.h"

namespace
{
// Ends a bucket's chain and marks a free SeenIds slot. The pool is capped at 65535 entries, so the
// highest index, 65534, never equals it.
constexpr uint16_t kEmpty = 0xFFFF;

// The mask picks a valid bucket only because CreateGrid makes bucketCount a power of two.
// Different cells may share a bucket, so readers of a chain also compare cellX and cellZ.
uint32_t CellHash(int32_t x, int32_t z, int32_t bucketCount)
{
    const uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(z) * 19349663u);
    return h & static_cast<uint32_t>(bucketCount - 1);
}

// floor(v * inverse) inside the 16-bit cell range (NaN goes to the low end).
int32_t CellOf(float v, float inverse)
{
    const float cell = std::floor(v * inverse);
    // Written as a negation because every comparison with NaN is false; casting NaN or an
    // out-of-range float to an integer would be undefined.
    if (!(cell >= -32768.0f))
        return -32768;
    if (cell > 32767.0f)
        return 32767;
    return static_cast<int32_t>(cell);
}

// The ids already answered: open addressing over 256 slots (queries answer
// at most 128 ids through it; larger ones compare with the answer).
struct SeenIds
{
    uint16_t slots[256];
    const uint16_t* ids;
    // A reference to the caller's running count, so the linear scan also covers ids answered after
    // construction.
    const int& count;
    bool hashed;
    SeenIds(const uint16_t* answer, const int& answered, int maxIds)
        : ids(answer), count(answered), hashed(maxIds <= 128)
    {
        if (hashed)
            for (uint16_t& slot : slots)
                slot = kEmpty;
    }
    // True when id was answered before; else it is taken as answered.
    bool Seen(uint16_t id)
    {
        if (!hashed)
        {
            for (int i = 0; i < count; ++i)
                if (ids[i] == id)
                    return true;
            return false;
        }
        // kEmpty is never an item's id: ids name at most 65535 items.
        for (uint32_t at = (id * 40503u) >> 8 & 255u;; at = (at + 1) & 255u)
        {
            if (slots[at] == id)
                return true;
            // At most 128 of the 256 slots fill up, so a probe always meets a free one and the
            // loop ends. Id 1 starts at slot 158 (40503 >> 8), id 2 at slot 60.
            if (slots[at] == kEmpty)
            {
                slots[at] = id;
                return false;
            }
        }
    }
};
}

bool CreateGrid(NeighbourGrid& grid, int32_t itemCapacity)
{
    const int32_t capacity = std::clamp(itemCapacity, 1, 65535);
    int32_t buckets = 1;
    while (buckets < capacity)
        buckets <<= 1;
    auto* items = static_cast<NeighbourGridItem*>(navAlloc(sizeof(NeighbourGridItem) * static_cast<size_t>(capacity)));
    auto* heads = static_cast<uint16_t*>(navAlloc(sizeof(uint16_t) * static_cast<size_t>(buckets)));
    if (items == nullptr || heads == nullptr)
    {
        navFree(items);
        navFree(heads);
        return false;
    }
    // Has to come before the assignments, because DestroyGrid resets every field, and after both
    // allocations, so that a failure leaves the old grid usable.
    DestroyGrid(grid);
    grid.items = items;
    grid.itemCapacity = capacity;
    grid.buckets = heads;
    grid.bucketCount = buckets;
    ClearGrid(grid, 1.0f, 1.0f);
    return true;
}

void DestroyGrid(NeighbourGrid& grid)
{
    navFree(grid.items);
    navFree(grid.buckets);
    grid = NeighbourGrid();
}

void ClearGrid(NeighbourGrid& grid, float cellSizeX, float cellSizeZ)
{
    for (int32_t i = 0; i < grid.bucketCount; ++i)
        grid.buckets[i] = kEmpty;
    grid.itemsUsed = 0;
    // Inverted bounds make an empty grid answer nothing: clipping gives x0 = 65535 and x1 =
    // -65535, and QueryItems returns at once.
    grid.boundsMinX = grid.boundsMinZ = 65535;
    grid.boundsMaxX = grid.boundsMaxZ = -65535;
    grid.inverseCellSizeX = 1.0f / cellSizeX;
    grid.inverseCellSizeZ = 1.0f / cellSizeZ;
}

void AddItem(NeighbourGrid& grid, uint16_t id, float minX, float minZ, float maxX, float maxZ)
{
    if (grid.items == nullptr)
        return;
    const int32_t x0 = CellOf(minX, grid.inverseCellSizeX), x1 = CellOf(maxX, grid.inverseCellSizeX);
    const int32_t z0 = CellOf(minZ, grid.inverseCellSizeZ), z1 = CellOf(maxZ, grid.inverseCellSizeZ);
    grid.boundsMinX = std::min(grid.boundsMinX, x0);
    grid.boundsMinZ = std::min(grid.boundsMinZ, z0);
    grid.boundsMaxX = std::max(grid.boundsMaxX, x1);
    grid.boundsMaxZ = std::max(grid.boundsMaxZ, z1);
    for (int32_t z = z0; z <= z1; ++z)
        for (int32_t x = x0; x <= x1; ++x)
        {
            if (grid.itemsUsed >= grid.itemCapacity)
                return;
            const uint32_t bucket = CellHash(x, z, grid.bucketCount);
            NeighbourGridItem& item = grid.items[grid.itemsUsed];
            item.id = id;
            item.next = grid.buckets[bucket];
            item.cellX = static_cast<int16_t>(x);
            item.cellZ = static_cast<int16_t>(z);
            // Inserting at the head keeps each chain in falling pool index, which the tie-break of
            // the sort in QueryItems reproduces.
            grid.buckets[bucket] = static_cast<uint16_t>(grid.itemsUsed++);
        }
}

// Ring k holds the 8k cells whose larger axis offset is k, and the (2k - 1)^2 cells inside it come
// first. The branches number its sides in walking order: ring 1 runs (1,0) = 1, (1,1) = 2, (0,1) =
// 3, (-1,1) = 4 and on to (1,-1) = 8. The square can outgrow 32 bits, hence int64_t.
int64_t SpiralIndex(int32_t dx, int32_t dz)
{
    const int64_t k = std::max(std::abs(static_cast<int64_t>(dx)), std::abs(static_cast<int64_t>(dz)));
    if (k == 0)
        return 0;
    const int64_t start = (2 * k - 1) * (2 * k - 1);
    if (dx == k && dz > -k)
        return start + dz + k - 1;
    if (dz == k)
        return start + 2 * k + (k - 1 - dx);
    if (dx == -k)
        return start + 4 * k + (k - 1 - dz);
    return start + 6 * k + dx + k - 1;
}

int QueryItems(const NeighbourGrid& grid, float minX, float minZ, float maxX, float maxZ, uint16_t* outIds,
               int maxIds)
{
    if (grid.items == nullptr || maxIds <= 0)
        return 0;
    const int32_t x0 = std::max(CellOf(minX, grid.inverseCellSizeX), grid.boundsMinX);
    const int32_t x1 = std::min(CellOf(maxX, grid.inverseCellSizeX), grid.boundsMaxX);
    const int32_t z0 = std::max(CellOf(minZ, grid.inverseCellSizeZ), grid.boundsMinZ);
    const int32_t z1 = std::min(CellOf(maxZ, grid.inverseCellSizeZ), grid.boundsMaxZ);
    if (x0 > x1 || z0 > z1)
        return 0;
    int count = 0;
    if (x0 == x1 && z0 == z1)
    {
        // No duplicate check here: one AddItem call enters a cell at most once, so this relies on
        // an id being added once between clears.
        for (uint16_t i = grid.buckets[CellHash(x0, z0, grid.bucketCount)]; i != kEmpty && count < maxIds;
             i = grid.items[i].next)
            if (grid.items[i].cellX == x0 && grid.items[i].cellZ == z0)
                outIds[count++] = grid.items[i].id;
        return count;
    }
    SeenIds seen(outIds, count, maxIds);
    auto visitCell = [&](int32_t x, int32_t z) {
        for (uint16_t i = grid.buckets[CellHash(x, z, grid.bucketCount)]; i != kEmpty && count < maxIds;
             i = grid.items[i].next)
        {
            const NeighbourGridItem& item = grid.items[i];
            if (item.cellX == x && item.cellZ == z && !seen.Seen(item.id))
                outIds[count++] = item.id;
        }
    };
    const int32_t cx = (x0 + x1) / 2, cz = (z0 + z1) / 2;
    // An odd side at least as long as the range on both axes, so the square covers the range
    // whichever way the centre was rounded: 4 by 3 cells give w = 5 and 25 steps.
    const int64_t w = std::max<int64_t>((x1 - x0 + 1) | 1, (z1 - z0 + 1) | 1);
    if (w * w > grid.itemsUsed)
    {
        // The items in range by their cell's place in the spiral, and within
        // a cell in bucket order (the later added first).
        struct Ranked
        {
            int64_t place;
            int32_t index;
        };
        auto* ranked = static_cast<Ranked*>(navTempAlloc(sizeof(Ranked) * static_cast<size_t>(grid.itemsUsed + 1)));
        if (ranked == nullptr)
            return 0;
        int32_t n = 0;
        for (int32_t i = 0; i < grid.itemsUsed; ++i)
        {
            const NeighbourGridItem& item = grid.items[i];
            if (item.cellX >= x0 && item.cellX <= x1 && item.cellZ >= z0 && item.cellZ <= z1)
                ranked[n++] = {SpiralIndex(item.cellX - cx, item.cellZ - cz), i};
        }
        std::sort(ranked, ranked + n, [](const Ranked& a, const Ranked& b) {
            return a.place < b.place || (a.place == b.place && a.index > b.index);
        });
        for (int32_t i = 0; i < n && count < maxIds; ++i)
        {
            const uint16_t id = grid.items[ranked[i].index].id;
            if (!seen.Seen(id))
                outIds[count++] = id;
        }
        navTempFree(ranked);
        return count;
    }
    // The origin satisfies dx == dz and turns at once, so facing (0, -1) makes the first move (1,
    // 0).
    int32_t dx = 0, dz = 0, stepX = 0, stepZ = -1;
    for (int64_t step = 0; step < w * w && count < maxIds; ++step)
    {
        const int32_t x = cx + dx, z = cz + dz;
        if (x >= x0 && x <= x1 && z >= z0 && z <= z1)
            visitCell(x, z);
        // Turns at (k, k), (-k, k) and (-k, -k), but one cell past (k, -k), where the next ring
        // starts: after (1,-1) the walk goes on to (2,-1) and turns there.
        if (dx == dz || (dx < 0 && dx == -dz) || (dx > 0 && dx == 1 - dz))
        {
            const int32_t turned = -stepZ;
            stepZ = stepX;
            stepX = turned;
        }
        dx += stepX;
        dz += stepZ;
    }
    return count;
}
