#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Fast9.h"
#include "Tracking/Image/PatchNcc.h"
#include "Tracking/TextClassification/ImageVector.h"

// What the camera motion-state tracker keeps per followed corner, and the
// order in which it takes new corners from a 12 x 8 grid of cells.
namespace VRIX
{
struct MotionPoint
{
    float x;
    float y;
};

struct MotionTrack
{
    // Origin and position at the corner (level-0 pixels), no failures, no
    // history, not anchored; a template for each level finest..coarsest cut
    // at the corner mapped to that level ((c + 0.5) / 2^l - 0.5, truncated);
    // slots below finest stay null. A level missing from the list, or a
    // corner too near its edge, leaves a flat template that never matches.
    MotionTrack(Point2I corner, int32_t zero, const ImageBufferList& levels, int32_t finestLevel,
                int32_t coarsestLevel);
    ~MotionTrack();
    MotionTrack(const MotionTrack&) = delete;
    MotionTrack& operator=(const MotionTrack&) = delete;

    Point2I origin;
    MotionPoint position;
    int32_t failures = 0;
    int32_t reserved = 0;
    KitVector<NccPatch*> templates;  // owned, one slot per level up to the coarsest
    KitVector<MotionPoint> history;  // the newest position last
    bool anchored = false;
};

// A level-0 coordinate on level l ((p + 0.5) / 2^l - 0.5) and back
// ((q + 0.5) x 2^l - 0.5); negative levels scale the other way.
float MotionToLevel(float p, int32_t level);
float MotionFromLevel(float q, int32_t level);

constexpr int32_t kMotionGridColumns = 12;
constexpr int32_t kMotionGridRows = 8;

// Up to two corner indices per cell, cells row by row.
struct MotionGridCells
{
    int32_t count[kMotionGridColumns * kMotionGridRows];
    int32_t index[kMotionGridColumns * kMotionGridRows][2];
};

// Rounds over the non-empty cells, row of cells by row of cells, left to
// right, each taking the last remaining index of every cell; a cell emptied
// in a round is replaced there by the round's last cell. The indices are
// appended to order (cleared first) until every cell is empty.
void GridCellSelectionOrder(const MotionGridCells& cells, KitVector<int32_t>& order);
}
