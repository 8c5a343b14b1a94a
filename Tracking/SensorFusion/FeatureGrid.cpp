/*
 * Spreads feature points over an image by filing them into cells and thinning them with a mask. A
 * frame starts with reset, which derives the cell scales and clears both masks; addExisting and
 * addCandidate then file points under the cell that cellOf returns, with the tables holding
 * indices into the point lists. select comes last, because it reads the counts and the suppression
 * mask that the earlier calls filled. Existing points therefore weigh twice: they use up a cell's
 * quota and block the mask around them. select marks the mask too, and those marks stay until the
 * next reset.
 */
#include "Tracking/SensorFusion/FeatureGrid.h"

#include <algorithm>
#include <cstring>

namespace VRIX
{
namespace
{
void ClearImage(ImageBuffer& image)
{
    // The whole allocated buffer is cleared, not just the visible width and height, at one byte
    // per pixel.
    if (image.pixels() != nullptr)
        std::memset(image.pixels(), 0,
                    static_cast<size_t>(image.bufferWidth()) * static_cast<size_t>(image.bufferHeight()));
}

template<class Vector>
void ReserveExactly(Vector& list, uint64_t n)
{
    // Lists only grow here: a smaller n leaves the capacity alone, and a list already holding n
    // elements needs no check of its capacity.
    if (list.size() != n && list.capacity() < n)
        list.reserve(n);
}
}

FeatureGrid::FeatureGrid()
    : m_Width(0), m_Height(0), m_ScaleX(0), m_ScaleY(0)
{
    std::memset(existingTable, 0, sizeof(existingTable));
    std::memset(candidateTable, 0, sizeof(candidateTable));
    std::memset(selectedTable, 0, sizeof(selectedTable));
    std::memset(existingCount, 0, sizeof(existingCount));
    std::memset(candidateCount, 0, sizeof(candidateCount));
    std::memset(selectedCount, 0, sizeof(selectedCount));
    std::memset(sortScratch, 0, sizeof(sortScratch));
    reserve(kInitialCapacity);
}

void FeatureGrid::reserve(uint64_t n)
{
    ReserveExactly(existingPoints, n);
    ReserveExactly(candidatePoints, n);
    ReserveExactly(candidateScores, n);
}

void FeatureGrid::reset(int32_t width, int32_t height)
{
    m_Width = width;
    m_Height = height;
    const KitSize maskSize = {width >> 2, height >> 2};
    suppressionMask.resize(maskSize, 16);
    secondMask.resize(maskSize, 16);
    // Pixels to cell units: at 640 x 480 both scales are 0.0125. A size of zero or less gives
    // scale 0 instead of a division by zero.
    m_ScaleX = width > 0 ? 8.0f / static_cast<float>(width) : 0;
    m_ScaleY = height > 0 ? 6.0f / static_cast<float>(height) : 0;
    existingPoints.resize(0);
    candidatePoints.resize(0);
    candidateScores.resize(0);
    std::memset(existingCount, 0, sizeof(existingCount));
    std::memset(candidateCount, 0, sizeof(candidateCount));
    ClearImage(suppressionMask);
    ClearImage(secondMask);
}

int32_t FeatureGrid::cellOf(GridPoint p) const
{
    // At 640 x 480 the point (100, 200) gives fc = 1.25 and fr = 2.5, so column 1, row 2 and cell
    // 6 * 1 + 2 = 8. The negated test below also turns a NaN coordinate into -1.
    const float fc = p.x * m_ScaleX, fr = p.y * m_ScaleY;
    // Checked as floats first: a point far outside must not overflow the cast.
    if (!(fc >= 0 && fc < kColumns && fr >= 0 && fr < kRows))
        return -1;
    const int32_t c = static_cast<int32_t>(fc), r = static_cast<int32_t>(fr);
    return kRows * c + r;
}

bool FeatureGrid::addExisting(GridPoint p, uint8_t mark)
{
    const int32_t cell = cellOf(p);
    if (cell < 0)
        return false;
    const int32_t mx = static_cast<int32_t>(p.x) >> 2, my = static_cast<int32_t>(p.y) >> 2;
    // The mask lookup is bounded here (a point on the grid may still lie
    // beyond the mask's last whole cell).
    if (secondMask.pixels() != nullptr && mx < secondMask.width() && my < secondMask.height() &&
        secondMask.row(my)[mx] != 0)
        return false;
    // Keeps the write below inside the table row. With 48 cells of 128 entries a list holds at
    // most 6144 points, so its indices fit in 16 bits.
    if (existingCount[cell] >= kPerCell)
        return false;
    existingTable[cell][existingCount[cell]++] = static_cast<uint16_t>(existingPoints.size());
    existingPoints.pushBack(p);
    markMask(mx, my, mark);
    return true;
}

bool FeatureGrid::addCandidate(GridPoint p, uint16_t score)
{
    const int32_t cell = cellOf(p);
    // The mask is not consulted here but in select, so points registered later can still block
    // this candidate. A full cell refuses newcomers whatever their score.
    if (cell < 0 || candidateCount[cell] >= kPerCell)
        return false;
    candidateTable[cell][candidateCount[cell]++] = static_cast<uint16_t>(candidatePoints.size());
    candidatePoints.pushBack(p);
    candidateScores.pushBack(score);
    return true;
}

void FeatureGrid::select(int32_t maxPerCell, int32_t totalLimit)
{
    selectedPoints.resize(0);
    selectedScores.resize(0);
    std::memset(selectedCount, 0, sizeof(selectedCount));
    if (maxPerCell <= 0)
        return;
    selectedPoints.reserve(static_cast<uint64_t>(kCells) * static_cast<uint64_t>(maxPerCell));
    selectedScores.reserve(static_cast<uint64_t>(kCells) * static_cast<uint64_t>(maxPerCell));
    const uint64_t limit = static_cast<uint64_t>(maxPerCell);
    for (int32_t r = 0; r < kRows; ++r)
        for (int32_t c = 0; c < kColumns; ++c)
        {
            const int32_t cell = kRows * c + r;
            if (existingCount[cell] >= limit)
                continue;
            const uint64_t count = candidateCount[cell];
            for (uint64_t i = 0; i < count; ++i)
            {
                const uint16_t index = candidateTable[cell][i];
                // The score sits above the index, so sorting the keys sorts by score: score 300 at
                // index 5 becomes 19660805. The loop below walks from the back, strongest first,
                // and equal scores go to the higher index.
                sortScratch[i] = (static_cast<uint32_t>(candidateScores[index]) << 16) | index;
            }
            std::sort(sortScratch, sortScratch + count);
            for (uint64_t k = count; k-- > 0 && existingCount[cell] + selectedCount[cell] < limit;)
            {
                // Cells are visited row by row, so a total limit is used up by the upper rows
                // first.
                if (totalLimit > 0 && selectedPoints.size() >= static_cast<uint64_t>(totalLimit))
                    return;
                const uint16_t index = static_cast<uint16_t>(sortScratch[k] & 0xFFFF);
                const GridPoint p = candidatePoints[index];
                const int32_t mx = static_cast<int32_t>(p.x) >> 2, my = static_cast<int32_t>(p.y) >> 2;
                if (suppressionMask.pixels() == nullptr || mx >= suppressionMask.width() ||
                    my >= suppressionMask.height() || suppressionMask.row(my)[mx] != 0)
                    continue;
                markMask(mx, my, 255);
                selectedTable[cell][selectedCount[cell]++] = static_cast<uint16_t>(selectedPoints.size());
                selectedPoints.pushBack(p);
                selectedScores.pushBack(candidateScores[index]);
            }
        }
}

void FeatureGrid::MarkNeighbourhood(ImageBuffer& mask, int32_t x, int32_t y, uint8_t value)
{
    if (mask.pixels() == nullptr)
        return;
    ForNeighbourhood(mask.width(), mask.height(), x, y, [&](int32_t column, int32_t row) { mask.row(row)[column] = value; });
}
}
