#pragma once
#include <cstdint>

#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Image/Fast9.h"

// Normalised cross-correlation of 8 x 8 templates, scores as NCC x 128:
// trackers follow a feature by searching, on a circle of radius r <= 5 about
// a predicted point, for the offset whose image box best matches the
// template (o^2 / Vi largest, o the centred cross term, Vi the box's 64 x
// variance), optionally refined to sub-pixel precision.
namespace VRIX
{
struct NccPatch
{
    uint8_t pixels[64];
    int32_t sum;
    int32_t sumSq;
    int64_t normaliser;  // 2^32 / sqrt(sumSq - sum^2 / 64), 32.32
    uint8_t flags;       // bit 0: sums valid; bit 1: normaliser valid

    void reset();
    // The 8 x 8 block with top-left (x - 4, y - 4); false within 4 pixels of
    // an edge. Clears the flags.
    bool extract(const ImageBuffer& image, int32_t x, int32_t y);
    void computeSums();
};

constexpr int32_t kNccTable = 19;
constexpr int32_t kNccTextureCheck = 1;
constexpr int32_t kNccInvalid = -129;
constexpr int32_t kNccNoMatch = -127;

struct NccSearchBuffer
{
    int32_t S[kNccTable * kNccTable];  // integral of the window's values
    int32_t Q[kNccTable * kNccTable];  // of their squares
    int32_t C[kNccTable * kNccTable];  // cross term per offset, -128 outside the circle

    // Row 0 and column 0 of S and Q to zero: once before first use.
    void clearBorders();
    // The best integer offset on the circle: 0 with it, kNccNoMatch when no
    // candidate correlates, kNccInvalid for r outside 1..5 or a window
    // leaving the image.
    int32_t searchBest(const NccPatch& patch, const ImageBuffer& image, Point2I point, int32_t r, Point2I& best);
};

// NCC x 128 of two templates (their sums and normalisers computed and cached).
int32_t nccScore(NccPatch& a, NccPatch& b);
// The search: 0..128 with out the (sub-pixel) position; kNccNoMatch for too
// little texture (flags bit 0: Vp or the best box's variance below
// minVariance) or no match; kNccInvalid for no valid search. out is written
// only with a score.
int32_t MatchPatchNcc(NccSearchBuffer& buffer, NccPatch& patch, const ImageBuffer& image, Point2I predicted,
                      int32_t r, float* out, bool subPixel, int32_t flags, int32_t minVariance);
// Flags 0, minVariance 1500, the position widened to double.
int32_t MatchPatchNccDouble(NccSearchBuffer& buffer, NccPatch& patch, const ImageBuffer& image, Point2I predicted,
                            int32_t r, double* out, bool subPixel);
}
