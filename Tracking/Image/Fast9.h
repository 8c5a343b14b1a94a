#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SharedImage.h"

// FAST-9 corners of 8-bit grey images (pixels, width, height, row stride in
// bytes; stride 0 means the width): a pixel is a corner when at least 9
// contiguous pixels of the radius-3 circle are all brighter than p + t or all
// darker than p - t (strictly, in integers). Detection tries the
// image-primitives library first (16-byte-aligned pixels and list storage,
// width a multiple of 8 up to 2048; it replaces the list's contents, up to
// trunc(width x height x capacityFraction) corners); otherwise the portable
// detector appends every corner, in raster order, without a limit.
//
// Masks: a set bit excludes its pixel; the mask is the image's size or 2, 4
// or 8 times smaller or larger in both directions, else no corners.
namespace VRIX
{
class BitMask;

struct Point2I
{
    int32_t x;
    int32_t y;
};
static_assert(sizeof(Point2I) == 8);

using CornerList = KitAlignedVector<Point2I>;
using ScoreList = KitAlignedVector<int32_t>;

// The fraction the trackers pass: 1/9 of the pixels.
constexpr float kFastCapacityFraction = 0.11111111f;

void fast9Detect(const uint8_t* pixels, int32_t width, int32_t height, int32_t threshold, int32_t border,
                 CornerList& corners, int32_t stride, float capacityFraction);
void fast9DetectInMask(const BitMask& mask, const uint8_t* pixels, int32_t width, int32_t height,
                       int32_t threshold, int32_t border, CornerList& corners, int32_t stride,
                       float capacityFraction);
// The 16 circle offsets for a row stride, index 0 at (0, 3), clockwise.
void fast9CircleOffsets(int32_t stride, int32_t offsets[16]);
// The largest threshold in [threshold, 254] at which the pixel still passes;
// the threshold itself when it does not pass at all.
int32_t fast9Score(const uint8_t* pixel, const int32_t offsets[16], int32_t threshold);
// Scores of every corner, the list sized to the corners.
void fast9ScoreAll(const uint8_t* pixels, int32_t width, int32_t height, int32_t threshold,
                   const CornerList& corners, ScoreList& scores, int32_t stride);
// 3x3 suppression of corners in raster order: a corner goes when a neighbour
// scores at least as much (ties drop both). Outputs cleared first, survivors
// appended in input order.
void fast9NonMaxSuppression(const CornerList& corners, const ScoreList& scores, CornerList& keptCorners,
                            ScoreList& keptScores);
// 0 for equal sizes; -1, -2, -3 when the mask is 2, 4, 8 times the image; 1,
// 2, 3 when the image is; 999 otherwise.
int32_t maskScaleShift(KitSize maskSize, KitSize imageSize);

// Corners with their scores in one call: the library's scored detection when
// its conditions hold (both lists sized to the corners found, storage kept
// between calls), else the portable detector and scorer appending.
void fast9DetectScored(const uint8_t* pixels, int32_t width, int32_t height, int32_t threshold, int32_t border,
                       CornerList& corners, ScoreList& scores, int32_t stride, float capacityFraction);
void fast9DetectScoredInMask(const BitMask& mask, const uint8_t* pixels, int32_t width, int32_t height,
                             int32_t threshold, int32_t border, CornerList& corners, ScoreList& scores,
                             float capacityFraction, int32_t stride);

// Corner-response row kernels over strips of at most 128 columns with a 5 x 5
// binomial window. A gradient slot holds three planes of 128 int16 (gx^2,
// gx gy, gy^2) of one row; a ring holds five slots; a tensor row three planes
// of 128 int32 (xx, xy, yy).
constexpr int32_t kCornerStrip = 128;
struct CornerGradientSlot
{
    int16_t planes[3][kCornerStrip];
};
struct CornerTensorRow
{
    int32_t planes[3][kCornerStrip];
};
// gx = (p[-1] - p[1]) >> 1, gy = (p[-stride] - p[stride]) >> 1 of each pixel.
void cornerGradientRow(const uint8_t* row, int32_t stride, CornerGradientSlot& slot, int32_t length);
// 1 4 6 4 1 over the ring's slots, oldest (index k, modulo 5) first.
void cornerVerticalSum(const CornerGradientSlot ring[5], int32_t oldest, CornerTensorRow& tensor, int32_t count);
// In place, 1 4 6 4 1 along the row >> 8 for i < n - 4 (centred on i + 2).
void cornerHorizontalSum(CornerTensorRow& tensor, int32_t n);
// For i < n - 4: twice the smaller eigenvalue (minEigen bit 0) or Harris
// with k = 1/16.
void cornerResponseRow(const CornerTensorRow& tensor, int32_t* response, int32_t n, int32_t minEigen);
}
