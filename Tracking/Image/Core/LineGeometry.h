#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"

namespace VRIX
{
struct LinePoint
{
    int32_t x;
    int32_t y;
    bool operator==(const LinePoint& other) const { return x == other.x && y == other.y; }
};

struct LinePointF
{
    float x;
    float y;
};

// The pixels of a segment, both ends included, listed from (x0, y0) to
// (x1, y1). The walk always runs from the left (or, vertical, the upper) end
// so a segment and its reverse cover the same pixels.
void RasterizeLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, KitVector<LinePoint>& points);

// Clips the segment to the inclusive rectangle {xmin, xmax, ymin, ymax};
// false (endpoints untouched) when it lies wholly outside one side.
bool clipSegmentToRect(const int32_t rect[4], LinePoint& p0, LinePoint& p1);

// Appends a point for each window of 2n offsets along the line where n
// bright pixels (> 200) are followed by n dark ones (<= 4) in a binarised
// image; the point is offset trunc(position) plus the fraction towards the
// next. Windows whose ends fall outside the image are skipped.
void findStepEdgesAlongLine(LinePoint origin, const KitVector<LinePoint>& offsets, int32_t n, const uint8_t* pixels,
                            int32_t rowPitch, int32_t height, KitVector<LinePointF>& results, float position);
}
