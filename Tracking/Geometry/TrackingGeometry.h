#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"

// Small geometric routines of the natural-feature tracker's frame loop: an
// 8 x 8 patch sampled through an affine grid, a polygon clipped against a
// rectangle, a polygon scan-converted into row spans.
namespace VRIX
{
// 64 pixels row by row, then a flag byte (cleared by sampling).
struct WarpedPatch
{
    uint8_t pixels[64];
    uint8_t flags;
};

constexpr uint32_t kPatchMaskImage = 1;  // the image is a mask: no corner may sit on a 0

// Samples the 8 x 8 grid centred between rows and columns 3 and 4 of start
// (x, y in 16.16 fixed point), stepping by steps[0], steps[2] (x and y per
// column) and steps[1], steps[3] (x and y per row), with bilinear weights in
// 1/256 steps. False when a grid corner lies outside [0, side - 1) on either
// axis, or (mask flag) on a 0 pixel.
bool SampleWarpedPatch(const ImageBuffer& image, int32_t startX, int32_t startY, const int32_t steps[4],
                       WarpedPatch& patch, uint32_t flags);
// The same patch one sample at a time: the plain form the row-at-a-time
// one is checked against.
bool SampleWarpedPatchReference(const ImageBuffer& image, int32_t startX, int32_t startY, const int32_t steps[4],
                                WarpedPatch& patch, uint32_t flags);

struct IntPoint
{
    int32_t x;
    int32_t y;
};

struct IntPolygon
{
    KitVector<IntPoint> points;
    bool closed = true;
};

struct FloatPoint
{
    float x;
    float y;
};

// Sutherland-Hodgman against the open rectangle (min, max), keeping in turn
// x < max x, x > min x, y > min y and y < max y (a vertex on a boundary is
// outside). Integer points: a crossing edge contributes its intersection by
// truncating division; the output takes the input's closed flag. Float
// points: the intersection by linear interpolation. The output is emptied
// first; false when the polygon is empty or lies on the outer side of one of
// the four lines entirely, or when nothing is left.
bool ClipPolygonToRect(const IntPolygon& polygon, IntPoint minimum, IntPoint maximum, IntPolygon& out);
bool ClipPolygonToRect(const KitVector<FloatPoint>& polygon, FloatPoint minimum, FloatPoint maximum,
                       KitVector<FloatPoint>& out);

// A row's span: first and last x, 16-bit values sign-extended.
struct RowSpan
{
    int32_t first;
    int32_t last;
};

// One span per row from the smallest to the largest vertex row (truncated);
// each edge between different rows sets the x it crosses a row at (in
// 16.16 steps of the row count's reciprocal): the first crossing of a row
// its first x, the second its last. Spans come out ordered. False (spans
// emptied) for an empty polygon, a coordinate that is not finite or beyond
// 16 bits.
bool ScanConvertPolygon(const KitVector<FloatPoint>& polygon, KitVector<RowSpan>& spans, int32_t& firstRow);
}
