#pragma once
// Corners of an image a target is built from at run time: a Harris detector
// over vertical strips of 128 columns (the image primitives' corner-response
// row kernels, a 1 4 6 4 1 window) keeping strict 5 x 5 maxima, and a
// selector that keeps a bounded number of them, shuffled, inside an optional
// mask and spread over a 20 x 15 grid.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Image/Fast9.h"

namespace VRIX::NaturalFeatures
{
// A corner at a pixel of the detection level with its Harris response.
struct CornerCandidate
{
    int32_t x, y;
    int32_t response;
};

// Integer Harris corners: response A C - B^2 - (A + C)^2 / 16 of the
// smoothed gradient products; a corner's response is at least the threshold
// and strictly above the other 24 of its 5 x 5 neighbourhood. Each strip
// loses four columns to either side, so no corner lies within the 8 columns
// around a strip seam; rows 5 to height - 6 are examined.
class HarrisCornerDetector
{
public:
    static constexpr int32_t kStrip = kCornerStrip;

    explicit HarrisCornerDetector(int32_t cornerThreshold = 5000) : threshold(cornerThreshold) {}

    // The candidates, emptied first, strip by strip and row by row.
    void detect(const ImageBuffer& image);

    int32_t threshold;
    KitVector<CornerCandidate> candidates;

private:
    // The maxima of row y, the centre of the response ring, within a strip
    // starting at column pos with n columns.
    void collectMaxima(int32_t pos, int32_t n, int32_t y);

    CornerGradientSlot m_Gradients[5];
    CornerTensorRow m_Tensor;
    int32_t m_Responses[5][kStrip];
};

// A rectangle no corner may come from (x0 <= x <= x1, y0 <= y <= y1).
struct CornerExclusion
{
    int32_t x0, y0, x1, y1;
};

// Keeps at most k corners of a detection, spread over a grid of cells.
class KeypointGridSelector
{
public:
    static constexpr int32_t kGridWidth = 20;
    static constexpr int32_t kGridHeight = 15;
    // More corners than this make a selection fail.
    static constexpr uint64_t kMostCorners = 65536;

    KeypointGridSelector();
    ~KeypointGridSelector();
    KeypointGridSelector(const KeypointGridSelector&) = delete;
    KeypointGridSelector& operator=(const KeypointGridSelector&) = delete;

    // The mask the corners must fall on (null: none) with the factors from
    // detection-level to mask pixels.
    void setMask(const ImageBuffer* image, float scaleX, float scaleY);
    // With more than k corners or a mask: false (the list empty) above
    // kMostCorners or without cell counters, else the corners shuffled,
    // masked and, when more than k, spread over the grid. Otherwise the
    // corners as they are.
    bool select(const KitVector<CornerCandidate>& input, int32_t k);
    // Swaps every position j with r = floor((n - 1) rand() / 2^31).
    void shuffle();
    // Keeps, in order, the corners on a non-zero mask pixel; a corner whose
    // scaled position is outside the mask goes.
    void applyMask();
    // Passes over the list from its end, each letting every cell accept one
    // corner more, until k are accepted or none is left; the accepted ones
    // in order of acceptance become the list.
    void spreadOverGrid(int32_t k);

    uint16_t* cellCounters;  // kGridWidth x kGridHeight, owned
    const int32_t gridWidth = kGridWidth;
    const int32_t gridHeight = kGridHeight;
    KitVector<CornerExclusion> exclusions;
    const ImageBuffer* mask = nullptr;  // not owned
    float maskScaleX = 1.0f;
    float maskScaleY = 1.0f;
    KitVector<CornerCandidate> corners;

private:
    // Working lists of the spreading, kept between calls.
    KitVector<int32_t> m_Cells;
    KitVector<uint32_t> m_Ranks;
    KitVector<uint32_t> m_RankStarts;
    KitVector<CornerCandidate> m_Spread;
};
}
