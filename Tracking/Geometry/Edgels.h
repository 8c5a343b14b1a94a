#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"

// Edgels of the natural-feature tracker: image points on strong edges with
// their gradient, sampled along a grid of scan lines in a gradient-magnitude
// image and refined to sub-pixel precision along the gradient in a pyramid
// level, with an optional debug image of the refined edgels.
namespace VRIX
{
// An edge point: position (whole pixels when detected), Sobel gradient,
// strength (squared gradient magnitude) and slope. The slope is gy / gx with
// the sign of gx folded in (both negated when gx < 0) and the divisor at
// least 1e-12, so a vertical gradient gives a large finite slope.
struct Edgel
{
    float x;
    float y;
    float gx;
    float gy;
    float strength;
    float slope;

    Edgel() = default;
    Edgel(float px, float py, float gradientX, float gradientY, float edgeStrength)
        : x(px), y(py), gx(gradientX), gy(gradientY), strength(edgeStrength), slope(0)
    {
        updateSlope();
    }
    void updateSlope()
    {
        const float sx = gx < 0 ? -gx : gx, sy = gx < 0 ? -gy : gy;
        slope = sy / (sx > 1e-12f ? sx : 1e-12f);
    }
};

// One sample of a profile line: the integer part (floor) of its offset from
// the line's centre, the offset itself and the bilinear weights of its 2 x 2
// neighbourhood: w00 = (1 - fx)(1 - fy) top left, w10 = fx(1 - fy) top right,
// w01 = fy(1 - fx) bottom left, w11 = fx fy bottom right.
struct ProfileSample
{
    int32_t ix;
    int32_t iy;
    float x;
    float y;
    float w00;
    float w10;
    float w01;
    float w11;
};

// For each of the 180 integer gradient directions a line of the same number
// of samples (the one at index count / 2 lies on the edgel); a view of the
// tracker's profile table, which owns the lines.
struct EdgelDirectionTables
{
    static constexpr int32_t kDirections = 180;
    int32_t samplesPerDirection = 0;
    const ProfileSample* lines[kDirections] = {};
    const ProfileSample* direction(int32_t degrees) const { return lines[degrees]; }
};

// The sampling grid: magnitudes (32-bit) and gradients (gx, gy pairs of
// 16-bit) share one layout, stride elements per row. Candidates are strict
// local maxima across the edge of at least the threshold: rows a step apart
// first, then columns a step apart skipping the grid nodes the rows took.
// At most min(maximum, 256) points; answers how many.
int32_t SampleEdgels(const uint32_t* magnitude, int32_t stride, int32_t xStart, int32_t yStart, int32_t width,
                     int32_t height, float threshold, int32_t step, int32_t maximum, const int16_t* gradient,
                     int32_t (*points)[2]);

struct EdgelRefinement
{
    const float* kernelX = nullptr;  // 25 values, row by row; null: the built-in kernels
    const float* kernelY = nullptr;
    const float* smoothing = nullptr;  // 3 weights for mode 2; null: the built-in ones
    bool interpolate = false;          // neighbourhoods read with the samples' weights
    int32_t smoothingMode = 0;         // 2 weighted, 1 mean, else the gradient stays
};

// Moves the edgel to the peak of the gradient response along its direction
// (7 samples, a parabola through the best and its neighbours); false when it
// lies within 5 pixels of the border, its profile has no interior peak or
// the peak's offset exceeds one sample. offset: the peak's position in
// samples from the middle one.
bool RefineEdgel(const ImageBuffer& level, const EdgelDirectionTables& tables, float& x, float& y, float& gx,
                 float& gy, float& offset, const EdgelRefinement& options);

// Refines every edgel in place (a refused one keeps its values); with dump
// the level image in RGB565 with the refined edgels painted 0xF0EF goes to
// "/sdcard/edgel_image_level<level>.bmp". Always 1.
int32_t RefineEdgels(const ImageBuffer& level, const EdgelDirectionTables& tables, KitVector<Edgel>& edgels,
                     const EdgelRefinement& options, bool dump, int32_t levelNumber);
}
