#pragma once
// A hashed uniform grid on the horizontal plane holding the crowd's agents
// and obstacles by their swept boxes, so that each agent finds the items
// around it without looking at all of them. Ids are 16-bit: the item's
// index among the crowd's active agents, or the agent count plus its index
// among the active obstacles.
//
// Threads: built on the crowd's calling thread between its job passes;
// queried by the job slices, which only read it.
#include <cstdint>

struct NeighbourGridItem
{
    uint16_t id;
    uint16_t next;
    int16_t cellX;
    int16_t cellZ;
};

struct NeighbourGrid
{
    float inverseCellSizeX = 1.0f;
    float inverseCellSizeZ = 1.0f;
    NeighbourGridItem* items = nullptr;
    int32_t itemsUsed = 0;
    int32_t itemCapacity = 0;
    uint16_t* buckets = nullptr;
    int32_t bucketCount = 0;
    int32_t boundsMinX = 65535, boundsMinZ = 65535, boundsMaxX = -65535, boundsMaxZ = -65535;
};

// capacity clamped to 65535; buckets the next power of two. False (the old
// grid kept) when memory runs out.
bool CreateGrid(NeighbourGrid& grid, int32_t itemCapacity);
void DestroyGrid(NeighbourGrid& grid);
void ClearGrid(NeighbourGrid& grid, float cellSizeX, float cellSizeZ);
// Into every cell the box covers (z outer, x inner) until the pool is full.
// Cell coordinates are clamped to the grid's 16-bit range first.
void AddItem(NeighbourGrid& grid, uint16_t id, float minX, float minZ, float maxX, float maxZ);
// Items of the cells of the box (clipped to the occupied cells) in a square
// spiral from its centre cell, each id once, at most maxIds. A range whose
// spiral would visit more cells than the grid holds items takes the items
// in the spiral's order instead, which gives the same answer.
int QueryItems(const NeighbourGrid& grid, float minX, float minZ, float maxX, float maxZ, uint16_t* outIds,
               int maxIds);
// The place of cell offset (dx, dz) from the centre in the spiral walk.
int64_t SpiralIndex(int32_t dx, int32_t dz);
