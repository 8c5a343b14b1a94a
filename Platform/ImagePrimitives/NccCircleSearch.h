#pragma once
#include <cmath>
#include <cstdint>

// NCC search of an 8 x 8 template on a circle of candidate offsets, as the
// image-processing primitives offer it: for each offset (dx, dy) with
// dx^2 + dy^2 <= r^2 (1 <= r <= 5) the image box with top-left
// (x + dx - 4, y + dy - 4) is compared with the template by o^2 / Vi, o the
// centred cross term (clamped at 0), Vi the box's 64 x variance; the first
// largest ratio in row-major order wins. The score is trunc(o x Vp^-1/2 x
// Vi^-1/2 x 128) in single precision; with subPixel an offset from the
// scores about the best (the kit's refinement rule below).
//
// Answers: kNccFound with the match, kNccNoMatch when no candidate
// correlates, kBadArgument (nothing written) for null pointers, r outside
// 1..5 or a window leaving the bufferWidth x bufferHeight image (rows
// bufferWidth bytes apart). With a variance threshold (compared with 64 x
// the variance): kNccFlatTemplate (nothing written) for a template below
// it, kNccFlatWindow (the match written) when the best box is at or below
// it.
namespace orvex::ipp
{
constexpr int kNccFound = 0;
constexpr int kNccNoMatch = 3;
constexpr int kNccFlatTemplate = 4;
constexpr int kNccFlatWindow = 5;

// 64 x the variance of 64 values from their sum and sum of squares (the
// division by 64 an unsigned shift of the square).
inline int64_t NccSpread(int64_t sumSquares, int64_t sum)
{
    return sumSquares - static_cast<int64_t>(static_cast<uint64_t>(sum * sum) >> 6);
}

inline int32_t NccScoreOf(int64_t cross, int64_t patchSpread, int64_t imageSpread)
{
    const float value = static_cast<float>(cross) * (1.0f / std::sqrt(static_cast<float>(patchSpread))) *
                        (1.0f / std::sqrt(static_cast<float>(imageSpread))) * 128.0f;
    return static_cast<int32_t>(value);
}

// The sub-pixel offset about the best offset (dx, dy) of radius r, from the
// cross terms c(i, j) and the integer scores s(i, j) of the neighbours
// (s0 the best's): a 2-D quadratic step when the best is inside
// (-r, r - 1) on both axes and all eight neighbours correlate (components
// beyond 1 or not numbers become 0), else one-axis steps where the two
// neighbours on that axis correlate (not clamped).
template<class Cross, class Score>
void RefineNccOffset(int32_t dx, int32_t dy, int32_t r, int32_t s0, Cross c, Score s, float& ox, float& oy)
{
    ox = 0;
    oy = 0;
    const bool innerX = -r < dx && dx < r - 1, innerY = -r < dy && dy < r - 1;
    bool neighbours = innerX && innerY;
    for (int32_t j = -1; neighbours && j <= 1; ++j)
        for (int32_t i = -1; neighbours && i <= 1; ++i)
            neighbours = (i == 0 && j == 0) || c(i, j) >= 1;
    const float centre = static_cast<float>(s0);
    auto score = [&](int32_t i, int32_t j) { return static_cast<float>(s(i, j)); };
    if (neighbours)
    {
        const float dxx = score(-1, 0) - 2 * centre + score(1, 0), dyy = score(0, -1) - 2 * centre + score(0, 1);
        const float dxy = (score(-1, -1) - score(1, -1) - score(-1, 1) + score(1, 1)) / 4;
        const float det = dxx * dyy - dxy * dxy;
        if (det != 0)
        {
            const float gx = -(score(1, 0) - score(-1, 0)) / 2, gy = -(score(0, 1) - score(0, -1)) / 2;
            ox = (gx * dyy - gy * dxy) / det;
            oy = (gy * dxx - gx * dxy) / det;
            if (!(std::fabs(ox) <= 1))
                ox = 0;
            if (!(std::fabs(oy) <= 1))
                oy = 0;
        }
        return;
    }
    if (innerX && c(-1, 0) >= 1 && c(1, 0) >= 1)
    {
        const float denominator = 4 * centre - 2 * (score(-1, 0) + score(1, 0));
        ox = denominator != 0 ? (score(1, 0) - score(-1, 0)) / denominator : 0;
    }
    if (innerY && c(0, -1) >= 1 && c(0, 1) >= 1)
    {
        const float denominator = 4 * centre - 2 * (score(0, -1) + score(0, 1));
        oy = denominator != 0 ? (score(0, 1) - score(0, -1)) / denominator : 0;
    }
}

struct NccCircleMatch
{
    int32_t x;  // the best box's centre: (x + dx, y + dy)
    int32_t y;
    int32_t score;
    float offset[2];  // (0, 0) without subPixel
};

int NccCircleSearch8x8(const uint8_t* patch, const uint8_t* image, uint16_t bufferWidth, uint16_t bufferHeight,
                       int32_t x, int32_t y, int32_t r, bool subPixel, int64_t varianceThreshold,
                       NccCircleMatch* match);
// Without a variance threshold.
inline int NccCircleSearch8x8(const uint8_t* patch, const uint8_t* image, uint16_t bufferWidth,
                              uint16_t bufferHeight, int32_t x, int32_t y, int32_t r, bool subPixel,
                              NccCircleMatch* match)
{
    return NccCircleSearch8x8(patch, image, bufferWidth, bufferHeight, x, y, r, subPixel, -1, match);
}
}
