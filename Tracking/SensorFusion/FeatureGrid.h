#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"

// The 8 x 6 bucket grid that spreads feature points over an image: points
// already tracked are registered first, then the strongest new corners are
// picked per cell with a minimum spacing kept by a suppression mask of
// (width >> 2) x (height >> 2) bytes (each point marks the 5 x 5 block about
// its mask cell). Cells are (column c, row r), counts column-major at 6c + r.
namespace VRIX
{
struct GridPoint
{
    float x;
    float y;
};

class FeatureGrid
{
public:
    static constexpr int32_t kColumns = 8;
    static constexpr int32_t kRows = 6;
    static constexpr int32_t kCells = kColumns * kRows;
    static constexpr int32_t kPerCell = 128;
    // What a new grid reserves in each point-side list.
    static constexpr uint64_t kInitialCapacity = 2048;

    // Every field cleared, both masks empty, the three point-side lists
    // reserved to kInitialCapacity.
    FeatureGrid();
    FeatureGrid(const FeatureGrid&) = delete;
    FeatureGrid& operator=(const FeatureGrid&) = delete;

    // Capacity n in the existing-point, candidate-point and candidate-score
    // lists (the owners pass 16384).
    void reserve(uint64_t n);
    // Stores the size, sizes both masks to (width >> 2, height >> 2) and
    // clears them, sets the cell scales, empties the lists and zeroes the
    // existing and candidate counts.
    void reset(int32_t width, int32_t height);
    // Registers a tracked point: false outside the grid, on a set cell of
    // the second mask or in a full cell; else marks the suppression mask
    // about it with the mark (128 unless given).
    bool addExisting(GridPoint p, uint8_t mark = 128);
    // Registers a corner candidate with its score: false outside the grid
    // or in a full cell.
    bool addCandidate(GridPoint p, uint16_t score);
    // Per cell (rows first), the strongest candidates not on a marked mask
    // cell until existing + selected reach maxPerCell, each marking the mask
    // 255; into the outputs. totalLimit > 0 caps the outputs in all.
    void select(int32_t maxPerCell, int32_t totalLimit);
    // Writes value into the suppression mask's 5 x 5 block about (x, y)
    // (without its corners when whole; clipped at the border, nothing when
    // fewer than two columns or rows remain).
    void markMask(int32_t x, int32_t y, uint8_t value) { MarkNeighbourhood(suppressionMask, x, y, value); }
    // The same block of any mask of the grid.
    static void MarkNeighbourhood(ImageBuffer& mask, int32_t x, int32_t y, uint8_t value);
    // f(column, row) over that block of a width x height image.
    template<class F>
    static void ForNeighbourhood(int32_t width, int32_t height, int32_t x, int32_t y, F f)
    {
        const int32_t x0 = x - 2 > 0 ? x - 2 : 0, x1 = x + 2 < width - 1 ? x + 2 : width - 1;
        const int32_t y0 = y - 2 > 0 ? y - 2 : 0, y1 = y + 2 < height - 1 ? y + 2 : height - 1;
        if (x1 - x0 < 1 || y1 - y0 < 1)
            return;
        const bool whole = x1 - x0 == 4 && y1 - y0 == 4;
        for (int32_t row = y0; row <= y1; ++row)
        {
            const bool edgeRow = whole && (row == y0 || row == y1);
            for (int32_t column = edgeRow ? x0 + 1 : x0; column <= (edgeRow ? x1 - 1 : x1); ++column)
                f(column, row);
        }
    }

    int32_t width() const { return m_Width; }
    int32_t height() const { return m_Height; }
    // The cell of a point, -1 outside the grid.
    int32_t cellOf(GridPoint p) const;

    uint16_t existingTable[kCells][kPerCell];
    uint16_t candidateTable[kCells][kPerCell];
    uint16_t selectedTable[kCells][kPerCell];
    uint64_t existingCount[kCells];
    uint64_t candidateCount[kCells];
    uint64_t selectedCount[kCells];
    int32_t m_Width;
    int32_t m_Height;
    float m_ScaleX;
    float m_ScaleY;
    KitVector<GridPoint> existingPoints;
    KitVector<GridPoint> candidatePoints;
    KitVector<uint16_t> candidateScores;
    ImageBuffer suppressionMask;
    ImageBuffer secondMask;
    uint32_t sortScratch[kPerCell + 1];
    KitVector<GridPoint> selectedPoints;
    KitVector<uint32_t> selectedScores;
};
}
