#pragma once
// The raster every terrain stage shares: square cells on the ground plane,
// cell (x, y) centred on the plane point (x, y) x cell size, and the one
// rule by which a plane coordinate becomes a cell index.
#include <cstdint>

namespace VRIX
{
// A cell, or a pixel, by its two integer coordinates.
struct GridCell
{
    int32_t x;
    int32_t y;
    bool operator==(const GridCell& other) const { return x == other.x && y == other.y; }
};
static_assert(sizeof(GridCell) == 8);

// Cell indices stay within +-2^20, so no coordinate from outside (a far ray,
// a huge scale) reaches an integer conversion it overflows.
constexpr float kCellCoordinateLimit = 1048576.0f;

// Cell rounding: a plane coordinate already multiplied by the cells per
// unit, rounded to the nearest integer with halves away from zero
// (v > 0: truncate(v + 0.5), else truncate(v - 0.5)), after clamping to
// +-2^20; NaN gives 0.
int32_t RoundToCell(float scaled);

// The geometry a terrain construction owns and its stages read through a
// pointer: cells per unit (the reciprocal of the cell size), the grid's size
// in cells and the index of its first column and row.
struct GridGeometry
{
    float cellsPerUnit = 0.05f;
    float cellSize = 20.0f;
    int32_t width = 0;
    int32_t height = 0;
    int32_t originX = 0;
    int32_t originY = 0;

    // The cell index of a plane coordinate.
    int32_t cellOf(float v) const { return RoundToCell(v * cellsPerUnit); }
    bool contains(int32_t x, int32_t y) const
    {
        return x >= originX && y >= originY && static_cast<int64_t>(x) - originX < width &&
               static_cast<int64_t>(y) - originY < height;
    }
    // Row by row; the cell must be inside.
    uint64_t indexOf(int32_t x, int32_t y) const
    {
        return static_cast<uint64_t>(static_cast<int64_t>(x) - originX) +
               static_cast<uint64_t>(static_cast<int64_t>(y) - originY) * static_cast<uint64_t>(width);
    }
    uint64_t cellCount() const { return static_cast<uint64_t>(width) * static_cast<uint64_t>(height); }
    // On the grid's first or last column or row.
    bool onBorder(int32_t x, int32_t y) const
    {
        return x == originX || y == originY || static_cast<int64_t>(x) == static_cast<int64_t>(originX) + width - 1 ||
               static_cast<int64_t>(y) == static_cast<int64_t>(originY) + height - 1;
    }
};
}
