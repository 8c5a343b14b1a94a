/*
 * Coordinates are mapped between pyramid levels, a track's templates are cut from those levels,
 * and the order in which grid corners are taken is worked out. The constructor relies on
 * MotionToLevel to place the corner on each level before cutting. The ordering function shares no
 * state with the tracks.
 */
#include "Tracking/TextClassification/MotionTrack.h"

#include <cmath>

namespace VRIX
{
float MotionToLevel(float p, int32_t level)
{
    // The half-pixel shift keeps pixel centres aligned: p = 10 on level 1 gives 10.5 x 0.5 - 0.5 =
    // 4.75, and MotionFromLevel turns 4.75 back into 10.
    const float scale = std::ldexp(1.0f, -level);
    return (p + 0.5f) * scale - 0.5f;
}

float MotionFromLevel(float q, int32_t level)
{
    const float scale = std::ldexp(1.0f, level);
    return (q + 0.5f) * scale - 0.5f;
}

MotionTrack::MotionTrack(Point2I corner, int32_t zero, const ImageBufferList& levels, int32_t finestLevel,
                         int32_t coarsestLevel)
    : origin(corner), position{static_cast<float>(corner.x), static_cast<float>(corner.y)}, reserved(zero)
{
    // Without a coarsest level the template list stays empty, and the destructor has nothing to
    // delete.
    if (coarsestLevel < 0)
        return;
    templates.resize(static_cast<uint64_t>(coarsestLevel) + 1);
    for (int32_t level = finestLevel < 0 ? 0 : finestLevel; level <= coarsestLevel; ++level)
    {
        NccPatch* patch = new NccPatch();
        patch->reset();
        if (static_cast<uint64_t>(level) < levels.size())
            patch->extract(levels[static_cast<uint64_t>(level)],
                           static_cast<int32_t>(MotionToLevel(static_cast<float>(corner.x), level)),
                           static_cast<int32_t>(MotionToLevel(static_cast<float>(corner.y), level)));
        templates[static_cast<uint64_t>(level)] = patch;
    }
}

MotionTrack::~MotionTrack()
{
    for (NccPatch* patch : templates)
        delete patch;
}

void GridCellSelectionOrder(const MotionGridCells& cells, KitVector<int32_t>& order)
{
    order.resize(0);
    constexpr int32_t kCells = kMotionGridColumns * kMotionGridRows;
    // The non-empty cells in visiting order, with what is left of each.
    int32_t visit[kCells];
    int32_t left[kCells];
    int32_t n = 0;
    for (int32_t cell = 0; cell < kCells; ++cell)
    {
        // index holds two entries per cell, so a larger count must be cut to 2 before it is used
        // as a subscript.
        const int32_t count = cells.count[cell] < 2 ? cells.count[cell] : 2;
        if (count > 0)
        {
            visit[n] = cell;
            left[n] = count;
            ++n;
        }
    }
    while (n > 0)
        for (int32_t i = 0; i < n;)
        {
            order.pushBack(cells.index[visit[i]][--left[i]]);
            if (left[i] != 0)
            {
                ++i;
                continue;
            }
            // i stays put, so the cell moved into this slot is served next in the same round. For
            // cells A, B, C with 2, 1 and 2 entries the order is A1, B0, C1, A0, C0.
            --n;
            visit[i] = visit[n];
            left[i] = left[n];
        }
}
}
